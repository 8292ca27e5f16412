/*
 * Defines the counted-array handles and the image routines built on them. Storage cores come from
 * CreateCore and are shared by handle copies through a reference count. A shared core is copied by
 * detach only when a handle is written through writable(), and release frees a core when its last
 * handle goes. The element-wise vector and image operators each go through one combining helper
 * that checks sizes and fills a new result, leaving both operands unchanged. The canonical-frame
 * functions place the frame from the two eye positions, then walk it row by row, sampling 8-bit
 * source pixels in ResampleRow and storing each value through a callback.
 */
#include "facequality/quality/BArray.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <vector>

#include "facequality/toolkit/Resample.h"

// Texts are formatted with vsnprintf, so anything past 255 characters is cut off.
const char* BErrorText(const char* format, ...) {
    thread_local char ring[8][256];
    thread_local unsigned next = 0;
    // The ring has eight slots, so the ninth text raised on one thread overwrites the first.
    char* text = ring[next++ % 8];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof ring[0], format, args);
    va_end(args);
    return text;
}

// ---------------------------------------------------------------- storage

namespace {

// A fixed text, so an allocation failure can be reported without formatting anything.
const char kAllocText[] = "Could not alloc memory in BCountedMemCore()\n";

template <typename T>
BCountedMemCore<T>* CreateCore(int count) {
    auto* core = new (std::nothrow) BCountedMemCore<T>;
    if (!core) throw kAllocText;
    core->data = nullptr;
    core->count = count;
    core->references = 1;
    core->foreign = false;
    if (count > 0) {
        // aligned_alloc wants a size that is a multiple of the alignment.
        const std::size_t bytes = (static_cast<std::size_t>(count) * sizeof(T) + 31) & ~static_cast<std::size_t>(31);
        // The data is released with std::free in release, which matches aligned_alloc.
        core->data = static_cast<T*>(std::aligned_alloc(32, bytes));
        if (!core->data) {
            delete core;
            throw kAllocText;
        }
    }
    return core;
}

}  // namespace

template <typename T>
BCountedMem<T>::BCountedMem(int count) {
    // A count of zero or less leaves the handle empty, with no core, so data() and writable() give
    // null.
    if (count <= 0) return;
    core_ = CreateCore<T>(count);
    count_ = count;
}

template <typename T>
BCountedMem<T>::BCountedMem(const T* source, int count) : BCountedMem(count) {
    // A handle delegated to an empty core copies nothing, so source may be null when count is 0.
    if (count_ > 0) std::memcpy(core_->data, source, static_cast<std::size_t>(count_) * sizeof(T));
}

template <typename T>
BCountedMem<T>::BCountedMem(const BCountedMem& other) noexcept : core_(other.core_), count_(other.count_) {
    // Copying only counts one more sharer; elements are copied later by detach, on the first write
    // through either handle.
    if (core_) ++core_->references;
}

template <typename T>
BCountedMem<T>::BCountedMem(BCountedMem&& other) noexcept : core_(other.core_), count_(other.count_) {
    other.core_ = nullptr;
    other.count_ = 0;
}

template <typename T>
BCountedMem<T>& BCountedMem<T>::operator=(const BCountedMem& other) noexcept {
    // Both handles already use the same core, so the reference count stays as it is and only the
    // element count is taken over.
    if (this == &other || core_ == other.core_) {
        count_ = other.count_;
        return *this;
    }
    // The other core is counted before this handle lets its own core go.
    if (other.core_) ++other.core_->references;
    // release leaves count_ as it is; it is set on the next lines.
    release();
    core_ = other.core_;
    count_ = other.count_;
    return *this;
}

template <typename T>
BCountedMem<T>& BCountedMem<T>::operator=(BCountedMem&& other) noexcept {
    // Self-move is left alone, since release would otherwise free the very core about to be taken.
    if (this == &other) return *this;
    release();
    core_ = other.core_;
    count_ = other.count_;
    other.core_ = nullptr;
    other.count_ = 0;
    return *this;
}

template <typename T>
void BCountedMem<T>::release() noexcept {
    if (!core_) return;
    // The last handle frees both the elements (unless they are marked foreign) and the core
    // record.
    if (--core_->references == 0) {
        if (!core_->foreign) std::free(core_->data);
        delete core_;
    }
    core_ = nullptr;
}

