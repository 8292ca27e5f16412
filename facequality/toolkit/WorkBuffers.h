#pragma once
// Float image buffers kept between measurements. A spectrum of a few hundred
// kilobytes that is allocated afresh for every photograph costs more in
// first-touch page faults than the transform that fills it; an owner that
// lives across measurements (the evaluator) keeps the buffers its metrics
// hand back and gives them out again for images of the same size.
#include <cstddef>
#include <vector>

#include "facequality/toolkit/ImageT.h"

namespace OMRA {

class WorkBuffers {
public:
    // Buffers kept at most, in floats (64 MB).
    static constexpr std::size_t kMaxFloats = std::size_t(16) << 20;

    WorkBuffers() = default;
    WorkBuffers(const WorkBuffers&) = delete;
    WorkBuffers& operator=(const WorkBuffers&) = delete;
    ~WorkBuffers() {
        for (Entry& e : kept) delete[] e.data;
    }

    // img becomes w x h (content undefined, region the whole image), on a
    // kept buffer of that size when there is one. An image already of that
    // size is left as it is.
    void Acquire(ImageT<float>& img, int w, int h) {
        if (img.width == w && img.height == h && img.data != nullptr) return;
        const long long n = static_cast<long long>(w) * h;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            if (kept[i].count == n) {
                float* data = kept[i].data;
                held -= static_cast<std::size_t>(n);
                kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
                img.Attach(data, w, h);
                return;
            }
        }
        img.Create(1, w, h);
    }

    // Takes img's buffer back for later use; img ends empty.
    void Recycle(ImageT<float>& img) {
        if (img.data == nullptr || img.count <= 0) return;
        const std::size_t n = static_cast<std::size_t>(img.count);
        if (n > kMaxFloats) return;
        while (held + n > kMaxFloats && !kept.empty()) {
            held -= static_cast<std::size_t>(kept.front().count);
            delete[] kept.front().data;
            kept.erase(kept.begin());
        }
        kept.push_back({img.data, img.count});
        held += n;
        img.Release();
    }

private:
    struct Entry {
        float* data;
        long long count;
    };
    std::vector<Entry> kept;
    std::size_t held = 0;
};

// Acquire from `buffers` when there are any, else a plain allocation.
inline void AcquireImage(WorkBuffers* buffers, ImageT<float>& img, int w, int h) {
    if (buffers != nullptr) {
        buffers->Acquire(img, w, h);
    } else if (img.width != w || img.height != h || img.data == nullptr) {
        img.Create(1, w, h);
    }
}

}  // namespace OMRA
