/*
 * Implements the rectangle cutter, the correlation comparator and the fixed-point inner product
 * the comparator uses. A cutter's offsets come from its owner's geometry and must be rebuilt when
 * that geometry changes; cut then crops the feature rectangle plus its margins, placed relative to
 * the image centre. The comparator's running-sum methods append a mean image and a deviation image
 * after the filtered cut at images[0], and compare reads all three at one window position of each
 * value. The SSE2 and scalar inner products are built to agree bit for bit: the SSE2 form ends
 * every run at a flush, so both truncate the same block sums.
 */
#include "facequality/quality/FeatureClasses.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Torv {

namespace {

const char kCutterText[] = "Wrong dimension in featurecutter\n";
const char kRunningSumText[] = "Wrong dimension in running sum\n";

// Zero-extends the stored bit pattern, so a short holding 0xFFFF reads as 65535, not -1.
inline std::uint32_t U16(short v) { return static_cast<std::uint16_t>(v); }

}  // namespace

// ---------------------------------------------------------------- cutter

CFeatureCutterRectangle::CFeatureCutterRectangle(const FeatureGeometry* owner, bool flip)
    : owner_(owner), flip_(flip) {
    // Offsets depend only on the owner's geometry, so they are built here and again through
    // rebuildOffsets whenever the geometry changes.
    rebuildOffsets();
}

// The default copy duplicates the offset lists; only the owner pointer is redirected, so the clone
// keeps the offsets computed for the source geometry until rebuildOffsets runs.
std::unique_ptr<CFeatureCutter> CFeatureCutterRectangle::clone(const FeatureGeometry* owner) const {
    auto copy = std::make_unique<CFeatureCutterRectangle>(*this);
    copy->owner_ = owner;
    return copy;
}

void CFeatureCutterRectangle::rebuildOffsets() {
    const FeatureGeometry& g = *owner_;
    // Candidates make a coarse grid of step 2 starting at 1, to be refined later; without them
    // every position is tried. With mx = 3 and candidates set, x runs 1, 3, 5; without, 0 to 6.
    const int step = g.candidates != 0 ? 2 : 1;
    const int c = step / 2;
    grid_.clear();
    // The centre (mx, my) is the window placed exactly where the geometry puts the feature, with a
    // full margin on each side.
    centreList_.assign(1, FeatureOffset{g.marginX, g.marginY});
    // A zero margin on either axis leaves no search: the grid is the centre alone.
    if (g.marginX == 0 || g.marginY == 0) {
        grid_ = centreList_;
        return;
    }
    // Refinement uses a fixed 3 x 3 grid at 2, 5 and 8 on each axis, whatever the margins are.
    if (g.refine) {
        for (int y = 2; y <= 8; y += 3)
            for (int x = 2; x <= 8; x += 3) grid_.push_back({x, y});
        return;
    }
    for (int y = c; y <= 2 * g.marginY - c; y += step)
        for (int x = c; x <= 2 * g.marginX - c; x += step) grid_.push_back({x, y});
}

BImage<float> CFeatureCutterRectangle::cut(BImage<float>& out, const BImage<float>& source, bool flip,
                                           FeatureOffset& topLeft, FeatureOffset& bottomRight, int scale) const {
    const FeatureGeometry& g = *owner_;
    // Coordinates are relative to the image centre and multiplied by `scale`; the cut spans the
    // rectangle plus a margin on every side. For left -4, mx 3, width 8, scale 2 and a 60-wide
    // source: x0 = -7 x 2 + 30 = 16 and x1 = 16 + 2 x 14 = 44.
    const long long s = scale;
    const long long x0 = (static_cast<long long>(g.left) - g.marginX) * s + source.width() / 2;
    const long long y0 = (static_cast<long long>(g.top) - g.marginY) * s + source.height() / 2;
    const long long x1 = x0 + s * (static_cast<long long>(g.width) + 2LL * g.marginX);
    const long long y1 = y0 + s * (static_cast<long long>(g.height) + 2LL * g.marginY);
    // A cut reaching outside the source throws instead of being clipped or padded.
    if (x0 < 0 || y0 < 0 || x1 > source.width() || y1 > source.height()) throw kCutterText;
    out = source.crop(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1), static_cast<int>(y1));
    topLeft = {static_cast<int>(x0), static_cast<int>(y0)};
    bottomRight = {static_cast<int>(x1), static_cast<int>(y1)};
    // Mirroring needs both the caller's request and the cutter's own flag. Rows are reversed after
    // the corners are recorded, so the corners always describe the unmirrored crop.
    if (flip && flip_) {
        float* p = out.writable();
        for (int y = 0; y < out.height(); ++y) std::reverse(p + y * out.width(), p + (y + 1) * out.width());
    }
    return out;
}

