/*
 * Finds faces in a grey image and ranks them. Find scales the size limits to the shorter side of
 * the image or region, in 1/1024 units. It then either scans the whole image or searches each box
 * from the head finder. Every detection is verified by landmark alignment and eight eye-anchored
 * face checks, kept if its score sum exceeds twice the detection threshold, and then sorted,
 * merged and deduplicated. image_ is set only during Find, and SecondPass changes the shared
 * settings for its own search and restores them afterwards.
 */
#include "facefinder/FindingEngine.h"

#include <algorithm>
#include <climits>
#include <new>
#include <utility>

#include "facefinder/FixedMath.h"

namespace Halvern {

namespace {

// Saturates 64-bit intermediates into int32, so the 1/1024 fixed-point products below cannot wrap.
std::int32_t ClampToInt(std::int64_t v) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX)); }

HvnVemloRectangle RectOf(const PositionVEML& c) { return {c.left, c.top, c.right, c.bottom}; }

// Canonical eye positions of the eight face checks: smaller-x eye at (a, b),
// larger-x eye at (c, d); the last two tilt the eye line.
struct FaceCheck {
    int a, b, c, d;
    bool rotated;
};
// Each check cuts one patch with the eyes at these grid positions; passing all eight gives a check
// score of 8 × 128 = 1024.
constexpr FaceCheck kFaceChecks[8] = {
    {4, 3, 15, 3, false}, {4, 5, 15, 5, false}, {3, 4, 14, 4, false}, {5, 4, 16, 4, false},
    {5, 4, 14, 4, false}, {3, 4, 16, 4, false}, {4, 3, 15, 5, true},  {4, 5, 15, 3, true},
};

// Maps the candidate's two eye slots onto the grid positions (a, b) and (c, d) and fills a
// kWindowSide-square patch; the rotated flag picks the sampler.
void CutPatch(const std::uint8_t* image, int width, int height, const SPositionVEML& p, int a, int b, int c, int d,
              bool rotated, std::uint8_t patch[kWindowPixels]) {
    PatchSampler s{};
    s.x0 = p.eyeSmallerX[0];
    s.y0 = p.eyeSmallerX[1];
    s.x1 = p.eyeLargerX[0];
    s.y1 = p.eyeLargerX[1];
    s.a = a;
    s.b = b;
    s.c = c;
    s.d = d;
    s.source = image;
    s.width = width;
    s.height = height;
    s.output = patch;
    s.outWidth = kWindowSide;
    s.outHeight = kWindowSide;
    if (rotated) SamplePatchRotated(s);
    else SamplePatchLevel(s);
}

// The larger-x eye right of the smaller-x eye and both below the top row.
bool EyesUsable(const SPositionVEML& p) {
    return p.eyeLargerX[0] > p.eyeSmallerX[0] && p.eyeLargerX[1] > 0 && p.eyeSmallerX[1] > 0;
}

// Carries over only the rectangle; landmarks, eyes and yaw stay as a default-constructed
// SPositionVEML2 has them.
SPositionVEML2 FromRectangle(const PositionVEML& c) {
    SPositionVEML2 p;
    p.left = c.left;
    p.top = c.top;
    p.right = c.right;
    p.bottom = c.bottom;
    return p;
}

}  // namespace

// The aligner may be null after a failed allocation; Find and VerifyCandidate then return 0.
CVEMLFinderInt::CVEMLFinderInt() : aligner_(new (std::nothrow) CVEMLAligner(this)) {
    for (PositionVEML& c : candidates) c.Reset();
    ResetToDefaults();
}

CVEMLFinderInt::~CVEMLFinderInt() = default;

// Sizes and region are in 1/1024 of the image side, so region 0..1024 covers the whole image, and
// minFaceSize 51 on a 1000-pixel side gives 51·1000>>10 = 49 pixels.
void CVEMLFinderInt::ResetToDefaults() {
    maxFaces = 1;
    detectionThreshold = 512;
    minFaceSize = 51;
    maxFaceSize = 430;
    roiFlag = 0;
    region[0] = region[1] = 0;
    region[2] = region[3] = 1024;
    landmarkLevel = 1;
    setting25 = 1;
    secondPass = 0;
    wholeImageFlag = 0;
    cascadeFlag = 0;
    yawLower = yawUpper = 90;
    frontalOnly = 1;
    windowThreshold = 512;
    minYawConfidence = 896;
    scanStepX = scanStepY = 2;
    scaleStep = 891;
    regionGrowX = 5;
    regionGrowY = 7;
    scaleExpansions = 1;
    maxCandidates = 5;
    autoStep = 1;
    autoScaleCount = 1;
    SetScaleCount(7);
    scaleCountOffset = 0;
    stepIncrement = 0;
    mergeFlag = 1;
    configurationIndex = 3;
    maskFlag = 0;
    minScoreX10 = 2560;
}

