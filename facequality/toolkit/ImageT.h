#pragma once
// Image containers of the toolkit: the owning row-major image ImageT with its
// region of interest, the flat caller-buffer view ImagePlainT, the borrowing
// ImagePadT and the three-plane colour records.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
#include <type_traits>

#include "facequality/toolkit/Coord.h"
#include "facequality/toolkit/PixelTypes.h"
#include "facequality/toolkit/Saturate.h"

namespace OMRA {

template <class T> class HistogramT;
template <class T> class ImagePlainT;

// Thrown (as a plain int) when a buffer cannot be allocated or when a size is
// beyond what an image can index.
constexpr int kAllocationError = -1;

namespace detail {

template <class T>
constexpr bool kImagePixel = std::is_same_v<T, unsigned char> || std::is_same_v<T, GREY8> ||
                             std::is_same_v<T, float> || std::is_same_v<T, ColorRGB<GREY8>> ||
                             std::is_same_v<T, Color601RGB<unsigned char>>;

// Pixels of a width x height image: 0 when a side is below 1. The product and
// the byte count are formed in 64 bits; an image whose pixel or byte count
// does not fit an int cannot be indexed and is refused like a failed
// allocation.
inline int CheckedPixelCount(int width, int height, float bytesPerPixel) {
    if (width < 1 || height < 1) return 0;
    const std::int64_t n = static_cast<std::int64_t>(width) * height;
    if (n > INT_MAX || static_cast<double>(n) * bytesPerPixel > static_cast<double>(INT_MAX)) throw kAllocationError;
    return static_cast<int>(n);
}

// trunc(n x bytesPerPixel) as an int, for rowBytes and totalBytes. Formed in
// double, which holds every such product exactly (in float a width from
// 2^31 - 64 rounds up to 2^31, whose conversion to int is undefined); a
// checked pixel count keeps the product within int, anything else saturates.
inline int ByteCount(double n, float bytesPerPixel) {
    const double v = n * static_cast<double>(bytesPerPixel);
    if (!(v > 0.0)) return 0;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(v);
}

template <class T>
T* NewPixels(int n) {
    T* p = new (std::nothrow) T[static_cast<std::size_t>(n)];
    if (p == nullptr) throw kAllocationError;
    return p;
}

// Pixel conversions that assignment performs (target <- source).
template <class D, class S> struct PixelConvert;
template <class T> struct PixelConvert<T, T> {
    static T Do(const T& s) { return s; }
};
template <> struct PixelConvert<unsigned char, GREY8> {
    static unsigned char Do(GREY8 s) { return s.value; }
};
template <> struct PixelConvert<GREY8, unsigned char> {
    static GREY8 Do(unsigned char s) { return GREY8(s); }
};
template <> struct PixelConvert<float, unsigned char> {
    static float Do(unsigned char s) { return static_cast<float>(s); }
};
// No saturation: the low byte of the truncated value is stored (callers clamp
// first where they need saturation).
template <> struct PixelConvert<unsigned char, float> {
    static unsigned char Do(float s) { return LowByteOfTrunc(s); }
};
// Studio-range BT.601 luma.
template <> struct PixelConvert<unsigned char, ColorRGB<GREY8>> {
    static unsigned char Do(const ColorRGB<GREY8>& c) {
        const double y = (65.738 * c.R.value + 129.057 * c.G.value + 25.064 * c.B.value) / 256.0 + 16.0;
        return static_cast<unsigned char>(static_cast<int>(y));
    }
};

}  // namespace detail

template <class T>
class ImageT {
    static_assert(detail::kImagePixel<T>, "ImageT exists for the toolkit's pixel types only");

public:
    // A rectangle of the buffer visited row by row: `rows` rows of `rowLength`
    // pixels, starting at `first`, rows `stride` pixels apart.
    struct Span {
        T* first;
        int rowLength;
        int rows;
        int stride;
    };

    ImageT() { ResetFields(); }

    ImageT(const ImageT& src) {
        ResetFields();
        if (src.count > 0) {
            data = detail::NewPixels<T>(src.count);
            std::copy(src.data, src.data + src.count, data);
            count = src.count;
        }
        mode = src.mode;
        width = src.width;
        height = src.height;
        bytesPerPixel = src.bytesPerPixel;
        rowBytes = src.rowBytes;
        totalBytes = src.totalBytes;
        roiActive = src.roiActive;
        roiX0 = src.roiX0;
        roiY0 = src.roiY0;
        roiX1 = src.roiX1;
        roiY1 = src.roiY1;
    }

    virtual ~ImageT() { delete[] data; }

