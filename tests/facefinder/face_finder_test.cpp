/*
 * Tests the face finder through its exported interface: creation, range checks on every setting,
 * mode presets, argument checks, a roll search and photo regressions. They also reach its
 * internals through FaceFinderAccess. Some tests bypass a search: SetCandidates writes candidates
 * into the engine, then conversion, roll mapping and final clustering run on them. An onSearch
 * hook records each search pass, which shows the roll order. Each test builds its own finder with
 * NewFinder, so no test sees settings left behind by another.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "HvnVEMLO.h"
#include "facefinder/FaceFinderImpl.h"
#include "facefinder/HeadFinder.h"
#include "imageio/imageio.h"
#include "support/face_fixtures.h"
#include "support/testdata.h"
#include "tools/detectortrain/FaceData.h"
#include "tools/facefind/FaceFindEvaluation.h"

using namespace Halvern;
using testdata::Candidate;
using testdata::Noise;
using S = HvnFaceFinderSetting;

namespace {

// The code starts as an error value so the check proves New wrote Ok back. The pointer is returned
// even on failure; DefaultsAfterNew asserts it is non-null before use.
std::unique_ptr<FaceFinder> NewFinder() {
    HvnVemloCode code = HvnVemloInternalError;
    std::unique_ptr<FaceFinder> f(FaceFinder::New(code));
    EXPECT_EQ(code, HvnVemloOk);
    return f;
}

int Get(FaceFinder& f, int id) {
    // The odd seed makes a GetSetting that fails without writing show up as a wrong value, not as
    // a plausible default.
    int v = -12345;
    EXPECT_EQ(f.GetSetting(static_cast<S::Enum>(id), v), HvnVemloOk) << "setting " << id;
    return v;
}

// Fills the engine's candidate slots from index 0 and sets the count to the list size, as a search
// would leave them. Conversion and roll mapping can then be driven with exact values.
void SetCandidates(FaceFinder& f, const std::vector<PositionVEML>& list) {
    CVEMLFinderInt& e = FaceFinderAccess::impl(f)->engine;
    for (std::size_t i = 0; i < list.size(); ++i) e.candidates[i] = list[i];
    e.candidateCount = static_cast<int>(list.size());
}

}  // namespace

TEST(FaceFinder, DefaultsAfterNew) {
    const auto f = NewFinder();
    ASSERT_TRUE(f);
    // Indexed by setting id, so the table must keep the enum's order; the NotSupported slot is
    // skipped by the loop below.
    const int defaults[34] = {1,    51, 430, 768, -1, 2, 0, -15, 15, 0, 0, 0, 896, 0, 0, 0, 1024,
                              1024, 0,  1,   1,   891, 1, 1, 5,   1,  1, 4, 1, 7,   5, 7, 1, 0};
    for (int id = 0; id < 34; ++id)
        if (id != S::NotSupported) {
            EXPECT_EQ(Get(*f, id), defaults[id]) << "setting " << id;
        }
    EXPECT_EQ(f->GetMode(), HvnFaceFinderMode::WholeImage);
}

// Every setting at each end of the range the header gives and one past each
// end: the ends are taken, a value past them refused with the setting's own
// code and the setting left as it was. Flags take 0 and 1; settings with no
// upper end take the largest int.
TEST(FaceFinder, EverySettingAtItsEndsAndOnePast) {
    const auto f = NewFinder();
    // For settings with no upper end, high + 1 passes INT32_MAX in long long, so expect drops that
    // probe rather than wrapping to INT32_MIN.
    constexpr int kNone = INT32_MAX;
    const struct {
        int id, low, high;
        HvnVemloCode refused;
    } ranges[] = {
        {S::MaxFaces, 1, kNone, HvnVemloInvalidArgument},
        {S::MinFaceSize, 1, 1024, HvnVemloOutOfRange},
        {S::MaxFaceSize, 1, 1024, HvnVemloOutOfRange},
        {S::DetectionThreshold, 0, 1024, HvnVemloOutOfRange},
        {S::LandmarkLevel, 0, 3, HvnVemloOutOfRange},
        {S::RollSearch, 0, 1, HvnVemloInvalidArgument},
        {S::MinRoll, -90, 90, HvnVemloOutOfRange},
        {S::MaxRoll, -90, 90, HvnVemloOutOfRange},
        {S::EstimateYaw, 0, 1, HvnVemloInvalidArgument},
        {S::MinYaw, -90, 90, HvnVemloOutOfRange},
        {S::MaxYaw, -90, 90, HvnVemloOutOfRange},
        {S::MinYawConfidence, 0, 1024, HvnVemloOutOfRange},
        {S::UseRegion, 0, 1, HvnVemloInvalidArgument},
        {S::RegionLeft, 0, 1024, HvnVemloOutOfRange},
        {S::RegionTop, 0, 1024, HvnVemloOutOfRange},
        {S::RegionRight, 0, 1024, HvnVemloOutOfRange},
        {S::RegionBottom, 0, 1024, HvnVemloOutOfRange},
        {S::SecondPass, 0, 1, HvnVemloInvalidArgument},
        {S::ScanStepX, 1, kNone, HvnVemloOutOfRange},
        {S::ScanStepY, 1, kNone, HvnVemloOutOfRange},
        {S::ScaleStep, 1, 1023, HvnVemloOutOfRange},
        {S::WholeImageDetector, 0, 1, HvnVemloInvalidArgument},
        {S::CascadeFilter, 0, 1, HvnVemloInvalidArgument},
        {S::MaxHeadCandidates, 1, 100, HvnVemloInvalidArgument},
        {S::Reserved25, 0, 1, HvnVemloInvalidArgument},
        {S::AutoHeadScale, 0, 1, HvnVemloInvalidArgument},
        {S::HeadScale, 1, 1024, HvnVemloInvalidArgument},
        {S::AutoHeadSizeCount, 0, 1, HvnVemloInvalidArgument},
        {S::HeadSizeCount, 1, 256, HvnVemloInvalidArgument},
        {S::RegionGrowX, -400, 400, HvnVemloOutOfRange},
        {S::RegionGrowY, -400, 400, HvnVemloOutOfRange},
        {S::ScaleExpansions, 0, 16, HvnVemloInvalidArgument},
        {S::DrawHeadOutlines, 0, 1, HvnVemloInvalidArgument},
    };
    std::vector<bool> swept(34, false);
    for (const auto& r : ranges) {
        swept[r.id] = true;
        const S::Enum id = static_cast<S::Enum>(r.id);
        const auto expect = [&](long long value, bool taken) {
            // Values outside int range cannot be passed to SetSetting, so they are skipped, not
            // checked.
            if (value < INT32_MIN || value > INT32_MAX) return;
            int before = -777;
            ASSERT_EQ(f->GetSetting(id, before), HvnVemloOk) << r.id;
            // A refused value must return the setting's own code from the table: flags and counts
            // use InvalidArgument, bounded ranges OutOfRange.
            EXPECT_EQ(f->SetSetting(id, static_cast<int>(value)), taken ? HvnVemloOk : r.refused)
                << "setting " << r.id << " = " << value;
            int after = -777;
            ASSERT_EQ(f->GetSetting(id, after), HvnVemloOk) << r.id;
            // A refused value must leave the setting at what it read before the call.
            EXPECT_EQ(after, taken ? value : before) << "setting " << r.id << " = " << value;
        };
        // Each end taken after the other, so that a taken end reads back as
        // itself and not as what was there before; then one past each.
        expect(r.high, true);
        expect(r.low, true);
        expect(r.high, true);
        expect(static_cast<long long>(r.low) - 1, false);
        expect(static_cast<long long>(r.high) + 1, false);
        if (r.high == 1) expect(r.low + 2, false);  // any other number for a flag
    }
    // Fails when a setting id from 0 to 33 has no row in the table, so each new setting needs its
    // range added here.
    for (int id = 0; id < 34; ++id) EXPECT_TRUE(swept[id] || id == S::NotSupported) << "setting " << id;

    // NotSupported refuses every value with its own code, while ids outside 0..33 get
    // InvalidArgument.
    for (int value : {INT32_MIN, -1, 0, 1, INT32_MAX})
        EXPECT_EQ(f->SetSetting(S::NotSupported, value), HvnVemloSettingNotSupported) << value;
    for (int id : {-1, 34, INT32_MIN, INT32_MAX})
        EXPECT_EQ(f->SetSetting(static_cast<S::Enum>(id), 0), HvnVemloInvalidArgument) << id;
    int v = 99;
    EXPECT_EQ(f->GetSetting(S::NotSupported, v), HvnVemloSettingNotSupported);
    EXPECT_EQ(f->GetSetting(static_cast<S::Enum>(34), v), HvnVemloInvalidArgument);
    EXPECT_EQ(f->GetSetting(static_cast<S::Enum>(-1), v), HvnVemloInvalidArgument);
    // Refused reads must not write through the reference, so v keeps its seed.
    EXPECT_EQ(v, 99);
}

TEST(FaceFinder, InvertedSettingsAndWhatModesResetAndKeep) {
    const auto f = NewFinder();
    CVEMLFinderInt& e = FaceFinderAccess::impl(*f)->engine;
    ASSERT_EQ(f->SetSetting(S::EstimateYaw, 1), HvnVemloOk);
    // EstimateYaw is stored inverted: setting it to 1 clears the engine's frontalOnly flag.
    EXPECT_EQ(e.frontalOnly, 0);
    EXPECT_EQ(Get(*f, S::EstimateYaw), 1);
    ASSERT_EQ(f->SetSetting(S::MinYaw, -60), HvnVemloOk);
    ASSERT_EQ(f->SetSetting(S::MaxYaw, 30), HvnVemloOk);
    // The engine keeps yaw as 90 minus the setting, which swaps the ends: MinYaw -60 gives 90 + 60
    // = 150 as yawUpper, MaxYaw 30 gives 90 - 30 = 60 as yawLower. The setting still reads back as
    // -60.
    EXPECT_EQ(e.yawUpper, 150);
    EXPECT_EQ(e.yawLower, 60);
    EXPECT_EQ(Get(*f, S::MinYaw), -60);

    ASSERT_EQ(f->SetSetting(S::AutoHeadScale, 0), HvnVemloOk);
    ASSERT_EQ(f->SetSetting(S::HeadScale, 9), HvnVemloOk);
    ASSERT_EQ(f->SetSetting(S::DrawHeadOutlines, 1), HvnVemloOk);
    ASSERT_EQ(f->SetSetting(S::HeadSizeCount, 3), HvnVemloOk);
    ASSERT_EQ(f->SetSetting(S::MaxFaces, 5), HvnVemloOk);
    ASSERT_EQ(f->SetSetting(S::MaxRoll, 40), HvnVemloOk);

    // Mode 4 is out of range; refusing it must change neither the mode nor any setting, as
    // MaxFaces still reading 5 shows.
    EXPECT_EQ(f->SetMode(static_cast<HvnFaceFinderMode::Enum>(4)), HvnVemloInvalidArgument);
    EXPECT_EQ(f->GetMode(), HvnFaceFinderMode::WholeImage);
    EXPECT_EQ(Get(*f, S::MaxFaces), 5);

    // Per mode: settings 1, 2, 3, 5, 6, 18, 19, 20, 21, 22, 23, 24, 25, 30, 31, 32 and the
    // head finder's offset and configuration.
    const int ids[] = {1, 2, 3, 5, 6, 18, 19, 20, 21, 22, 23, 24, 25, 30, 31, 32};
    // Rows are indexed by mode number and columns follow ids above.
    const int presets[4][16] = {
        {102, 420, 512, 2, 1, 1, 2, 1, 922, 0, 0, 19, 0, 5, 9, 1},
        {51, 164, 512, 2, 0, 0, 1, 1, 891, 0, 0, 19, 0, 9, 9, 1},
        {102, 430, 512, 1, 0, 0, 2, 2, 891, 0, 0, 5, 1, 5, 7, 0},
        {51, 430, 768, 2, 0, 0, 1, 1, 891, 1, 1, 5, 1, 5, 7, 1},
    };
    const int offsets[4] = {2, 2, 0, 0}, configurations[4] = {3, 3, 4, 3};
    // Visiting modes out of order means each one is entered from a different mode, so a preset
    // that only partly overwrites the last mode's values would fail.
    for (int mode : {2, 0, 1, 3}) {
        ASSERT_EQ(f->SetMode(static_cast<HvnFaceFinderMode::Enum>(mode)), HvnVemloOk);
        EXPECT_EQ(f->GetMode(), mode);
        for (int k = 0; k < 16; ++k) EXPECT_EQ(Get(*f, ids[k]), presets[mode][k]) << "mode " << mode << " setting " << ids[k];
        EXPECT_EQ(e.scaleCountOffset, offsets[mode]);
        EXPECT_EQ(e.configurationIndex, configurations[mode]);
        // Each mode change leaves stepIncrement at 0.
        EXPECT_EQ(e.stepIncrement, 0);
        // Reset to the engine defaults...
        EXPECT_EQ(Get(*f, S::MaxFaces), 1);
        EXPECT_EQ(Get(*f, S::EstimateYaw), 0);
        EXPECT_EQ(Get(*f, S::MinYaw), 0);
        EXPECT_EQ(Get(*f, S::AutoHeadScale), 1);
        EXPECT_EQ(Get(*f, S::HeadSizeCount), 7);
        // ...except the head step and the outline drawing; the roll range is the finder's own.
        EXPECT_EQ(Get(*f, S::HeadScale), 9);
        EXPECT_EQ(Get(*f, S::DrawHeadOutlines), 1);
        EXPECT_EQ(Get(*f, S::MaxRoll), 40);
        // Changed again so the next mode's reset of these two settings is seen afresh.
        f->SetSetting(S::MaxFaces, 5);
        f->SetSetting(S::MinYaw, -60);
    }
    ASSERT_EQ(f->SetMode(HvnFaceFinderMode::RollTolerant), HvnVemloOk);
    // ApplyDefaultSettings also puts the mode back to WholeImage and restores the roll range to
    // -15..15. HeadScale stays at 9, as it does across mode changes.
    ASSERT_EQ(f->ApplyDefaultSettings(), HvnVemloOk);
    EXPECT_EQ(f->GetMode(), HvnFaceFinderMode::WholeImage);
    EXPECT_EQ(Get(*f, S::RollSearch), 0);
    EXPECT_EQ(Get(*f, S::MinRoll), -15);
    EXPECT_EQ(Get(*f, S::MaxRoll), 15);
    EXPECT_EQ(Get(*f, S::MaxFaces), 1);
    EXPECT_EQ(Get(*f, S::DetectionThreshold), 768);
    EXPECT_EQ(Get(*f, S::HeadScale), 9);
}

TEST(FaceFinder, RotationByNinetyDegreesAgainstAHandMapping) {
    // 4 x 3 image, pixel (x, y) = 10 y + x + 1, turned about (2, 1): output
    // (x, y) reads input (3 - y, x - 1).
    std::vector<std::uint8_t> in(12), out(12);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) in[y * 4 + x] = static_cast<std::uint8_t>(10 * y + x + 1);
    RotateImage(in.data(), 4, 3, 90, 2, 1, out.data());
    // Each output pixel reads the input through the mapping above. Output (1, 0) reads input (3,
    // 0) = 4, and output (0, 0) reads (3, -1), outside the image, which gives 150.
    const std::vector<std::uint8_t> expected = {150, 4, 14, 24, 150, 3, 13, 23, 150, 2, 12, 22};
    EXPECT_EQ(out, expected);
    // A zero angle copies the image unchanged.
    RotateImage(in.data(), 4, 3, 0, 2, 1, out.data());
    EXPECT_EQ(out, in);
}

TEST(FaceFinder, RollSearchOrder) {
    const auto f = NewFinder();
    FaceFinderImpl* impl = FaceFinderAccess::impl(*f);
    std::vector<int> angles;  // 1000 for the unrotated search
    // Records one entry per search pass, in the order the finder runs them.
    impl->onSearch = [&](bool rotated, int angle) { angles.push_back(rotated ? angle : 1000); };
    // Nothing to find, so every angle is tried.
    std::vector<std::uint8_t> flat(96 * 64, 90);
    const HvnVemloGrayImage image{flat.data(), 96, 64};
    Face2D faces[1];
    int count = -1;
    ASSERT_EQ(f->SetSetting(S::RollSearch, 1), HvnVemloOk);
    ASSERT_EQ(f->FindFaces(image, count, faces), HvnVemloOk);
    EXPECT_EQ(count, 0);
    // Default range -15..15: the unrotated pass, then +15, then -15.
    EXPECT_EQ(angles, (std::vector<int>{1000, 15, -15}));
    angles.clear();
    ASSERT_EQ(f->SetSetting(S::MinRoll, 0), HvnVemloOk);
    ASSERT_EQ(f->SetSetting(S::MaxRoll, 60), HvnVemloOk);
    ASSERT_EQ(f->FindFaces(image, count, faces), HvnVemloOk);
    // Range 0..60 is centred on 30: the unrotated pass, then 30, then 15-degree steps out on both
    // sides, above first: 45, 15, 60, 0, 75, -15. Zero gets its own rotated pass here because it
    // is not the centre.
    EXPECT_EQ(angles, (std::vector<int>{1000, 30, 45, 15, 60, 0, 75, -15}));
    angles.clear();
    ASSERT_EQ(f->SetSetting(S::RollSearch, 0), HvnVemloOk);
    ASSERT_EQ(f->FindFaces(image, count, faces), HvnVemloOk);
    // With RollSearch off only the unrotated pass runs, whatever the roll range.
    EXPECT_EQ(angles, (std::vector<int>{1000}));
}

TEST(FaceFinder, ConvertFoundFacesMergesReplacesAndStops) {
    const auto f = NewFinder();
    ASSERT_EQ(f->SetSetting(S::MaxFaces, 2), HvnVemloOk);
    Face2D faces[2];
    int count = 0;
    // Two faces apart: both taken, the better first.
    SetCandidates(*f, {Candidate(0, 0, 100, 3000, 900, 512, 80), Candidate(200, 0, 100, 3000, 900, 768)});
    // Both candidates are kept and ordered best first; the first candidate ends at index 1, where
    // its pose, landmark and scores are read back.
    EXPECT_EQ(FaceFinderAccess::ConvertFoundFaces(*f, faces, count), 1);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(faces[0].GetRectangle().left, 200);
    EXPECT_EQ(faces[1].GetEstimatedPose().yaw, 10);
    EXPECT_EQ(faces[1].GetNumLandmarks(), 2);
    HvnVemloPoint p{};
    EXPECT_EQ(faces[1].GetLandmark(HvnVemloLandmark::RightEyeCentre, p), HvnVemloOk);
    EXPECT_EQ(p.x, 1);
    EXPECT_EQ(faces[1].GetLandmarkScore(HvnVemloLandmark::RightEyeCentre), 101);
    EXPECT_EQ(faces[1].GetFaceFindingScore(), 1500);

    // Overlapping result 1 by more than a third: a weaker candidate is
    // skipped, a stronger one replaces it (a negative finding score keeps the
    // previous one), and the list is sorted again.
    PositionVEML stronger = Candidate(10, 10, 100, 3000, 900, 896, 90);
    // A negative finding score means the replacement keeps the finding score already in the list,
    // 1500 here.
    stronger.findingScore = -1;
    SetCandidates(*f, {Candidate(20, 0, 100, 3000, 900, 384), stronger});
    EXPECT_EQ(FaceFinderAccess::ConvertFoundFaces(*f, faces, count), 2);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(faces[0].GetRectangle().left, 10);
    EXPECT_EQ(faces[0].GetcheckFaceScore(), 896);
    EXPECT_EQ(faces[0].GetFaceFindingScore(), 1500);
    EXPECT_EQ(faces[1].GetRectangle().left, 200);

    // The list is full: a candidate that does not beat the last result stops
    // the merge (the better one after it is never looked at); one that does
    // replaces the last.
    SetCandidates(*f, {Candidate(500, 0, 100, 3000, 900, 128), Candidate(700, 0, 100, 3000, 900, 1024)});
    // 128 does not beat the last result, so the merge stops there and the 1024 candidate behind it
    // is never reached; the list is unchanged.
    FaceFinderAccess::ConvertFoundFaces(*f, faces, count);
    EXPECT_EQ(faces[0].GetRectangle().left, 10);
    EXPECT_EQ(faces[1].GetRectangle().left, 200);
    SetCandidates(*f, {Candidate(700, 0, 100, 3000, 900, 1024)});
    // Alone, the 1024 candidate replaces the last result, and the sort moves it to the front.
    EXPECT_EQ(FaceFinderAccess::ConvertFoundFaces(*f, faces, count), 2);
    EXPECT_EQ(faces[0].GetRectangle().left, 700);
    EXPECT_EQ(faces[1].GetRectangle().left, 10);
    EXPECT_EQ(count, 2);
}

TEST(FaceFinder, RolledCandidatesMapBackAndFinalClusteringRemovesOverlaps) {
    const auto f = NewFinder();
    SetCandidates(*f, {Candidate(110, 50, 20, 3000, 900, 768)});
    FaceFinderAccess::AdjustRolledFoundFaces(*f, 90, 100, 50);
    const PositionVEML& c = FaceFinderAccess::impl(*f)->engine.candidates[0];
    // (x, y) -> (cx - (y - cy), cy + (x - cx)); the corners keep their roles.
    EXPECT_EQ(c.left, 100);
    EXPECT_EQ(c.top, 60);
    EXPECT_EQ(c.right, 80);
    EXPECT_EQ(c.bottom, 80);
    EXPECT_EQ(c.landmarks[1][0], 99);
    EXPECT_EQ(c.landmarks[1][1], 61);
    EXPECT_EQ(c.landmarks[2][0], 112);  // only the reported landmarks move

    // Overlap is on a 1024 scale: identical boxes give 1024, boxes that only share an edge give 0.
    EXPECT_EQ(FaceFinderAccess::Overlap(*f, {0, 0, 10, 10}, {0, 0, 10, 10}), 1024);
    EXPECT_EQ(FaceFinderAccess::Overlap(*f, {0, 0, 10, 10}, {10, 0, 20, 10}), 0);
    Face2D faces[4];
    const HvnVemloRectangle rects[4] = {{0, 0, 30, 30}, {10, 0, 40, 30}, {100, 0, 130, 30}, {0, 20, 30, 50}};
    for (int i = 0; i < 4; ++i) faces[i].SetRectangle(rects[i]);
    // Box 1 shares 20 x 30 = 600 of box 0's 900 pixels, two thirds, and is dropped. Box 3 shares
    // 30 x 10 = 300, exactly a third, and stays. The survivors move up in order, so box 2 lands at
    // index 1.
    ASSERT_EQ(FaceFinderAccess::ClusterFinal(*f, faces, 4), 3);
    EXPECT_EQ(faces[1].GetRectangle().left, 100);
    EXPECT_EQ(faces[2].GetRectangle().top, 20);  // overlaps the first by exactly a third
}

TEST(FaceFinder, FindFacesRefusesBadArgumentsAndAbsurdSettingsStayBounded) {
    const auto f = NewFinder();
    std::vector<std::uint8_t> pixels = Noise(200, 150, 3);
    Face2D faces[4];
    int count = 42;
    EXPECT_EQ(f->FindFaces(HvnVemloGrayImage{nullptr, 200, 150}, count, faces), HvnVemloInvalidArgument);
    EXPECT_EQ(f->FindFaces(HvnVemloGrayImage{pixels.data(), 200, 150}, count, nullptr), HvnVemloInvalidArgument);
    EXPECT_EQ(f->FindFaces(HvnVemloGrayImage{pixels.data(), 0, 150}, count, faces), HvnVemloInvalidArgument);
    EXPECT_EQ(f->FindFaces(HvnVemloGrayImage{pixels.data(), 200, -1}, count, faces), HvnVemloInvalidArgument);
    // Refused calls must leave count untouched.
    EXPECT_EQ(count, 42);

    // The head path at every setting's bound.
    ASSERT_EQ(f->SetMode(HvnFaceFinderMode::SmallFaces), HvnVemloOk);
    // Pushes every head-path setting to its bound at once; the search must still succeed and
    // report no more faces than MaxFaces allows.
    for (const auto& [id, v] : {std::pair<int, int>{S::MaxFaces, 4}, {S::MaxHeadCandidates, kMaxHeadCandidates},
                                {S::AutoHeadScale, 0}, {S::HeadScale, 1}, {S::AutoHeadSizeCount, 0},
                                {S::HeadSizeCount, kMaxHeadSizeCount}, {S::RegionGrowX, kMaxRegionGrow},
                                {S::RegionGrowY, kMaxRegionGrow}, {S::ScaleExpansions, kMaxScaleExpansions},
                                {S::ScaleStep, 1}, {S::MinFaceSize, 1}, {S::MaxFaceSize, 1024}, {S::SecondPass, 1}})
        ASSERT_EQ(f->SetSetting(static_cast<S::Enum>(id), v), HvnVemloOk) << id;
    EXPECT_EQ(f->FindFaces(HvnVemloGrayImage{pixels.data(), 200, 150}, count, faces), HvnVemloOk);
    EXPECT_GE(count, 0);
    EXPECT_LE(count, 4);
}

// Held-out regression through the exported class in its default mode (the
// evaluation tool measures the full sets): faces found with both eyes within
// 0.15 of the eye distance, and false faces on held-out negatives.
constexpr int kHeldOutFaces = 80;
// Each bound is one past the measured figure, so a single photo flipping either way does not fail
// the test.
constexpr int kHeldOutFound = 37;  // 38 measured
constexpr int kHeldOutNegatives = 10;
constexpr int kHeldOutFalse = 2;  // 1 measured

TEST(FaceFinder, HeldOutPhotosInTheDefaultMode) {
    const auto f = NewFinder();
    auto faces = facedata::ReadMtfl(testdata::rootWith({"faces/mtfl/testing.txt"}), "testing.txt", "AFLW");
    ASSERT_GE(faces.size(), static_cast<std::size_t>(kHeldOutFaces));
    faces.resize(kHeldOutFaces);
    int found = 0;
    for (const auto& t : faces) {
        const facefind::Search s = facefind::Find(*f, imageio::read(t.path, 1));
        ASSERT_EQ(s.code, HvnVemloOk);
        // Eye points take annotation entries 0 and 2, then 1 and 3.
        const facefind::Eyes eyes{{t.eyes[0], t.eyes[2]}, {t.eyes[1], t.eyes[3]}};
        // A face counts as found when the best of the reported faces has an eye error within the
        // tool's threshold; the bool adds as 0 or 1.
        found += facefind::BestEyeError(s.faces, eyes).first <= facefind::kFoundEyeError;
    }
    auto negatives = facedata::Negatives(testdata::rootWith({"faces/negatives"}), true);
    negatives.resize(kHeldOutNegatives);
    int falseFaces = 0;
    // Every face reported on a negative image counts as false.
    for (const auto& n : negatives) falseFaces += static_cast<int>(facefind::Find(*f, imageio::read(n, 1)).faces.size());
    EXPECT_GE(found, kHeldOutFound);
    EXPECT_LE(falseFaces, kHeldOutFalse);
    std::printf("held-out: %d of %d faces found, %d false faces on %d negatives\n", found, kHeldOutFaces, falseFaces,
                kHeldOutNegatives);
}

// The smallest minimum face size the finder accepts gives a 0-pixel size by
// the formula on any image whose shorter side is under 1024; every mode must
// still search, and find the face of a 250 x 250 photo.
TEST(FaceFinder, SmallestMinimumFaceSizeFindsTheFaceInEveryMode) {
    const imageio::Image img = imageio::read(testdata::path("faces/mtfl/lfw_5590/Aaron_Eckhart_0001.jpg"), 1);
    const facefind::Eyes eyes{{107.25, 147.75}, {106.25, 108.75}};
    for (const int mode : {0, 1, 2, 3}) {
        // A fresh finder per mode keeps settings changed under one mode from reaching the next.
        const auto f = NewFinder();
        ASSERT_EQ(f->SetMode(static_cast<HvnFaceFinderMode::Enum>(mode)), HvnVemloOk);
        ASSERT_EQ(f->SetSetting(S::MinFaceSize, 1), HvnVemloOk);
        const facefind::Search s = facefind::Find(*f, img);
        ASSERT_EQ(s.code, HvnVemloOk);
        EXPECT_LE(facefind::BestEyeError(s.faces, eyes).first, facefind::kFoundEyeError) << "mode " << mode;
    }
}

TEST(FaceFinder, FullLandmarkLevelReportsEightLandmarks) {
    const auto f = NewFinder();
    // Landmark level 3 is the top of its range and must give all eight landmarks.
    ASSERT_EQ(f->SetSetting(S::LandmarkLevel, 3), HvnVemloOk);
    const imageio::Image img = imageio::read(testdata::path("faces/mtfl/lfw_5590/Aaron_Eckhart_0001.jpg"), 1);
    const facefind::Search s = facefind::Find(*f, img);
    ASSERT_EQ(s.faces.size(), 1u);
    EXPECT_EQ(s.faces[0].GetNumLandmarks(), 8);
    HvnVemloPoint mouth{}, eye{};
    ASSERT_EQ(s.faces[0].GetLandmark(HvnVemloLandmark::UpperLipCentre, mouth), HvnVemloOk);
    ASSERT_EQ(s.faces[0].GetLandmark(HvnVemloLandmark::LeftEyeCentre, eye), HvnVemloOk);
    // A loose check on the geometry: the upper lip must lie more than 20 pixels below the left
    // eye, so a swapped or unfilled landmark fails.
    EXPECT_GT(mouth.y, eye.y + 20);
    EXPECT_GT(s.faces[0].GetLandmarkScore(HvnVemloLandmark::UpperLipCentre), 0);
}
