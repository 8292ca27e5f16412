#pragma once
// The reference minutiae beside the FVC2002 images: the minutiae of the
// first view of an ISO/IEC 19794-2:2005 record, mapped to the pixels of the
// image as the data's README says (the records fill a frame of their own size
// whatever the image size: x * W / frameWidth, y * H / frameHeight).
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace planedump {

struct ReferenceMinutia {
    double x;  // image pixels
    double y;
    int type;  // 1 ridge end, 2 bifurcation (the record's two type bits)
    double angle;  // the record's angle byte in degrees (1.40625 per unit)
};

// The minutiae of `path` in the pixels of an image of imageWidth x
// imageHeight; false (and nothing) when the record cannot be read or is cut
// short.
inline bool readReferenceMinutiae(const std::string& path, int imageWidth, int imageHeight,
                                  std::vector<ReferenceMinutia>& out) {
    out.clear();
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    const std::vector<std::uint8_t> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto be16 = [&](std::size_t at) { return (d[at] << 8) | d[at + 1]; };
    constexpr std::size_t kHead = 24, kViewHead = 4, kMinutia = 6;
    if (d.size() < kHead + kViewHead || d[0] != 'F' || d[1] != 'M' || d[2] != 'R' || d[3] != 0) return false;
    const int frameWidth = be16(14), frameHeight = be16(16);
    const std::size_t count = d[kHead + 3];
    if (frameWidth <= 0 || frameHeight <= 0 || d.size() < kHead + kViewHead + count * kMinutia) return false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = kHead + kViewHead + i * kMinutia;
        const int x = be16(at) & 0x3FFF, y = be16(at + 2) & 0x3FFF;
        out.push_back({double(x) * imageWidth / frameWidth, double(y) * imageHeight / frameHeight, d[at] >> 6, d[at + 4] * 1.40625});
    }
    return true;
}

}  // namespace planedump
