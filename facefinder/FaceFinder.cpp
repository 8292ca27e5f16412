// FaceFinder: the settings surface over the finding engine, the roll search
// over rotated copies of the image and the merging of every pass's candidates
// into the caller's sorted result list.
#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

#include "facefinder/Exception.h"
#include "facefinder/ExportedNew.h"
#include "facefinder/FaceFinderImpl.h"
#include "facefinder/FixedMath.h"
#include "facefinder/ImageLimits.h"

namespace Halvern {

namespace {

bool IsFlag(int v) { return v == 0 || v == 1; }
bool Within(int v, int low, int high) { return v >= low && v <= high; }

HvnVemloRectangle RectOf(const PositionVEML& c) { return {c.left, c.top, c.right, c.bottom}; }

// Compares a new candidate's check, eyes and sum scores with a stored result's, passing them in
// mirrored order. ConvertFoundFaces treats a positive result as the candidate ranking ahead.
int CompareWithResult(const PositionVEML& c, const Face2D& r) {
    return CVEMLFinderInt::CompareCandidates(c.checkFaceScore, c.eyesScore, c.scoreSum, r.GetscoreSum(),
                                             r.GeteyesScore(), r.GetcheckFaceScore());
}

// Same comparison between two stored results; the sort swaps on a positive value, so higher-ranked
// results move to the front.
int CompareResults(const Face2D& a, const Face2D& b) {
    return CVEMLFinderInt::CompareCandidates(a.GetcheckFaceScore(), a.GeteyesScore(), a.GetscoreSum(), b.GetscoreSum(),
                                             b.GeteyesScore(), b.GetcheckFaceScore());
}

// (x, y) carried by the rotation of `angle` about (cx, cy), in the finder's
// fixed point (shifts round towards minus infinity).
void RotatePoint(std::int64_t c, std::int64_t s, int cx, int cy, std::int32_t& x, std::int32_t& y) {
    // Applies the same rotation matrix RotateImage uses to find its source pixel. A point found in
    // the rotated copy therefore returns to the original image's coordinates, saturated to int32.
    const std::int64_t dx = std::int64_t{x} - cx, dy = std::int64_t{y} - cy;
    const std::int64_t nx = ((dx * c) >> 10) + cx - ((dy * s) >> 10);
    const std::int64_t ny = ((dy * c) >> 10) + ((dx * s) >> 10) + cy;
    x = static_cast<std::int32_t>(std::clamp<std::int64_t>(nx, INT32_MIN, INT32_MAX));
    y = static_cast<std::int32_t>(std::clamp<std::int64_t>(ny, INT32_MIN, INT32_MAX));
}

}  // namespace

void RotateImage(const std::uint8_t* image, int width, int height, int angle, int cx, int cy, std::uint8_t* out) {
    // The >> 10 shifts assume cosine and sine scaled by 1024. Each output pixel is fetched from
    // the source at its rotated offset, so the copy has no holes; positions are floored, not
    // interpolated.
    const std::int64_t c = Cos1024(angle), s = Sin1024(angle);
    for (int y = 0; y < height; ++y) {
        const std::int64_t dy = std::int64_t{y} - cy;
        std::uint8_t* row = out + static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            const std::int64_t dx = std::int64_t{x} - cx;
            const std::int64_t sx = (1024 * std::int64_t{cx} + dx * c - dy * s) >> 10;
            const std::int64_t sy = (1024 * std::int64_t{cy} + dx * s + dy * c) >> 10;
            // Output pixels whose source position falls outside the image get the value 150.
            row[x] = sx < 0 || sy < 0 || sx >= width || sy >= height
                         ? 150
                         : image[static_cast<std::size_t>(sy) * width + static_cast<std::size_t>(sx)];
        }
    }
}

// ---------------------------------------------------------------- life