// Starts from the defaults every time, so a preset never inherits an earlier mode's settings; an
// unknown mode leaves only the defaults.
void CVEMLFinderInt::ApplyModePreset(int mode) {
    ResetToDefaults();
    switch (mode) {
    case 0:  // roll tolerant
        minFaceSize = 102, maxFaceSize = 420;
        landmarkLevel = 2;
        roiFlag = 0;
        secondPass = 1;
        scanStepX = 2, scanStepY = 1;
        scaleStep = 922;
        maxCandidates = 19;
        setting25 = 0;
        regionGrowX = 5, regionGrowY = 9;
        scaleExpansions = 1;
        scaleCountOffset = 2;
        break;
    case 1:  // small faces
        minFaceSize = 51, maxFaceSize = 164;
        landmarkLevel = 2;
        scanStepX = scanStepY = 1;
        maxCandidates = 19;
        setting25 = 0;
        regionGrowX = regionGrowY = 9;
        scaleExpansions = 1;
        scaleCountOffset = 2;
        break;
    case 2:  // fast
        minFaceSize = 102, maxFaceSize = 430;
        landmarkLevel = 1;
        scanStepX = scanStepY = 2;
        maxCandidates = 5;
        setting25 = 1;
        regionGrowX = 5, regionGrowY = 7;
        scaleExpansions = 0;
        scaleCountOffset = 0;
        configurationIndex = 4;
        break;
    case 3:  // whole image
        minFaceSize = 51, maxFaceSize = 430;
        detectionThreshold = 768;
        landmarkLevel = 2;
        scanStepX = scanStepY = 1;
        wholeImageFlag = 1;
        cascadeFlag = 1;
        // Mode 3 returns before the shared tail below, so it keeps its threshold of 768 and turns
        // on both the cascade and the whole-image scan.
        return;
    default:
        return;
    }
    // Modes 0..2: threshold 512, head path without the cascade, automatic
    // head step and size count, no step increment.
    detectionThreshold = 512;
    wholeImageFlag = 0;
    cascadeFlag = 0;
    autoStep = autoScaleCount = 1;
    stepIncrement = 0;
    if (mode != 2) configurationIndex = 3;
}

// Returns 1 when A ranks above B, 0 when all three scores match and -1 otherwise. The arguments
// run check, eyes, sum for A, then sum, eyes, check for B.
int CVEMLFinderInt::CompareCandidates(int checkA, int eyesA, int sumA, int sumB, int eyesB, int checkB) {
    if (sumA == sumB && eyesA == eyesB && checkA == checkB) return 0;
    if (sumA >= sumB && eyesA >= eyesB && checkA >= checkB) return 1;
    // Sums of 9220 or more are class 2, sums above 1843 are class 1 and the rest are class 0. A
    // lower class loses outright, while a higher one still goes on to the eye and check scores.
    auto sumClass = [](int s) { return s >= 9220 ? 2 : s > 1843 ? 1 : 0; };
    if (sumClass(sumA) < sumClass(sumB)) return -1;
    const std::int64_t dE = std::int64_t{eyesA} - eyesB, dC = std::int64_t{checkA} - checkB;
    if ((dE >= 0 && dC > 0) || (dE > 0 && dC >= 0)) return 1;
    // The trade-off ladder: a weaker eye pair is forgiven for more face checks.
    static const int kLadder[7][2] = {{-18, 128}, {-26, 256}, {-36, 384}, {-46, 512},
                                      {-56, 640}, {-66, 768}, {-76, 896}};
    // With eyes lower by 30 and checks higher by 400, the rung {-36, 384} accepts and A wins; eyes
    // lower by more than 76 never win on this ladder.
    for (const auto& rung : kLadder)
        if (dE >= rung[0] && dC >= rung[1]) return 1;
    return -1;
}

