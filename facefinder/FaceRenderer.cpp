// The renderer family's shared view options, the software renderer class and
// the OpenGL renderer class.
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "facefinder/CandideX.h"
#include "facefinder/Exception.h"
#include "facefinder/FaceGlRenderer.h"
#include "facefinder/FaceRecords.h"
#include "facefinder/ImageLimits.h"
#include "facefinder/RenderRecord.h"
#include "facefinder/SoftwareRenderer.h"

namespace Halvern {

struct FaceRendererRecord {
    HvnFacePose pose{0, 0, 0};
    std::uint8_t autoFacePosition = 1;
    HvnVemloPoint eye{0, 0};
    std::int32_t eyeDistance = 0;
    std::uint8_t mirroring = 0;
    std::int32_t maxYawBeforeMirroring = 0;
};

// Holds nothing: its existence proves that construction succeeded.
struct SoftwareRendererImpl {};

// The OpenGL face (none until SetFace), the texture and the yaw of the face
// last set.
struct GlRendererState {
    std::unique_ptr<::FaceGlRenderer> face;
    Texture texture;
    int faceYaw = 0;
};

// ---------------------------------------------------------------- FaceRenderer

FaceRenderer::FaceRenderer() : record_(new (std::nothrow) FaceRendererRecord) {}

FaceRenderer::~FaceRenderer() { delete record_; }

void FaceRenderer::SetPose(const HvnFacePose& pose) {
    if (record_) record_->pose = pose;
}

const HvnFacePose& FaceRenderer::GetPose() const {
    static const HvnFacePose none{0, 0, 0};
    return record_ ? record_->pose : none;
}

void FaceRenderer::EnableAutoFacePosition() {
    if (record_) record_->autoFacePosition = 1;
}

bool FaceRenderer::AutoFacePositionEnabled() const { return !record_ || record_->autoFacePosition != 0; }

HvnVemloCode FaceRenderer::SetEyePositions(const HvnVemloPoint& eye, int distance) {
    if (!record_) return HvnVemloNoMemory;
    if (record_->autoFacePosition) return HvnVemloWrongState;
    if (eye.x < 0 || eye.y < 0 || distance <= 0) return HvnVemloInvalidArgument;
    record_->eye = eye;
    record_->eyeDistance = distance;
    return HvnVemloOk;
}

HvnVemloCode FaceRenderer::GetEyePositions(HvnVemloPoint& eye, int& distance) const {
    if (!record_) return HvnVemloNoMemory;
    if (record_->autoFacePosition) return HvnVemloWrongState;
    eye = record_->eye;
    distance = record_->eyeDistance;
    return HvnVemloOk;
}

void FaceRenderer::EnableMirroring(int maxYaw) {
    if (!record_) return;
    record_->mirroring = 1;
    record_->maxYawBeforeMirroring = maxYaw;
}

void FaceRenderer::DisableMirroring() {
    if (record_) record_->mirroring = 0;
}

bool FaceRenderer::MirroringEnabled() const { return record_ && record_->mirroring != 0; }

int FaceRenderer::MaxYawBeforeMirroring() const { return record_ ? record_->maxYawBeforeMirroring : 0; }

bool FaceRenderer::IsOk() const { return record_ != nullptr; }

// ---------------------------------------------------------------- FaceSoftwareRenderer

namespace {

struct Quaternion {
    double w, x, y, z;
};

Quaternion multiply(const Quaternion& a, const Quaternion& b) {
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

Quaternion axisQuaternion(int axis, double degrees) {
    const double h = degrees * 3.141592653589793 / 180.0 * 0.5;
    Quaternion q{std::cos(h), 0.0, 0.0, 0.0};
    const double s = std::sin(h);
    if (axis == 0) q.x = s;
    else if (axis == 1) q.y = s;
    else q.z = s;
    return q;
}

// The options of one render, from the renderer's record; faceYaw is the
// fitted yaw of the face drawn, which mirroring needs.
RenderRecord buildRenderRecord(const FaceRendererRecord& options, int width, int height, int faceYaw) {
    RenderRecord r;
    r.width = width;
    r.height = height;
    r.pitch = options.pose.pitch;
    r.yaw = options.pose.yaw;
    r.roll = options.pose.roll;
    const Quaternion q = multiply(multiply(axisQuaternion(1, r.yaw), axisQuaternion(0, -r.pitch)),
                                  axisQuaternion(2, -r.roll));
    r.quaternionW = q.w;
    r.quaternionX = q.x;
    r.quaternionY = q.y;
    r.quaternionZ = q.z;
    if (options.mirroring) {
        r.mirroring = 1;
        r.faceYaw = faceYaw;
        r.maxYawBeforeMirroring = options.maxYawBeforeMirroring;
    }
    return r;
}

// landmarks: 8, or 0 when the software renderer placed none (a pose beyond a
// half turn).
Face2D faceFromGeometry(const FaceGeometry& g, int landmarks = kLandmarkCount) {
    const std::int32_t* v = g.values;
    const HvnVemloRectangle rect{v[0], v[1], v[2], v[3]};
    const HvnFacePose pose{v[FaceGeometry::kPose], v[FaceGeometry::kPose + 1], v[FaceGeometry::kPose + 2]};
    HvnVemloPoint points[kLandmarkCount];
    int scores[kLandmarkCount] = {};
    for (int k = 0; k < kLandmarkCount; ++k)
        points[k] = {v[FaceGeometry::kPoints + 2 * k], v[FaceGeometry::kPoints + 2 * k + 1]};
    return Face2D(0, rect, landmarks, scores, points, pose);
}

bool validImage(const HvnVemloGrayImage& image) { return UsableImage(image.data, image.width, image.height); }

// Allocates a handle from the plain allocator and builds it there with
// `make`; when `complete` finds a part of it missing, both are undone.
template <typename Handle, typename Make, typename Complete>
Handle* newHandle(HvnVemloCode& code, Make make, Complete complete) {
    void* memory = std::malloc(sizeof(Handle));
    if (!memory) {
        code = HvnVemloNoMemory;
        return nullptr;
    }
    Handle* handle = make(memory);
    if (!complete(*handle)) {
        handle->~Handle();
        std::free(memory);
        code = HvnVemloNoMemory;
        return nullptr;
    }
    code = HvnVemloOk;
    return handle;
}

// Runs the body of an exported operation: what it raises becomes a result code.
template <typename Body>
HvnVemloCode guarded(const char* operation, Body body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return HvnVemloNoMemory;
    } catch (const Exception& e) {
        return ReportException(e);
    } catch (...) {
        return ReportUnknownException(operation);
    }
}

}  // namespace

FaceSoftwareRenderer::FaceSoftwareRenderer() : impl_(new (std::nothrow) SoftwareRendererImpl) {}

FaceSoftwareRenderer::~FaceSoftwareRenderer() { delete impl_; }

void FaceSoftwareRenderer::operator delete(void* memory) { std::free(memory); }

FaceSoftwareRenderer* FaceSoftwareRenderer::New(HvnVemloCode& code) {
    return newHandle<FaceSoftwareRenderer>(
        code, [](void* memory) { return ::new (memory) FaceSoftwareRenderer; },
        [](const FaceSoftwareRenderer& r) { return r.IsOk() && r.impl_; });
}

HvnVemloCode FaceSoftwareRenderer::Render(const HvnVemloGrayImage& source, const Face3D& face,
                                          HvnVemloGrayImage& destination, Face2D* out) {
    if (!validImage(source) || !validImage(destination)) return HvnVemloInvalidArgument;
    const FittingResult* fitted = Face3DAccess::result(face);
    if (!fitted) return HvnVemloInvalidArgument;
    // A face never fitted or placed has no projection to take pixels from.
    if (!IsPlaced(*fitted)) return HvnVemloWrongState;
    if (!IsOk() || !impl_) return HvnVemloNoMemory;
    return guarded("FaceSoftwareRenderer::Render", [&] {
        const RenderRecord record =
            buildRenderRecord(*record_, destination.width, destination.height, fitted->pose.yaw);
        CandideX mesh;
        mesh.Deform(fitted->parameters);
        FaceGeometry geometry;
        const bool drawn = renderSoftware(record, geometry, source.data, source.width, source.height, mesh,
                                          fitted->vertices, destination.data);
        if (out) *out = faceFromGeometry(geometry, drawn ? kLandmarkCount : 0);
        return HvnVemloOk;
    });
}

// ---------------------------------------------------------------- FaceGlRenderer

FaceGlRenderer::FaceGlRenderer() : state_(new (std::nothrow) GlRendererState) {}

// The GL objects of the face go with it: the context that made them must be current.
FaceGlRenderer::~FaceGlRenderer() { delete state_; }

void FaceGlRenderer::operator delete(void* memory) { std::free(memory); }

FaceGlRenderer* FaceGlRenderer::New(HvnVemloCode& code) {
    return newHandle<FaceGlRenderer>(
        code, [](void* memory) { return ::new (memory) FaceGlRenderer; },
        [](const FaceGlRenderer& r) { return r.IsOk() && r.state_; });
}

// A texture whose byte count does not fit raises Exception before any
// allocation; it counts as memory that cannot be had.
HvnVemloCode FaceGlRenderer::SetTexture(const HvnVemloRgbImage& image) {
    if (!UsableImage(image.data, image.width, image.height)) return HvnVemloInvalidArgument;
    if (!state_) return HvnVemloNoMemory;
    try {
        state_->texture = Texture(image.width, image.height, image.data);
        return HvnVemloOk;
    } catch (...) {
        return HvnVemloNoMemory;
    }
}

HvnVemloCode FaceGlRenderer::SetTexture(const HvnVemloGrayImage& image) {
    if (!validImage(image)) return HvnVemloInvalidArgument;
    if (!state_) return HvnVemloNoMemory;
    try {
        const std::size_t count = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
        std::vector<unsigned char> rgb(Texture::ByteCount(image.width, image.height));
        for (std::size_t i = 0; i < count; ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = image.data[i];
        state_->texture = Texture(image.width, image.height, std::move(rgb));
        return HvnVemloOk;
    } catch (...) {
        return HvnVemloNoMemory;
    }
}

// The previous face stays when the new one cannot be built or is refused.
HvnVemloCode FaceGlRenderer::SetFace(const Face3D& face) {
    const FittingResult* fitted = Face3DAccess::result(face);
    if (!fitted) return HvnVemloInvalidArgument;
    // A face never fitted or placed has no projection to take texture
    // coordinates from; the software renderer refuses it the same way.
    if (!IsPlaced(*fitted)) return HvnVemloWrongState;
    if (!IsOk() || !state_) return HvnVemloNoMemory;
    return guarded("FaceGlRenderer::SetFace", [&] {
        const Texture& t = state_->texture;
        state_->face = std::make_unique<::FaceGlRenderer>(*fitted, t.Pixels(), t.Width(), t.Height());
        state_->faceYaw = fitted->pose.yaw;
        return HvnVemloOk;
    });
}

HvnVemloCode FaceGlRenderer::Render(int width, int height, Face2D* out) {
    if (width <= 0 || height <= 0) return HvnVemloInvalidArgument;
    if (!IsOk() || !state_) return HvnVemloNoMemory;
    if (!state_->face || state_->texture.Empty()) return HvnVemloWrongState;
    return guarded("FaceGlRenderer::Render", [&] {
        RenderRecord record = buildRenderRecord(*record_, width, height, state_->faceYaw);
        record.lighting = 0;
        const FaceGeometry geometry = state_->face->Render(record);
        if (out) *out = faceFromGeometry(geometry);
        return HvnVemloOk;
    });
}

}  // namespace Halvern