    virtual bool InImage(int x, int y) const { return x >= 0 && x < width && y >= 0 && y < height; }
    // Answers by the stored corners; the roiActive flag is not consulted.
    virtual bool InROI(int x, int y) const { return x >= roiX0 && x <= roiX1 && y >= roiY0 && y <= roiY1; }
    virtual const T* PixelAt(int x, int y) const { return data + static_cast<std::ptrdiff_t>(y) * width + x; }
    virtual T* PixelAt(int x, int y) { return data + static_cast<std::ptrdiff_t>(y) * width + x; }
    virtual const T* PixelAtIndex(int i) const { return data + i; }
    virtual T* PixelAtIndex(int i) { return data + i; }

    // ---- storage -------------------------------------------------------

    void Create(int mode_, int w, int h) { CreateImpl(mode_, w, h, nullptr); }
    void Create(int mode_, int w, int h, const T& fill) { CreateImpl(mode_, w, h, &fill); }

    template <class U = T, std::enable_if_t<std::is_same_v<U, GREY8>, int> = 0>
    void Create(int w, int h, GREY8 fill) {
        CreateImpl(1, w, h, &fill);
    }

    template <class U = T, std::enable_if_t<std::is_same_v<U, ColorRGB<GREY8>>, int> = 0>
    void Create(int mode_, int w, int h, int packedFill) {
        const T fill = T::FromPacked(packedFill);
        CreateImpl(mode_, w, h, &fill);
    }

    void Allocate(int w, int h) {
        mode = 1;
        const int n = detail::CheckedPixelCount(w, h, PixelTraits<T>::bytes);
        FreeBuffer();
        ZeroGeometry();
        if (n == 0) return;  // the ROI is left as it was
        data = detail::NewPixels<T>(n);
        SetGeometry(n, w, h);
        SetFullROI();
    }

    void Resize(int w, int h) {
        if (w == width && h == height) return;
        Reset();
        Create(1, w, h);
    }

    void ResizeClear(int w, int h) {
        Resize(w, h);
        std::fill(data, data + count, T());
    }

    template <class U>
    void ResizeLike(const ImageT<U>& other) {
        if (width == other.width && height == other.height) return;
        Reset();
        Create(1, other.width, other.height, T());
    }

    // Adopts a buffer from array new of T; the image frees it. Ownership passes
    // in every case: a buffer given with a side below 1 is freed at once.
    void Attach(T* buffer, int w, int h) {
        const int n = detail::CheckedPixelCount(w, h, PixelTraits<T>::bytes);
        FreeBuffer();
        mode = 1;
        if (n == 0 || buffer == nullptr) {
            delete[] buffer;
            ZeroGeometry();
            ClearROI();
            roiActive = true;
            return;
        }
        data = buffer;
        SetGeometry(n, w, h);
        SetFullROI();
    }

    // Forgets the buffer without freeing it.
    void Release() {
        data = nullptr;
        ZeroGeometry();
        ClearROI();
    }

    void Fill(const T& value) { std::fill(data, data + count, value); }

    template <class U = T, std::enable_if_t<std::is_same_v<U, ColorRGB<GREY8>>, int> = 0>
    void Fill(int packed) {
        Fill(T::FromPacked(packed));
    }

    // ---- region of interest ---------------------------------------------

    void SetROI(int x0, int y0, int x1, int y1) {
        roiActive = true;
        roiX0 = std::max(x0, 0);
        roiY0 = std::max(y0, 0);
        roiX1 = std::min(x1, width - 1);
        roiY1 = std::min(y1, height - 1);
    }
    void SetROI(const Coord2D<int>& topLeft, const Coord2D<int>& bottomRight) {
        SetROI(topLeft.x, topLeft.y, bottomRight.x, bottomRight.y);
    }
    void SetFullROI() {
        roiActive = true;
        roiX0 = 0;
        roiY0 = 0;
        roiX1 = width - 1;
        roiY1 = height - 1;
    }

    template <class A, class B>
    static void CopyROI(const ImageT<A>& src, ImageT<B>& dst) {
        dst.roiActive = src.roiActive;
        dst.roiX0 = src.roiX0;
        dst.roiY0 = src.roiY0;
        dst.roiX1 = src.roiX1;
        dst.roiY1 = src.roiY1;
    }

    bool ROICoversImage() const {
        return !roiActive || (width == roiX1 - roiX0 + 1 && height == roiY1 - roiY0 + 1);
    }

    void ExpandROI(int dx, int dy) {
        roiX0 = std::clamp(roiX0 - dx, 0, std::max(width - 1, 0));
        roiX1 = std::clamp(roiX1 + dx, 0, std::max(width - 1, 0));
        roiY0 = std::clamp(roiY0 - dy, 0, std::max(height - 1, 0));
        roiY1 = std::clamp(roiY1 + dy, 0, std::max(height - 1, 0));
    }

