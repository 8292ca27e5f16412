/*
 * Finds face windows fast on a grey image. Prepare shrinks the image so that the smallest search
 * window spans about 22 reduced pixels, then builds integral images of the pixels and their
 * squares. SetWindowSize fixes the reduced window side and the feature geometry for one window
 * size. Test or Measure then judges a window: contrast rejects flat or strongly varying windows
 * and sets the normaliser N_, and eight rectangle features give bins 0..63 that index score tables
 * summed through four stages. The order must be Prepare, SetWindowSize, then Test or Measure,
 * because contrast stores column_, row_ and N_ for featureBin.
 */
#include "facefinder/CascadeFilter.h"

#include <algorithm>
#include <cmath>

#include "facefinder/FixedMath.h"
#include "facefinder/models/DetectorModels.h"

namespace Halvern {

namespace {

// H3: three boxes side by side; the two outer ones minus the middle. V2: the box above minus the
// box below. V3: three stacked boxes; the outer ones minus the middle.
enum Shape { H3, V2, V3 };

struct Feature {
    Shape shape;
    int kx, ky;      // anchor in window units
    int size1, size2; // first size (a or w) and h, in window units
    int q;           // response shift
};

// Anchors and sizes count in 1/22 of the window side, mapped to reduced pixels through units_.
const Feature kFeatures[VOzeroReviRuzuru::kFeatureCount] = {
    {H3, 8, 5, 4, 4, 7},   {V2, 17, 7, 16, 4, 8}, {H3, 9, 6, 2, 4, 6}, {V2, 14, 2, 4, 2, 5},
    {V2, 11, 8, 2, 8, 6},  {V2, 18, 7, 16, 4, 8}, {H3, 9, 11, 2, 8, 7}, {V3, 16, 2, 2, 2, 5},
};

// Below 65535 squared the 32-bit IntSqrt is used. Above it the double root can be off by one, so
// the two loops step it until r is exactly floor(sqrt(v)).
std::uint64_t isqrt64(std::uint64_t v) {
    if (v < 4294836225u) return IntSqrt(static_cast<unsigned>(v));
    auto r = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(v)));
    while (r * r > v) --r;
    while ((r + 1) * (r + 1) <= v) ++r;
    return r;
}

}  // namespace

VOzeroReviRuzuru::VOzeroReviRuzuru(const std::int16_t* tables)
    : tables_(tables ? tables : kCascadeScoreTables) {}

VOzeroReviRuzuru::~VOzeroReviRuzuru() = default;