FaceFinder::FaceFinder() : impl_(nullptr) {
    // new can throw. The catch leaves impl_ null, which New reports as out of memory and which the
    // setting and finding methods check before use.
    try {
        impl_ = new FaceFinderImpl;
    } catch (...) {
        impl_ = nullptr;
        return;
    }
    // An engine that reports it could not set itself up is discarded the same way.
    if (!impl_->engine.IsOk()) {
        delete impl_;
        impl_ = nullptr;
        return;
    }
    // A new finder starts from the whole-image preset, the same one ApplyDefaultSettings applies.
    impl_->engine.ApplyModePreset(HvnFaceFinderMode::WholeImage);
}

FaceFinder::~FaceFinder() { delete impl_; }

// Storage is released with free because NewExported obtains it from malloc; the destructor has
// already deleted impl_.
void FaceFinder::operator delete(void* memory) { std::free(memory); }

FaceFinder* FaceFinder::New(HvnVemloCode& code) {
    // The built check turns a constructor that left impl_ null into HvnVemloNoMemory, after the
    // object is destroyed again.
    return NewExported<FaceFinder>(
        code, [](void* memory) { return ::new (memory) FaceFinder; },
        [](FaceFinder& made) { return made.impl_ != nullptr; });
}

// ---------------------------------------------------------------- modes and settings

HvnVemloCode FaceFinder::SetMode(HvnFaceFinderMode::Enum mode) {
    if (!impl_) return HvnVemloNoMemory;
    // Accepts only modes from RollTolerant through WholeImage, in enumeration order.
    if (mode < HvnFaceFinderMode::RollTolerant || mode > HvnFaceFinderMode::WholeImage) return HvnVemloInvalidArgument;
    CriticalSectionLock lock(impl_->lock);
    // Outline drawing (setting 33) and the head step (27) outlive a mode change.
    const int outlines = impl_->engine.outlineFlag;
    // The preset overwrites the engine's settings, so outlineFlag is saved beforehand and written
    // back afterwards.
    impl_->engine.ApplyModePreset(mode);
    impl_->engine.outlineFlag = outlines;
    // Roll search follows the mode: RollTolerant turns it on and any other mode turns it off,
    // whatever SetSetting had set.
    impl_->rollSearch = mode == HvnFaceFinderMode::RollTolerant ? 1 : 0;
    impl_->mode = mode;
    return HvnVemloOk;
}

HvnFaceFinderMode::Enum FaceFinder::GetMode() const {
    if (!impl_) return HvnFaceFinderMode::WholeImage;
    CriticalSectionLock lock(impl_->lock);
    return static_cast<HvnFaceFinderMode::Enum>(impl_->mode);
}

HvnVemloCode FaceFinder::ApplyDefaultSettings() {
    if (!impl_) return HvnVemloNoMemory;
    CriticalSectionLock lock(impl_->lock);
    // Defaults are no roll search and a -15..15 roll range; once roll search is on, FindFaces
    // searches that range at 15 and then -15.
    impl_->rollSearch = 0;
    impl_->minRoll = -15;
    impl_->maxRoll = 15;
    const int outlines = impl_->engine.outlineFlag;
    impl_->engine.ApplyModePreset(HvnFaceFinderMode::WholeImage);
    impl_->engine.outlineFlag = outlines;
    impl_->mode = HvnFaceFinderMode::WholeImage;
    return HvnVemloOk;
}

