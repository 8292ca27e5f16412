#pragma once
// The dark-blob eye finder: refines the two eye estimates of a face candidate
// by the darkest blobs of a log local-contrast image of one or two search
// regions, and scores the best eye pair of a frontal face. Base class of the
// landmark aligner.
//
// The steps are public so that each can be checked on its own.
#include <cstdint>
#include <vector>

#include "facefinder/Candidates.h"

namespace Halvern {

class CVEMLFinderInt;

class CEyesFinder {
public:
    static constexpr int kMaxLabels = 30;
    static constexpr int kMaxCandidates = 7;

    // Reduced-pixel rectangle; right and bottom exclusive.
    struct Region {
        std::int32_t left = 0, top = 0, right = 0, bottom = 0;
        int width() const { return right - left; }
        int height() const { return bottom - top; }
        bool empty() const { return width() <= 0 || height() <= 0; }
        // Pixel count, 0 for an empty region (also when both sides are negative).
        int area() const { return empty() ? 0 : width() * height(); }
    };

    struct Blob {
        std::int32_t minX, minY, maxX, maxY;  // max exclusive
        std::int32_t aspect;                  // (width << 10) / height
        std::int32_t count;
        std::int32_t weightedX, weightedY;    // darkness-weighted centroid
        std::int32_t darkest, darkestX, darkestY;
        bool rejected;
    };

    struct Point {
        std::int32_t x, y;
    };

    explicit CEyesFinder(CVEMLFinderInt* owner);
    CEyesFinder(const CEyesFinder&) = delete;
    CEyesFinder& operator=(const CEyesFinder&) = delete;
    virtual ~CEyesFinder();

    // Pose class 0..4 of a yaw 0..180 (2 frontal); a yaw outside 0..180 keeps
    // the class in force. Returns the class in force.
    int SetPoseClassFromYaw(int yaw);
    int PoseClass() const { return poseClass_; }

    // Refines the candidate's eye slots (eyeLargerX: near landmark 1,
    // eyeSmallerX: near landmark 0); for the frontal class writes the eye-pair
    // score 0..1024 to eyeScore when it is not null.
    void FindEyes(const std::uint8_t* image, int width, int height, SPositionVEML2& candidate, int* eyeScore);

    // --- steps ---
    // Search regions around the slots for a rectangle of width w, clipped to
    // the image and divided by the scale; sets scale and eye radius.
    void SetSearchRegions(int w, const SPositionVEML& candidate, int width, int height);
    // Block averages (x16) of both regions into the contrast maps.
    void BlockAverage(const std::uint8_t* image, int width);
    // Log local contrast, stretched to 0..255, of both regions.
    void LocalContrast();
    // Marks the darkest 7 % of each region's interior; false when no
    // threshold exists.
    bool MarkDarkPixels();
    // Regression line through the marked pixels of both regions; false when
    // nothing is marked or the fit is degenerate.
    bool FitDarkLine();
    // Labels, measures, rejects and ranks the blobs of region 1 or 2.
    void LocateInRegion(int which);
    // Best pair score 769..1024 (0 without a pair) and its two positions.
    int BestEyePair(Point& nearLandmark0, Point& nearLandmark1) const;

    // One raster pass of 8-connected labelling over a map whose marked pixels
    // hold -1 (others 0); returns the blob count n (labels 1..n).
    static int LabelBlobs(std::int16_t* labels, int width, int height);
    // Blob records of labels 0..n over the region (values and labels are the
    // region's maps) and the rejection rules against the line.
    static void MeasureBlobs(const std::int32_t* values, const std::int16_t* labels, const Region& region, int n,
                             std::int32_t slope, std::int32_t intercept, Blob* blobs);
    // Sorts the records by (rejected, darkest) and copies up to seven leading
    // unrejected ones; returns their count.
    static int RankCandidates(Blob* blobs, int n, Point* positions, std::int32_t* darkness);

    // --- state, readable by tests and the aligner ---
    const Region& SearchRegion(int which) const { return which == 1 ? region1_ : region2_; }
    int Scale() const { return scale_; }
    int EyeRadius() const { return eyeRadius_; }
    int CandidateCount(int which) const { return which == 1 ? count1_ : count2_; }
    const Point* Candidates(int which) const { return which == 1 ? candidates1_ : candidates2_; }
    const std::int32_t* CandidateDarkness(int which) const { return which == 1 ? darkness1_ : darkness2_; }
    const std::int32_t* ContrastMap(int which) const { return which == 1 ? contrast1_.data() : contrast2_.data(); }
    std::int32_t LineSlope() const { return lineSlope_; }
    std::int32_t LineIntercept() const { return lineIntercept_; }

protected:
    CVEMLFinderInt* owner_;
    int poseClass_ = 2;

private:
    std::int32_t* contrast(int which) { return which == 1 ? contrast1_.data() : contrast2_.data(); }
    std::int16_t* labels(int which) { return which == 1 ? labels1_.data() : labels2_.data(); }

    Region region1_, region2_;
    std::vector<std::int32_t> contrast1_, contrast2_;
    int capacity_ = 0;
    Point candidates2_[kMaxCandidates] = {};
    std::int32_t darkness2_[kMaxCandidates] = {};
    Point candidates1_[kMaxCandidates] = {};
    std::int32_t darkness1_[kMaxCandidates] = {};
    int count2_ = 0, count1_ = 0;
    std::vector<std::int16_t> labels1_, labels2_;
    Blob blobs_[2][kMaxLabels + 1] = {};
    int scale_ = 1;
    int eyeRadius_ = 0;
    std::int32_t lineSlope_ = 0, lineIntercept_ = 0;
    std::vector<std::int32_t> scratch_;
};

}  // namespace Halvern
