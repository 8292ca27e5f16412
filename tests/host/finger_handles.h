/*
 * Wraps the engine handle and the SDK's creator and image handles in structs that open them on
 * construction and release them on destruction; copying is deleted so each handle is released
 * once. Each call checks its status with a non-fatal gtest expectation, so a failure marks the
 * test and the helper still returns bytes. The engine sizes its output by the allocation the
 * library reports for the type; the SDK helpers use one fixed buffer. Every helper shrinks the
 * output to the size written.
 */
#pragma once
// The finger libraries' handles as the host tests hold them: each call
// expected to succeed, the template's bytes cut to the size written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Dactyra6T.h"
#include "HvnDactyra6.h"
#include "imageio/imageio.h"

namespace fingerhost {

using Bytes = std::vector<std::uint8_t>;

struct ImageObject {
    HvnHandle h = nullptr;
    explicit ImageObject(const imageio::Image& g) {
        EXPECT_EQ(HvnCreateImageObject(&h, g.pixels.data(), g.width, -g.height, 8, g.width, nullptr), HVN_SUCCESS);
    }
    ~ImageObject() { HvnReleaseImageObject(h); }
    ImageObject(const ImageObject&) = delete;
    ImageObject& operator=(const ImageObject&) = delete;
};

struct Creator {
    HvnHandle h = nullptr;
    Creator() { EXPECT_EQ(HvnCreateFingerTemplateCreatorHandle(&h, 0), HVN_SUCCESS); }
    ~Creator() { HvnDestroyFingerTemplateCreatorHandle(h); }
    Creator(const Creator&) = delete;
    Creator& operator=(const Creator&) = delete;

    // Every SDK input and output goes through this size, so a source passed to convert must fit in
    // it.
    static Bytes buffer() { return Bytes(16486, 0); }  // room for every format
    // The template's bytes, empty when creation fails (its status to *status).
    Bytes make(HvnHandle image, int dpi, int finger, int impression, int format, SdkStatus* status = nullptr) {
        Bytes out = buffer();
        std::int32_t size = 0;
        const SdkStatus s = HvnCreateFingerTemplate(h, image, dpi, finger, impression, format, out.data(), &size);
        // With a status pointer the caller judges the result, so refusals can be tested without
        // failing here.
        if (status) {
            *status = s;
        } else {
            EXPECT_EQ(s, HVN_SUCCESS) << "format " << format;
        }
        // A refused creation returns empty bytes rather than the untouched buffer.
        out.resize(s == HVN_SUCCESS ? std::size_t(size) : 0);
        return out;
    }
    Bytes make(const imageio::Image& g, int dpi, int finger, int impression, int format) {
        // The image object lives only for this call and is released on return.
        ImageObject image(g);
        return make(image.h, dpi, finger, impression, format);
    }
    Bytes convert(int from, const Bytes& src, int to) {
        Bytes in = buffer(), out = buffer();
        std::copy(src.begin(), src.end(), in.begin());
        std::int32_t size = 0;
        EXPECT_EQ(HvnConvertFingerTemplate(h, from, in.data(), to, out.data(), &size), HVN_SUCCESS)
            << from << " to " << to;
        // A negative size is read as zero, giving empty bytes instead of a huge resize.
        out.resize(std::size_t(std::max(size, 0)));
        return out;
    }
};

struct Engine {
    EngineHandle* h = nullptr;
    Engine() { EXPECT_EQ(DY6T_LITEinitSDK(&h), 0); }
    ~Engine() { DY6T_LITEcloseSDK(&h); }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    Bytes process(const imageio::Image& g, int dpi, int finger, int impression, unsigned type) {
        Bytes out(std::size_t(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, type)));
        // Starting at 0, a call that writes no size leaves the result empty.
        int size = 0;
        unsigned char quality = 0;
        EXPECT_EQ(DY6T_LITEprocess(h, g.pixels.data(), g.width, g.height, dpi, finger, impression, type, out.data(),
                                   &size, &quality),
                  0)
            << "type " << type;
        out.resize(std::size_t(size));
        return out;
    }
};

}  // namespace fingerhost
