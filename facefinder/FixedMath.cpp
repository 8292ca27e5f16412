/*
 * Computes integer square roots, sine, cosine and arctangent from three fixed tables, and builds
 * on them the patch samplers and rectangle measures of the face engine. IntSqrt scales a table
 * entry to the magnitude band of its input and refines it by Newton steps. The trigonometric
 * functions reduce any angle to one turn and mirror it into the sine table, and AngleDegrees feeds
 * a scaled ratio to the binary search of AtanDegrees. Both samplers turn their anchor pair into a
 * 16.16 column step and share one walk, which uses 64-bit or 128-bit arithmetic depending on the
 * size of the step and origin.
 */
#include "facefinder/FixedMath.h"

#include <climits>
#include <cstdlib>

namespace Halvern {

// Q[k] = floor(16 * sqrt(k)).
const std::uint8_t kSqrtTable[256] = {
    0, 16, 22, 27, 32, 35, 39, 42, 45, 48, 50, 53, 55, 57, 59, 61,
    64, 65, 67, 69, 71, 73, 75, 76, 78, 80, 81, 83, 84, 86, 87, 89,
    90, 91, 93, 94, 96, 97, 98, 99, 101, 102, 103, 104, 106, 107, 108, 109,
    110, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126,
    128, 128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142,
    143, 144, 144, 145, 146, 147, 148, 149, 150, 150, 151, 152, 153, 154, 155, 155,
    156, 157, 158, 159, 160, 160, 161, 162, 163, 163, 164, 165, 166, 167, 167, 168,
    169, 170, 170, 171, 172, 173, 173, 174, 175, 176, 176, 177, 178, 178, 179, 180,
    181, 181, 182, 183, 183, 184, 185, 185, 186, 187, 187, 188, 189, 189, 190, 191,
    192, 192, 193, 193, 194, 195, 195, 196, 197, 197, 198, 199, 199, 200, 201, 201,
    202, 203, 203, 204, 204, 205, 206, 206, 207, 208, 208, 209, 209, 210, 211, 211,
    212, 212, 213, 214, 214, 215, 215, 216, 217, 217, 218, 218, 219, 219, 220, 221,
    221, 222, 222, 223, 224, 224, 225, 225, 226, 226, 227, 227, 228, 229, 229, 230,
    230, 231, 231, 232, 232, 233, 234, 234, 235, 235, 236, 236, 237, 237, 238, 238,
    239, 240, 240, 241, 241, 242, 242, 243, 243, 244, 244, 245, 245, 246, 246, 247,
    247, 248, 248, 249, 249, 250, 250, 251, 251, 252, 252, 253, 253, 254, 254, 255,
};

// S[k] = floor(1024 * sin k degrees).
const std::int32_t kSinTable[91] = {
    0, 17, 35, 53, 71, 89, 107, 124, 142, 160, 177, 195, 212,
    230, 247, 265, 282, 299, 316, 333, 350, 366, 383, 400, 416, 432,
    448, 464, 480, 496, 512, 527, 542, 557, 572, 587, 601, 616, 630,
    644, 658, 671, 685, 698, 711, 724, 736, 748, 760, 772, 784, 795,
    806, 817, 828, 838, 848, 858, 868, 877, 886, 895, 904, 912, 920,
    928, 935, 942, 949, 955, 962, 968, 973, 979, 984, 989, 993, 997,
    1001, 1005, 1008, 1011, 1014, 1016, 1018, 1020, 1021, 1022, 1023, 1023, 1024,
};

// T[k] = floor(1024 * tan k degrees).
const std::int32_t kTanTable[90] = {
    0, 17, 35, 53, 71, 89, 107, 125, 143, 162,
    180, 199, 217, 236, 255, 274, 293, 313, 332, 352,
    372, 393, 413, 434, 455, 477, 499, 521, 544, 567,
    591, 615, 639, 664, 690, 717, 743, 771, 800, 829,
    859, 890, 922, 954, 988, 1024, 1060, 1098, 1137, 1177,
    1220, 1264, 1310, 1358, 1409, 1462, 1518, 1576, 1638, 1704,
    1773, 1847, 1925, 2009, 2099, 2195, 2299, 2412, 2534, 2667,
    2813, 2973, 3151, 3349, 3571, 3821, 4107, 4435, 4817, 5268,
    5807, 6465, 7286, 8339, 9742, 11704, 14643, 19539, 29323, 58664,
};

// Example: x = 1000 is below 1024, so the index is 1000 >> 2 = 250, whose entry 244 >> 3 = 30,
// plus 1, gives 31; 31 squared is 961, not above 1000, so 31 is returned.
unsigned IntSqrt(unsigned x) {
    // Each entry is 16 times a root, so a right shift by 4 gives floor(sqrt(x)) exactly here.
    if (x < 256) return kSqrtTable[x] >> 4;
    if (x >= 4294836225u) return 65535;  // 65535 squared
    std::uint64_t a;
    // Each band shifts x right by an even 2k so that the index stays below 256, and shifts the
    // entry right by 4 - k, which cancels the factor 16; the +1 leaves the last line room to step
    // down by one.
    if (x < 65536) {
        if (x < 1024) a = (kSqrtTable[x >> 2] >> 3) + 1;
        else if (x < 4096) a = (kSqrtTable[x >> 4] >> 2) + 1;
        else if (x < 16384) a = (kSqrtTable[x >> 6] >> 1) + 1;
        else a = kSqrtTable[x >> 8] + 1;
    } else {
        // The shift is even and scale is 2^(shift/2) / 16, so the scaled entry approximates
        // sqrt(x), and a Newton step a = (x / a + a) / 2, rounded up, refines it.
        int shift;
        unsigned scale;
        if (x < (1u << 18)) { shift = 10; scale = 2; }
        else if (x < (1u << 20)) { shift = 12; scale = 4; }
        else if (x < (1u << 22)) { shift = 14; scale = 8; }
        else if (x < (1u << 24)) { shift = 16; scale = 16; }
        else if (x < (1u << 26)) { shift = 18; scale = 32; }
        else if (x < (1u << 28)) { shift = 20; scale = 64; }
        else if (x < (1u << 30)) { shift = 22; scale = 128; }
        else { shift = 24; scale = 256; }
        a = static_cast<std::uint64_t>(kSqrtTable[x >> shift]) * scale;
        // The table estimate of 0 for the smallest inputs of a band is not
        // possible (x >> shift >= 1), so the divisions below are defined.
        a = (x / a + a + 1) >> 1;
        // From 2^24 on the entry is scaled by 32 or more, and a second Newton step is taken.
        if (x >= (1u << 24)) a = (x / a + a + 1) >> 1;
    }
    // The square is formed in 64 bits: the estimate may reach 65536.
    return static_cast<unsigned>(a * a > x ? a - 1 : a);
}

namespace {
// Maps any int to 0..359: -30 gives -30 + 360 = 330, and -360 gives 0.
inline int reduceDegrees(int d) {
    if (d >= 360) return d % 360;
    // 64-bit so that angles near INT_MIN reduce without overflow.
    if (d < 0) return static_cast<int>(d + 360LL * (1 + (-1LL - d) / 360));
    return d;
}
}  // namespace

// Mirrors each quadrant onto the first: 150 degrees reads entry 180 - 150 = 30, that is 512, and
// 210 degrees reads -entry 30 = -512.
int Sin1024(int degrees) {
    int d = reduceDegrees(degrees);
    if (d < 90) return kSinTable[d];
    if (d < 180) return kSinTable[180 - d];
    if (d < 270) return -kSinTable[d - 180];
    return -kSinTable[360 - d];
}

// Uses cos d = sin(90 - d) and its mirrors: 120 degrees gives -entry 30 = -512.
int Cos1024(int degrees) {
    int d = reduceDegrees(degrees);
    if (d < 90) return kSinTable[90 - d];
    if (d < 180) return -kSinTable[d - 90];
    if (d < 270) return -kSinTable[270 - d];
    return kSinTable[d - 270];
}

// The search keeps entry lo below v and entry hi above it, and returns at once on an exact match.
// Example: v = 1024 narrows through 44, 66, 55, 49 and 46, then hits entry 45 exactly. When v lies
// between two entries, the nearer one wins, and a tie goes to lo.
int AtanDegrees(int v) {
    if (v > kTanTable[89]) return 90;
    int lo = 0, hi = 89;
    while (hi > lo + 1) {
        int mid = (lo + hi) >> 1;
        if (kTanTable[mid] > v) hi = mid;
        else if (kTanTable[mid] == v) return mid;
        else lo = mid;
    }
    return (kTanTable[hi] - v < v - kTanTable[lo]) ? hi : lo;
}

int AngleDegrees(int x, int y) {
    // The axes are handled first, so the division below never has x = 0; (0, 0) gives 90.
    if (x == 0) return y < 0 ? 270 : 90;
    if (y == 0) return x > 0 ? 0 : 180;
    // The ratio is formed in 64 bits, because y * 1024 overflows an int for large y.
    std::int64_t r = static_cast<std::int64_t>(y) * 1024 / x;
    if (r < 0) r = -r;
    int e = r > kTanTable[89] ? 90 : AtanDegrees(static_cast<int>(r));
    // The first-quadrant angle is placed by the signs: (-1, 1) gives ratio 1024, hence 45, and 180
    // - 45 = 135.
    if (y > 0) return x > 0 ? e : 180 - e;
    return x < 0 ? 180 + e : 360 - e;
}

// Example: x = 1024 gives n = 10, no fraction bits, L = 0, and therefore 1024, which is 32 *
// sqrt(1024).
int ScaledSqrt(int x) {
    if (x < 1) return 0;
    // n ends at the position of the leading one bit of x.
    int n = 0;
    do {
        ++n;
    } while ((x >> n) > 1);
    int r = x - (1 << n);
    int f = 0;
    int weight = 1024;
    // The bits below the leading one add 512, 256, ... in turn, so f is the mantissa in 1024ths;
    // only ten bits count before weight reaches 0.
    for (int bit = n - 1; bit >= 0 && weight > 0; --bit) {
        weight >>= 1;
        if (r & (1 << bit)) f += weight;
    }
    std::int32_t L = ((n - 10) * 1024 + f) * 1024;
    std::int32_t g = L / 1477;
    // Halving the logarithm is what takes the square root.
    std::int64_t h = (static_cast<std::int64_t>(g) * 512) >> 10;
    std::int64_t result = 1024;
    std::int64_t p = h;
    std::int64_t factorial = 1;
    // The exponential series runs to at most four terms and stops early once a term truncates to
    // 0.
    for (int i = 1; i <= 4; ++i) {
        factorial *= i;
        std::int64_t term = p / factorial;
        if (term == 0) break;
        result += term;
        p = (p * h) >> 10;
    }
    return static_cast<int>(result);
}

namespace {

// The shared walk of both samplers: 16.16 steps (dx, dy) per canonical column,
// (-dy, dx) per row, bilinear weights of 8 bits. Everything is at least 64-bit
// so that large or lopsided images cannot overflow; for ordinary sizes the
// values are those of 32-bit arithmetic. Anchors far outside any image give
// steps and origins beyond 64 bits: those take a 128-bit walk.
template <typename Wide>
void walkRows(const PatchSampler& r, Wide ox, Wide oy, Wide dx, Wide dy) {
    // Column u adds (dx, dy) and row v starts at (-v dy, v dx), so the output grid is the
    // canonical frame rotated and scaled into the image; bits 8..15 of each offset are the
    // bilinear fraction.
    std::uint8_t* out = r.output;
    for (std::int64_t v = 0; v < r.outHeight; ++v) {
        Wide offX = -v * dy;
        Wide offY = v * dx;
        for (std::int64_t u = 0; u < r.outWidth; ++u, offX += dx, offY += dy) {
            const Wide px = ox + (offX >> 16);
            const Wide py = oy + (offY >> 16);
            // The right and bottom neighbours must lie inside the image, so positions beyond width
            // - 2 or height - 2 are written as 0.
            if (px < 0 || py < 0 || px > static_cast<std::int64_t>(r.width) - 2 ||
                py > static_cast<std::int64_t>(r.height) - 2) {
                *out++ = 0;
                continue;
            }
            const int fx = static_cast<int>((offX >> 8) & 255);
            const int fy = static_cast<int>((offY >> 8) & 255);
            const std::uint8_t* p = r.source + static_cast<std::int64_t>(py) * r.width + static_cast<std::int64_t>(px);
            // Example: fx = 128 and fy = 0 reduce the blend to (p00 + p10) / 2.
            const int p00 = p[0], p10 = p[1], p01 = p[r.width], p11 = p[r.width + 1];
            *out++ = static_cast<std::uint8_t>(
                (fx * (fy * p11 + (256 - fy) * p10) + (256 - fx) * ((256 - fy) * p00 + fy * p01)) >> 16);
        }
    }
}

void walkPatch(const PatchSampler& r, __int128 dx, __int128 dy) {
    // The origin is the image point of canonical (0, 0): anchor (x0, y0) minus a column steps and
    // b row steps.
    const __int128 ox = r.x0 - ((r.a * dx - r.b * dy) >> 16);
    const __int128 oy = r.y0 - ((r.a * dy + r.b * dx) >> 16);
    // Steps below 2^30 keep every offset of a patch of int sides below 2^62.
    const __int128 step = __int128(1) << 30, origin = __int128(1) << 61;
    if (dx > -step && dx < step && dy > -step && dy < step && ox > -origin && ox < origin && oy > -origin &&
        oy < origin) {
        walkRows<std::int64_t>(r, static_cast<std::int64_t>(ox), static_cast<std::int64_t>(oy),
                               static_cast<std::int64_t>(dx), static_cast<std::int64_t>(dy));
    } else {
        walkRows<__int128>(r, ox, oy, dx, dy);
    }
}

void clearPatch(const PatchSampler& r) {
    // A patch without a mapping is zeroed, not left holding old contents.
    if (!r.output || r.outWidth <= 0 || r.outHeight <= 0) return;
    for (std::int64_t i = 0, n = static_cast<std::int64_t>(r.outWidth) * r.outHeight; i < n; ++i) r.output[i] = 0;
}

bool usable(const PatchSampler& r) {
    return r.source && r.output && r.width > 0 && r.height > 0 && r.outWidth > 0 && r.outHeight > 0;
}

}  // namespace

// Both canonical points share a row, so the step is the image anchor difference over the canonical
// column distance. Example: anchors (100, 50) and (60, 50) with a = 30 and c = 10 give dx = 40 *
// 65536 / 20, so each output column spans two image pixels.
void SamplePatchLevel(const PatchSampler& r) {
    if (r.b != r.d || !usable(r)) return;
    if (r.a == r.c) {  // no canonical distance to scale by
        clearPatch(r);
        return;
    }
    const std::int64_t span = static_cast<std::int64_t>(r.a) - r.c;
    const std::int64_t dx = (static_cast<std::int64_t>(r.x0 - static_cast<std::int64_t>(r.x1)) * 65536) / span;
    const std::int64_t dy = (static_cast<std::int64_t>(r.y0 - static_cast<std::int64_t>(r.y1)) * 65536) / span;
    walkPatch(r, dx, dy);
}

namespace {
// n * 65536 / L, by the reduced forms that keep 32-bit products for large n;
// when the reduced divisor would be 0 the exact quotient is used. Anchors
// anywhere in the int range give n and L beyond 64 bits.
__int128 scaledQuotient(__int128 n, __int128 L) {
    // Small n is scaled exactly; larger n divides by L shifted by 8 or 16 so that the numerator is
    // scaled less.
    if (n >= -32766 && n <= 32766) return (n * 65536) / L;
    if (n >= -8388606 && n <= 8388606) {
        if ((L >> 8) != 0) return (n * 256) / (L >> 8);
    } else if ((L >> 16) != 0) {
        return n / (L >> 16);
    }
    return (n * 65536) / L;
}
}  // namespace

// The step is the complex quotient of the image vector by the canonical vector: dot / L is its
// real part and cross / L its imaginary part, both in 16.16. With ca = 20, cb = 0, ix = 40 and iy
// = 0 it matches the level sampler: dx = 2 * 65536 and dy = 0.
void SamplePatchRotated(const PatchSampler& r) {
    if (!usable(r)) return;
    const std::int64_t ca = static_cast<std::int64_t>(r.a) - r.c;
    const std::int64_t cb = static_cast<std::int64_t>(r.b) - r.d;
    const std::int64_t ix = static_cast<std::int64_t>(r.x0) - r.x1;
    const std::int64_t iy = static_cast<std::int64_t>(r.y0) - r.y1;
    const __int128 L = static_cast<__int128>(ca) * ca + static_cast<__int128>(cb) * cb;
    if (L == 0) {
        clearPatch(r);
        return;
    }
    const __int128 dot = static_cast<__int128>(ix) * ca + static_cast<__int128>(iy) * cb;
    const __int128 cross = static_cast<__int128>(iy) * ca - static_cast<__int128>(ix) * cb;
    walkPatch(r, scaledQuotient(dot, L), scaledQuotient(cross, L));
}

// Example: (0, 0, 20, 20) against (2, 0, 22, 20) has half-diagonal 200 and every corner 4 apart,
// giving 4 * 1024 / 200 = 20.
int CornerRatio(const HvnVemloRectangle& A, const HvnVemloRectangle& B) {
    // Squares of differences of any two ints reach 2^64: summed in 128 bits.
    auto halfDiagonal = [](const HvnVemloRectangle& r) {
        const std::int64_t cx = (static_cast<std::int64_t>(r.left) + r.right) / 2;
        const std::int64_t cy = (static_cast<std::int64_t>(r.top) + r.bottom) / 2;
        const __int128 dx = r.left - cx, dy = r.top - cy;
        return dx * dx + dy * dy;
    };
    auto corner = [](std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
        const __int128 dx = x0 - x1, dy = y0 - y1;
        return dx * dx + dy * dy;
    };
    const __int128 hA = halfDiagonal(A), hB = halfDiagonal(B);
    const __int128 m = hA < hB ? hA : hB;
    __int128 F = corner(A.left, A.top, B.left, B.top);
    __int128 c = corner(A.right, A.top, B.right, B.top);
    if (c > F) F = c;
    c = corner(A.left, A.bottom, B.left, B.bottom);
    if (c > F) F = c;
    c = corner(A.right, A.bottom, B.right, B.bottom);
    if (c > F) F = c;
    // With this cap, F * 1024 stays below INT_MAX for any m of at least 1, so the cast below
    // cannot overflow.
    if (F > 2097151) F = 2097151;
    // A rectangle narrower and lower than two pixels has no half-diagonal to
    // compare against: it is never "close" to anything.
    if (m == 0) return INT_MAX;
    return static_cast<int>((F * 1024) / m);
}

// Example: (0, 0, 10, 10) against (5, 0, 15, 10) overlap by 5 x 10 = 50, which is 512 of the
// smaller area 100. Empty or inverted rectangles and disjoint pairs give 0.
int RectOverlap(const HvnVemloRectangle& A, const HvnVemloRectangle& B) {
    const __int128 areaA = static_cast<__int128>(static_cast<std::int64_t>(A.right) - A.left) * (static_cast<std::int64_t>(A.bottom) - A.top);
    const __int128 areaB = static_cast<__int128>(static_cast<std::int64_t>(B.right) - B.left) * (static_cast<std::int64_t>(B.bottom) - B.top);
    const __int128 smaller = areaA < areaB ? areaA : areaB;
    if (smaller <= 0) return 0;
    const std::int64_t w = static_cast<std::int64_t>(A.right < B.right ? A.right : B.right) - (A.left > B.left ? A.left : B.left);
    const std::int64_t h = static_cast<std::int64_t>(A.bottom < B.bottom ? A.bottom : B.bottom) - (A.top > B.top ? A.top : B.top);
    if (w <= 0 || h <= 0) return 0;
    // Areas of rectangles near the int range exceed 64 bits once scaled.
    return static_cast<int>(static_cast<__int128>(w) * h * 1024 / smaller);
}

}  // namespace Halvern