bool CVEMLFinderInt::Append(int& n, const PositionVEML& c) {
    // When the list is full the candidate is dropped, and both callers stop scanning.
    if (n >= kMaxFaceCandidates) return false;
    candidates[n++] = c;
    return true;
}

void CVEMLFinderInt::Remove(int index, int& n) {
    for (int k = index; k + 1 < n; ++k) candidates[k] = candidates[k + 1];
    --n;
    candidates[n].Reset();
}

// Below the floor kSmallestFindableFace the minimum is raised toward it, but only as far as maxPx
// allows and never below the side-scaled value itself.
int CVEMLFinderInt::SmallestFacePixels(std::int64_t side, int minFaceSize, int maxPx) {
    const int formula = ClampToInt((side * minFaceSize) >> 10);
    if (formula >= kSmallestFindableFace) return formula;
    return std::max(formula, std::min(kSmallestFindableFace, maxPx));
}

int CVEMLFinderInt::Find(const std::uint8_t* pixels, int width, int height) {
    // Results of an earlier call are cleared first, so rejected input returns 0 with an empty
    // list.
    candidateCount = 0;
    for (PositionVEML& c : candidates) c.Reset();
    if (!pixels || width <= 0 || height <= 0 || !aligner_) return 0;
    image_ = pixels;
    imageWidth_ = width;
    imageHeight_ = height;

    std::int64_t side = std::min(width, height);
    // A valid region replaces the image side with its own shorter side; right 512 on an 800-wide
    // image is 512·800>>10 = 400.
    if (roiFlag && region[2] > region[0] && region[3] > region[1]) {
        lastRegion_ = {ClampToInt((std::int64_t{region[0]} * width) >> 10), ClampToInt((std::int64_t{region[1]} * height) >> 10),
                       ClampToInt((std::int64_t{region[2]} * width) >> 10), ClampToInt((std::int64_t{region[3]} * height) >> 10)};
        side = std::min<std::int64_t>(std::int64_t{lastRegion_.right} - lastRegion_.left,
                                      std::int64_t{lastRegion_.bottom} - lastRegion_.top);
    }
    // An invalid region setting searches the last valid region again; one
    // taken from a larger image must not reach past this one.
    roi = {std::clamp(lastRegion_.left, 0, width), std::clamp(lastRegion_.top, 0, height),
           std::clamp(lastRegion_.right, 0, width), std::clamp(lastRegion_.bottom, 0, height)};
    // maxFaceSize 430 on a 600-pixel side gives 430·600>>10 = 251 pixels.
    maxPx_ = ClampToInt((side * maxFaceSize) >> 10);
    minPx_ = SmallestFacePixels(side, minFaceSize, maxPx_);

    if (maxFaces <= 0) return 0;
    windowThreshold = detectionThreshold;
    // Candidates must score above twice the detection threshold, so a threshold of 512 needs more
    // than 1024.
    acceptanceScore = ClampToInt(2 * std::int64_t{detectionThreshold});
    checkThreshold = kCheckThreshold;
    eyesThreshold = kEyesThreshold;

    int count = 0;
    if (wholeImageFlag) {
        count = DetectWholeImage(0);
    } else {
        FindHeads(maxPx_, width, pixels, height, minPx_);
        count = SearchHeadBoxes(0);
    }
    count = ClusterCandidates(count);
    if (secondPass) count = SecondPass(count);
    candidateCount = std::min(count, maxFaces);
    // Clearing image_ makes CheckFaceScore return 0 outside Find.
    image_ = nullptr;
    return candidateCount;
}

int CVEMLFinderInt::DetectWholeImage(int n) {
    // Both sizes are widened by 20/11, so a minPx of 49 becomes 89.
    const int smallest = ClampToInt(std::int64_t{minPx_} * 20 / 11);
    const int largest = ClampToInt(std::int64_t{maxPx_} * 20 / 11);
    HvnVemloRectangle rect = roi;
    if (!roiFlag) {
        // With no region, the scan keeps a border of 1/32 of the shorter side: a 640×480 image
        // gets a 15-pixel margin.
        const int m = std::min(imageWidth_, imageHeight_) >> 5;
        rect = {m, m, imageWidth_ - m, imageHeight_ - m};
    }
    const int found = Scan(image_, imageWidth_, imageHeight_, rect, smallest, largest);
    // Verification classifies patches, which leaves the detections alone.
    for (int i = 0; i < found; ++i) {
        PositionVEML c;
        TakeDetection(i, c);
        VerifyCandidate(c);
        if (c.scoreSum > acceptanceScore && !Append(n, c)) break;
    }
    return n;
}

