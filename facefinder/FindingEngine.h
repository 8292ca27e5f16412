#pragma once
// The face-finding engine behind FaceFinder: one search proposes face
// candidates (the window detector over the whole image or region, or inside
// the head finder's boxes), verifies each (landmark alignment and eight
// perturbed face checks), merges near-duplicates, removes overlaps and, when
// too few faces are confirmed, runs a relaxed second pass. The fitter keeps a
// private engine for its eye re-check.
#include <cstdint>
#include <memory>

#include "facefinder/Candidates.h"
#include "facefinder/HeadFinder.h"
#include "facefinder/LandmarkAligner.h"
#include "facefinder/WindowDetector.h"

namespace Halvern {

constexpr int kMaxFaceCandidates = 100;
// Check threshold: six passed face checks of eight (128 each).
constexpr int kCheckThreshold = 640;
constexpr int kEyesThreshold = 1006;
// Size of the fitter's normalised face image the eye re-check reads.
constexpr int kRecheckWidth = 80;
constexpr int kRecheckHeight = 126;

// Upper bounds of the settings that size work (head boxes kept, scale steps
// added around a head box, growth of a head box in twentieths of its width).
// Far above any useful value; beyond them a search would only allocate and
// loop for nothing.
constexpr int kMaxHeadCandidates = kMaxFaceCandidates;
constexpr int kMaxScaleExpansions = 16;
constexpr int kMaxRegionGrow = 400;

// The window detector tries no window below 15 pixels, and a window is 20/11
// of the face it frames: no face under 15 x 11 / 20 = 8 pixels can be found.
constexpr int kSmallestFindableFace = 15 * 11 / 20;

class CVEMLFinderInt : public CHead2KInt, public CDetectVEMLInt {
public:
    CVEMLFinderInt();
    ~CVEMLFinderInt() override;
    CVEMLFinderInt(const CVEMLFinderInt&) = delete;
    CVEMLFinderInt& operator=(const CVEMLFinderInt&) = delete;

    // False when the aligner could not be made: such an engine cannot verify
    // and counts as an object without implementation.
    bool IsOk() const { return aligner_ != nullptr; }

    // One search of an 8-bit grey image (width bytes a row); returns the
    // number of candidates (0..maxFaces) now at the front of `candidates`.
    int Find(const std::uint8_t* pixels, int width, int height);

    // Every engine-held setting to its default except the head finder's
    // reduction step and outline flag, which a mode change keeps.
    void ResetToDefaults();
    // ResetToDefaults, then the preset of finder mode 0..3.
    void ApplyModePreset(int mode);

    // Eye re-check on the fitter's 80 x 126 normalised face: 1 when a patch
    // anchored on p's eyes is a face; with a score array, p is also aligned
    // again in that image (eyes only unless the aligner's flag says otherwise).
    int RecheckEyes(const std::uint8_t* face80x126, SPositionVEML2& p, int* landmarkScores);

    // The comparator of candidate faces: 1 when A is preferred to B, -1 when
    // B is, 0 when they are equal.
    static int CompareCandidates(int checkA, int eyesA, int sumA, int sumB, int eyesB, int checkB);
    // The smallest face size searched, in pixels, for a search side and the
    // minimum face size setting (x1024 of the side): side x setting >> 10,
    // raised to kSmallestFindableFace (never above maxPx) when that is
    // smaller. A 0 would leave the head finder no size to search, so a
    // setting the finder accepts would find nothing on images whose shorter
    // side is under 1024.
    static int SmallestFacePixels(std::int64_t side, int minFaceSize, int maxPx);
    static int Compare(const PositionVEML& a, const PositionVEML& b) {
        return CompareCandidates(a.checkFaceScore, a.eyesScore, a.scoreSum, b.scoreSum, b.eyesScore, b.checkFaceScore);
    }

    CVEMLAligner* Aligner() { return aligner_.get(); }

    PositionVEML candidates[kMaxFaceCandidates];
    int candidateCount = 0;
    int acceptanceScore = 0;
    int checkThreshold = kCheckThreshold;
    int eyesThreshold = kEyesThreshold;
    int maxFaces = 1;             // (0)
    int detectionThreshold = 512; // (3)
    int setting25 = 1;            // (25) kept for the finder; nothing reads it
    int minFaceSize = 51;         // (1) x1024 of the shorter side
    int maxFaceSize = 430;        // (2)
    int region[4] = {0, 0, 1024, 1024};  // (14..17) x1024 of width and height
    int secondPass = 0;           // (18)
    int landmarkLevel = 1;        // (5)

protected:
    // The steps of Find, appending candidates from index n; each returns the
    // new candidate count.
    int DetectWholeImage(int n);
    int SearchHeadBoxes(int n);
    // The best detection inside head box i, grown, into c (c unchanged when
    // there is none).
    void DetectInHeadBox(int i, PositionVEML& c);
    // Detection i of the last scan as a candidate: rectangle, yaw, eye
    // points (smaller x first) and both scores.
    void TakeDetection(int i, PositionVEML& c) const;
    // Aligns the candidate and scores it by the face checks; returns the check
    // score (0 for an empty rectangle or too small a score sum, c unchanged).
    int VerifyCandidate(PositionVEML& c);
    // 128 x the number of eight eye-anchored patches the classifier accepts.
    int CheckFaceScore(SPositionVEML2& p);
    // Sorts, merges near-duplicates and removes overlapping candidates.
    int ClusterCandidates(int n);
    // The relaxed pass over the head boxes and then the whole image when
    // fewer than maxFaces candidates are confirmed.
    int SecondPass(int n);
    int ConfirmedCount(int n) const;

    const std::uint8_t* image_ = nullptr;
    int imageWidth_ = 0;
    int imageHeight_ = 0;
    int minPx_ = 0;
    int maxPx_ = 0;

private:
    bool Append(int& n, const PositionVEML& c);
    void Remove(int index, int& n);

    std::unique_ptr<CVEMLAligner> aligner_;
    // The last valid search region in pixels; an invalid region setting
    // searches it again (clipped to the image at hand).
    HvnVemloRectangle lastRegion_{0, 0, 0, 0};
};

}  // namespace Halvern