// Every buffer is cleared first. Bad input then leaves W_ = H_ = 0, contrast fails for every
// window, and Test keeps them all as undecided.
void VOzeroReviRuzuru::Prepare(const std::uint8_t* pixels, int width, int height, int smallest) {
    reduced_.reset();
    integral_.reset();
    squares_.reset();
    squares64_.reset();
    integral64_.reset();
    W_ = H_ = 0;
    if (!pixels || width <= 0 || height <= 0) return;
    // The reduction factor is at scale 1024. Example: smallest = 66 gives f = 66*1024/22 = 3072, a
    // third; a 640-wide image becomes 640*1024/3072 = 213 wide. A smallest of 22 or less gives f
    // <= 1024, and the image is kept as it is and never enlarged.
    const std::int64_t f = static_cast<std::int64_t>(std::max(smallest, 0)) * 1024 / kUnit;
    if (f <= 1024) {
        f_ = 1024;
        W_ = width;
        H_ = height;
    } else {
        f_ = static_cast<int>(std::min<std::int64_t>(f, 1 << 30));
        W_ = static_cast<int>(static_cast<std::int64_t>(width) * 1024 / f_);
        H_ = static_cast<int>(static_cast<std::int64_t>(height) * 1024 / f_);
    }
    if (W_ <= 0 || H_ <= 0) {
        W_ = H_ = 0;
        return;
    }
    const std::size_t count = static_cast<std::size_t>(W_) * H_;
    reduced_.reset(new std::uint8_t[count]);
    integral_.reset(new std::uint32_t[count]);
    squares_.reset(new std::uint32_t[count]);

    // b is the whole part of the factor. Below 2 each reduced pixel samples the source pixel at
    // floor(i*f/1024). Otherwise it averages the b x b block starting there; with f = 3072 that is
    // source rows 3i..3i+2.
    const int b = f_ >> 10;
    if (b <= 1) {
        for (int i = 0; i < H_; ++i) {
            const std::uint8_t* src = pixels + static_cast<std::size_t>((static_cast<std::int64_t>(i) * f_) >> 10) * width;
            std::uint8_t* dst = reduced_.get() + static_cast<std::size_t>(i) * W_;
            for (int j = 0; j < W_; ++j) dst[j] = src[(static_cast<std::int64_t>(j) * f_) >> 10];
        }
    } else {
        const std::uint64_t area = static_cast<std::uint64_t>(b) * b;
        for (int i = 0; i < H_; ++i) {
            const std::int64_t r0 = (static_cast<std::int64_t>(i) * f_) >> 10;
            std::uint8_t* dst = reduced_.get() + static_cast<std::size_t>(i) * W_;
            for (int j = 0; j < W_; ++j) {
                const std::int64_t c0 = (static_cast<std::int64_t>(j) * f_) >> 10;
                std::uint64_t sum = 0;
                for (int r = 0; r < b; ++r) {
                    const std::uint8_t* src = pixels + static_cast<std::size_t>(r0 + r) * width + c0;
                    for (int c = 0; c < b; ++c) sum += src[c];
                }
                // Integer division truncates the block average.
                dst[j] = static_cast<std::uint8_t>(sum / area);
            }
        }
    }

    // Inclusive integrals: each entry is its row's running sum plus the entry directly above. The
    // 32-bit sums may wrap, and box differences still come out right while the true box sum fits.
    for (int y = 0; y < H_; ++y) {
        const std::uint8_t* p = reduced_.get() + static_cast<std::size_t>(y) * W_;
        std::uint32_t* I = integral_.get() + static_cast<std::size_t>(y) * W_;
        std::uint32_t* Q = squares_.get() + static_cast<std::size_t>(y) * W_;
        const std::uint32_t* Iup = y ? I - W_ : nullptr;
        const std::uint32_t* Qup = y ? Q - W_ : nullptr;
        std::uint32_t rowSum = 0, rowSquares = 0;
        for (int x = 0; x < W_; ++x) {
            rowSum += p[x];
            rowSquares += static_cast<std::uint32_t>(p[x]) * p[x];
            I[x] = rowSum + (Iup ? Iup[x] : 0u);
            Q[x] = rowSquares + (Qup ? Qup[x] : 0u);
        }
    }
}