int CVEMLFinderInt::SearchHeadBoxes(int n) {
    // Each head box yields at most one detection, the first that Scan reports.
    for (int i = 0; i < CandidateCount(); ++i) {
        PositionVEML c;
        DetectInHeadBox(i, c);
        VerifyCandidate(c);
        if (c.scoreSum > acceptanceScore && !Append(n, c)) break;
    }
    return n;
}

void CVEMLFinderInt::DetectInHeadBox(int i, PositionVEML& c) {
    const HvnVemloRectangle& box = CandidateRectangles()[i];
    const std::int64_t w = std::int64_t{box.right} - box.left;
    // Boxes narrower than 15 or wider than 2097152 pixels are skipped, and c is left untouched.
    if (w < 15 || w > 2097152) return;
    // u is a twentieth of the box width in 1/1024 units, so regionGrowX 5 adds 5/20 of the width
    // on each side: a 200-wide box grows 50 pixels left and right.
    const std::int64_t u = w * 1024 / 20;
    const std::int64_t dx = (std::int64_t{regionGrowX} * u) >> 10;
    const std::int64_t dy = (std::int64_t{regionGrowY} * u) >> 10;
    // The bottom takes a quarter of the box height more after the clamp; the
    // detector's reads stay inside the image whatever the rectangle.
    HvnVemloRectangle rect;
    rect.left = ClampToInt(std::max<std::int64_t>(0, box.left - dx));
    rect.top = ClampToInt(std::max<std::int64_t>(0, box.top - dy));
    rect.right = ClampToInt(std::min<std::int64_t>(imageWidth_, box.right + dx));
    rect.bottom = ClampToInt(std::min<std::int64_t>(imageHeight_, box.bottom + dy) +
                             ((std::int64_t{box.bottom} - box.top) >> 2));

    // Window range of the head's widths, widened by whole scale steps at each
    // end; no window need be larger than the image.
    const std::int64_t limit = std::int64_t{std::max(imageWidth_, imageHeight_)} * 1024 / 20;
    std::int64_t large = std::int64_t{CandidateLargestSizes()[i]} * 1024 / 20;
    std::int64_t small = std::int64_t{CandidateSmallestSizes()[i]} * 1024 / 20;
    for (int k = 0; k < scaleExpansions; ++k) {
        // Each expansion divides the largest size by scaleStep/1024 and multiplies the smallest by
        // it. With 891, 1000 grows to 1149 and 100 shrinks to 87; the divisor is kept at least 1.
        large = std::min((large << 10) / std::max(scaleStep, 1), limit);
        small = (small * scaleStep) >> 10;
    }
    const int largest = ClampToInt(std::min(large, limit) * 20 >> 10);
    const int smallest = ClampToInt(std::min(small, limit) * 20 >> 10);
    if (Scan(image_, imageWidth_, imageHeight_, rect, smallest, largest) > 0) TakeDetection(0, c);
}

void CVEMLFinderInt::TakeDetection(int i, PositionVEML& c) const {
    const SPositionVEML& d = detections[i];
    c.left = d.left;
    c.top = d.top;
    c.right = d.right;
    c.bottom = d.bottom;
    c.pose.yaw = d.yawIndex;
    c.landmarks[0][0] = d.eyeSmallerX[0];
    c.landmarks[0][1] = d.eyeSmallerX[1];
    c.landmarks[1][0] = d.eyeLargerX[0];
    c.landmarks[1][1] = d.eyeLargerX[1];
    c.findingScore = bestScores[i];
    c.scoreSum = scoreSums[i];
}

int CVEMLFinderInt::CheckFaceScore(SPositionVEML2& p) {
    if (!EyesUsable(p) || !image_) return 0;
    std::uint8_t patch[kWindowPixels];
    int passes = 0;
    for (const FaceCheck& t : kFaceChecks) {
        CutPatch(image_, imageWidth_, imageHeight_, p, t.a, t.b, t.c, t.d, t.rotated, patch);
        if (ClassifyPatch(patch, p.yawIndex) > 0) ++passes;
    }
    return 128 * passes;
}