template <typename T>
void BCountedMem<T>::detach() {
    // A handle that is the sole owner writes in place; nothing is copied.
    if (!core_ || core_->references < 2) return;
    BCountedMemCore<T>* copy = CreateCore<T>(core_->count);
    if (core_->count > 0) std::memcpy(copy->data, core_->data, static_cast<std::size_t>(core_->count) * sizeof(T));
    // The old core keeps its other sharers; this handle moves to its private copy, which starts
    // with one reference.
    --core_->references;
    core_ = copy;
}

// ---------------------------------------------------------------- vectors

namespace {

template <typename T, typename Op>
BVector<T> CombineVectors(const BVector<T>& self, const BVector<T>& other, const char* name, Op op) {
    // Only the dimensions are compared; the result is a new vector, so neither operand is changed.
    if (self.dimension() != other.dimension())
        throw BErrorText("Try combine vectors of dimensions %d and %d in %s\n", other.dimension(), self.dimension(),
                         name);
    BVector<T> out(self.dimension());
    T* o = out.writable();
    for (int i = 0; i < self.dimension(); ++i) o[i] = op(self[i], other[i]);
    return out;
}

}  // namespace

template <typename T>
BVector<T> BVector<T>::operator+(const BVector& other) const {
    return CombineVectors(*this, other, "BVector<T>::operator+", [](T a, T b) { return static_cast<T>(a + b); });
}

template <typename T>
BVector<T> BVector<T>::operator-(const BVector& other) const {
    return CombineVectors(*this, other, "BVector<T>::operator-", [](T a, T b) { return static_cast<T>(a - b); });
}

// ---------------------------------------------------------------- images

template <typename T>
BImage<T>::BImage(int width, int height) {
    // A zero or negative side leaves the image as the empty 0 x 0 image, with no storage.
    if (width <= 0 || height <= 0) return;
    const long long n = static_cast<long long>(width) * height;
    // The pixel count must fit in an int. For example, 65536 x 65536 is 2^32 pixels, which throws
    // the allocation text.
    if (n > std::numeric_limits<int>::max()) throw kAllocText;
    mem_ = BCountedMem<T>(static_cast<int>(n));
    width_ = width;
    height_ = height;
}

template <typename T>
BImage<T>::BImage(const T* source, int width, int height) : BImage(width, height) {
    // Empty images copy nothing, so source is read only when both sides are positive.
    if (count() > 0) std::memcpy(mem_.writable(), source, static_cast<std::size_t>(count()) * sizeof(T));
}

namespace {

template <typename T, typename Op>
BImage<T> CombineImages(const BImage<T>& self, const BImage<T>& other, const char* name, Op op) {
    // Width and height are compared separately, so 4 x 6 and 6 x 4 images are rejected even though
    // both have 24 pixels.
    if (self.width() != other.width() || self.height() != other.height())
        throw BErrorText("Sizes are not equal in %s (%dx%d * %dx%d)\n", name, self.width(), self.height(),
                         other.width(), other.height());
    BImage<T> out(self.width(), self.height());
    T* o = out.writable();
    const T* a = self.data();
    const T* b = other.data();
    for (int i = 0; i < self.count(); ++i) o[i] = op(a[i], b[i]);
    return out;
}

}  // namespace

template <typename T>
BImage<T> BImage<T>::operator*(const BImage& other) const {
    return CombineImages(*this, other, "BImage<T>::operator*(const BImage<T>&)",
                         [](T a, T b) { return static_cast<T>(a * b); });
}

template <typename T>
BImage<T> BImage<T>::operator/(const BImage& other) const {
    return CombineImages(*this, other, "BImage<T>::operator/(const BImage<T>&)", [](T a, T b) {
        // Float division by zero is left to IEEE rules and gives an infinity or a NaN.
        if constexpr (std::is_integral_v<T>) {
            if (b == 0) return T(0);  // an integer division by zero would end the process
        }
        return static_cast<T>(a / b);
    });
}

