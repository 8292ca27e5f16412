#pragma once
// Counted arrays: reference-counted, copy-on-write, 32-byte aligned element
// storage (BCountedMemCore) behind value handles: vectors (BVector), images
// that double as matrices (BImage, pixel (x, y) at y * width + x), an image
// with in-place addition (ExpImage), element kernels, conversions, min-max
// normalisation, histogram equalisation, cropping, edge padding, 2 x 2
// reduction and the resampling of a face into a canonical frame.
//
// Copying a handle shares its core; every write goes through writable(),
// which detaches first, so no write is ever seen through another handle.
// Every failure throws a `const char*` text.
#include <atomic>
#include <cstddef>
#include <cstdint>

// A formatted error text for throwing as `const char*`. The text lives in a
// small per-thread ring, so it stays valid while a handler reads it even when
// another array error is raised meanwhile on the same thread.
const char* BErrorText(const char* format, ...) __attribute__((format(printf, 1, 2)));

template <typename T>
struct BCountedMemCore {
    T* data;
    int count;
    std::atomic<int> references;
    bool foreign;  // storage not owned; never set by this library
};

// Storage handle: the core and the element count, the first member of every
// vector and image.
template <typename T>
class BCountedMem {
public:
    BCountedMem() = default;
    // A new core of `count` uninitialised elements (none for count <= 0).
    explicit BCountedMem(int count);
    // A new core holding a copy of `count` elements of `source`.
    BCountedMem(const T* source, int count);
    BCountedMem(const BCountedMem& other) noexcept;
    BCountedMem(BCountedMem&& other) noexcept;
    BCountedMem& operator=(const BCountedMem& other) noexcept;
    BCountedMem& operator=(BCountedMem&& other) noexcept;
    ~BCountedMem() { release(); }

    int count() const { return count_; }
    const T* data() const { return core_ ? core_->data : nullptr; }
    // The elements for writing: a shared core is first copied (detach).
    T* writable() {
        detach();
        return core_ ? core_->data : nullptr;
    }
    void detach();
    // Handles sharing this core (0 for an empty handle).
    int references() const { return core_ ? core_->references.load() : 0; }
    bool sharesWith(const BCountedMem& other) const { return core_ && core_ == other.core_; }

private:
    void release() noexcept;

    BCountedMemCore<T>* core_ = nullptr;
    int count_ = 0;
};

template <typename T>
class BVector {
public:
    BVector() = default;
    explicit BVector(int size) : mem_(size < 0 ? 0 : size), dimension_(size < 0 ? 0 : size) {}
    BVector(const T* source, int size) : mem_(source, size < 0 ? 0 : size), dimension_(size < 0 ? 0 : size) {}

    // New, uninitialised storage of `size` elements (negative: 0).
    void resize(int size) { *this = BVector(size); }

    int dimension() const { return dimension_; }
    const T& operator[](int i) const { return mem_.data()[i]; }
    const T* data() const { return mem_.data(); }
    T* writable() { return mem_.writable(); }
    const BCountedMem<T>& storage() const { return mem_; }

    BVector operator+(const BVector& other) const;
    BVector operator-(const BVector& other) const;

private:
    BCountedMem<T> mem_;
    int dimension_ = 0;
};

template <typename T>
class BImage {
public:
    BImage() = default;
    // A width x height image of uninitialised elements; a non-positive side
    // gives the empty 0 x 0 image.
    BImage(int width, int height);
    BImage(const T* source, int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    int count() const { return mem_.count(); }
    bool empty() const { return mem_.count() == 0; }
    const T& operator()(int x, int y) const { return mem_.data()[static_cast<std::size_t>(y) * width_ + x]; }
    const T* data() const { return mem_.data(); }
    T* writable() { return mem_.writable(); }
    const BCountedMem<T>& storage() const { return mem_; }

    // Element-wise this op other, into a new image; sizes must be equal.
    BImage operator*(const BImage& other) const;
    BImage operator/(const BImage& other) const;
    BImage operator+(const BImage& other) const;
    BImage operator-(const BImage& other) const;

    void fill(T value);
    // All elements in pixel order as floats.
    BVector<float> flatten() const;
    // The rectangle [x0, x1) x [y0, y1), which must lie inside the image.
    BImage crop(int x0, int y0, int x1, int y1) const;
    // As crop, but a rectangle reaching outside is first met by edge padding.
    BImage cropPadded(int x0, int y0, int x1, int y1) const;
    // Edge padding: first and last pixels of each row repeated left and right
    // times, first and last rows repeated top and bottom times.
    BImage enlargeImage(int left, int right, int top, int bottom) const;
    // (width / 2) x (height / 2): the mean of each 2 x 2 block, or its
    // top-left pixel when `average` is false.
    BImage reduce2(bool average) const;

protected:
    BCountedMem<T> mem_;
    int width_ = 0;
    int height_ = 0;

    template <typename U>
    friend class ExpImage;
};

template <typename T>
class ExpImage : public BImage<T> {
public:
    using BImage<T>::BImage;
    ExpImage() = default;
    ExpImage(const BImage<T>& image) : BImage<T>(image) {}  // NOLINT: shares, as every handle copy does