// s_ is the window side relative to the smallest window, at scale 1024. Example: f_ = 2048 gives
// unit 44, and w = 66 gives s_ = 1536, units_[k] = floor(1.5k) and side_ = 33. K_ = 2^30 / s_^2
// offsets the growth of box areas with the window.
void VOzeroReviRuzuru::SetWindowSize(int w) {
    const std::int64_t unit = std::max<std::int64_t>((static_cast<std::int64_t>(f_) * kUnit) >> 10, 1);
    s_ = static_cast<int>(std::clamp<std::int64_t>(static_cast<std::int64_t>(w) * 1024 / unit, 1, 1 << 24));
    K_ = (std::int64_t{1} << 30) / (static_cast<std::int64_t>(s_) * s_);
    for (int k = 0; k <= kUnit; ++k) units_[k] = static_cast<int>((static_cast<std::int64_t>(k) * s_) >> 10);
    side_ = units_[kUnit];
    reach_ = side_ - 1;
    // reach_ ends as the largest reduced offset from the window's corner that any feature's far
    // edge reaches, so that contrast can refuse windows that would read past the image.
    for (const Feature& ft : kFeatures) {
        const int x = units_[ft.kx], y = units_[ft.ky];
        const int a = units_[ft.size1], h = units_[ft.size2];
        int rx = x, ry = y;
        if (ft.shape == H3) rx = x + 2 * a;
        else if (ft.shape == V2) ry = y + h;
        else ry = y + 2 * h;
        reach_ = std::max(reach_, std::max(rx, ry));
    }
    // Prepare clears squares64_, so these tables are built at most once per Prepare. Later smaller
    // windows keep using them.
    if (side_ > 256 && !squares64_ && W_ > 0) {
        // Box sums of squares may pass 2^32 from here on.
        const std::size_t count = static_cast<std::size_t>(W_) * H_;
        integral64_.reset(new std::uint64_t[count]);
        squares64_.reset(new std::uint64_t[count]);
        for (int y = 0; y < H_; ++y) {
            const std::uint8_t* p = reduced_.get() + static_cast<std::size_t>(y) * W_;
            std::uint64_t* I = integral64_.get() + static_cast<std::size_t>(y) * W_;
            std::uint64_t* Q = squares64_.get() + static_cast<std::size_t>(y) * W_;
            std::uint64_t row = 0, rowSquares = 0;
            for (int x = 0; x < W_; ++x) {
                row += p[x];
                rowSquares += static_cast<std::uint64_t>(p[x]) * p[x];
                I[x] = row + (y ? I[x - W_] : 0u);
                Q[x] = rowSquares + (y ? Q[x - W_] : 0u);
            }
        }
    }
}

std::int64_t VOzeroReviRuzuru::boxSum(int x0, int y0, int x1, int y1) const {
    const std::size_t r0 = static_cast<std::size_t>(y0) * W_, r1 = static_cast<std::size_t>(y1) * W_;
    if (integral64_) {
        const std::uint64_t* I = integral64_.get();
        return static_cast<std::int64_t>(I[r1 + x1] - I[r1 + x0] - I[r0 + x1] + I[r0 + x0]);
    }
    const std::uint32_t* I = integral_.get();
    return I[r1 + x1] - I[r1 + x0] - I[r0 + x1] + I[r0 + x0];
}

std::uint64_t VOzeroReviRuzuru::boxSquares(int x0, int y0, int x1, int y1) const {
    const std::size_t r0 = static_cast<std::size_t>(y0) * W_, r1 = static_cast<std::size_t>(y1) * W_;
    if (squares64_) {
        const std::uint64_t* Q = squares64_.get();
        return Q[r1 + x1] - Q[r1 + x0] - Q[r0 + x1] + Q[r0 + x0];
    }
    const std::uint32_t* Q = squares_.get();
    return Q[r1 + x1] - Q[r1 + x0] - Q[r0 + x1] + Q[r0 + x0];
}

// The response is normalised by N_, shifted by the feature's q, scaled by K_ and clamped to
// -1024..1023, then turned into a bin: -1024 gives 0, 0 gives 32 and 1023 gives 63.
int VOzeroReviRuzuru::featureBin(int i) const {
    const Feature& ft = kFeatures[i];
    const int ax = column_ + units_[ft.kx], ay = row_ + units_[ft.ky];
    const int a = units_[ft.size1], h = units_[ft.size2];
    std::int64_t R;
    switch (ft.shape) {
    case H3: {
        const std::int64_t C = boxSum(ax, ay - h, ax + a, ay);
        const std::int64_t O = boxSum(ax - a, ay - h, ax + 2 * a, ay);
        R = O - 3 * C;
        break;
    }
    case V2: {
        const std::int64_t U = boxSum(ax - a, ay - h, ax, ay);
        const std::int64_t D = boxSum(ax - a, ay, ax, ay + h);
        R = U - D;
        break;
    }
    default: {
        const std::int64_t M = boxSum(ax - a, ay, ax, ay + h);
        const std::int64_t O = boxSum(ax - a, ay - h, ax, ay + 2 * h);
        R = O - 3 * M;
        break;
    }
    }
    const std::int64_t v = std::clamp<std::int64_t>((((R * N_) >> ft.q) * K_) >> 10, -1024, 1023);
    return static_cast<int>((v + 1024) >> 5);
}