// ---------------------------------------------------------------- comparator

std::unique_ptr<CFeatureComparator> CFeatureComparatorCorrelation::clone(const FeatureGeometry* owner) const {
    // The comparator holds nothing but its owner, so a clone is a fresh object on the new
    // geometry.
    return std::make_unique<CFeatureComparatorCorrelation>(owner);
}

void CFeatureComparatorCorrelation::prepareRunningSums(FeatureImages& images) const {
    const int w = owner_->width, h = owner_->height;
    if (images.empty() || images[0].width() < w || images[0].height() < h) throw kRunningSumText;
    // One window position per placement of the w x h rectangle inside the cut: a 14 x 10 cut and
    // an 8 x 4 feature give 7 x 7 positions.
    const int mw = images[0].width() - w + 1, mh = images[0].height() - h + 1;
    images.emplace_back(mw, mh);
    images.emplace_back(mw, mh);
}

void CFeatureComparatorCorrelation::readRunningSums(std::istream& in, FeatureImages& images) const {
    const auto readU32 = [&in]() {
        unsigned char b[4];
        if (!in.read(reinterpret_cast<char*>(b), 4)) throw kRunningSumText;
        return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
               static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    };
    // Both images are collected before anything is appended, so a throw while reading the second
    // leaves `images` unchanged.
    FeatureImages read;
    for (int k = 0; k < 2; ++k) {
        const std::uint32_t w = readU32(), h = readU32();
        const std::uint64_t n = static_cast<std::uint64_t>(w) * h;
        // Sizes that do not fit an int, or whose product does not, are rejected before any value
        // is read.
        if (w > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
            h > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
            n > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
            throw kRunningSumText;
        // Read in pieces, so that a claimed size the stream does not hold never
        // makes us allocate it.
        std::vector<short> values;
        // 8192 bytes hold 4096 little-endian 16-bit values per piece.
        unsigned char chunk[8192];
        for (std::uint64_t left = n; left > 0;) {
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof chunk / 2));
            if (!in.read(reinterpret_cast<char*>(chunk), static_cast<std::streamsize>(2 * take))) throw kRunningSumText;
            for (std::size_t i = 0; i < take; ++i)
                values.push_back(static_cast<short>(static_cast<std::uint16_t>(chunk[2 * i] | chunk[2 * i + 1] << 8)));
            left -= take;
        }
        read.emplace_back(values.data(), static_cast<int>(w), static_cast<int>(h));
    }
    images.insert(images.end(), read.begin(), read.end());
}

namespace {

// Mean and deviation of one window from its integer sum and its
// single-precision sum of squares of the values shifted right by 4.
void WindowStatistics(std::int64_t sum, float sumSquares, int n, short& mean, short& deviation) {
    // The sum of squares is in units of (v >> 4)^2, so the squared mean is divided by 256 to match
    // and var is roughly the variance of v / 16. A deviation under 16 in those units (var < 256)
    // is stored as 0; otherwise it is multiplied by 16 to return to the units of v.
    const double u = static_cast<double>(sum) / n;
    const double var = static_cast<double>(sumSquares) / n - u * u / 256.0;
    mean = static_cast<short>(static_cast<std::uint16_t>(static_cast<int>(u + 0.5)));
    deviation = var < 256.0 ? 0 : static_cast<short>(static_cast<std::uint16_t>(static_cast<int>(std::sqrt(var) * 16.0)));
}

}  // namespace