    // Adds in place (sizes must be equal) and returns a handle sharing this one.
    ExpImage operator+=(const BImage<T>& other);
};

// Matrix products of a BImage<float> M (element M(x, y)) and a vector.
// M * v: result[x] = sum over y of M(x, y) v[y]; needs dimension == height.
BVector<float> operator*(const BImage<float>& matrix, const BVector<float>& vector);
// v * M: result[y] = sum over x of v[x] M(x, y); needs dimension == width.
BVector<float> operator*(const BVector<float>& vector, const BImage<float>& matrix);

// Conversions, each into a new image of the same size, rounding to nearest
// with ties to even. Values beyond the target's range saturate; a NaN gives 0.
BImage<unsigned char> ConvertToUChar(const BImage<float>& image);
// 8.8 fixed point (value x 256) as unsigned 16-bit values 0..65535 stored in
// shorts; `coarse` also clears the low 4 bits.
BImage<short> ConvertToFixed16(const BImage<float>& image, bool coarse);
BImage<int> ConvertToInt(const BImage<float>& image);
BImage<float> ConvertToFloat(const BImage<unsigned char>& image);

// Round to nearest, ties to even, saturating as above.
unsigned char RoundToUChar(float value);
std::uint16_t RoundToFixed16(float value);
int RoundToInt(float value);

// Element kernels on float arrays of n elements; sums in single precision, in
// element order.
namespace BKernels {
void Add(const float* a, const float* b, float* out, int n);
void Subtract(const float* a, const float* b, float* out, int n);
void Multiply(const float* a, const float* b, float* out, int n);
void Divide(const float* a, const float* b, float* out, int n);
void SubtractInPlace(float* a, const float* b, int n);
void SubtractScalar(float* a, float value, int n);
void Scale(float* a, float factor, int n);
float Sum(const float* a, int n);
float Dot(const float* a, const float* b, int n);
}  // namespace BKernels

// Maps the values linearly onto [0, top]. A constant array becomes zeros; an
// array whose minimum or maximum is a NaN (only a NaN first value can be)
// becomes zeros and a warning line goes to standard output.
void Normalise(float* values, int n, float top);

// Histogram equalisation onto [0, 255] over 5100 bins. With weights (same
// size), only pixels of positive weight are counted; weights none of which is
// positive count every pixel.
void Equalise(BImage<float>& image, const BImage<float>* weights = nullptr);

// Resamples 8-bit source pixels into a canonical face frame of the given size
// in which the first eye (x1, y1) lies at canonicalEye and the eyes lie
// canonicalDistance apart; bilinear where the source is not magnified.
// Positions outside [1, width) x [1, height) give 0. Eyes under 3 pixels apart
// throw. The 8-bit form truncates each value.
void makeCanonicalImageT(const unsigned char* source, int sourceWidth, int sourceHeight, BImage<float>& destination,
                         int width, int height, int canonicalEyeX, int canonicalEyeY, int canonicalDistance, int x1,
                         int y1, int x2, int y2);
void makeCanonicalImageT(const unsigned char* source, int sourceWidth, int sourceHeight,
                         BImage<unsigned char>& destination, int width, int height, int canonicalEyeX,
                         int canonicalEyeY, int canonicalDistance, int x1, int y1, int x2, int y2);
void makeCanonicalImage(const unsigned char* source, int sourceWidth, int sourceHeight, BImage<float>& destination,
                        int width, int height, int canonicalEyeX, int canonicalEyeY, int canonicalDistance, int x1,
                        int y1, int x2, int y2);
// True when the frame these arguments place meets the source's pixels
// anywhere; false when it lies wholly outside (the frame would be all 0) or
// the eyes are under 3 pixels apart.
bool canonicalImageMeetsSource(int sourceWidth, int sourceHeight, int width, int height, int canonicalEyeX,
                               int canonicalEyeY, int canonicalDistance, int x1, int y1, int x2, int y2);

extern template class BCountedMem<unsigned char>;
extern template class BCountedMem<short>;
extern template class BCountedMem<int>;
extern template class BCountedMem<float>;
extern template class BVector<float>;
extern template class BVector<int>;
extern template class BImage<unsigned char>;
extern template class BImage<short>;
extern template class BImage<int>;
extern template class BImage<float>;
extern template class ExpImage<float>;
