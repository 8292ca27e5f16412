// Directional gradients: four 3 x 3 derivative operators over the grey image,
// a contrast-normalised response curve, and four signed-byte direction planes.
#include <cstdlib>
#include <cstring>

#include "fingerengine/extraction/ByteCounts.h"
#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/ByteLanes.h"
#include "fingerengine/extraction/stages/GradientRows.h"
#include "fingerengine/extraction/stages/SingularChain.h"

namespace dy6t {

namespace {

// |2 (a - b) + (c + d) - (e + f)| for bytes a..f.
constexpr int kGradientRange = gradients::kRange;

// Eight pixels side by side: every operand and partial sum of the operators
// lies within +-kGradientRange, so 16-bit lanes hold them exactly.
using Lanes8 = std::int16_t __attribute__((vector_size(16)));
using Words8 = std::uint16_t __attribute__((vector_size(16)));

inline Lanes8 lanesAt(const std::uint8_t* p) { return lanes::widened<Lanes8>(p); }
inline void storeLanes(std::int16_t* p, Lanes8 v) { std::memcpy(p, &v, sizeof v); }

// The four operators at eight pixels from x on.
struct Operators {
    Lanes8 d[4];
};
[[gnu::always_inline]] inline Operators operatorsAt(const std::uint8_t* up, const std::uint8_t* r,
                                                   const std::uint8_t* dn, int x) {
    const Lanes8 N = lanesAt(up + x), S = lanesAt(dn + x), W = lanesAt(r + x - 1), E = lanesAt(r + x + 1);
    const Lanes8 NW = lanesAt(up + x - 1), NE = lanesAt(up + x + 1), SW = lanesAt(dn + x - 1), SE = lanesAt(dn + x + 1);
    return {{2 * (W - E) + (SW + NW) - (SE + NE), 2 * (NW - SE) + (N + W) - (S + E),
             2 * (S - N) + (SE + SW) - (NW + NE), 2 * (SW - NE) + (S + W) - (N + E)}};
}

// The four operators at one pixel.
inline void operatorsAt(const std::uint8_t* up, const std::uint8_t* r, const std::uint8_t* dn, int x, int d[4]) {
    const int N = up[x], S = dn[x], W = r[x - 1], E = r[x + 1];
    const int NW = up[x - 1], NE = up[x + 1], SW = dn[x - 1], SE = dn[x + 1];
    d[0] = 2 * (W - E) + (SW + NW) - (SE + NE);
    d[1] = 2 * (NW - SE) + (N + W) - (S + E);
    d[2] = 2 * (S - N) + (SE + SW) - (NW + NE);
    d[3] = 2 * (SW - NE) + (S + W) - (N + E);
}

// The derivative and plane rows of deriveAndMapRow, held apart from the
// pointer arrays (a byte store could otherwise be taken to change them).
struct GradientRow {
    std::int16_t* __restrict g0;
    std::int16_t* __restrict g1;
    std::int16_t* __restrict g2;
    std::int16_t* __restrict g3;
    std::uint8_t* __restrict out[4];
    const std::uint16_t* table;  // the plane bytes by derivative + kGradientRange
};

// The table entries of the eight derivatives from d on (within
// +-kGradientRange), stored as bytes from p on; `table` is indexed by the
// derivative plus kGradientRange and holds the bytes in 16-bit words, so that
// each is read straight into its lane. The derivatives are read back from
// memory: taking them out of a vector's lanes would cost the shuffle port,
// which the inserts already keep busy.
[[gnu::always_inline]] inline void mapEight(const std::int16_t* d, const std::uint16_t* table,
                                                  std::uint8_t* p) {
    const std::uint16_t* centred = table + kGradientRange;
#if defined(__SSE2__)
    __m128i v = _mm_cvtsi32_si128(centred[d[0]]);
    v = _mm_insert_epi16(v, centred[d[1]], 1);
    v = _mm_insert_epi16(v, centred[d[2]], 2);
    v = _mm_insert_epi16(v, centred[d[3]], 3);
    v = _mm_insert_epi16(v, centred[d[4]], 4);
    v = _mm_insert_epi16(v, centred[d[5]], 5);
    v = _mm_insert_epi16(v, centred[d[6]], 6);
    v = _mm_insert_epi16(v, centred[d[7]], 7);
    lanes::storeNarrowed(p, reinterpret_cast<Words8>(v));
#else
    const Words8 bytes = {centred[d[0]], centred[d[1]], centred[d[2]], centred[d[3]],
                          centred[d[4]], centred[d[5]], centred[d[6]], centred[d[7]]};
    lanes::storeNarrowed(p, bytes);
#endif
}

// The derivatives of eight pixels from x on.
[[gnu::always_inline]] inline void deriveEight(const std::uint8_t* up, const std::uint8_t* r, const std::uint8_t* dn,
                                               int x, const GradientRow& row) {
    const Operators o = operatorsAt(up, r, dn, x);
    storeLanes(row.g0 + x, o.d[0]);
    storeLanes(row.g1 + x, o.d[1]);
    storeLanes(row.g2 + x, o.d[2]);
    storeLanes(row.g3 + x, o.d[3]);
}

// The byte of every derivative within the operators' range by the plane
// mapping's rule, centred: table[d + kGradientRange].
void fillGradientByteTable(const Codex& e, std::uint16_t table[2 * kGradientRange + 1]) {
    // An image whose sampled magnitudes nearly all fall into bin 0 has no
    // normalising level; 1 keeps the stretch finite (it saturates instead).
    const int L = e.highBin < 1 ? 1 : e.highBin;
    const int g = e.gainAt(L);
    for (int d = -kGradientRange; d <= kGradientRange; ++d) {
        const int i = clampInt(d * 32 / L + 127, 0, 255);
        table[d + kGradientRange] = static_cast<std::uint16_t>(clampInt(asr32(e.curve[i] * g, 8) + 127, 0, 255));
    }
}

}  // namespace

void gradients::formResponseCurve(Codex& e) {
    e.HighPermille(7);
    static const CurvePoint kResponse[3] = {{0, 0}, {32, 16}, {127, 127}};
    e.OddCurveThrough(kResponse, 3);
    e.SmoothCurve(4);
    e.LogGain(255);
    for (auto& c : e.curve) c -= 127;
}

namespace {

// countSampledRow with `count(lane, magnitude)` for each sample, lane 0..3
// being the sample's place among the four of its eight-pixel step.
template <class Count>
[[gnu::always_inline]] inline void countSampledRowWith(const std::uint8_t* up, const std::uint8_t* r,
                                                       const std::uint8_t* dn, int w, Count count) {
    int x = 1;
    // Eight at a time while the pixel right of the last one exists; x is odd,
    // so the even lanes are the sampled columns.
    for (; x + 8 <= w - 1; x += 8) {
        const Operators o = operatorsAt(up, r, dn, x);
        for (const Lanes8& v : o.d) {
            const Lanes8 q = v >> 2;
            // |q| <= 255, read as an unsigned index.
            const Words8 m = reinterpret_cast<Words8>(q < 0 ? -q : q);
#if defined(__SSE2__) && defined(__x86_64__)
            // Lanes 0..3 and 4..7 as two 64-bit words (moves that spare the
            // shuffle port, unlike taking out one lane at a time).
            const __m128i lanes = reinterpret_cast<__m128i>(m);
            const std::uint64_t low = static_cast<std::uint64_t>(_mm_cvtsi128_si64(lanes));
            const std::uint64_t high = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(lanes, lanes)));
            count(0, static_cast<int>(low & 0xFFFF));
            count(1, static_cast<int>((low >> 32) & 0xFFFF));
            count(2, static_cast<int>(high & 0xFFFF));
            count(3, static_cast<int>((high >> 32) & 0xFFFF));
#else
            count(0, m[0]);
            count(1, m[2]);
            count(2, m[4]);
            count(3, m[6]);
#endif
        }
    }
    for (; x < w - 1; x += 2) {
        int d[4];
        operatorsAt(up, r, dn, x, d);
        for (int k = 0; k < 4; ++k) count(k, std::abs(asr32(d[k], 2)));
    }
}

}  // namespace