template <typename T>
BImage<T> BImage<T>::operator+(const BImage& other) const {
    return CombineImages(*this, other, "BImage<T>::operator+(const BImage<T>&)",
                         [](T a, T b) { return static_cast<T>(a + b); });
}

template <typename T>
BImage<T> BImage<T>::operator-(const BImage& other) const {
    return CombineImages(*this, other, "BImage<T>::operator-(const BImage<T>&)",
                         [](T a, T b) { return static_cast<T>(a - b); });
}

template <typename T>
void BImage<T>::fill(T value) {
    // writable() detaches first, so other handles sharing the old pixels keep their values.
    T* p = writable();
    std::fill(p, p + count(), value);
}

template <typename T>
BVector<float> BImage<T>::flatten() const {
    BVector<float> out(count());
    float* o = out.writable();
    for (int i = 0; i < count(); ++i) o[i] = static_cast<float>(data()[i]);
    return out;
}

template <typename T>
BImage<T> BImage<T>::crop(int x0, int y0, int x1, int y1) const {
    // Every bound is checked before any copy; an empty source fails every rectangle, because x1 >
    // 0 is then beyond its width.
    if (x0 < 0 || x0 >= x1 || x1 > width_ || y0 < 0 || y0 >= y1 || y1 > height_)
        throw BErrorText("Wrong arguments in BImage<T>::crop: dim src %dx%d but crop %d,%d %d,%d\n", width_, height_,
                         x0, y0, x1, y1);
    BImage out(x1 - x0, y1 - y0);
    T* o = out.writable();
    // Rows are copied whole, one memcpy per row, since each row of the rectangle is contiguous in
    // the source.
    for (int y = y0; y < y1; ++y, o += out.width_) std::memcpy(o, &(*this)(x0, y), sizeof(T) * out.width_);
    return out;
}

template <typename T>
BImage<T> BImage<T>::cropPadded(int x0, int y0, int x1, int y1) const {
    // An empty or inverted rectangle goes to crop only so that the same error text is thrown.
    if (x0 >= x1 || y0 >= y1) return crop(x0, y0, x1, y1);  // throws the crop text
    // Each margin is how far the rectangle reaches past one side, clamped to [0, 2^30]; it is
    // computed in long long so the subtraction cannot overflow.
    const auto beyond = [](long long v) { return static_cast<int>(std::clamp(v, 0LL, 1LL << 30)); };
    const int left = beyond(-static_cast<long long>(x0));
    const int top = beyond(-static_cast<long long>(y0));
    const int right = beyond(static_cast<long long>(x1) - width_);
    const int bottom = beyond(static_cast<long long>(y1) - height_);
    if (left == 0 && top == 0 && right == 0 && bottom == 0) return crop(x0, y0, x1, y1);
    // Example: a 100 x 80 image cropped to (-10, -5, 50, 40) gets left 10 and top 5, is enlarged
    // to 110 x 85, and is then cropped at (0, 0, 60, 45).
    return enlargeImage(left, right, top, bottom).crop(x0 + left, y0 + top, x1 + left, y1 + top);
}

template <typename T>
BImage<T> BImage<T>::enlargeImage(int left, int right, int top, int bottom) const {
    // An empty image has no edge pixel to repeat.
    if (left < 0 || right < 0 || top < 0 || bottom < 0 || (empty() && (left | right | top | bottom) != 0))
        throw "Wrong arguments in enlargeImage\n";
    // The sizes are summed in long long so that an oversized pad throws instead of wrapping.
    const long long w = static_cast<long long>(left) + width_ + right;
    const long long h = static_cast<long long>(top) + height_ + bottom;
    if (w > std::numeric_limits<int>::max() || h > std::numeric_limits<int>::max()) throw kAllocText;
    BImage out(static_cast<int>(w), static_cast<int>(h));
    // An empty image with zero padding gives the empty image back.
    if (out.empty()) return out;
    T* o = out.writable();
    for (int y = 0; y < out.height_; ++y) {
        // Clamping the source row repeats row 0 across the top margin and the last row across the
        // bottom. For example, with top 2, output rows 0, 1 and 2 all copy source row 0.
        const int sy = std::clamp(y - top, 0, height_ - 1);
        const T* row = &(*this)(0, sy);
        T* dst = o + static_cast<std::size_t>(y) * out.width_;
        std::fill(dst, dst + left, row[0]);
        std::memcpy(dst + left, row, sizeof(T) * width_);
        std::fill(dst + left + width_, dst + out.width_, row[width_ - 1]);
    }
    return out;
}

