#pragma once
// Shared by the finger-engine tools: a grey image file run through the
// engine's whole extraction (bitmap intake, both chains, template) as a
// bitmap of the given resolution, and the template read back.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Dactyra6T.h"
#include "fingerengine/extraction/EngineTemplate.h"
#include "fingerengine/extraction/ExtractionHolder.h"
#include "fingerengine/extraction/ProcessImage.h"
#include "imageio/imageio.h"

namespace planedump {

// The grey bitmap a host gets for `grey` at `dpi` from the engine's exports
// (DY6T_LITEformatDIB: top-down, padding columns 220, dpi * 10000 / 254
// pixels per metre, which the engine reads back as 499 for 500 dpi), so that
// the tools measure what the exports do.
inline std::vector<std::uint8_t> bitmapOf(const imageio::Image& grey, int dpi) {
    const std::size_t stride = (std::size_t(grey.width) + 3) / 4 * 4;
    std::vector<std::uint8_t> d(1064 + stride * std::size_t(grey.height));
    int size = static_cast<int>(d.size());
    if (DY6T_LITEformatDIB(grey.pixels.data(), grey.width, grey.height, dpi, &size,
                           reinterpret_cast<GreyDib*>(d.data())) != 0)
        throw std::runtime_error("no bitmap of " + std::to_string(grey.width) + " x " +
                                 std::to_string(grey.height) + " at " + std::to_string(dpi) + " dpi");
    return d;
}

// The resolution the engine reads back from a bitmap of `dpi` made as above.
using dy6t::readBackDpi;

struct Extracted {
    int code = 0;
    std::vector<std::uint8_t> payload;
    std::unique_ptr<dy6t::EngineTemplateContents> contents;  // when code is 0
};

// Extracts `grey` at `dpi` with `holder` (its engine's planes stay for the
// caller to look at).
inline Extracted extractImage(dy6t::ExtractionHolder& holder, const imageio::Image& grey, int dpi) {
    Extracted x;
    const std::vector<std::uint8_t> dib = bitmapOf(grey, dpi);
    x.payload.assign(16376, 0);
    dy6t::ImageInputEntry in{1, dib.data(), dib.size()};
    dy6t::ImageOutputEntry out{0, x.payload.data()};
    x.code = holder.run(1, &in, &out);
    if (x.code != 0 || !holder.engine().writeSwitch) return x;
    const std::uint8_t* p = x.payload.data();
    const std::uint32_t size = p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
    x.contents = std::make_unique<dy6t::EngineTemplateContents>();
    if (size < 21 || size > x.payload.size() || dy6t::readEngineTemplate(p + 21, size - 21, x.contents.get()) != 0) {
        x.code = dy6t::kTemplateMalformed;
        x.contents.reset();
    }
    return x;
}

}  // namespace planedump