HvnVemloCode FaceFinder::GetSetting(HvnFaceFinderSetting::Enum setting, int& value) const {
    if (!impl_) return HvnVemloNoMemory;
    CriticalSectionLock lock(impl_->lock);
    const CVEMLFinderInt& e = impl_->engine;
    // value is written only at the end, so any refusal leaves the caller's variable unchanged.
    int v = 0;
    switch (setting) {
    case HvnFaceFinderSetting::MaxFaces: v = e.maxFaces; break;
    case HvnFaceFinderSetting::MinFaceSize: v = e.minFaceSize; break;
    case HvnFaceFinderSetting::MaxFaceSize: v = e.maxFaceSize; break;
    case HvnFaceFinderSetting::DetectionThreshold: v = e.detectionThreshold; break;
    case HvnFaceFinderSetting::NotSupported: return HvnVemloSettingNotSupported;
    case HvnFaceFinderSetting::LandmarkLevel: v = e.landmarkLevel; break;
    case HvnFaceFinderSetting::RollSearch: v = impl_->rollSearch; break;
    case HvnFaceFinderSetting::MinRoll: v = impl_->minRoll; break;
    case HvnFaceFinderSetting::MaxRoll: v = impl_->maxRoll; break;
    // The engine stores the inverse flag and keeps yaw limits as 90 minus the yaw. The minimum yaw
    // is therefore read from the upper limit and the maximum from the lower one; yawUpper 120
    // reads as MinYaw -30.
    case HvnFaceFinderSetting::EstimateYaw: v = 1 - e.frontalOnly; break;
    case HvnFaceFinderSetting::MinYaw: v = 90 - e.yawUpper; break;
    case HvnFaceFinderSetting::MaxYaw: v = 90 - e.yawLower; break;
    case HvnFaceFinderSetting::MinYawConfidence: v = e.minYawConfidence; break;
    case HvnFaceFinderSetting::UseRegion: v = e.roiFlag; break;
    case HvnFaceFinderSetting::RegionLeft: v = e.region[0]; break;
    case HvnFaceFinderSetting::RegionTop: v = e.region[1]; break;
    case HvnFaceFinderSetting::RegionRight: v = e.region[2]; break;
    case HvnFaceFinderSetting::RegionBottom: v = e.region[3]; break;
    case HvnFaceFinderSetting::SecondPass: v = e.secondPass; break;
    case HvnFaceFinderSetting::ScanStepX: v = e.scanStepX; break;
    case HvnFaceFinderSetting::ScanStepY: v = e.scanStepY; break;
    case HvnFaceFinderSetting::ScaleStep: v = e.scaleStep; break;
    case HvnFaceFinderSetting::WholeImageDetector: v = e.wholeImageFlag; break;
    case HvnFaceFinderSetting::CascadeFilter: v = e.cascadeFlag; break;
    case HvnFaceFinderSetting::MaxHeadCandidates: v = e.maxCandidates; break;
    case HvnFaceFinderSetting::Reserved25: v = e.setting25; break;
    case HvnFaceFinderSetting::AutoHeadScale: v = e.autoStep; break;
    // These two settings are read through engine accessors, not fields.
    case HvnFaceFinderSetting::HeadScale: v = e.ReductionStep(); break;
    case HvnFaceFinderSetting::AutoHeadSizeCount: v = e.autoScaleCount; break;
    case HvnFaceFinderSetting::HeadSizeCount: v = e.ScaleCount(); break;
    case HvnFaceFinderSetting::RegionGrowX: v = e.regionGrowX; break;
    case HvnFaceFinderSetting::RegionGrowY: v = e.regionGrowY; break;
    case HvnFaceFinderSetting::ScaleExpansions: v = e.scaleExpansions; break;
    case HvnFaceFinderSetting::DrawHeadOutlines: v = e.outlineFlag; break;
    default: return HvnVemloInvalidArgument;
    }
    value = v;
    return HvnVemloOk;
}