template <typename T>
BImage<T> BImage<T>::reduce2(bool average) const {
    // Odd sizes drop the last column or row; a 5 x 3 image gives 2 x 1.
    BImage out(width_ / 2, height_ / 2);
    if (out.empty()) return out;
    T* o = out.writable();
    for (int i = 0; i < out.height_; ++i)
        for (int j = 0; j < out.width_; ++j) {
            const auto p = [&](int x, int y) { return (*this)(x, y); };
            *o++ = average ? static_cast<T>(0.25f * (p(2 * j + 1, 2 * i + 1) + p(2 * j + 1, 2 * i) +
                                                     p(2 * j, 2 * i + 1) + p(2 * j, 2 * i)))
                           : p(2 * j, 2 * i);
        }
    return out;
}

template <typename T>
ExpImage<T> ExpImage<T>::operator+=(const BImage<T>& other) {
    if (this->width_ != other.width() || this->height_ != other.height())
        throw BErrorText("Sizes are not equal in %s (%dx%d * %dx%d)\n", "ExpImage<T> operator+=( BImage<T> img)",
                         this->width_, this->height_, other.width(), other.height());
    T* a = this->writable();
    const T* b = other.data();
    // Writing goes through writable(), so any handle that shared these pixels before the addition
    // keeps its old values.
    for (int i = 0; i < this->count(); ++i) a[i] = static_cast<T>(a[i] + b[i]);
    // The result is returned by value, as a handle sharing this image's freshly written core.
    return *this;
}

BVector<float> operator*(const BImage<float>& matrix, const BVector<float>& vector) {
    if (vector.dimension() != matrix.height())
        throw BErrorText("Try to multiply matrix %dx%d with vector %d\n", matrix.width(), matrix.height(),
                         vector.dimension());
    BVector<float> out(matrix.width());
    float* o = out.writable();
    // Each output element walks one column of the matrix, stepping a whole row width between
    // reads.
    for (int x = 0; x < matrix.width(); ++x) {
        float s = 0.0f;
        for (int y = 0; y < matrix.height(); ++y) s += matrix(x, y) * vector[y];
        o[x] = s;
    }
    return out;
}

BVector<float> operator*(const BVector<float>& vector, const BImage<float>& matrix) {
    if (vector.dimension() != matrix.width())
        throw BErrorText("Try to multiply vector %d with matrix %dx%d\n", vector.dimension(), matrix.width(),
                         matrix.height());
    BVector<float> out(matrix.height());
    float* o = out.writable();
    // Each output element is a dot product with one contiguous row, summed in x order in single
    // precision.
    for (int y = 0; y < matrix.height(); ++y) o[y] = BKernels::Dot(vector.data(), &matrix(0, y), matrix.width());
    return out;
}

// ---------------------------------------------------------------- conversions

unsigned char RoundToUChar(float value) {
    // This test catches NaN as well as zero and negative values, since every comparison with a NaN
    // is false.
    if (!(value > 0.0f)) return 0;
    if (value >= 255.0f) return 255;
    // lrint rounds in the current rounding mode, which is nearest with ties to even by default:
    // 2.5 gives 2 and 3.5 gives 4.
    return static_cast<unsigned char>(std::lrint(value));
}

std::uint16_t RoundToFixed16(float value) {
    // Example: 1.5 becomes 384, and 256.0 becomes 65536, which then saturates to 65535.
    const float v = value * 256.0f;
    if (!(v > 0.0f)) return 0;
    if (v >= 65535.0f) return 65535;
    return static_cast<std::uint16_t>(std::lrint(v));
}

int RoundToInt(float value) {
    if (std::isnan(value)) return 0;
    // 2^31 is the first float beyond int; every float below it converts.
    if (value >= 2147483648.0f) return std::numeric_limits<int>::max();
    // -2^31 is exactly a float and fits in an int, so only values below it saturate.
    if (value < -2147483648.0f) return std::numeric_limits<int>::min();
    return static_cast<int>(std::lrint(value));
}