void gradients::countSampledRow(const std::uint8_t* up, const std::uint8_t* r, const std::uint8_t* dn, int w,
                                int counts[256]) {
    countSampledRowWith(up, r, dn, w, [counts](int, int m) { ++counts[m]; });
}

void gradients::countSampledImage(const std::uint8_t* grey, int w, int h, int counts[256]) {
    // Most samples of a background are 0: four partial tables keep their
    // increments apart.
    PartialCounts partial;
    for (int y = 1; y < h - 1; y += 2) {
        const std::uint8_t* r = grey + static_cast<std::ptrdiff_t>(y) * w;
        countSampledRowWith(r - w, r, r + w, w, [&partial](int lane, int m) { ++partial.part[lane][m]; });
    }
    for (int v = 0; v < 256; ++v) counts[v] += static_cast<int>(partial.total(v));
}

void gradients::deriveAndMapRow(const std::uint8_t* up, const std::uint8_t* r, const std::uint8_t* dn, int w,
                                const std::uint16_t* atDerivative, std::int16_t* const g[4],
                                std::uint8_t* const out[4]) {
    const int end = w - 1;
    if (end - 1 >= 8) {
        const GradientRow row{g[0], g[1], g[2], g[3], {out[0], out[1], out[2], out[3]}, atDerivative - kGradientRange};
        // A row of eight or more ends with its last eight, formed again.
        // The derivatives of the row first, then each plane from its stored
        // derivatives.
        int x = 1;
        for (; x + 8 <= end; x += 8) deriveEight(up, r, dn, x, row);
        if (x < end) deriveEight(up, r, dn, end - 8, row);
        static_assert(gradients::kSource[0] == 2 && gradients::kSource[1] == 3 && gradients::kSource[2] == 0 &&
                          gradients::kSource[3] == 1,
                      "planes take derivatives 2, 3, 0, 1");
        const std::int16_t* const source[4] = {row.g2, row.g3, row.g0, row.g1};
        for (int p = 0; p < 4; ++p) {
            const std::int16_t* d = source[p];
            std::uint8_t* out = row.out[p];
            for (x = 1; x + 8 <= end; x += 8) mapEight(d + x, row.table, out + x);
            if (x < end) mapEight(d + end - 8, row.table, out + end - 8);
        }
        return;
    }
    for (int x = 1; x < end; ++x) {
        int d[4];
        operatorsAt(up, r, dn, x, d);
        for (int k = 0; k < 4; ++k) g[k][x] = static_cast<std::int16_t>(d[k]);
        for (int p = 0; p < 4; ++p) out[p][x] = static_cast<std::uint8_t>(atDerivative[d[kSource[p]]]);
    }
}

