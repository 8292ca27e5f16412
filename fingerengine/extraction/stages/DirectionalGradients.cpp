// Directional gradients: four 3 x 3 derivative operators over the grey image,
// a contrast-normalised response curve, and four signed-byte direction planes.
#include <cstdlib>
#include <cstring>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/ByteLanes.h"
#include "fingerengine/extraction/stages/SingularChain.h"

namespace dy6t {

namespace {

// |2 (a - b) + (c + d) - (e + f)| for bytes a..f.
constexpr int kGradientRange = 4 * 255;

// Eight pixels side by side: every operand and partial sum of the operators
// lies within +-kGradientRange, so 16-bit lanes hold them exactly.
using Lanes8 = std::int16_t __attribute__((vector_size(16)));
using Words8 = std::uint16_t __attribute__((vector_size(16)));

inline Lanes8 lanesAt(const std::uint8_t* p) { return lanes::widened<Lanes8>(p); }
inline void storeLanes(std::int16_t* p, Lanes8 v) { std::memcpy(p, &v, sizeof v); }

// True when every one of the n derivatives from p on lies within
// +-kGradientRange: their least and largest are taken eight lanes at a time.
inline bool allWithinRange(const std::int16_t* p, int n) {
    Lanes8 least = Lanes8{} + static_cast<std::int16_t>(0), most = least;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        Lanes8 d;
        std::memcpy(&d, p + i, sizeof d);
        least = d < least ? d : least;
        most = d > most ? d : most;
    }
    int lo = 0, hi = 0;
    for (int k = 0; k < 8; ++k) {
        lo = least[k] < lo ? least[k] : lo;
        hi = most[k] > hi ? most[k] : hi;
    }
    for (; i < n; ++i) {
        lo = p[i] < lo ? p[i] : lo;
        hi = p[i] > hi ? p[i] : hi;
    }
    return lo >= -kGradientRange && hi <= kGradientRange;
}

}  // namespace

void gradientStageBody(Codex& e, int) {
    const std::uint8_t* plane0 = e.planeIfExists(spplane::kWorkingImage, 0);
    if (!plane0) throw -5;
    std::uint8_t* grey = e.getOrCreatePlane(plane::kGrey, 0);
    if (!grey || !e.derivative[0]) throw -1;
    std::memcpy(grey, plane0, static_cast<std::size_t>(e.level[0].size));

    e.Fill(0);
    e.computeGradientBuffers();

    e.HighPermille(7);
    static const CurvePoint kResponse[3] = {{0, 0}, {32, 16}, {127, 127}};
    e.OddCurveThrough(kResponse, 3);
    e.SmoothCurve(4);
    e.LogGain(255);
    for (auto& c : e.curve) c -= 127;

    for (int k = 0; k < 4; ++k)
        if (!e.getOrCreatePlane(plane::kGradientFirst + k, 0)) throw -1;
    e.mapGradientPlanes();
}

