/*
 * The exported face fitter around a FaceFitterImpl holding a lock, an engine and the nose-fixed
 * flag. Construction leaves impl_ null when allocation fails or the engine reports it is not
 * usable, and every method then answers HvnVemloNoMemory. Settings and fitting all run under the
 * impl's critical section. FitFace copies the eight landmarks out of the 2D face, rejects nose
 * searches that would overflow, fits through the engine and replaces `fitted` only once a new
 * Face3D was made.
 */
#include <cstdlib>
#include <new>

#include "HvnVEMLO.h"
#include "facefinder/ExportedNew.h"
#include "facefinder/FaceFitterImpl.h"
#include "facefinder/FaceRecords.h"
#include "facefinder/ImageLimits.h"

namespace Halvern {

FaceFitter::FaceFitter() : impl_(nullptr) {
    try {
        impl_ = new FaceFitterImpl;
    } catch (...) {
        impl_ = nullptr;
        return;
    }
    // An engine without models counts as a failed construction: impl_ becomes null, which the
    // check in New reports as not made.
    if (!impl_->engine.IsOk()) {
        delete impl_;
        impl_ = nullptr;
    }
}

FaceFitter::~FaceFitter() { delete impl_; }

// Memory is released with std::free, so whatever New constructs into must come from an allocator
// that std::free can release.
void FaceFitter::operator delete(void* memory) { std::free(memory); }

FaceFitter* FaceFitter::New(HvnVemloCode& code) {
    // The second lambda is the success test: a fitter whose impl_ is null counts as not made.
    return NewExported<FaceFitter>(
        code, [](void* memory) { return ::new (memory) FaceFitter; },
        [](FaceFitter& made) { return made.impl_ != nullptr; });
}

HvnVemloCode FaceFitter::GetSetting(HvnFaceFitterSetting::Enum setting, int& value) const {
    if (!impl_) return HvnVemloNoMemory;
    CriticalSectionLock lock(impl_->lock);
    if (setting != HvnFaceFitterSetting::SearchNoseBase) return HvnVemloInvalidArgument;
    // The setting is kept inverted: SearchNoseBase 1 is stored as noseFixed 0.
    value = 1 - impl_->noseFixed;
    return HvnVemloOk;
}

HvnVemloCode FaceFitter::SetSetting(HvnFaceFitterSetting::Enum setting, int value) {
    if (!impl_) return HvnVemloNoMemory;
    CriticalSectionLock lock(impl_->lock);
    // Only 0 and 1 are accepted; for example, value 1 stores noseFixed 0, so FitFace then searches
    // the nose base.
    if (setting != HvnFaceFitterSetting::SearchNoseBase || (value != 0 && value != 1)) return HvnVemloInvalidArgument;
    impl_->noseFixed = 1 - value;
    return HvnVemloOk;
}

HvnVemloCode FaceFitter::ApplyDefaultSettings() {
    if (!impl_) return HvnVemloNoMemory;
    CriticalSectionLock lock(impl_->lock);
    impl_->noseFixed = 1;
    return HvnVemloOk;
}

HvnVemloCode FaceFitter::FitFace(const HvnVemloGrayImage& image, const Face2D& face, Face3D& fitted) {
    if (!impl_) return HvnVemloNoMemory;
    try {
        CriticalSectionLock lock(impl_->lock);
        // A face without the full landmark count is a state error rather than a bad argument.
        if (face.GetNumLandmarks() != kLandmarkCount) return HvnVemloWrongState;
        if (!UsableImage(image.data, image.width, image.height)) return HvnVemloInvalidArgument;
        if (!Face3DAccess::result(fitted)) return HvnVemloNoMemory;
        std::int32_t landmarks[kLandmarkCount][2];
        for (int i = 0; i < kLandmarkCount; ++i) {
            HvnVemloPoint p{0, 0};
            face.GetLandmark(static_cast<HvnVemloLandmark::Enum>(i), p);
            landmarks[i][0] = p.x;
            landmarks[i][1] = p.y;
        }
        // Only when searching the nose base: landmarks whose neighbouring nose positions overflow
        // int are refused before any fitting.
        if (!impl_->noseFixed && !impl_->engine.NoseSearchFits(landmarks)) return HvnVemloInvalidArgument;
        FittingResult result;
        impl_->engine.FitModel(image.data, image.width, image.height, landmarks, result, impl_->noseFixed);
        // Made into a local first, so `fitted` keeps its old value when making the new face fails.
        const Face3D made = Face3DAccess::make(result);
        if (!Face3DAccess::result(made)) return HvnVemloNoMemory;
        fitted = made;
        return Face3DAccess::result(fitted) ? HvnVemloOk : HvnVemloNoMemory;
    } catch (const std::bad_alloc&) {
        return HvnVemloNoMemory;
    } catch (...) {
        return HvnVemloInternalError;
    }
}

}  // namespace Halvern
