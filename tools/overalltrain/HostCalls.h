#pragma once
// The two ways a host hands a photo to CheckQuality: with pixels alone (a
// camera frame: m_imageFileSize 0, no path), or with the byte count of the
// file the pixels came from. The compression measure reads the byte count
// when there is one and judges the pixels otherwise, so each copy of a photo
// is measured both ways. A copy whose pixels are the photo's takes the source
// file's size; a copy made from the photo is stored as a JPEG of quality 90
// and read back, and takes that file's size with the decoded pixels, as a
// host saving the copy and loading it again would see it.
//
// Also the copies whose light has gone: the photo at 5 % of its exposure and
// black (every pixel 0), beside the kit's x0.4 and x0.15.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

#include "imageio/imageio.h"
#include "tools/degrade/Degrade.h"

namespace overalltrain {

constexpr int kStoredQuality = 90;
constexpr double kUnlitGains[] = {0.05, 0.0};
constexpr const char* kUnlitNames[] = {"exposure x0.05", "black"};

// The byte count of the file at `path`, 0 when it cannot be read.
inline int SourceFileBytes(const std::string& path) {
    std::error_code e;
    const std::uintmax_t n = std::filesystem::file_size(path, e);
    return e || n > 0x7fffffffu ? 0 : static_cast<int>(n);
}

// `image` replaced by the pixels of a JPEG of `quality` of it; returns the
// JPEG's byte count.
inline int StoreAsJpeg(imageio::Image& image, int quality = kStoredQuality) {
    const std::vector<std::uint8_t> bytes = imageio::encodeJpeg(image, quality);
    image = imageio::decodeJpeg(bytes);
    return static_cast<int>(bytes.size());
}

// Every pixel times `gain`, as the kit's exposure copies are made.
inline imageio::Image Unlit(const imageio::Image& image, double gain) {
    degrade::Planar p{image.width, image.height, image.channels, image.pixels};
    degrade::Exposure(p, gain);
    imageio::Image out = image;
    out.pixels = std::move(p.pixels);
    return out;
}

// Small faces: the photo shrunk by the whole factor k that puts its eyes
// kSmallEyes[0] to kSmallEyes[1] px apart (the smallest such k; k x k blocks
// averaged, the eyes moved along), as a host with a far-away face or a small
// photo has it. 0 when no whole factor does (eyes under 12 px apart, or just
// above 20).
constexpr float kSmallEyes[2] = {12.0f, 20.0f};

inline int SmallFactor(const float eyes[4]) {
    const float d = std::hypot(eyes[2] - eyes[0], eyes[3] - eyes[1]);
    const int k = std::max(1, static_cast<int>(std::ceil(d / kSmallEyes[1])));
    return d / static_cast<float>(k) >= kSmallEyes[0] ? k : 0;
}

// The image, the eyes and the nose (when given) shrunk by k.
inline void Shrunk(imageio::Image& image, float eyes[4], int k, float* nose = nullptr) {
    degrade::Planar planar{image.width, image.height, image.channels, std::move(image.pixels)};
    degrade::Context context;
    std::copy(eyes, eyes + 4, context.eyes);
    if (nose != nullptr) std::copy(nose, nose + 2, context.nose);
    context.hasNose = nose != nullptr;
    degrade::Shrink(planar, context, k);
    image.width = planar.width;
    image.height = planar.height;
    image.pixels = std::move(planar.pixels);
    std::copy(context.eyes, context.eyes + 4, eyes);
    if (nose != nullptr) std::copy(context.nose, context.nose + 2, nose);
}

}  // namespace overalltrain