HvnVemloCode FaceFinder::SetSetting(HvnFaceFinderSetting::Enum setting, int value) {
    if (!impl_) return HvnVemloNoMemory;
    CriticalSectionLock lock(impl_->lock);
    CVEMLFinderInt& e = impl_->engine;
    // Each check with the code its refusal reports; nothing changes on refusal.
    auto flag = [&](int& field) {
        if (!IsFlag(value)) return HvnVemloInvalidArgument;
        field = value;
        return HvnVemloOk;
    };
    auto ranged = [&](int& field, int low, int high) {
        if (!Within(value, low, high)) return HvnVemloOutOfRange;
        field = value;
        return HvnVemloOk;
    };
    switch (setting) {
    case HvnFaceFinderSetting::MaxFaces:
        // There is no upper bound; the faces array passed to FindFaces must have room for this
        // many results.
        if (value < 1) return HvnVemloInvalidArgument;
        e.maxFaces = value;
        return HvnVemloOk;
    case HvnFaceFinderSetting::MinFaceSize: return ranged(e.minFaceSize, 1, 1024);
    case HvnFaceFinderSetting::MaxFaceSize: return ranged(e.maxFaceSize, 1, 1024);
    case HvnFaceFinderSetting::DetectionThreshold: return ranged(e.detectionThreshold, 0, 1024);
    case HvnFaceFinderSetting::NotSupported: return HvnVemloSettingNotSupported;
    case HvnFaceFinderSetting::LandmarkLevel: return ranged(e.landmarkLevel, 0, 3);
    case HvnFaceFinderSetting::RollSearch: {
        if (!IsFlag(value)) return HvnVemloInvalidArgument;
        impl_->rollSearch = static_cast<std::uint8_t>(value);
        return HvnVemloOk;
    }
    case HvnFaceFinderSetting::MinRoll: return ranged(impl_->minRoll, -90, 90);
    case HvnFaceFinderSetting::MaxRoll: return ranged(impl_->maxRoll, -90, 90);
    case HvnFaceFinderSetting::EstimateYaw:
        if (!IsFlag(value)) return HvnVemloInvalidArgument;
        // EstimateYaw 1 is stored as frontalOnly 0.
        e.frontalOnly = 1 - value;
        return HvnVemloOk;
    case HvnFaceFinderSetting::MinYaw:
        if (!Within(value, -90, 90)) return HvnVemloOutOfRange;
        // MinYaw 30 stores yawUpper 60, matching the swapped fields in GetSetting.
        e.yawUpper = 90 - value;
        return HvnVemloOk;
    case HvnFaceFinderSetting::MaxYaw:
        if (!Within(value, -90, 90)) return HvnVemloOutOfRange;
        e.yawLower = 90 - value;
        return HvnVemloOk;
    case HvnFaceFinderSetting::MinYawConfidence: return ranged(e.minYawConfidence, 0, 1024);
    case HvnFaceFinderSetting::UseRegion: return flag(e.roiFlag);
    case HvnFaceFinderSetting::RegionLeft: return ranged(e.region[0], 0, 1024);
    case HvnFaceFinderSetting::RegionTop: return ranged(e.region[1], 0, 1024);
    case HvnFaceFinderSetting::RegionRight: return ranged(e.region[2], 0, 1024);
    case HvnFaceFinderSetting::RegionBottom: return ranged(e.region[3], 0, 1024);
    case HvnFaceFinderSetting::SecondPass: return flag(e.secondPass);
    // A step below 1 would never move the detector's window on.
    case HvnFaceFinderSetting::ScanStepX: return ranged(e.scanStepX, 1, INT32_MAX);
    case HvnFaceFinderSetting::ScanStepY: return ranged(e.scanStepY, 1, INT32_MAX);
    case HvnFaceFinderSetting::ScaleStep: return ranged(e.scaleStep, 1, 1023);
    case HvnFaceFinderSetting::WholeImageDetector: return flag(e.wholeImageFlag);
    case HvnFaceFinderSetting::CascadeFilter: return flag(e.cascadeFlag);
    case HvnFaceFinderSetting::MaxHeadCandidates:
        if (!Within(value, 1, kMaxHeadCandidates)) return HvnVemloInvalidArgument;
        e.maxCandidates = value;
        return HvnVemloOk;
    case HvnFaceFinderSetting::Reserved25: return flag(e.setting25);
    case HvnFaceFinderSetting::AutoHeadScale: return flag(e.autoStep);
    // The engine's setter decides what is valid; a refusal is reported as InvalidArgument.
    case HvnFaceFinderSetting::HeadScale: return e.SetReductionStep(value) ? HvnVemloOk : HvnVemloInvalidArgument;
    case HvnFaceFinderSetting::AutoHeadSizeCount: return flag(e.autoScaleCount);
    case HvnFaceFinderSetting::HeadSizeCount: return e.SetScaleCount(value) ? HvnVemloOk : HvnVemloInvalidArgument;
    case HvnFaceFinderSetting::RegionGrowX: return ranged(e.regionGrowX, -kMaxRegionGrow, kMaxRegionGrow);
    case HvnFaceFinderSetting::RegionGrowY: return ranged(e.regionGrowY, -kMaxRegionGrow, kMaxRegionGrow);
    case HvnFaceFinderSetting::ScaleExpansions:
        if (!Within(value, 0, kMaxScaleExpansions)) return HvnVemloInvalidArgument;
        e.scaleExpansions = value;
        return HvnVemloOk;
    case HvnFaceFinderSetting::DrawHeadOutlines: return flag(e.outlineFlag);
    default: return HvnVemloInvalidArgument;
    }
}