namespace {

template <typename Out, typename In, typename F>
BImage<Out> ConvertEach(const BImage<In>& image, F f) {
    BImage<Out> out(image.width(), image.height());
    Out* o = out.writable();
    const In* p = image.data();
    for (int i = 0; i < image.count(); ++i) o[i] = f(p[i]);
    return out;
}

}  // namespace

BImage<unsigned char> ConvertToUChar(const BImage<float>& image) {
    return ConvertEach<unsigned char>(image, RoundToUChar);
}

BImage<short> ConvertToFixed16(const BImage<float>& image, bool coarse) {
    // The coarse mask drops the low 4 bits, the finest 1/16 of a step; 0x1234 becomes 0x1230.
    const std::uint16_t mask = coarse ? 0xFFF0 : 0xFFFF;
    // Stored in a short, a fixed-point value of 32768 or more keeps its bits but reads as
    // negative.
    return ConvertEach<short>(image, [mask](float v) { return static_cast<short>(RoundToFixed16(v) & mask); });
}

BImage<int> ConvertToInt(const BImage<float>& image) { return ConvertEach<int>(image, RoundToInt); }

BImage<float> ConvertToFloat(const BImage<unsigned char>& image) {
    return ConvertEach<float>(image, [](unsigned char v) { return static_cast<float>(v); });
}

// ---------------------------------------------------------------- kernels

namespace BKernels {

void Add(const float* a, const float* b, float* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = a[i] + b[i];
}
void Subtract(const float* a, const float* b, float* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = a[i] - b[i];
}
void Multiply(const float* a, const float* b, float* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = a[i] * b[i];
}
void Divide(const float* a, const float* b, float* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = a[i] / b[i];
}
void SubtractInPlace(float* a, const float* b, int n) {
    for (int i = 0; i < n; ++i) a[i] -= b[i];
}
void SubtractScalar(float* a, float value, int n) {
    for (int i = 0; i < n; ++i) a[i] -= value;
}
void Scale(float* a, float factor, int n) {
    for (int i = 0; i < n; ++i) a[i] *= factor;
}
// The total builds up element by element in float, so long arrays can lose low-order bits.
float Sum(const float* a, int n) {
    float s = 0.0f;
    for (int i = 0; i < n; ++i) s += a[i];
    return s;
}
float Dot(const float* a, const float* b, int n) {
    float s = 0.0f;
    for (int i = 0; i < n; ++i) s += a[i] * b[i];
    return s;
}

}  // namespace BKernels

// ---------------------------------------------------------------- normalise, equalise

void Normalise(float* values, int n, float top) {
    float minimum = 0.0f, maximum = 0.0f;
    // An empty array keeps minimum and maximum at 0, so the zero-range branch returns without
    // touching anything.
    if (n > 0) minimum = maximum = values[0];
    for (int i = 1; i < n; ++i) {
        // The else is enough, because both bounds start at the first value, so no value can be
        // both a new maximum and a new minimum.
        if (values[i] > maximum)
            maximum = values[i];
        else if (values[i] < minimum)
            minimum = values[i];
    }
    const float range = maximum - minimum;
    // Equal values map to 0 rather than dividing by a zero range. A NaN bound makes range NaN,
    // which fails this test and falls through to the next check.
    if (range <= 0.0f) {
        std::fill(values, values + n, 0.0f);
        return;
    }
    if (std::isnan(minimum) || std::isnan(maximum)) {
        std::fill(values, values + n, 0.0f);
        std::printf("Warning : Can't normalize nan (min:  %g;max: %g)\n", static_cast<double>(minimum),
                    static_cast<double>(maximum));
        std::fflush(stdout);
        return;
    }
    // Example: 2, 4 and 6 with top 10 give a factor of 10 / 4 = 2.5, so they map to 0, 5 and 10.
    const float factor = top / range;
    for (int i = 0; i < n; ++i) values[i] = (values[i] - minimum) * factor;
}