    // Starts a walk: the active ROI when it does not cover the image, else
    // the whole buffer. Visit rowLength pixels from cursor, skip rowSkip,
    // while cursor < end.
    void BeginROI(int& rowLength, int& rowSkip) {
        if (roiActive && !ROICoversImage()) {
            const Span s = CornerSpan();
            rowLength = s.rowLength;
            rowSkip = s.stride - s.rowLength;
            cursor = s.first;
            end = s.rows > 0 ? s.first + static_cast<std::ptrdiff_t>(s.rows - 1) * s.stride + s.rowLength
                             : s.first;
        } else {
            rowLength = width;
            rowSkip = 0;
            cursor = data;
            end = data == nullptr ? data : data + count;
        }
    }

    // The rectangle a walk visits (BeginROI's choice). Corners lying outside
    // the image are cut to it, so a walk never leaves the buffer.
    Span WalkSpan() const {
        if (roiActive && !ROICoversImage()) return CornerSpan();
        return WholeSpan();
    }
    // The rectangle of the stored corners whatever the roiActive flag says.
    Span CornerSpan() const {
        if (data == nullptr || count <= 0) return Span{data, 0, 0, width};
        const int x0 = std::max(roiX0, 0), y0 = std::max(roiY0, 0);
        const int x1 = std::min(roiX1, width - 1), y1 = std::min(roiY1, height - 1);
        if (x0 > x1 || y0 > y1) return Span{data, 0, 0, width};
        return Span{data + static_cast<std::ptrdiff_t>(y0) * width + x0, x1 - x0 + 1, y1 - y0 + 1, width};
    }
    Span WholeSpan() const {
        if (data == nullptr || count <= 0) return Span{data, 0, 0, width};
        return Span{data, count, 1, count};
    }

    // ---- assignment -----------------------------------------------------

    ImageT& operator=(const ImageT& src) {
        if (this != &src) AssignFrom(src);
        return *this;
    }
    template <class S>
    ImageT& operator=(const ImageT<S>& src) {
        AssignFrom(src);
        return *this;
    }

    // ---- histograms (defined in Histogram.h) ----------------------------

    // Members of the grey instances only (templates so that other instances
    // never compile them).
    template <class U = T>
    void AccumulateHistogram(HistogramT<int>& h) const;
    template <class U = T>
    void AccumulateHistogram(HistogramT<int>* h) const {
        if (h != nullptr) AccumulateHistogram<U>(*h);
    }
    template <class U = T>
    HistogramT<int>* MakeHistogram() const;
    template <class U = T>
    void EqualizeHistogram();

    // ---- statistics, value and region operations (defined in ImageOps.h) -

    template <class U = T>
    float Sum();
    template <class U = T>
    float Variance();
    template <class U = T>
    float MeanAbsDeviation(float* meanOut);
    template <class U = T>
    float MeanAbsDeviation();
    template <class U = T>
    float MinPositive();
    template <class U = T>
    float ArgMax(Coord2D<int>& pos);
    template <class U = T>
    void ClampTo255();
    template <class U = T>
    void LogScaleTo255();
    template <class U = T>
    ImageT& operator+=(const ImageT<float>& other);
    template <class U = T>
    ImageT& operator/=(const float& d);
    template <class U = T>
    void ZeroOutsideROI();
    template <class U = T>
    void ReplicateBorder();
    template <class U = T>
    void FromInterleaved(const ImagePlainT<unsigned char>& src);

    // ---- kernel generators (defined in Kernels.h) ------------------------

    template <class U = T>
    void SetGaussian1D(float sigma);
    template <class U = T>
    void SetNormalizedGaussian1D(float sigma);
    template <class U = T>
    void SetGaussianDerivative1D(float sigma);
    template <class U = T>
    void SetGaussianSecondDerivative1D(float sigma);
    template <class U = T>
    void SetGaussianThirdDerivative1D(float sigma);
    template <class U = T>
    void SetGaussian2D(float c);

    // ---- fields ---------------------------------------------------------

    int count;
    T* data;
    T* cursor;
    T* end;
    int mode;
    int width;
    int height;
    float bytesPerPixel;
    int rowBytes;
    int totalBytes;
    bool roiActive;
    int roiX0, roiY0, roiX1, roiY1;

protected:
    // Frees the buffer and returns to the empty state.
    void Reset() {
        FreeBuffer();
        ZeroGeometry();
        ClearROI();
    }

private:
    template <class> friend class ImageT;