// ---------------------------------------------------------------- finding

int FaceFinder::Overlap(HvnVemloRectangle r1, HvnVemloRectangle r2) { return RectOverlap(r1, r2); }

// Merges the engine's current candidates into faces[0..count), with count limited to maxFaces,
// then sorts and returns how many leading results pass checkThreshold. It runs only inside
// FindFaces, which has checked impl_ and already holds the lock, so the lock must let the same
// thread enter again.
int FaceFinder::ConvertFoundFaces(Face2D* faces, int& count) {
    CriticalSectionLock lock(impl_->lock);
    const CVEMLFinderInt& e = impl_->engine;
    const int maxFaces = e.maxFaces;
    const int report = impl_->landmarksToReport;
    auto write = [&](Face2D& r, const PositionVEML& c) {
        r.SetFaceFindingScore(c.findingScore);  // a negative score keeps the previous one
        r.SetscoreSum(c.scoreSum);
        r.SeteyesScore(c.eyesScore);
        r.SetcheckFaceScore(c.checkFaceScore);
        r.SetRectangle(RectOf(c));
        // The reported yaw is 90 minus the engine's pose yaw, the same mapping the yaw settings
        // use.
        r.SetEstimatedPose(HvnFacePose{0, 90 - c.pose.yaw, 0});
        r.SetNumLandmarks(report);
        for (int k = 0; k < report; ++k) {
            const auto i = static_cast<HvnVemloLandmark::Enum>(k);
            r.SetLandmark(i, HvnVemloPoint{c.landmarks[k][0], c.landmarks[k][1]});
            r.SetLandmarkScore(i, c.landmarkScores[k]);
        }
    };
    for (int i = 0; i < e.candidateCount; ++i) {
        const PositionVEML& c = e.candidates[i];
        int k = 0;
        while (k < count && Overlap(faces[k].GetRectangle(), RectOf(c)) <= 341) ++k;
        if (k < count) {
            if (CompareWithResult(c, faces[k]) > 0) write(faces[k], c);
        } else if (count < maxFaces) {
            write(faces[count++], c);
        } else {
            // With the list full, a non-overlapping candidate can only displace the last result;
            // when it does not rank ahead of it, the remaining candidates are not examined.
            if (count == 0 || CompareWithResult(c, faces[count - 1]) <= 0) break;
            write(faces[count - 1], c);
        }
    }
    // Exchange sort that puts higher-ranked results first.
    for (int i = 0; i + 1 < count; ++i)
        for (int j = i + 1; j < count; ++j)
            if (CompareResults(faces[j], faces[i]) > 0) std::swap(faces[i], faces[j]);
    int confirmed = 0;
    while (confirmed < count && faces[confirmed].GetcheckFaceScore() >= e.checkThreshold) ++confirmed;
    return confirmed;
}