void gradientStageBody(Codex& e, int) {
    const std::uint8_t* plane0 = e.planeIfExists(spplane::kWorkingImage, 0);
    if (!plane0) throw -5;
    // The grey copy and the four planes are written whole below.
    std::uint8_t* grey = e.getOrCreateWholePlane(plane::kGrey, 0);
    if (!grey || !e.derivative[0]) throw -1;
    const Level& L = e.level[0];
    const int w = L.width, h = L.height;
    std::memcpy(grey, plane0, static_cast<std::size_t>(L.size));

    // The sampled magnitudes (every second row and column) come first: they
    // set the response curve. Then the operators of every row go to the
    // derivative buffers, and each plane's row is mapped through the curve
    // from the stored derivatives.
    e.Fill(0);
    gradients::countSampledImage(grey, w, h, e.curve);

    gradients::formResponseCurve(e);

    std::uint8_t* out[4];
    for (int k = 0; k < 4; ++k)
        if (!(out[k] = e.getOrCreateWholePlane(plane::kGradientFirst + k, 0))) throw -1;
    std::uint16_t table[2 * kGradientRange + 1];
    fillGradientByteTable(e, table);

    // The frame: derivatives 0, plane bytes 127. The fifth buffer is left as
    // it is: its one borrower, the ridge-distance stage, writes every
    // magnitude it reads (rows 1..h-2, columns 1..w-2) before reading it.
    std::int16_t* const* G = e.derivative;
    const auto n = static_cast<std::size_t>(w);
    for (int k = 0; k < 4; ++k) {
        std::memset(G[k], 0, sizeof(std::int16_t) * n);
        std::memset(G[k] + static_cast<std::ptrdiff_t>(h - 1) * w, 0, sizeof(std::int16_t) * n);
        std::memset(out[k], 127, n);
        std::memset(out[k] + static_cast<std::ptrdiff_t>(h - 1) * w, 127, n);
    }
    for (int y = 1; y < h - 1; ++y) {
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * w;
        std::int16_t* const g[4] = {G[0] + row, G[1] + row, G[2] + row, G[3] + row};
        std::uint8_t* const o[4] = {out[0] + row, out[1] + row, out[2] + row, out[3] + row};
        gradients::deriveAndMapRow(grey + row - w, grey + row, grey + row + w, w, table + kGradientRange, g, o);
        for (int k = 0; k < 4; ++k) {
            g[k][0] = g[k][w - 1] = 0;
            o[k][0] = o[k][w - 1] = 127;
        }
    }
}