int CVEMLFinderInt::VerifyCandidate(PositionVEML& c) {
    // An empty box, a score below acceptance or a missing aligner leaves c unchanged and scores 0.
    if (c.right <= c.left || c.bottom <= c.top || c.scoreSum < acceptanceScore || !aligner_) return 0;
    CVEMLAligner& aligner = *aligner_;
    SPositionVEML2 p = FromRectangle(c);
    int eyes = 0, check = 0;
    if (landmarkLevel <= 0) {
        aligner.PlaceInitialLandmarks(p);
        // The face checks are anchored on the eye slots, which only the eye
        // finder fills: without it they take the placed eyes.
        p.eyeSmallerX[0] = p.landmarks[0][0];
        p.eyeSmallerX[1] = p.landmarks[0][1];
        p.eyeLargerX[0] = p.landmarks[1][0];
        p.eyeLargerX[1] = p.landmarks[1][1];
        check = CheckFaceScore(p);
    } else {
        // Level 3 aligns all landmarks, while levels 1 and 2 first align only the eyes.
        aligner.eyesOnly = landmarkLevel == 3 ? 0 : 1;
        eyes = aligner.Align(image_, imageWidth_, imageHeight_, c.landmarkScores, p);
        check = CheckFaceScore(p);
        // At level 2 a weak first result is retried with full alignment from the bare rectangle.
        // The retry replaces it only when CompareCandidates ranks it higher; the sums are equal,
        // so only eyes and checks decide.
        if (landmarkLevel == 2 && (check < checkThreshold || eyes < eyesThreshold)) {
            SPositionVEML2 q = FromRectangle(c);
            int scores[kLandmarkCount] = {};
            aligner.eyesOnly = 0;
            const int eyesQ = aligner.Align(image_, imageWidth_, imageHeight_, scores, q);
            const int checkQ = CheckFaceScore(q);
            aligner.eyesOnly = 1;
            if (CompareCandidates(checkQ, eyesQ, c.scoreSum, c.scoreSum, eyes, check) > 0) {
                p = q;
                std::copy(scores, scores + kLandmarkCount, c.landmarkScores);
                eyes = eyesQ;
                check = checkQ;
            }
        }
    }
    // The aligner may have moved the rectangle, so c takes p's box and all eight landmarks.
    c.left = p.left;
    c.top = p.top;
    c.right = p.right;
    c.bottom = p.bottom;
    // A candidate no face check accepted keeps the yaw it was found with.
    if (p.yawIndex >= 0) c.pose.yaw = p.yawIndex;
    for (int k = 0; k < kLandmarkCount; ++k) {
        c.landmarks[k][0] = p.landmarks[k][0];
        c.landmarks[k][1] = p.landmarks[k][1];
    }
    c.eyesScore = eyes;
    c.checkFaceScore = check;
    return check;
}

int CVEMLFinderInt::ClusterCandidates(int n) {
    if (n < 2) return n;
    // Orders the candidates best first by Compare, swapping whenever a later one ranks higher, so
    // that merging starts from the strongest.
    for (int i = 0; i + 1 < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (Compare(candidates[j], candidates[i]) > 0) std::swap(candidates[i], candidates[j]);

    // Repeats until a sweep merges nothing. Candidate k-1 is paired with each later one whose
    // CornerRatio is below 256, and their re-verified score-weighted mean box replaces it if that
    // box ranks higher.
    for (bool merged = true; merged;) {
        merged = false;
        for (int k = 1; k < n; ++k) {
            for (int q = k; q < n;) {
                PositionVEML& e = candidates[k - 1];
                const PositionVEML& other = candidates[q];
                if (CornerRatio(RectOf(e), RectOf(other)) >= 256) {
                    ++q;
                    continue;
                }
                PositionVEML m;
                const std::int64_t se = e.scoreSum, sq = other.scoreSum, total = se + sq;
                // Lefts 100 and 120 with sums 3000 and 1000 give 105; a zero total falls back to
                // the plain mean.
                auto mean = [&](std::int32_t a, std::int32_t b) {
                    return total > 0 ? ClampToInt((std::int64_t{a} * se + std::int64_t{b} * sq) / total)
                                     : ClampToInt((std::int64_t{a} + b) / 2);
                };
                m.left = mean(e.left, other.left);
                m.top = mean(e.top, other.top);
                m.right = mean(e.right, other.right);
                m.bottom = mean(e.bottom, other.bottom);
                m.pose.yaw = e.pose.yaw;
                m.scoreSum = std::max(e.scoreSum, other.scoreSum);
                m.findingScore = 0;
                VerifyCandidate(m);
                if (Compare(m, e) > 0) {
                    e = m;
                    // The absorbed candidate is removed and q is not advanced, because the next
                    // candidate slides into slot q.
                    Remove(q, n);
                    merged = true;
                } else {
                    ++q;
                }
            }
        }
    }

    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n;) {
            // A final pass drops every later candidate whose RectOverlap with an earlier one
            // exceeds 341.
            if (RectOverlap(RectOf(candidates[i]), RectOf(candidates[j])) > 341) Remove(j, n);
            else ++j;
        }
    return n;
}

