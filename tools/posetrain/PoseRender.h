#pragma once
// A face photo turned to the poses of the pose manifold: the CandideX mesh is
// placed on the photo by its eyes, rendered by the software renderer at a
// yaw and pitch (keeping the photo's own roll) and composited over the photo,
// so the background around the turned face is the photo's own. The
// renderer's eye landmarks are the eyes of the result.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "facefinder/CandideX.h"
#include "facefinder/FacePlacement.h"
#include "facefinder/FixedMath.h"
#include "facefinder/RenderRecord.h"
#include "facefinder/SoftwareRenderer.h"

namespace posetrain {

struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// Full-range BT.601 grey, the grey whose studio-range luma is the luma the
// pose metric takes of a colour photo.
inline GreyImage GreyOf(const std::uint8_t* rgb, int width, int height, int channels) {
    GreyImage g{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height)};
    for (std::size_t i = 0; i < g.pixels.size(); ++i) {
        const std::uint8_t* p = rgb + i * static_cast<std::size_t>(channels);
        g.pixels[i] = channels == 3 ? static_cast<std::uint8_t>(std::lround(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]))
                                    : p[0];
    }
    return g;
}

struct PosedFace {
    GreyImage image;
    float eyes[4];  // first eye x, y, second eye x, y (renderer landmarks 0, 1)
};

class FacePoser {
public:
    // eyes: two eye centres in any order.
    FacePoser(const GreyImage& photo, const float eyes[4]) : photo_(photo) {
        // The placement takes whole pixels; everything below uses the same.
        const auto px = [](float v) { return static_cast<int>(std::lround(v)); };
        HvnVemloPoint a{px(eyes[0]), px(eyes[1])}, b{px(eyes[2]), px(eyes[3])};
        if (b.x < a.x) std::swap(a, b);
        placed_ = Halvern::placeFaceByEyes(a, b);
        const int (*v)[3] = mesh_.Vertices();
        const double mx = 0.5 * (v[112][0] + v[113][0]), my = 0.5 * (v[112][1] + v[113][1]);
        const double mdx = v[113][0] - v[112][0], mdy = v[113][1] - v[112][1];
        const double ix = 0.5 * (a.x + b.x), iy = 0.5 * (a.y + b.y);
        const double idx = static_cast<double>(b.x) - a.x, idy = static_cast<double>(b.y) - a.y;
        scale_ = std::hypot(idx, idy) / std::hypot(mdx, mdy);
        const double angle = std::atan2(idy, idx) - std::atan2(mdy, mdx);
        const double ca = std::cos(angle) * scale_, sa = std::sin(angle) * scale_;
        // Where the mesh origin lies in the photo.
        originX_ = ix - (ca * mx - sa * my);
        originY_ = iy - (sa * mx + ca * my);
        roll_ = placed_.pose.roll;
        ok_ = std::isfinite(scale_) && scale_ > 0.0 && photo.width > 0 && photo.height > 0;
        white_.assign(photo.pixels.size(), 255);
    }

    bool ok() const { return ok_; }

    // The photo with the face turned by yaw and pitch degrees.
    PosedFace Pose(int yaw, int pitch) const {
        Halvern::CandideX rotated(mesh_);
        rotated.Rotate(yaw, pitch, roll_);
        const int (*v)[3] = rotated.Vertices();
        const double dx = static_cast<double>(v[112][0]) - v[113][0], dy = static_cast<double>(v[112][1]) - v[113][1];
        const long long meshEyes = Halvern::IntSqrt(static_cast<unsigned>(dx * dx + dy * dy));
        Halvern::RenderRecord record;
        // The renderer scales by the rotated eye distance; this keeps one
        // photo pixel per output pixel at every pose.
        record.eyeDistance = std::max(1, static_cast<int>(std::lround(static_cast<double>(meshEyes) * scale_)));
        const long long c = std::max<long long>(1, (meshEyes << 10) / record.eyeDistance);
        const Halvern::CandideX::Extent ex = rotated.GetExtentX(), ey = rotated.GetExtentY();
        const long long X = std::max(ex.max, -ex.min), Y = std::max(ey.max, -ey.min);
        record.width = static_cast<int>(2 * ((X << 10) / c + 2));
        record.height = static_cast<int>(2 * ((Y << 10) / c + 2));
        record.yaw = yaw;
        record.pitch = pitch;
        record.roll = roll_;
        record.mirroring = 1;  // with a fitted yaw of 0: no source-visibility test, nothing mirrored
        record.faceYaw = 0;
        const std::size_t n = static_cast<std::size_t>(record.width) * static_cast<std::size_t>(record.height);
        std::vector<std::uint8_t> face(n), mask(n);
        Halvern::FaceGeometry geometry{}, unused{};
        Halvern::renderSoftware(record, geometry, photo_.pixels.data(), photo_.width, photo_.height, mesh_,
                                placed_.vertices, face.data());
        // The same render of a white source: 255 where the face covers a
        // pixel, 128 where it does not.
        Halvern::renderSoftware(record, unused, white_.data(), photo_.width, photo_.height, mesh_, placed_.vertices,
                                mask.data());
        const long long ox = -(((record.width / 2) * c) >> 10), oy = -(((record.height / 2) * c) >> 10);
        const int shiftX = static_cast<int>(std::lround(originX_ + static_cast<double>(ox) * 1024.0 / c));
        const int shiftY = static_cast<int>(std::lround(originY_ + static_cast<double>(oy) * 1024.0 / c));

        PosedFace out{photo_, {}};
        for (int j = 0; j < record.height; ++j) {
            const int y = j + shiftY;
            if (y < 0 || y >= photo_.height) continue;
            for (int i = 0; i < record.width; ++i) {
                const int x = i + shiftX;
                const std::size_t k = static_cast<std::size_t>(j) * record.width + i;
                if (x < 0 || x >= photo_.width || mask[k] != 255) continue;
                out.image.pixels[static_cast<std::size_t>(y) * photo_.width + x] = face[k];
            }
        }
        const std::int32_t* p = geometry.values + Halvern::FaceGeometry::kPoints;
        out.eyes[0] = static_cast<float>(p[0] + shiftX);
        out.eyes[1] = static_cast<float>(p[1] + shiftY);
        out.eyes[2] = static_cast<float>(p[2] + shiftX);
        out.eyes[3] = static_cast<float>(p[3] + shiftY);
        return out;
    }

private:
    const GreyImage& photo_;
    Halvern::CandideX mesh_;
    Halvern::FittingResult placed_;
    std::vector<std::uint8_t> white_;
    double scale_ = 0.0, originX_ = 0.0, originY_ = 0.0;
    int roll_ = 0;
    bool ok_ = false;
};

// Yaw and pitch in degrees of manifold point n: 8 degrees per grid step from
// the frontal point (column 5, row 3). Positive yaw turns the face toward the
// image's right-hand side as the renderer composes its rotation, positive
// pitch tilts it as the renderer's positive x rotation does; the metric scores
// only the size of a step, so only the consistency of the signs matters.
inline int GridYaw(int n) { return 8 * (n % 11 - 5); }
inline int GridPitch(int n) { return 8 * (n / 11 - 3); }

}  // namespace posetrain