    void ResetFields() {
        count = 0;
        data = nullptr;
        cursor = nullptr;
        end = nullptr;
        mode = 1;
        ZeroGeometry();
        ClearROI();
    }
    void ZeroGeometry() {
        count = 0;
        width = 0;
        height = 0;
        bytesPerPixel = 0.0f;
        rowBytes = 0;
        totalBytes = 0;
    }
    void ClearROI() {
        roiActive = false;
        roiX0 = 0;
        roiY0 = 0;
        roiX1 = -1;
        roiY1 = -1;
    }
    void FreeBuffer() {
        delete[] data;
        data = nullptr;
    }
    void SetGeometry(int n, int w, int h) {
        count = n;
        width = w;
        height = h;
        bytesPerPixel = PixelTraits<T>::bytes;
        rowBytes = detail::ByteCount(w, bytesPerPixel);
        totalBytes = detail::ByteCount(static_cast<double>(static_cast<unsigned>(n)), bytesPerPixel);
    }

    // Only mode 1 touches storage. Any other mode is recorded and nothing else
    // changes, so `count` always describes the buffer that is held.
    void CreateImpl(int mode_, int w, int h, const T* fill) {
        const int n = detail::CheckedPixelCount(w, h, PixelTraits<T>::bytes);
        mode = mode_;
        if (mode_ != 1) return;
        FreeBuffer();
        ZeroGeometry();
        if (n > 0) {
            data = detail::NewPixels<T>(n);
            SetGeometry(n, w, h);
            if (fill != nullptr) std::fill(data, data + n, *fill);
        }
        SetFullROI();
    }

    template <class S>
    void AssignFrom(const ImageT<S>& src) {
        mode = src.mode;
        if (count == src.count) {
            width = src.width;
            height = src.height;
            rowBytes = detail::ByteCount(width, bytesPerPixel);
        } else {
            Reset();
            Create(mode, src.width, src.height);
        }
        CopyROI(src, *this);
        if (count != src.count || count == 0) return;  // a mode other than 1 allocates nothing
        if (roiActive) {
            const typename ImageT<S>::Span s = src.WalkSpan();
            const Span d = WalkSpan();
            for (int r = 0; r < d.rows && r < s.rows; ++r) {
                const S* sp = s.first + static_cast<std::ptrdiff_t>(r) * s.stride;
                T* dp = d.first + static_cast<std::ptrdiff_t>(r) * d.stride;
                for (int i = 0; i < d.rowLength; ++i) dp[i] = detail::PixelConvert<T, S>::Do(sp[i]);
            }
        } else {
            for (int i = 0; i < count; ++i) data[i] = detail::PixelConvert<T, S>::Do(src.data[i]);
        }
    }
};

// A flat interleaved buffer: the form in which caller images enter the library.
template <class T>
class ImagePlainT {
public:
    ImagePlainT() : data(nullptr), width(0), height(0), channels(0), owns(0) {}
    ImagePlainT(const ImagePlainT&) = delete;
    ImagePlainT& operator=(const ImagePlainT&) = delete;

    virtual ~ImagePlainT() {
        FreeOwned();
        data = nullptr;
        width = height = channels = 0;
    }

    // Views a caller's buffer; the view never frees it.
    void Wrap(T* buffer, int w, int h, int ch) {
        FreeOwned();
        data = buffer;
        width = w;
        height = h;
        channels = ch;
        owns = 0;
    }

    // Makes room for w x h interleaved RGB pixels. A failed allocation (or a
    // size beyond int) leaves data null; nothing is thrown.
    void ResizeRGB(int w, int h) {
        if (w < 1 || h < 1) return;
        const std::int64_t n = static_cast<std::int64_t>(w) * h * 3;
        const std::int64_t current =
            (width > 0 && height > 0 && channels > 0) ? static_cast<std::int64_t>(width) * height * channels : 0;
        if (n == current) {
            width = w;
            height = h;
            channels = 3;
            return;
        }
        FreeOwned();
        data = nullptr;
        if (n <= INT_MAX) data = new (std::nothrow) T[static_cast<std::size_t>(n)];
        if (data == nullptr) {
            // No stale size may outlive the buffer it described.
            width = height = channels = 0;
            return;
        }
        owns = 1;
        width = w;
        height = h;
        channels = 3;
    }