void Equalise(BImage<float>& image, const BImage<float>* weights) {
    constexpr int kBins = 5100;
    if (weights && (weights->width() != image.width() || weights->height() != image.height()))
        throw BErrorText("Sizes are not equal in %s (%dx%d * %dx%d)\n", "Equalise(BImage<float>&, BImage<float>*)",
                         image.width(), image.height(), weights->width(), weights->height());
    const int n = image.count();
    float* v = image.writable();
    // Normalising onto [0, 5099] lets each value be rounded straight to its bin index.
    Normalise(v, n, static_cast<float>(kBins - 1));

    const float* w = weights ? weights->data() : nullptr;
    // No positive weight would leave every bin empty and 255 / 0 in every pixel.
    if (w && std::none_of(w, w + n, [](float x) { return x > 0.0f; })) w = nullptr;

    std::vector<int> bin(n);
    std::vector<int> cumulative(kBins, 0);
    for (int i = 0; i < n; ++i) {
        // The clamp keeps an index inside the table even when rounding lands just outside it.
        bin[i] = std::clamp(RoundToInt(v[i]), 0, kBins - 1);
        // Pixels of zero or negative weight are still binned and remapped on the last line; they
        // only add nothing to the counts.
        if (!w || w[i] > 0.0f) ++cumulative[bin[i]];
    }
    // After this prefix sum, cumulative[k] is how many counted pixels fall in bins 0 to k.
    for (int k = 1; k < kBins; ++k) cumulative[k] += cumulative[k - 1];
    const int total = cumulative[kBins - 1];
    // total is 0 only when there are no pixels; the weights were cleared above when none was
    // positive.
    if (total == 0) return;  // empty image
    const float factor = 255.0f / static_cast<float>(total);
    // Example: four counted pixels in bins 0, 0, 2550 and 5099 give cumulative counts 2, 2, 3 and
    // 4. The factor is 255 / 4, so the pixels become 127.5, 127.5, 191.25 and 255.
    for (int i = 0; i < n; ++i) v[i] = factor * static_cast<float>(cumulative[bin[i]]);
}

// ---------------------------------------------------------------- canonical resampling

