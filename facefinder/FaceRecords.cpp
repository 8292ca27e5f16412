// Face2D, Face3D and VemloProductInfo: plain value records behind pimpl handles.
#include <cstring>
#include <new>

#include "facefinder/FaceRecords.h"

namespace Halvern {

namespace {

// A failed allocation gives null instead of throwing, and every Face2D method checks record_ for
// it; a new record starts with all 36 values zero, so its landmark count is 0.
Face2DRecord* newFace2DRecord() {
    Face2DRecord* r = new (std::nothrow) Face2DRecord;
    if (r) std::memset(r->values, 0, sizeof r->values);
    return r;
}

// An index must be below both the stored count and the eight slots: with count 2, index 2 is
// refused even though its slots exist. A null record makes every index invalid.
bool validIndex(const Face2DRecord* r, int i) {
    return r && i >= 0 && i < r->values[Face2DRecord::kCount] && i < kLandmarkCount;
}

}  // namespace

// ---------------------------------------------------------------- Face2D

Face2D::Face2D() : record_(newFace2DRecord()) {}

Face2D::Face2D(int findingScore, const HvnVemloRectangle& rectangle, int count, const int* scores,
               const HvnVemloPoint* points, const HvnFacePose& pose)
    : record_(newFace2DRecord()) {
    // With no record the face stays empty, and GetStatus reports the missing memory.
    if (!record_) return;
    std::int32_t* v = record_->values;
    v[Face2DRecord::kFindingScore] = findingScore;
    SetRectangle(rectangle);
    // The record has eight slots: a count it cannot hold, or arrays that are
    // not there, leave the face without landmarks rather than reach past them.
    if (count >= 0 && count <= kLandmarkCount && (count == 0 || (scores && points))) {
        v[Face2DRecord::kCount] = count;
        for (int i = 0; i < count; ++i) {
            v[Face2DRecord::kScores + i] = scores[i];
            // Points are pairs from slot 5, so landmark i's x is at 5 + 2i; i = 7 ends at slot 20,
            // just before the scores at 21.
            v[Face2DRecord::kPoints + 2 * i] = points[i].x;
            v[Face2DRecord::kPoints + 2 * i + 1] = points[i].y;
        }
    }
    SetEstimatedPose(pose);
}

// Copies all 36 values. A source with no record leaves this copy all zero, and a failed allocation
// leaves it without memory.
Face2D::Face2D(const Face2D& other) : record_(newFace2DRecord()) {
    if (record_ && other.record_) *record_ = *other.record_;
}

Face2D& Face2D::operator=(const Face2D& other) {
    if (this == &other) return *this;
    // An object left without a record by an earlier failed allocation gets another try here; a
    // source with no record clears this one to zeros rather than keeping old values.
    if (!record_) record_ = newFace2DRecord();
    if (record_) {
        if (other.record_) *record_ = *other.record_;
        else std::memset(record_->values, 0, sizeof record_->values);
    }
    return *this;
}

Face2D::~Face2D() { delete record_; }

HvnVemloCode Face2D::GetStatus() const { return record_ ? HvnVemloOk : HvnVemloNoMemory; }

int Face2D::GetFaceFindingScore() const { return record_ ? record_->values[Face2DRecord::kFindingScore] : 0; }

HvnVemloCode Face2D::SetFaceFindingScore(int score) {
    if (!record_) return HvnVemloNoMemory;
    if (score < 0) return HvnVemloInvalidArgument;
    record_->values[Face2DRecord::kFindingScore] = score;
    return HvnVemloOk;
}

HvnVemloRectangle Face2D::GetRectangle() const {
    HvnVemloRectangle r{0, 0, 0, 0};
    if (record_) {
        const std::int32_t* v = record_->values + Face2DRecord::kRectangle;
        r = {v[0], v[1], v[2], v[3]};
    }
    return r;
}

void Face2D::SetRectangle(const HvnVemloRectangle& r) {
    if (!record_) return;
    std::int32_t* v = record_->values + Face2DRecord::kRectangle;
    v[0] = r.left;
    v[1] = r.top;
    v[2] = r.right;
    v[3] = r.bottom;
}

int Face2D::GetNumLandmarks() const { return record_ ? record_->values[Face2DRecord::kCount] : 0; }

HvnVemloCode Face2D::SetNumLandmarks(int count) {
    if (!record_) return HvnVemloNoMemory;
    // The constructor accepts a count of 0, but this setter only takes 1 to 8, and it leaves the
    // stored point values as they are.
    if (count <= 0 || count > kLandmarkCount) return HvnVemloInvalidArgument;
    record_->values[Face2DRecord::kCount] = count;
    return HvnVemloOk;
}

HvnVemloCode Face2D::GetLandmark(HvnVemloLandmark::Enum i, HvnVemloPoint& point) const {
    if (!record_) return HvnVemloNoMemory;
    // The enum is used as an int index, so any value at or above the stored count fails with
    // OutOfRange.
    if (!validIndex(record_, i)) return HvnVemloOutOfRange;
    point.x = record_->values[Face2DRecord::kPoints + 2 * i];
    point.y = record_->values[Face2DRecord::kPoints + 2 * i + 1];
    return HvnVemloOk;
}

HvnVemloCode Face2D::SetLandmark(HvnVemloLandmark::Enum i, const HvnVemloPoint& point) {
    if (!record_) return HvnVemloNoMemory;
    if (!validIndex(record_, i)) return HvnVemloOutOfRange;
    record_->values[Face2DRecord::kPoints + 2 * i] = point.x;
    record_->values[Face2DRecord::kPoints + 2 * i + 1] = point.y;
    return HvnVemloOk;
}

// An invalid index and a missing record both read as 0, so a zero here cannot be told apart from a
// real zero score.
int Face2D::GetLandmarkScore(HvnVemloLandmark::Enum i) const {
    return validIndex(record_, i) ? record_->values[Face2DRecord::kScores + i] : 0;
}

HvnVemloCode Face2D::SetLandmarkScore(HvnVemloLandmark::Enum i, int score) {
    if (!record_) return HvnVemloNoMemory;
    if (!validIndex(record_, i)) return HvnVemloOutOfRange;
    record_->values[Face2DRecord::kScores + i] = score;
    return HvnVemloOk;
}

HvnFacePose Face2D::GetEstimatedPose() const {
    HvnFacePose p{0, 0, 0};
    if (record_) {
        const std::int32_t* v = record_->values + Face2DRecord::kPose;
        p = {v[0], v[1], v[2]};
    }
    return p;
}

void Face2D::SetEstimatedPose(const HvnFacePose& p) {
    if (!record_) return;
    std::int32_t* v = record_->values + Face2DRecord::kPose;
    v[0] = p.pitch;
    v[1] = p.yaw;
    v[2] = p.roll;
}

// These three scores are not range-checked, and a write is silently dropped when there is no
// record.
int Face2D::GetscoreSum() const { return record_ ? record_->values[Face2DRecord::kScoreSum] : 0; }
void Face2D::SetscoreSum(int value) {
    if (record_) record_->values[Face2DRecord::kScoreSum] = value;
}
int Face2D::GeteyesScore() const { return record_ ? record_->values[Face2DRecord::kEyesScore] : 0; }
void Face2D::SeteyesScore(int value) {
    if (record_) record_->values[Face2DRecord::kEyesScore] = value;
}
int Face2D::GetcheckFaceScore() const { return record_ ? record_->values[Face2DRecord::kCheckFaceScore] : 0; }
void Face2D::SetcheckFaceScore(int value) {
    if (record_) record_->values[Face2DRecord::kCheckFaceScore] = value;
}

// ---------------------------------------------------------------- Face3D

Face3D::Face3D() : result_(new (std::nothrow) FittingResult) {}

// Copies the result; a failed allocation leaves result_ null, which GetStatus reports as NoMemory.
Face3D::Face3D(const FittingResult& result) : result_(new (std::nothrow) FittingResult(result)) {}

// A source with no result still gives this copy a default-constructed one.
Face3D::Face3D(const Face3D& other)
    : result_(other.result_ ? new (std::nothrow) FittingResult(*other.result_) : new (std::nothrow) FittingResult) {}

Face3D& Face3D::operator=(const Face3D& other) {
    if (this == &other) return *this;
    if (!result_) result_ = new (std::nothrow) FittingResult;
    // A source with no result resets this one to a default FittingResult, with zero values and a
    // zero pose.
    if (result_) *result_ = other.result_ ? *other.result_ : FittingResult();
    return *this;
}

Face3D::~Face3D() { delete result_; }

HvnVemloCode Face3D::GetStatus() const { return result_ ? HvnVemloOk : HvnVemloNoMemory; }

int Face3D::GetFittingScore() const { return result_ ? result_->quality.fittingScore : 0; }

// qualityClass 2 and 1 map to High and Medium, and -1 maps to Low; 0, -2, any other value and a
// missing result all give Bad.
HvnFaceFitterQuality::Enum Face3D::GetFittingQuality() const {
    switch (result_ ? result_->quality.qualityClass : 0) {
        case 2: return HvnFaceFitterQuality::High;
        case 1: return HvnFaceFitterQuality::Medium;
        case -1: return HvnFaceFitterQuality::Low;
        default: return HvnFaceFitterQuality::Bad;
    }
}

HvnFacePose Face3D::GetEstimatedPose() const {
    HvnFacePose p{0, 0, 0};
    if (result_) p = {result_->pose.pitch, result_->pose.yaw, result_->pose.roll};
    return p;
}

HvnVemloCode Face3D::GetLandmark(HvnVemloLandmark::Enum i, HvnVemloPoint& point) const {
    if (!result_) return HvnVemloNoMemory;
    if (static_cast<int>(i) < 0 || static_cast<int>(i) >= kLandmarkCount) return HvnVemloOutOfRange;
    // Landmark i reads the projected x and y of mesh vertex kLandmarkVertices[i], so landmark 0 is
    // vertex 112; depth is not returned.
    const std::int32_t* v = result_->vertices[kLandmarkVertices[i]];
    point.x = v[0];
    point.y = v[1];
    return HvnVemloOk;
}

// ---------------------------------------------------------------- VemloProductInfo

VemloProductInfo& VemloProductInfo::operator=(const VemloProductInfo&) { return *this; }

// The string is static, so the pointer stays valid for the life of the program and is never freed.
const char* VemloProductInfo::GetVersion() {
    static const char version[] = "Vemlo 8.3.2008.174";
    return version;
}

}  // namespace Halvern