    // Makes the buffer hold w x h values of one channel and returns it. A
    // size of 0 or less changes nothing. A buffer of exactly that many values
    // (counting its channels) is kept; otherwise a new one is allocated. A
    // failed allocation (or a count beyond int) leaves data null with sizes
    // 0; nothing is thrown.
    T* Resize(int w, int h) {
        const std::int64_t n = static_cast<std::int64_t>(w) * h;
        if (w < 1 || h < 1) return data;
        const std::int64_t current =
            (data != nullptr && width > 0 && height > 0 && channels > 0) ? static_cast<std::int64_t>(width) * height * channels : 0;
        if (n == current) {
            width = w;
            height = h;
            channels = 1;
            return data;
        }
        FreeOwned();
        data = nullptr;
        if (n <= INT_MAX) data = new (std::nothrow) T[static_cast<std::size_t>(n)];
        if (data == nullptr) {
            width = height = channels = 0;
            return nullptr;
        }
        owns = 1;
        width = w;
        height = h;
        channels = 1;
        return data;
    }
    // Resize, then every value of the buffer := value.
    void ResizeFill(int w, int h, const T& value) {
        Resize(w, h);
        if (data != nullptr) std::fill(data, data + static_cast<std::size_t>(width) * height * channels, value);
    }
    // Takes over a buffer from array new of T holding w x h values.
    void Attach(T* buffer, int w, int h) {
        FreeOwned();
        data = buffer;
        width = buffer != nullptr ? w : 0;
        height = buffer != nullptr ? h : 0;
        channels = buffer != nullptr ? 1 : 0;
        owns = buffer != nullptr ? 1 : 0;
    }

    T* data;
    int width;
    int height;
    int channels;
    int owns;

private:
    void FreeOwned() {
        if (owns && data != nullptr) delete[] data;
        owns = 0;
    }
};

// An ImageT that may borrow its buffer: with owns 0 the buffer is never freed
// by this object.
template <class T, template <class> class Base = ImageT>
class ImagePadT : public Base<T> {
public:
    ImagePadT() : owns(0) {}
    ImagePadT(const ImagePadT&) = delete;
    ImagePadT& operator=(const ImagePadT&) = delete;

    ~ImagePadT() override {
        if (owns == 0) ReleaseBuffer();
    }

    // Views a buffer that stays the caller's.
    void Borrow(T* buffer, int w, int h) {
        ReleaseBuffer();
        const int n = detail::CheckedPixelCount(w, h, PixelTraits<T>::bytes);
        if (n == 0 || buffer == nullptr) return;
        this->data = buffer;
        this->count = n;
        this->width = w;
        this->height = h;
        this->bytesPerPixel = PixelTraits<T>::bytes;
        this->rowBytes = detail::ByteCount(w, this->bytesPerPixel);
        this->totalBytes = detail::ByteCount(n, this->bytesPerPixel);
        this->SetFullROI();
        owns = 0;
    }

    // Storage the image allocates itself is its own; a borrowed buffer is
    // let go first, never freed.
    void Create(int mode_, int w, int h) {
        DropBorrowed();
        Base<T>::Create(mode_, w, h);
        owns = 1;
    }
    void Create(int mode_, int w, int h, const T& fill) {
        DropBorrowed();
        Base<T>::Create(mode_, w, h, fill);
        owns = 1;
    }
    void Allocate(int w, int h) {
        DropBorrowed();
        Base<T>::Allocate(w, h);
        owns = 1;
    }
    void Resize(int w, int h) {
        if (w == this->width && h == this->height) return;
        DropBorrowed();
        Base<T>::Resize(w, h);
        owns = 1;
    }
    void Attach(T* buffer, int w, int h) {
        DropBorrowed();
        Base<T>::Attach(buffer, w, h);
        owns = 1;
    }

    // owns set: frees the buffer; owns 0: forgets it. Either way the image
    // ends empty with owns 0.
    void ReleaseBuffer() {
        if (owns) {
            delete[] this->data;
        }
        this->Release();
        owns = 0;
    }

    int owns;

private:
    void DropBorrowed() {
        if (owns == 0) this->Release();
    }
};

// Three planes R, G, B.
template <class T>
class ImageRGB {
public:
    ImageRGB() = default;
    virtual ~ImageRGB() = default;
    ImageT<T> R, G, B;

    // Defined in ImageOps.h.
    template <class U = T>
    void FromInterleaved(const ImagePlainT<unsigned char>& src);
    template <class U = T>
    void ToInterleaved(ImagePlainT<unsigned char>& dst);
};

// Three planes H, S, V.
template <class T>
class ImageHSV {
public:
    ImageHSV() = default;
    virtual ~ImageHSV() = default;
    ImageT<T> H, S, V;
};

// Three planes Y, Cb, Cr; the Y plane is the grey copy of a colour input.
template <class T>
class ImageYCbCr {
public:
    ImageT<T> Y, Cb, Cr;
};

}  // namespace OMRA