void Codex::computeGradientBuffers() {
    const Level& L = level[0];
    const int w = L.width, h = L.height;
    const std::uint8_t* img = planeIfExists(plane::kGrey, 0);
    std::int16_t* G[4] = {derivative[0], derivative[1], derivative[2], derivative[3]};
    // The operators write every pixel off the frame; the frame reads 0. The
    // fifth buffer, which later stages borrow, is handed over cleared.
    std::memset(derivative[4], 0, sizeof(std::int16_t) * static_cast<std::size_t>(L.size));
    for (std::int16_t* g : G) {
        std::memset(g, 0, sizeof(std::int16_t) * static_cast<std::size_t>(w));
        std::memset(g + static_cast<std::ptrdiff_t>(h - 1) * w, 0, sizeof(std::int16_t) * static_cast<std::size_t>(w));
        for (int y = 1; y < h - 1; ++y) g[static_cast<std::ptrdiff_t>(y) * w] = g[static_cast<std::ptrdiff_t>(y) * w + w - 1] = 0;
    }
    for (int y = 1; y < h - 1; ++y) {
        const std::uint8_t* r = img + static_cast<std::ptrdiff_t>(y) * w;
        const std::uint8_t* up = r - w;
        const std::uint8_t* dn = r + w;
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * w;
        std::int16_t* __restrict g0 = G[0] + row;
        std::int16_t* __restrict g1 = G[1] + row;
        std::int16_t* __restrict g2 = G[2] + row;
        std::int16_t* __restrict g3 = G[3] + row;
        // Every second row and column is counted: a quarter of the pixels
        // suffices (the derivatives fit 16 bits, so the stored ones are the
        // sums).
        int x = 1;
        // Eight at a time while the pixel right of the last one exists.
        for (; x + 8 <= w - 1; x += 8) {
            const Lanes8 N = lanesAt(up + x), S = lanesAt(dn + x), W = lanesAt(r + x - 1), E = lanesAt(r + x + 1);
            const Lanes8 NW = lanesAt(up + x - 1), NE = lanesAt(up + x + 1), SW = lanesAt(dn + x - 1),
                         SE = lanesAt(dn + x + 1);
            const Lanes8 d[4] = {2 * (W - E) + (SW + NW) - (SE + NE), 2 * (NW - SE) + (N + W) - (S + E),
                                 2 * (S - N) + (SE + SW) - (NW + NE), 2 * (SW - NE) + (S + W) - (N + E)};
            storeLanes(g0 + x, d[0]);
            storeLanes(g1 + x, d[1]);
            storeLanes(g2 + x, d[2]);
            storeLanes(g3 + x, d[3]);
            // x is odd: the even lanes are the sampled columns.
            if (y & 1)
                for (const Lanes8& v : d) {
                    const Lanes8 q = v >> 2;
                    // |q| <= 255, read as an unsigned index.
                    const Words8 m = reinterpret_cast<Words8>(q < 0 ? -q : q);
                    ++curve[m[0]];
                    ++curve[m[2]];
                    ++curve[m[4]];
                    ++curve[m[6]];
                }
        }
        for (; x < w - 1; ++x) {
            const int N = up[x], S = dn[x], W = r[x - 1], E = r[x + 1];
            const int NW = up[x - 1], NE = up[x + 1], SW = dn[x - 1], SE = dn[x + 1];
            g0[x] = static_cast<std::int16_t>(2 * (W - E) + (SW + NW) - (SE + NE));
            g1[x] = static_cast<std::int16_t>(2 * (NW - SE) + (N + W) - (S + E));
            g2[x] = static_cast<std::int16_t>(2 * (S - N) + (SE + SW) - (NW + NE));
            g3[x] = static_cast<std::int16_t>(2 * (SW - NE) + (S + W) - (N + E));
            if (y & x & 1)
                for (int k = 0; k < 4; ++k) ++curve[std::abs(asr32(G[k][row + x], 2))];
        }
    }
}

void Codex::mapGradientPlanes() {
    const Level& Lv = level[0];
    const int w = Lv.width, h = Lv.height;
    // An image whose sampled magnitudes nearly all fall into bin 0 has no
    // normalising level; 1 keeps the stretch finite (it saturates instead).
    const int L = highBin < 1 ? 1 : highBin;
    const int g = gainAt(L);
    auto mapped = [&](int d) {
        const int i = clampInt(d * 32 / L + 127, 0, 255);
        return static_cast<std::uint8_t>(clampInt(asr32(curve[i] * g, 8) + 127, 0, 255));
    };
    // Every derivative the operators give lies within +-kGradientRange; the
    // byte of each is formed once.
    std::uint8_t byDerivative[2 * kGradientRange + 1];
    for (int d = -kGradientRange; d <= kGradientRange; ++d) byDerivative[d + kGradientRange] = mapped(d);
    const std::uint8_t* atDerivative = byDerivative + kGradientRange;
    // Plane 9 takes G2, 10 takes G3, 11 takes G0, 12 takes G1.
    static const int kSource[4] = {2, 3, 0, 1};
    for (int k = 0; k < 4; ++k) {
        std::uint8_t* out = planeIfExists(plane::kGradientFirst + k, 0);
        const std::int16_t* src = derivative[kSource[k]];
        for (int y = 0; y < h; ++y) {
            std::uint8_t* row = out + static_cast<std::ptrdiff_t>(y) * w;
            if (y == 0 || y == h - 1) {
                std::memset(row, 127, static_cast<std::size_t>(w));
                continue;
            }
            const std::int16_t* s = src + static_cast<std::ptrdiff_t>(y) * w;
            // A row found within the table's range reads the table alone.
            if (allWithinRange(s + 1, w - 2)) {
#pragma GCC unroll 8
                for (int x = 1; x < w - 1; ++x) row[x] = atDerivative[s[x]];
            } else {
                for (int x = 1; x < w - 1; ++x) {
                    const int d = s[x];
                    row[x] = d >= -kGradientRange && d <= kGradientRange ? atDerivative[d] : mapped(d);
                }
            }
            row[0] = 127;
            row[w - 1] = 127;
        }
    }
}

}  // namespace dy6t
