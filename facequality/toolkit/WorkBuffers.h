#pragma once
// Image buffers kept between measurements. A spectrum or a face frame of a
// few hundred kilobytes that is allocated afresh for every photograph costs
// more in first-touch page faults than the work that fills it; an owner that
// lives across measurements (the evaluator) keeps the buffers its metrics
// hand back and gives them out again for images of the same size and pixel
// type.
#include <cstddef>
#include <vector>

#include "facequality/toolkit/ImageT.h"

namespace OMRA {

class WorkBuffers {
public:
    // Buffers kept at most, in bytes (64 MB).
    static constexpr std::size_t kMaxBytes = std::size_t(64) << 20;

    WorkBuffers() = default;
    WorkBuffers(const WorkBuffers&) = delete;
    WorkBuffers& operator=(const WorkBuffers&) = delete;
    ~WorkBuffers() {
        for (Entry& e : kept) e.release(e.data);
    }

    // img becomes w x h (content undefined, region the whole image), on a
    // kept buffer of that size and type when there is one. An image already
    // of that size is left as it is.
    template <class T>
    void Acquire(ImageT<T>& img, int w, int h) {
        if (img.width == w && img.height == h && img.data != nullptr) return;
        const long long n = static_cast<long long>(w) * h;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            if (kept[i].type == TypeTag<T>() && kept[i].count == n) {
                T* data = static_cast<T*>(kept[i].data);
                held -= kept[i].bytes;
                kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
                img.Attach(data, w, h);
                return;
            }
        }
        img.Create(1, w, h);
    }

    // Takes img's buffer back for later use; img ends empty.
    template <class T>
    void Recycle(ImageT<T>& img) {
        if (img.data == nullptr || img.count <= 0) return;
        const std::size_t bytes = static_cast<std::size_t>(img.count) * sizeof(T);
        if (bytes > kMaxBytes) return;
        while (held + bytes > kMaxBytes && !kept.empty()) {
            held -= kept.front().bytes;
            kept.front().release(kept.front().data);
            kept.erase(kept.begin());
        }
        kept.push_back({img.data, img.count, bytes, TypeTag<T>(), [](void* p) { delete[] static_cast<T*>(p); }});
        held += bytes;
        img.Release();
    }

private:
    struct Entry {
        void* data;
        long long count;
        std::size_t bytes;
        const void* type;
        void (*release)(void*);
    };
    // One address per pixel type.
    template <class T>
    static const void* TypeTag() {
        static const char tag = 0;
        return &tag;
    }
    std::vector<Entry> kept;
    std::size_t held = 0;
};

// Acquire from `buffers` when there are any, else a plain allocation.
template <class T>
void AcquireImage(WorkBuffers* buffers, ImageT<T>& img, int w, int h) {
    if (buffers != nullptr) {
        buffers->Acquire(img, w, h);
    } else if (img.width != w || img.height != h || img.data == nullptr) {
        img.Create(1, w, h);
    }
}

// Hands img's buffer back to `buffers` when there are any.
template <class T>
void RecycleImage(WorkBuffers* buffers, ImageT<T>& img) {
    if (buffers != nullptr) buffers->Recycle(img);
}

}  // namespace OMRA
