// The renderer family's shared view options and the software renderer class.
#include <cmath>
#include <cstdlib>
#include <new>

#include "facefinder/CandideX.h"
#include "facefinder/Exception.h"
#include "facefinder/FaceRecords.h"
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

// The options of one render, from the renderer's record.
RenderRecord buildRenderRecord(const FaceRendererRecord& options, int width, int height) {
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
    return r;
}

// landmarks: 8, or 0 when the renderer placed none.
Face2D faceFromGeometry(const FaceGeometry& g, int landmarks) {
    const std::int32_t* v = g.values;
    const HvnVemloRectangle rect{v[0], v[1], v[2], v[3]};
    const HvnFacePose pose{v[FaceGeometry::kPose], v[FaceGeometry::kPose + 1], v[FaceGeometry::kPose + 2]};
    HvnVemloPoint points[kLandmarkCount];
    int scores[kLandmarkCount] = {};
    for (int k = 0; k < kLandmarkCount; ++k)
        points[k] = {v[FaceGeometry::kPoints + 2 * k], v[FaceGeometry::kPoints + 2 * k + 1]};
    return Face2D(0, rect, landmarks, scores, points, pose);
}

bool validImage(const HvnVemloGrayImage& image) { return image.data && image.width > 0 && image.height > 0; }

}  // namespace

FaceSoftwareRenderer::FaceSoftwareRenderer() : impl_(new (std::nothrow) SoftwareRendererImpl) {}

FaceSoftwareRenderer::~FaceSoftwareRenderer() { delete impl_; }

void FaceSoftwareRenderer::operator delete(void* memory) { std::free(memory); }

FaceSoftwareRenderer* FaceSoftwareRenderer::New(HvnVemloCode& code) {
    void* memory = std::malloc(sizeof(FaceSoftwareRenderer));
    if (!memory) {
        code = HvnVemloNoMemory;
        return nullptr;
    }
    FaceSoftwareRenderer* renderer = ::new (memory) FaceSoftwareRenderer;
    if (!renderer->IsOk() || !renderer->impl_) {
        renderer->~FaceSoftwareRenderer();
        std::free(memory);
        code = HvnVemloNoMemory;
        return nullptr;
    }
    code = HvnVemloOk;
    return renderer;
}

HvnVemloCode FaceSoftwareRenderer::Render(const HvnVemloGrayImage& source, const Face3D& face,
                                          HvnVemloGrayImage& destination, Face2D* out) {
    if (!validImage(source) || !validImage(destination)) return HvnVemloInvalidArgument;
    const FittingResult* fitted = Face3DAccess::result(face);
    if (!fitted) return HvnVemloInvalidArgument;
    // A face never fitted or placed has no projection to take pixels from.
    if (!IsPlaced(*fitted)) return HvnVemloWrongState;
    if (!IsOk() || !impl_) return HvnVemloNoMemory;
    try {
        RenderRecord record = buildRenderRecord(*record_, destination.width, destination.height);
        if (record_->mirroring) {
            record.mirroring = 1;
            record.faceYaw = fitted->pose.yaw;
            record.maxYawBeforeMirroring = record_->maxYawBeforeMirroring;
        }
        CandideX mesh;
        mesh.Deform(fitted->parameters);
        FaceGeometry geometry;
        const bool drawn = renderSoftware(record, geometry, source.data, source.width, source.height, mesh,
                                          fitted->vertices, destination.data);
        if (out) *out = faceFromGeometry(geometry, drawn ? kLandmarkCount : 0);
        return HvnVemloOk;
    } catch (const std::bad_alloc&) {
        return HvnVemloNoMemory;
    } catch (const Exception& e) {
        return ReportException(e);
    } catch (...) {
        return ReportUnknownException("FaceSoftwareRenderer::Render");
    }
}

}  // namespace Halvern