void CFeatureComparatorCorrelation::computeRunningSums(FeatureImages& images, bool allPositions) const {
    const int w = owner_->width, h = owner_->height;
    if (images.empty() || w <= 0 || h <= 0 || images[0].width() < w || images[0].height() < h) throw kRunningSumText;
    const BImage<short>& p = images[0];
    const int W = p.width(), H = p.height();
    const int mw = W - w + 1, mh = H - h + 1;
    BImage<short> meanImage(mw, mh), deviationImage(mw, mh);
    short* mean = meanImage.writable();
    short* deviation = deviationImage.writable();
    const int n = w * h;

    if (!allPositions) {
        // Only the centre window, at (mx, my), is ever read for a probe value.
        const int cx = std::clamp(owner_->marginX, 0, mw - 1), cy = std::clamp(owner_->marginY, 0, mh - 1);
        // Every other position is zeroed so the images hold defined values; only the centre
        // carries statistics.
        std::fill(mean, mean + meanImage.count(), 0);
        std::fill(deviation, deviation + deviationImage.count(), 0);
        std::int64_t sum = 0;
        float sumSquares = 0.0f;
        for (int y = cy; y < cy + h; ++y)
            for (int x = cx; x < cx + w; ++x) {
                const std::uint32_t v = U16(p(x, y));
                sum += v;
                const float q = static_cast<float>(v >> 4);
                sumSquares += q * q;
            }
        const std::size_t at = static_cast<std::size_t>(cy) * mw + cx;
        WindowStatistics(sum, sumSquares, n, mean[at], deviation[at]);
    } else {
        // Integral images with a zero first row and column.
        const int iw = W + 1;
        std::vector<std::int64_t> I(static_cast<std::size_t>(iw) * (H + 1), 0);
        std::vector<float> F(I.size(), 0.0f);
        for (int y = 0; y < H; ++y) {
            std::int64_t rowSum = 0;
            float rowSquares = 0.0f;
            for (int x = 0; x < W; ++x) {
                const std::uint32_t v = U16(p(x, y));
                rowSum += v;
                const float q = static_cast<float>(v >> 4);
                rowSquares += q * q;
                const std::size_t k = static_cast<std::size_t>(y + 1) * iw + x + 1;
                I[k] = I[k - iw] + rowSum;
                F[k] = F[k - iw] + rowSquares;
            }
        }
        for (int y = 0; y < mh; ++y)
            for (int x = 0; x < mw; ++x) {
                // a, b, c, d are the integral entries at the window's top-left, top-right,
                // bottom-left and bottom-right corners, and d - b - c + a is the window's sum. At
                // (0, 0), a, b and c lie in the zero row or column, so the sum is I[d] alone.
                const std::size_t a = static_cast<std::size_t>(y) * iw + x, b = a + w;
                const std::size_t c = a + static_cast<std::size_t>(h) * iw, d = c + w;
                const std::size_t at = static_cast<std::size_t>(y) * mw + x;
                WindowStatistics(I[d] - I[b] - I[c] + I[a], F[d] - F[b] - F[c] + F[a], n, mean[at], deviation[at]);
            }
    }
    // Appended after the cut: images[1] holds means and images[2] deviations, the order compare
    // reads.
    images.push_back(meanImage);
    images.push_back(deviationImage);
}

namespace {

// The inner product's sums: per block of 258 groups two running sums, each
// added to its total shifted right by 2 when the block ends or at the end.
// 64 bits throughout: 32-bit sums overflow on a bright window.
struct InnerSums {
    // a0 and a1 take the first and the second product pair of each group of four; s0 and s1 gather
    // their truncated block totals.
    std::uint64_t a0 = 0, a1 = 0, s0 = 0, s1 = 0;
    int counter = 258;

    // The shift by 2 truncates each block on its own, so where blocks end changes the result;
    // every form of the inner product must flush after the same groups.
    void flush() {
        s0 += a0 >> 2;
        s1 += a1 >> 2;
        a0 = a1 = 0;
        counter = 258;
    }
    // Counts `groups` groups already added to a0 and a1.
    void count(int groups) {
        counter -= groups;
        if (counter == 0) flush();
    }
    // A partial block is flushed first. The totals are about a quarter of all products, so
    // dividing by (w h) / 4 gives about the mean product per pixel.
    std::uint32_t result(std::uint32_t divisor) {
        if (counter != 258) flush();
        return static_cast<std::uint32_t>((s0 + s1) / divisor);
    }
};

}  // namespace

std::uint32_t FeatureInnerProductScalar(const BImage<short>& p, int px, int py, const BImage<short>& q, int qx, int qy,
                                        int w, int h) {
    // Under four pixels the divisor is 0 and the product is returned as 0.
    const std::uint32_t divisor = static_cast<std::uint32_t>(w * h) >> 2;
    if (divisor == 0) return 0;
    InnerSums sums;
    for (int r = 0; r < h; ++r) {
        const short* pr = &p(px, py + r);
        const short* qr = &q(qx, qy + r);
        // Columns after the last whole group of four are skipped, so a width of 10 uses 8 columns.
        for (int g = 0; g + 4 <= w; g += 4) {
            sums.a0 += (U16(pr[g]) >> 4) * (U16(qr[g]) >> 4) + (U16(pr[g + 1]) >> 4) * (U16(qr[g + 1]) >> 4);
            sums.a1 += (U16(pr[g + 2]) >> 4) * (U16(qr[g + 2]) >> 4) + (U16(pr[g + 3]) >> 4) * (U16(qr[g + 3]) >> 4);
            sums.count(1);
        }
    }
    return sums.result(divisor);
}

