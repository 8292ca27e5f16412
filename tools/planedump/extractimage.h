#pragma once
// Shared by the finger-engine tools: a grey image file run through the
// engine's whole extraction (bitmap intake, both chains, template) as a
// bitmap of the given resolution, and the template read back.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fingerengine/extraction/EngineTemplate.h"
#include "fingerengine/extraction/ExtractionHolder.h"
#include "imageio/imageio.h"

namespace planedump {

// A top-down grey bitmap of `grey` at `dpi` (its pixels per metre the
// smallest that read back as `dpi`), padding columns 220.
inline std::vector<std::uint8_t> bitmapOf(const imageio::Image& grey, int dpi) {
    const int stride = (grey.width + 3) / 4 * 4;
    std::vector<std::uint8_t> d(40 + 1024 + std::size_t(stride) * grey.height, 0);
    for (std::size_t i = 1064; i < d.size(); ++i) d[i] = 220;
    auto put32 = [&](std::size_t at, std::int32_t v) {
        for (int i = 0; i < 4; ++i) d[at + i] = static_cast<std::uint8_t>(std::uint32_t(v) >> (8 * i));
    };
    const auto ppm = static_cast<std::int32_t>(std::ceil(dpi * 10000.0 / 254.0));
    put32(0, 40);
    put32(4, stride);
    put32(8, -grey.height);
    d[12] = 1;
    d[14] = 8;
    put32(20, stride * grey.height);
    put32(24, ppm);
    put32(28, ppm);
    put32(32, 256);
    put32(36, 256);
    for (int i = 0; i < 256; ++i) {
        d[40 + 4 * i] = d[41 + 4 * i] = d[42 + 4 * i] = static_cast<std::uint8_t>(i);
        d[43 + 4 * i] = 0;
    }
    for (int y = 0; y < grey.height; ++y)
        std::memcpy(&d[1064 + std::size_t(y) * stride], grey.row(y), static_cast<std::size_t>(grey.width));
    return d;
}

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
