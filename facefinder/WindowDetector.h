#pragma once
// The window face detector of the finding engine: scans a search rectangle of
// an 8-bit grey image at a series of window sizes, classifies every 20 x 20
// window with one of seven pose networks (chosen by an estimated yaw, or the
// frontal one) and collects the detections, merging windows that fall on the
// same face. The same classifier serves single patches through ClassifyPatch.
#include <cstdint>
#include <memory>

#include "facefinder/Candidates.h"
#include "facefinder/CascadeFilter.h"
#include "facefinder/models/DetectorModels.h"

namespace Halvern {

constexpr int kWindowSide = 20;
constexpr int kMaxDetections = 100;
constexpr int kPoseHiddenUnits = 52;

// The tables a detector classifies with; the default is the built-in model.
struct DetectorModel {
    const std::int16_t* yawTemplates = kYawTemplates;
    const std::int16_t* yawNetwork = kYawNetwork;
    const std::int16_t* poseNetworks = kPoseNetworks;  // 7 x kPoseNetworkSize
    const std::int16_t* cascadeTables = kCascadeScoreTables;
};

// Receptive field of a pose network's hidden unit (x1, y1 exclusive).
struct ReceptiveField {
    int x0, y0, x1, y1;
};
extern const ReceptiveField kReceptiveFields[kPoseHiddenUnits];
// Yaw index each pose network is trained for.
extern const int kClassifierAngles[kPoseNetworkCount];

// The table-interpolated activation: about 1024 tanh(x / 2048), +-1024 beyond
// +-7168.
int Activation(int x);
// Pose network 0..6 for a yaw index 0..180.
int PoseClassOfYaw(int yawIndex);
// Removes the best-fitting brightness plane from a window of 0..255 values.
void CorrectLighting(std::int16_t window[kWindowPixels]);
// Histogram equalisation of a window of 0..255 values into -128..127.
void EqualiseWindow(std::int16_t window[kWindowPixels]);

// Window scale s (x1024) and the search rectangle's resampled size.
struct ResampleGeometry {
    int W = 0;
    int H = 0;
    bool usable = false;  // false when the window is too large for the image
};
ResampleGeometry ResampledSize(int width, int height, const HvnVemloRectangle& rect, int s);
// Resamples `rect` of the image by the window scale s into out (W x H of the
// geometry above): nearest source pixel below 1024, block means from 1024 on.
void ResampleRectangle(const std::uint8_t* pixels, int width, int height, const HvnVemloRectangle& rect, int s,
                       std::uint8_t* out, int W, int H);

class CDetectVEMLInt {
public:
    explicit CDetectVEMLInt(const DetectorModel& model = DetectorModel());
    virtual ~CDetectVEMLInt();
    CDetectVEMLInt(const CDetectVEMLInt&) = delete;
    CDetectVEMLInt& operator=(const CDetectVEMLInt&) = delete;

    // Resets the detections, scans every window size from the largest down to
    // the smallest (in image pixels) and returns the detection count.
    int Scan(const std::uint8_t* pixels, int width, int height, const HvnVemloRectangle& rect, int smallest,
             int largest);
    // Classifies one 20 x 20 patch: 0 when rejected, else the confidence-
    // weighted network score; writes the yaw index it used only then.
    int ClassifyPatch(const std::uint8_t* patch, int& yaw);

    // Yaw estimate of an equalised window: (confidence, yaw index).
    void EstimateYaw(const std::int16_t window[kWindowPixels], int& confidence, int& yaw) const;
    // Network score of an equalised window for pose network `net`.
    int RunPoseNet(const std::int16_t window[kWindowPixels], int net) const;

    // Settings (finder settings in brackets).
    int cascadeFlag = 0;          // (23)
    int wholeImageFlag = 0;       // (22) also 100 detections instead of 3
    int yawLower = 90;            // 90 - (11)
    int yawUpper = 90;            // 90 - (10)
    int frontalOnly = 1;          // 1 - (9)
    int windowThreshold = 512;    // (3)
    int minYawConfidence = 896;   // (12)
    HvnVemloRectangle searchRect{0, 0, 0, 0};
    int scanStepX = 2;            // (19)
    int scanStepY = 2;            // (20)
    int scaleStep = 891;          // (21) x1024
    int regionGrowX = 5;          // (30)
    int regionGrowY = 7;          // (31)
    int scaleExpansions = 1;      // (32)

    // Detections, best first after each Scan.
    SPositionVEML detections[kMaxDetections];
    int bestScores[kMaxDetections] = {};
    int scoreSums[kMaxDetections] = {};
    int detectionCount = 0;

    VOzeroReviRuzuru& cascade() { return *cascade_; }
    int selectedNetwork() const { return selected_; }

    // Window sizes Scan tries, largest first, for the given range and step:
    // writes at most `capacity` sizes and returns how many there are.
    static int WindowSizes(int smallest, int largest, int scaleStep, int* sizes, int capacity);

protected:
    // Merges a window scoring K into the detections or appends it (at most
    // `limit` detections), then moves it forward by one exchange pass.
    void AddWindow(const SPositionVEML& window, int K, int limit);
    // Merges overlapping detections of neighbouring pose classes, then sorts.
    void ClusterDetections();

private:
    void scanScale(int s, int width, int height);
    int scoreWindow(int x, int y, int s, int& yaw);
    int classifyWindow(int& yaw);
    void mergeInto(int into, const SPositionVEML& from, int best, int sum);
    void packNetworks();

    std::unique_ptr<VOzeroReviRuzuru> cascade_;
    const std::uint8_t* pixels_ = nullptr;
    DetectorModel model_;
    std::unique_ptr<std::int16_t[]> packed_;  // pose networks laid out for RunPoseNet
    std::unique_ptr<std::uint8_t[]> work_;
    std::size_t workCapacity_ = 0;
    int workW_ = 0;
    int workH_ = 0;
    std::int16_t window_[kWindowPixels] = {};
    int selected_ = 3;
};

}  // namespace Halvern