#if defined(__SSE2__)
std::uint32_t FeatureInnerProduct(const BImage<short>& p, int px, int py, const BImage<short>& q, int qx, int qy,
                                  int w, int h) {
    const std::uint32_t divisor = static_cast<std::uint32_t>(w * h) >> 2;
    if (divisor == 0) return 0;
    const int groups = w / 4;
    InnerSums sums;
    for (int r = 0; r < h; ++r) {
        const short* pr = &p(px, py + r);
        const short* qr = &q(qx, qy + r);
        for (int g = 0; g < groups;) {
            // A run of groups that ends at the row's end or at a flush, short
            // enough that no 32-bit lane can overflow: each lane gains at most
            // 2 x 4080 x 4080 per group and takes at most 32 groups.
            const int run = std::min({groups - g, sums.counter, 64});
            __m128i lanes = _mm_setzero_si128();  // a0, a1, a0, a1 partial sums
            int k = 0;
            // Each 128-bit load covers two groups. The logical shift leaves values up to 4095, so
            // _mm_madd_epi16's signed multiply gives the scalar products; it adds adjacent pairs,
            // so lanes 0 and 2 collect a0's pairs and lanes 1 and 3 collect a1's.
            for (; k + 2 <= run; k += 2) {
                const __m128i pv = _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pr + 4 * (g + k))), 4);
                const __m128i qv = _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(qr + 4 * (g + k))), 4);
                lanes = _mm_add_epi32(lanes, _mm_madd_epi16(pv, qv));
            }
            // An odd run leaves one group, loaded as 64 bits with the upper lanes zero.
            if (k < run) {
                const __m128i pv = _mm_srli_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pr + 4 * (g + k))), 4);
                const __m128i qv = _mm_srli_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(qr + 4 * (g + k))), 4);
                lanes = _mm_add_epi32(lanes, _mm_madd_epi16(pv, qv));
            }
            alignas(16) std::uint32_t l[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(l), lanes);
            // Lane sums are widened to 64 bits before they join the running sums.
            sums.a0 += static_cast<std::uint64_t>(l[0]) + l[2];
            sums.a1 += static_cast<std::uint64_t>(l[1]) + l[3];
            // Since run never exceeds counter, count reaches 0 exactly where the scalar code
            // flushes.
            g += run;
            sums.count(run);
        }
    }
    return sums.result(divisor);
}
#else
std::uint32_t FeatureInnerProduct(const BImage<short>& p, int px, int py, const BImage<short>& q, int qx, int qy,
                                  int w, int h) {
    return FeatureInnerProductScalar(p, px, py, q, qx, qy, w, h);
}
#endif

float CFeatureComparatorCorrelation::compare(const FeatureImages& mine, FeatureOffset offset,
                                             const FeatureImages& other, FeatureOffset otherOffset) const {
    // Each value must already hold its cut, mean and deviation images, appended by the running-sum
    // methods.
    if (mine.size() < 3 || other.size() < 3) throw kRunningSumText;
    const int w = owner_->width, h = owner_->height;
    // Each cut is read with its own row stride (the two cuts of one feature
    // have the same size anyway).
    const std::uint32_t f = FeatureInnerProduct(mine[0], offset.x, offset.y, other[0], otherOffset.x, otherOffset.y, w, h);
    // The statistics images are indexed by window top-left, the same offset at which the inner
    // product starts.
    const std::uint32_t mu = U16(mine[1](offset.x, offset.y));
    const std::uint32_t sd = U16(mine[2](offset.x, offset.y));
    const std::uint32_t mu2 = U16(other[1](otherOffset.x, otherOffset.y));
    const std::uint32_t sd2 = U16(other[2](otherOffset.x, otherOffset.y));
    // den is the product of the two deviations in units of v >> 4, divided by 16; so t - o = (f -
    // o) x 16 / den, about 256 times the normalised correlation.
    const std::uint32_t den = ((sd2 >> 4) * (sd >> 4)) >> 4;
    std::uint32_t o = (mu >> 4) * (mu2 >> 4);
    std::uint32_t t = 0;
    // With den 0 nothing is scaled: t becomes 32768, and the result is 0 when the means' product
    // is 0, otherwise 0.01.
    if (den != 0) {
        t = (f << 4) / den;
        o = (o << 4) / den;
    }
    // The offset of 32768 keeps the unsigned difference positive down to correlation -1.
    // Correlation 0.5 gives t - o = 128, d = 32896 and r = 32896 / 256 - 128 = 0.5.
    t += 32768;
    // When o still reaches t, d is 1 and r falls near -128.
    const std::uint32_t d = t > o ? t - o : 1;
    const float r = static_cast<float>(d) / 256.0f - 128.0f;
    // Any negative r becomes 0.01, so no similarity is ever negative.
    return r < 0.0f ? 0.01f : r;
}

}  // namespace Torv