// The stage's two steps one pixel at a time: every derivative to the
// buffers with the sampled histogram, then (mapGradientPlanes) every plane
// byte from the buffers.
void Codex::computeGradientBuffers() {
    const Level& L = level[0];
    const int w = L.width, h = L.height;
    const std::uint8_t* img = planeIfExists(plane::kGrey, 0);
    // The frame reads 0; the fifth buffer is handed over cleared.
    for (int k = 0; k < 5; ++k) std::memset(derivative[k], 0, sizeof(std::int16_t) * static_cast<std::size_t>(L.size));
    for (int y = 1; y < h - 1; ++y) {
        const std::uint8_t* r = img + static_cast<std::ptrdiff_t>(y) * w;
        for (int x = 1; x < w - 1; ++x) {
            int d[4];
            operatorsAt(r - w, r, r + w, x, d);
            for (int k = 0; k < 4; ++k) {
                derivative[k][static_cast<std::ptrdiff_t>(y) * w + x] = static_cast<std::int16_t>(d[k]);
                // Every second row and column is counted.
                if (y & x & 1) ++curve[std::abs(asr32(d[k], 2))];
            }
        }
    }
}

void Codex::mapGradientPlanes() {
    const Level& Lv = level[0];
    const int w = Lv.width, h = Lv.height;
    const int L = highBin < 1 ? 1 : highBin;
    const int g = gainAt(L);
    auto mapped = [&](int d) {
        const int i = clampInt(d * 32 / L + 127, 0, 255);
        return static_cast<std::uint8_t>(clampInt(asr32(curve[i] * g, 8) + 127, 0, 255));
    };
    for (int k = 0; k < 4; ++k) {
        std::uint8_t* out = planeIfExists(plane::kGradientFirst + k, 0);
        const std::int16_t* src = derivative[gradients::kSource[k]];
        for (int y = 0; y < h; ++y) {
            std::uint8_t* row = out + static_cast<std::ptrdiff_t>(y) * w;
            if (y == 0 || y == h - 1) {
                std::memset(row, 127, static_cast<std::size_t>(w));
                continue;
            }
            const std::int16_t* s = src + static_cast<std::ptrdiff_t>(y) * w;
            for (int x = 1; x < w - 1; ++x) row[x] = mapped(s[x]);
            row[0] = 127;
            row[w - 1] = 127;
        }
    }
}

}  // namespace dy6t