// Carries candidates found in a rotated copy back to the original image. Landmarks beyond
// landmarksToReport stay as found, and the rectangle's two corners are rotated separately.
void FaceFinder::AdjustRolledFoundFaces(int angle, int cx, int cy) {
    CVEMLFinderInt& e = impl_->engine;
    const std::int64_t c = Cos1024(angle), s = Sin1024(angle);
    for (int i = 0; i < e.candidateCount; ++i) {
        PositionVEML& p = e.candidates[i];
        for (int k = 0; k < impl_->landmarksToReport; ++k) RotatePoint(c, s, cx, cy, p.landmarks[k][0], p.landmarks[k][1]);
        RotatePoint(c, s, cx, cy, p.left, p.top);
        RotatePoint(c, s, cx, cy, p.right, p.bottom);
    }
}

// Drops each later result that overlaps an earlier kept one by more than 341, keeping the order,
// and returns the new count. j is not advanced after a removal because the next entry has moved
// into its place.
int FaceFinder::ClusterFinal(Face2D* faces, int n) {
    if (n <= 1) return n;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n;) {
            if (Overlap(faces[i].GetRectangle(), faces[j].GetRectangle()) > 341) {
                for (int k = j; k + 1 < n; ++k) faces[k] = faces[k + 1];
                --n;
            } else {
                ++j;
            }
        }
    return n;
}

HvnVemloCode FaceFinder::FindFaces(const HvnVemloGrayImage& image, int& count, Face2D* faces) {
    // Arguments are checked before impl_, so a bad image reports InvalidArgument even on a finder
    // that failed to build.
    if (!faces || !UsableImage(image.data, image.width, image.height)) return HvnVemloInvalidArgument;
    if (!impl_) return HvnVemloNoMemory;
    CriticalSectionLock lock(impl_->lock);
    FaceFinderImpl& f = *impl_;
    CVEMLFinderInt& e = f.engine;
    try {
        // Landmark level 3 reports all kLandmarkCount landmarks; any other level reports two.
        f.landmarksToReport = e.landmarkLevel == 3 ? kLandmarkCount : 2;
        // count is reset once, and every pass merges into the same list, so results accumulate
        // across rotations.
        count = 0;
        const std::uint8_t* pixels = image.data;
        const int width = image.width, height = image.height;
        auto search = [&](bool rotated, int angle, const std::uint8_t* data) {
            // onSearch, when set, is told about each pass before it runs.
            if (f.onSearch) f.onSearch(rotated, angle);
            return e.Find(data, width, height);
        };
        int confirmed = 0;
        // Candidates are merged only when a pass found something.
        if (search(false, 0, pixels) > 0) confirmed = ConvertFoundFaces(faces, count);

        // Rolled passes run only when roll search is on and fewer than maxFaces results are
        // confirmed.
        if (f.rollSearch && confirmed < e.maxFaces) {
            // A single image-sized buffer is reused for every angle; if its allocation fails,
            // control goes to the bad_alloc handler.
            f.rotated.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
            const int cx = width / 2, cy = height / 2;
            auto rolled = [&](int angle) {
                RotateImage(pixels, width, height, angle, cx, cy, f.rotated.data());
                if (search(true, angle, f.rotated.data()) > 0) {
                    AdjustRolledFoundFaces(angle, cx, cy);
                    confirmed = ConvertFoundFaces(faces, count);
                }
            };
            // mid is the range's midpoint, floored by >> 1. It is searched on its own only when it
            // lies more than 5 from 0; angles that close are left to the unrotated pass.
            const int mid = (f.minRoll + f.maxRoll) >> 1;
            if (mid < -5 || mid > 5) rolled(mid);
            // Angles then step outward from mid by 15, alternating sides, until i reaches L or
            // maxFaces results are confirmed. For -15..15 this gives mid 0, L = 4, and passes at
            // 15 and then -15.
            const int L = 2 * ((f.maxRoll - f.minRoll) / 15);
            for (int i = 2, sign = 1; i < L && confirmed < e.maxFaces; ++i, sign = -sign) rolled(mid + sign * (i / 2) * 15);
        }
        return HvnVemloOk;
    } catch (const std::bad_alloc&) {
        return HvnVemloNoMemory;
    } catch (...) {
        return ReportUnknownException("FaceFinder::FindFaces");
    }
}

}  // namespace Halvern