namespace {

// Writes each resampled value through store(index, value).
// Byte values as doubles, looked up rather than converted in the inner loop.
constexpr struct ByteValues {
    double v[256];
    // The table is filled at compile time, so kByteValues.v[b] equals b for every byte value b.
    constexpr ByteValues() : v() {
        for (int i = 0; i < 256; ++i) v[i] = i;
    }
} kByteValues;

// One destination row; with `magnified` false (s >= 1) the pair of columns
// and rows is always taken, since then int(x - s) < int(x) for every x >= 1.
template <bool magnified, typename Store>
void ResampleRow(const unsigned char* source, int sourceWidth, float limitX, float limitY, float s, float x, float y,
                 float stepX, float stepY, int width, std::size_t index, Store& store) {
    // index moves with j, so each row writes width consecutive destination cells starting at its
    // own offset.
    for (int j = 0; j < width; ++j, x += stepX, y += stepY, ++index) {
        // Tested on the floats, so that no position outside int is ever
        // converted; for the positions that pass it is 1 <= int(x) < width.
        if (!(x >= 1.0f && x < limitX && y >= 1.0f && y < limitY)) {
            store(index, 0.0);
            continue;
        }
        // The positions were checked against the floats above, so these conversions cannot
        // overflow, and ix - 1 and iy - 1 are never negative.
        const int ix = static_cast<int>(x), iy = static_cast<int>(y);
        int x0 = ix, y0 = iy;
        // When the pair is not taken, x0 equals ix and the two 0.5 weights fall on the same pixel,
        // so the value is that pixel alone. Example with s = 0.5: x = 5.7 gives x - s = 5.2, which
        // is not below 5, so pixel 5 is used; x = 5.3 gives 4.8, so the weights are 0.7 on pixel 4
        // and 0.3 on pixel 5.
        double wx = 0.5, wy = 0.5;
        // int(x - s) < ix, decided on the floats (ix >= 1).
        if (!magnified || x - s < static_cast<float>(ix)) {
            x0 = ix - 1;
            wx = 1.0 - (static_cast<double>(x) - ix);
        }
        if (!magnified || y - s < static_cast<float>(iy)) {
            y0 = iy - 1;
            wy = 1.0 - (static_cast<double>(y) - iy);
        }
        const unsigned char* r0 = source + static_cast<std::size_t>(y0) * sourceWidth;
        const unsigned char* r1 = source + static_cast<std::size_t>(iy) * sourceWidth;
        const auto P = [](unsigned char v) { return kByteValues.v[v]; };
        // P(x0, y0) wx wy + P(x0, iy) wx (1 - wy) + P(ix, y0) (1 - wx) wy + P(ix, iy) (1 - wx)(1 - wy),
        // gathered by rows.
        store(index, (P(r0[x0]) * wx + P(r0[ix]) * (1.0 - wx)) * wy +
                         (P(r1[x0]) * wx + P(r1[ix]) * (1.0 - wx)) * (1.0 - wy));
    }
}

// Where the canonical frame lies in the source: frame pixel (j, i) samples
// (ox + 2 + j cos(a) s - i sin(a) s, oy + 1 + j sin(a) s + i cos(a) s).
struct FramePlacement {
    // distance is the eye spacing in source pixels; s scales one frame pixel to source pixels; a
    // is the eye-line angle; ox and oy are the frame origin.
    float distance, s, a, cosA, sinA, ox, oy;
};

FramePlacement PlaceCanonicalFrame(int eyeX, int eyeY, int canonicalDistance, int x1, int y1, int x2, int y2) {
    FramePlacement p;
    const double dx = static_cast<double>(x2) - x1;
    const double dy = static_cast<double>(y2) - y1;
    p.distance = static_cast<float>(std::sqrt(dx * dx + dy * dy));
    // Example: eyes (100, 120) and (160, 120) with canonicalDistance 30 give distance 60, s = 2
    // and a = 0.
    p.s = p.distance / static_cast<float>(canonicalDistance);
    // a comes from asin of dy alone, so it lies in [-90, 90] degrees and cosA is never negative.
    p.a = std::asin(static_cast<float>(dy) / p.distance);
    p.cosA = std::cos(p.a);
    p.sinA = std::sin(p.a);
    const float px = p.s * static_cast<float>(eyeX), py = p.s * static_cast<float>(eyeY);
    // The origin is chosen so that the canonical eye, scaled and rotated, lands on (x1, y1). In
    // the example above, eye (20, 25) gives ox = 60 and oy = 70, so frame pixel (0, 0) samples
    // (62, 71).
    p.ox = static_cast<float>(x1) - (px * p.cosA - py * p.sinA);
    p.oy = static_cast<float>(y1) - (px * p.sinA + py * p.cosA);
    return p;
}

// Writes each resampled value through store(index, value).
template <typename Store>
void Resample(const unsigned char* source, int sourceWidth, int sourceHeight, int width, int height, int eyeX,
              int eyeY, int canonicalDistance, int x1, int y1, int x2, int y2, const char* tooSmall, Store store) {
    const FramePlacement p = PlaceCanonicalFrame(eyeX, eyeY, canonicalDistance, x1, y1, x2, y2);
    // The check comes after the placement, whose sqrt and asin are well defined for every input,
    // and before any pixel is stored.
    if (p.distance < 3.0f) throw tooSmall;
    const float s = p.s, cosA = p.cosA, sinA = p.sinA, ox = p.ox, oy = p.oy;
    const float stepX = s * cosA, stepY = s * sinA;
    const float limitX = static_cast<float>(sourceWidth), limitY = static_cast<float>(sourceHeight);
    for (int i = 0; i < height; ++i) {
        // Each row starts afresh; along it the position advances by one step
        // per column, rounded to single precision after each step.
        const float fi = static_cast<float>(i);
        // Recomputing each row start from i keeps the rounding of the column steps from building
        // up from one row to the next.
        const float x = ox + 2.0f - fi * stepY;
        const float y = oy + 1.0f + fi * stepX;
        const std::size_t index = static_cast<std::size_t>(i) * width;
        // The choice of branch is made once per frame, so the template drops the per-pixel test
        // when s is at least 1.
        if (s >= 1.0f)
            ResampleRow<false>(source, sourceWidth, limitX, limitY, s, x, y, stepX, stepY, width, index, store);
        else
            ResampleRow<true>(source, sourceWidth, limitX, limitY, s, x, y, stepX, stepY, width, index, store);
    }
}

// Resamples into a new destination image; the 8-bit form truncates.
template <typename T>
void ResampleInto(const unsigned char* source, int sourceWidth, int sourceHeight, BImage<T>& destination, int width,
                  int height, int eyeX, int eyeY, int canonicalDistance, int x1, int y1, int x2, int y2,
                  const char* tooSmall) {
    // The result is built in a new image and assigned only at the end, so a throw leaves
    // destination unchanged.
    BImage<T> out(width, height);
    T* o = out.writable();
    Resample(source, sourceWidth, sourceHeight, out.width(), out.height(), eyeX, eyeY, canonicalDistance, x1, y1, x2,
             y2, tooSmall, [o](std::size_t i, double v) {
                 if constexpr (std::is_same_v<T, float>)
                     o[i] = static_cast<float>(v);
                 else
                     o[i] = static_cast<T>(static_cast<int>(v));
             });
    destination = out;
}

// The error text thrown by both makeCanonicalImageT forms.
const char kEyeDistanceTextT[] = "Eye dist to small in makeCanonicalImageT()\n";

}  // namespace