int CVEMLFinderInt::ConfirmedCount(int n) const {
    int confirmed = 0;
    while (confirmed < n && candidates[confirmed].checkFaceScore >= checkThreshold) ++confirmed;
    return confirmed;
}

int CVEMLFinderInt::SecondPass(int n) {
    // Nothing is done when enough faces are already confirmed or the whole image has been scanned.
    if (ConfirmedCount(n) >= maxFaces || wholeImageFlag) return n;
    // The wider search settings hold only for this pass and are restored at the end, so later Find
    // calls see the configured values.
    const int saved[5] = {regionGrowX, regionGrowY, scaleExpansions, scanStepX, scanStepY};
    regionGrowX = 9;
    regionGrowY = 11;
    scaleExpansions = 3;
    scanStepX = scanStepY = 1;
    n = ClusterCandidates(SearchHeadBoxes(n));
    // If faces are still missing, one whole-image scan runs with the cascade, and then both flags
    // are put back.
    if (ConfirmedCount(n) < maxFaces) {
        const int cascade = cascadeFlag;
        wholeImageFlag = 1;
        cascadeFlag = 1;
        n = ClusterCandidates(DetectWholeImage(n));
        wholeImageFlag = 0;
        cascadeFlag = cascade;
    }
    regionGrowX = saved[0];
    regionGrowY = saved[1];
    scaleExpansions = saved[2];
    scanStepX = saved[3];
    scanStepY = saved[4];
    return n;
}

int CVEMLFinderInt::RecheckEyes(const std::uint8_t* face, SPositionVEML2& p, int* landmarkScores) {
    if (!face || !EyesUsable(p)) return 0;
    std::uint8_t patch[kWindowPixels];
    // The face image has a fixed size of kRecheckWidth × kRecheckHeight; the eyes pass if either
    // of two canonical placements classifies at 512 or more.
    CutPatch(face, kRecheckWidth, kRecheckHeight, p, 4, 5, 15, 5, false, patch);
    if (ClassifyPatch(patch, p.yawIndex) < 512) {
        CutPatch(face, kRecheckWidth, kRecheckHeight, p, 4, 4, 15, 4, false, patch);
        if (ClassifyPatch(patch, p.yawIndex) < 512) return 0;
    }
    if (landmarkScores && aligner_) {
        // When landmark scores are wanted, the box is set to the two eye points before alignment.
        p.left = p.eyeSmallerX[0];
        p.top = p.eyeSmallerX[1];
        p.right = p.eyeLargerX[0];
        p.bottom = p.eyeLargerX[1];
        // The rectangle is derived from the eye landmarks: they start where
        // the eyes were given, or the alignment would start from nothing.
        p.landmarks[0][0] = p.eyeSmallerX[0];
        p.landmarks[0][1] = p.eyeSmallerX[1];
        p.landmarks[1][0] = p.eyeLargerX[0];
        p.landmarks[1][1] = p.eyeLargerX[1];
        aligner_->SetPoseClassFromYaw(p.yawIndex);
        aligner_->UpdateRectangle(p, kRecheckWidth, kRecheckHeight);
        aligner_->Align(face, kRecheckWidth, kRecheckHeight, landmarkScores, p);
    }
    // Returns 1 once the eyes pass, whether or not alignment ran.
    return 1;
}

}  // namespace Halvern