bool VOzeroReviRuzuru::Measure(int x, int y, int bins[kFeatureCount], bool* inside) {
    if (inside) *inside = false;
    if (!contrast(x, y, inside)) return false;
    for (int i = 0; i < kFeatureCount; ++i) bins[i] = featureBin(i);
    return true;
}

// Image coordinates map to reduced ones through the same factor f_. A window whose reach passes
// the reduced image is outside and not decided.
bool VOzeroReviRuzuru::contrast(int x, int y, bool* inside) {
    if (W_ <= 0 || x < 0 || y < 0 || side_ < 2) return false;
    column_ = static_cast<int>(static_cast<std::int64_t>(x) * 1024 / f_);
    row_ = static_cast<int>(static_cast<std::int64_t>(y) * 1024 / f_);
    if (static_cast<std::int64_t>(column_) + reach_ >= W_ || static_cast<std::int64_t>(row_) + reach_ >= H_) return false;
    if (inside) *inside = true;

    // Contrast: V = m^4 * variance / 2^20 over the box from the window's
    // top-left to its bottom-right corner, which holds m = n - 1 pixels a
    // side. Formed exactly: with the sums truncated first (>> 10, >> 11) and
    // n^2 counted for that box, a flat window kept a variance far above 64.
    const std::int64_t m = side_ - 1;
    const int c1 = column_ + side_ - 1, r1 = row_ + side_ - 1;
    const __int128 S = boxSum(column_, row_, c1, r1);
    const __int128 Q = boxSquares(column_, row_, c1, r1);
    const std::int64_t m2 = m * m;
    const auto V = static_cast<std::int64_t>((Q * m2 - S * S) >> 20);
    // V < m^4/2^14 means variance < 64, so windows with standard deviation under 8 are rejected.
    // Since sqrt(V) = m^2 * sigma / 1024, N_ = m^2 / sqrt(V) is about 1024 / sigma: sigma 16 gives
    // 64. N_ >= 14 rejects sigma above about 73.
    if (V <= 0 || V < ((m2 * m2) >> 14)) return false;
    N_ = m2 / static_cast<std::int64_t>(isqrt64(static_cast<std::uint64_t>(V)));
    return N_ >= 14;
}

// Scores accumulate, and each stage can reject: feature 0 alone, then features 0 and 1, then a
// weighted sum with features 2 and 3, and finally with features 4..7. A feature is scored only
// when its stage is reached.
template <class Score>
int VOzeroReviRuzuru::stages(Score score) {
    std::int64_t d = score(0);
    if (d < -1600) return -1;
    d += score(1);
    if (d < -819) return -1;
    const std::int64_t e = score(2) + score(3);
    if (-45 * d - 33 * e >= 68075) return -1;
    const std::int64_t g = score(4) + score(5) + score(6) + score(7);
    return -25 * e - 32 * g - 29 * d < 57584 ? 1 : -1;
}

int VOzeroReviRuzuru::Test(int x, int y) {
    bool inside = false;
    // A window rejected by contrast inside the image is rejected (-1); one outside is kept (1) for
    // other stages to judge.
    if (!contrast(x, y, &inside)) return inside ? -1 : 1;
    // Features are measured stage by stage, so that most windows cost only a
    // few reads.
    return stages([this](int i) { return std::int64_t{tables_[i * kTableSize + featureBin(i)]}; });
}

// No contrast stage here; each bins[i] must be 0..63, as Measure gives it, to stay inside its
// table row.
int VOzeroReviRuzuru::Test(const int bins[kFeatureCount]) const {
    return stages([this, bins](int i) { return std::int64_t{tables_[i * kTableSize + bins[i]]}; });
}

}  // namespace Halvern