void makeCanonicalImageT(const unsigned char* source, int sourceWidth, int sourceHeight, BImage<float>& destination,
                         int width, int height, int canonicalEyeX, int canonicalEyeY, int canonicalDistance, int x1,
                         int y1, int x2, int y2) {
    // Same arguments as the 8-bit form below; only the destination type, and therefore the
    // conversion when storing, differs.
    ResampleInto(source, sourceWidth, sourceHeight, destination, width, height, canonicalEyeX, canonicalEyeY,
                 canonicalDistance, x1, y1, x2, y2, kEyeDistanceTextT);
}

void makeCanonicalImageT(const unsigned char* source, int sourceWidth, int sourceHeight,
                         BImage<unsigned char>& destination, int width, int height, int canonicalEyeX,
                         int canonicalEyeY, int canonicalDistance, int x1, int y1, int x2, int y2) {
    ResampleInto(source, sourceWidth, sourceHeight, destination, width, height, canonicalEyeX, canonicalEyeY,
                 canonicalDistance, x1, y1, x2, y2, kEyeDistanceTextT);
}

bool canonicalImageMeetsSource(int sourceWidth, int sourceHeight, int width, int height, int canonicalEyeX,
                               int canonicalEyeY, int canonicalDistance, int x1, int y1, int x2, int y2) {
    const FramePlacement p = PlaceCanonicalFrame(canonicalEyeX, canonicalEyeY, canonicalDistance, x1, y1, x2, y2);
    // Written as a negated test so that any distance failing the 3-pixel minimum returns false,
    // just as Resample would throw for it.
    if (!(p.distance >= 3.0f)) return false;
    // The grid is given by its first sample position, scale and angle, and its corner indices run
    // from (0, 0) to (width - 1, height - 1), matching what Resample walks.
    return OMRA::GridRegionMeetsSource(sourceWidth, sourceHeight, p.ox + 2.0f, p.oy + 1.0f, p.s, p.a, 0.0f, 0.0f,
                                       static_cast<float>(width - 1), static_cast<float>(height - 1));
}

void makeCanonicalImage(const unsigned char* source, int sourceWidth, int sourceHeight, BImage<float>& destination,
                        int width, int height, int canonicalEyeX, int canonicalEyeY, int canonicalDistance, int x1,
                        int y1, int x2, int y2) {
    // Differs from the float makeCanonicalImageT only in the text thrown for eyes that are too
    // close.
    ResampleInto(source, sourceWidth, sourceHeight, destination, width, height, canonicalEyeX, canonicalEyeY,
                 canonicalDistance, x1, y1, x2, y2, "Eye dist to small in makeCanonicalImage()\n");
}

// Explicit instantiations matching the extern template declarations in the header; these are the
// only element types whose out-of-line members are compiled here.
template class BCountedMem<unsigned char>;
template class BCountedMem<short>;
template class BCountedMem<int>;
template class BCountedMem<float>;
template class BVector<float>;
template class BVector<int>;
template class BImage<unsigned char>;
template class BImage<short>;
template class BImage<int>;
template class BImage<float>;
template class ExpImage<float>;
