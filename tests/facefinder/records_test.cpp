/*
 * Tests the record types that carry face results to callers, plus the lock, exception reporting
 * and candidate reset they depend on. The Face2D tests check its bounds: the landmark count must
 * lie in 1..8, landmark access at or past the set count is refused, and a refused setter leaves
 * the old value in place. The Face3D tests check how a fitting result's quality class becomes a
 * quality level and that copies share nothing. The exception tests swap the global debug sink and
 * put the previous one back before checking, so later tests see the usual output.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "HvnVEMLO.h"
#include "facefinder/CriticalSection.h"
#include "facefinder/Exception.h"
#include "facefinder/FaceRecords.h"
#include "platform/debug_output.h"

using namespace Halvern;

namespace {
// Short names for three landmarks; the tests rely on L0 and L1 falling inside a landmark count of
// 2 and L2 falling outside it.
const auto L0 = HvnVemloLandmark::LeftEyeCentre;
const auto L1 = HvnVemloLandmark::RightEyeCentre;
const auto L2 = HvnVemloLandmark::LeftNoseWing;
// Casts any int, so indices such as -1 and 8 can reach the accessors and test their range checks.
HvnVemloLandmark::Enum landmark(int i) { return static_cast<HvnVemloLandmark::Enum>(i); }
}  // namespace

// A default record has no landmarks, so every landmark call is refused. GetLandmarkScore has no
// error code to give, so it returns 0 instead.
TEST(Face2D, NewRecordIsEmptyAndRefusesLandmarkAccess) {
    Face2D f;
    EXPECT_EQ(f.GetStatus(), HvnVemloOk);
    EXPECT_EQ(f.GetNumLandmarks(), 0);
    HvnVemloPoint p{5, 6};
    EXPECT_EQ(f.GetLandmark(L0, p), HvnVemloOutOfRange);
    EXPECT_EQ(f.SetLandmark(L0, p), HvnVemloOutOfRange);
    EXPECT_EQ(f.GetLandmarkScore(L0), 0);
    EXPECT_EQ(f.SetLandmarkScore(L0, 3), HvnVemloOutOfRange);
    const HvnVemloRectangle r = f.GetRectangle();
    EXPECT_EQ(r.left | r.top | r.right | r.bottom, 0);
    EXPECT_EQ(f.GetFaceFindingScore(), 0);
    // An OR of the three scores is 0 only when each of them is 0.
    EXPECT_EQ(f.GetscoreSum() | f.GeteyesScore() | f.GetcheckFaceScore(), 0);
}

TEST(Face2D, LandmarkCountIsLimitedToTheEightSlots) {
    Face2D f;
    ASSERT_EQ(f.SetNumLandmarks(2), HvnVemloOk);
    // 0 and 9 lie just outside 1..8, and INT_MAX and INT_MIN check that no overflow slips past the
    // test. After each refusal the count must still be 2.
    for (int bad : {0, -1, 9, 100, INT_MAX, INT_MIN}) {
        EXPECT_EQ(f.SetNumLandmarks(bad), HvnVemloInvalidArgument) << bad;
        EXPECT_EQ(f.GetNumLandmarks(), 2) << bad;
    }
    HvnVemloPoint p{11, 12}, q{};
    EXPECT_EQ(f.SetLandmark(L1, p), HvnVemloOk);
    EXPECT_EQ(f.GetLandmark(L1, q), HvnVemloOk);
    EXPECT_EQ(q.x, 11);
    EXPECT_EQ(q.y, 12);
    // L2 is one of the eight slots but lies past the set count of 2, so it is refused.
    EXPECT_EQ(f.SetLandmark(L2, p), HvnVemloOutOfRange);
    EXPECT_EQ(f.GetLandmark(landmark(-1), q), HvnVemloOutOfRange);
    EXPECT_EQ(f.SetLandmarkScore(landmark(-1), 1), HvnVemloOutOfRange);
    EXPECT_EQ(f.GetLandmarkScore(landmark(-1)), 0);
    // Raising the count to 8 makes slot 7 writable, while index 8 stays refused by both the setter
    // and the score getter.
    ASSERT_EQ(f.SetNumLandmarks(8), HvnVemloOk);
    EXPECT_EQ(f.SetLandmark(landmark(7), p), HvnVemloOk);
    EXPECT_EQ(f.SetLandmark(landmark(8), p), HvnVemloOutOfRange);
    EXPECT_EQ(f.GetLandmarkScore(landmark(8)), 0);
}

// A finding score is 0 or more with no upper limit; a refused one leaves the
// face's score as it was, which the finder relies on when it rewrites faces.
TEST(Face2D, FindingScoreIsZeroOrMore) {
    // Each row starts from a score of 77, so a refused value shows up as 77 left in place.
    const struct {
        int score;
        bool taken;
    } table[] = {{0, true}, {1, true}, {INT_MAX, true}, {-1, false}, {INT_MIN, false}};
    for (const auto& r : table) {
        Face2D f;
        ASSERT_EQ(f.SetFaceFindingScore(77), HvnVemloOk);
        EXPECT_EQ(f.SetFaceFindingScore(r.score), r.taken ? HvnVemloOk : HvnVemloInvalidArgument) << r.score;
        EXPECT_EQ(f.GetFaceFindingScore(), r.taken ? r.score : 77) << r.score;
    }
}

// Point i is (10i, 10i+1) and score i is 100+i, so landmark 7 should read x 70 and score 107.
TEST(Face2D, ConstructorFromFieldsTakesOnlyWhatFits) {
    HvnVemloPoint points[9];
    int scores[9];
    for (int i = 0; i < 9; ++i) {
        points[i] = {10 * i, 10 * i + 1};
        scores[i] = 100 + i;
    }
    const HvnVemloRectangle rect{1, 2, 30, 40};
    const HvnFacePose pose{3, -20, 5};
    // The first argument becomes the finding score, here 9. A count of 8 is taken, so the ninth
    // entry is ignored.
    Face2D eight(9, rect, 8, scores, points, pose);
    EXPECT_EQ(eight.GetNumLandmarks(), 8);
    HvnVemloPoint p{};
    EXPECT_EQ(eight.GetLandmark(landmark(7), p), HvnVemloOk);
    EXPECT_EQ(p.x, 70);
    EXPECT_EQ(eight.GetLandmarkScore(landmark(7)), 107);
    EXPECT_EQ(eight.GetEstimatedPose().yaw, -20);
    EXPECT_EQ(eight.GetRectangle().bottom, 40);
    EXPECT_EQ(eight.GetFaceFindingScore(), 9);

    // A count that does not fit drops every landmark, but the rectangle and pose are still kept.
    for (int bad : {9, -1, INT_MAX}) {
        Face2D f(9, rect, bad, scores, points, pose);
        EXPECT_EQ(f.GetNumLandmarks(), 0) << bad;
        EXPECT_EQ(f.GetRectangle().right, 30) << bad;
        EXPECT_EQ(f.GetEstimatedPose().roll, 5) << bad;
    }
    // Null arrays with a count of 2 also give no landmarks.
    Face2D missing(9, rect, 2, nullptr, nullptr, pose);
    EXPECT_EQ(missing.GetNumLandmarks(), 0);
}

TEST(Face2D, CopiesAreIndependent) {
    Face2D a;
    a.SetNumLandmarks(2);
    a.SetLandmark(L0, HvnVemloPoint{1, 2});
    a.SetscoreSum(5);
    a.SeteyesScore(6);
    a.SetcheckFaceScore(768);
    Face2D b(a);
    Face2D c;
    c = a;
    const Face2D& self = c;
    // Self-assignment through a const reference must leave c whole.
    c = self;
    // Changing a after the copies must not show through b or c.
    a.SetLandmark(L0, HvnVemloPoint{9, 9});
    a.SetscoreSum(1);
    for (const Face2D* f : {&b, &c}) {
        HvnVemloPoint p{};
        EXPECT_EQ(f->GetLandmark(L0, p), HvnVemloOk);
        EXPECT_EQ(p.x, 1);
        EXPECT_EQ(f->GetscoreSum(), 5);
        EXPECT_EQ(f->GeteyesScore(), 6);
        EXPECT_EQ(f->GetcheckFaceScore(), 768);
    }
}

// Unlike Face2D, a default Face3D answers in-range landmarks with (0, 0) instead of refusing them.
TEST(Face3D, DefaultLandmarksQualityAndCopies) {
    Face3D f;
    EXPECT_EQ(f.GetStatus(), HvnVemloOk);
    HvnVemloPoint p{7, 7};
    EXPECT_EQ(f.GetLandmark(L0, p), HvnVemloOk);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
    EXPECT_EQ(f.GetLandmark(landmark(8), p), HvnVemloOutOfRange);
    EXPECT_EQ(f.GetLandmark(landmark(-1), p), HvnVemloOutOfRange);
    EXPECT_EQ(f.GetFittingQuality(), HvnFaceFitterQuality::Bad);

    const struct {
        int qualityClass;
        HvnFaceFitterQuality::Enum want;
    } cases[] = {{2, HvnFaceFitterQuality::High}, {1, HvnFaceFitterQuality::Medium}, {-1, HvnFaceFitterQuality::Low},
                 {-2, HvnFaceFitterQuality::Bad}, {0, HvnFaceFitterQuality::Bad},    {7, HvnFaceFitterQuality::Bad}};
    for (const auto& c : cases) {
        FittingResult r;
        r.quality.qualityClass = c.qualityClass;
        EXPECT_EQ(Face3DAccess::make(r).GetFittingQuality(), c.want) << c.qualityClass;
    }

    FittingResult r;
    r.quality.fittingScore = 321;
    r.pose = SPose(4, -30, 2);
    // Landmark i is read from vertex kLandmarkVertices[i]. The RightMouthCorner check below
    // expects (107, 207), so it relies on that landmark being index 7.
    for (int i = 0; i < kLandmarkCount; ++i) {
        r.vertices[kLandmarkVertices[i]][0] = 100 + i;
        r.vertices[kLandmarkVertices[i]][1] = 200 + i;
    }
    Face3D fitted = Face3DAccess::make(r);
    Face3D copy(fitted), assigned;
    assigned = fitted;
    const Face3D& same = assigned;
    assigned = same;
    r.quality.fittingScore = 1;
    // Rebuilding the source with score 1 must leave the copy and the assigned record at 321.
    fitted = Face3DAccess::make(r);
    for (const Face3D* g : {&copy, &assigned}) {
        EXPECT_EQ(g->GetFittingScore(), 321);
        EXPECT_EQ(g->GetEstimatedPose().yaw, -30);
        EXPECT_EQ(g->GetEstimatedPose().pitch, 4);
        EXPECT_EQ(g->GetLandmark(HvnVemloLandmark::RightMouthCorner, p), HvnVemloOk);
        EXPECT_EQ(p.x, 107);
        EXPECT_EQ(p.y, 207);
    }
    EXPECT_EQ(fitted.GetFittingScore(), 1);
}

TEST(VemloProductInfo, VersionIsOneStaticText) {
    const char* v = VemloProductInfo::GetVersion();
    EXPECT_STREQ(v, "Vemlo 8.3.2008.174");
    // Equal pointers across calls show the text is one static string, not built per call.
    EXPECT_EQ(v, VemloProductInfo::GetVersion());
    VemloProductInfo a, b;
    EXPECT_EQ(&(a = b), &a);
}

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
    CriticalSection lock;
    ASSERT_TRUE(lock.IsOk());
    lock.Enter();
    // Two Enter calls need two Leave calls before another thread can get in.
    lock.Enter();  // the owner may enter again
    lock.Leave();
    lock.Leave();

    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            CriticalSectionLock hold(lock);
            // This read-modify-write is not atomic, so the total of 40000 holds only if the lock
            // truly keeps the two threads apart.
            counter = counter + 1;
        }
    };
    std::thread t1(work), t2(work);
    t1.join();
    t2.join();
    EXPECT_EQ(counter, 40000);
}

TEST(Exception, IsReportedOnTheDebuggerOutput) {
    std::string seen;
    auto previous = platform::setDebugSink([&](const std::string& text) { seen += text; });
    HvnVemloCode code = HvnVemloOk;
    try {
        HVN_THROW(L"texture upload failed");
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), L"texture upload failed");
        EXPECT_GT(e.Line(), 0);
        code = ReportException(e);
    }
    // The sink is restored before the checks, so a failed expectation cannot leave the capturing
    // sink installed.
    platform::setDebugSink(previous);
    EXPECT_EQ(code, HvnVemloInternalError);
    EXPECT_NE(seen.find("texture upload failed"), std::string::npos);
    EXPECT_NE(seen.find("records_test.cpp"), std::string::npos);
}

TEST(Exception, AFailingReportStillGivesTheCode) {
    // The report runs inside an export's catch clause: when writing it fails
    // (here the sink throws, as a full memory would), the code still comes back.
    auto previous = platform::setDebugSink([](const std::string&) { throw std::bad_alloc(); });
    // Both report paths must swallow the sink's bad_alloc and still return the internal-error
    // code.
    HvnVemloCode known = HvnVemloOk, unknown = HvnVemloOk;
    EXPECT_NO_THROW(known = ReportException(Exception(L"lost", "f", "file.cpp", 1)));
    EXPECT_NO_THROW(unknown = ReportUnknownException("Render"));
    platform::setDebugSink(previous);
    EXPECT_EQ(known, HvnVemloInternalError);
    EXPECT_EQ(unknown, HvnVemloInternalError);
}

#include "facefinder/Candidates.h"

TEST(Candidates, ResetRestoresTheEmptyValues) {
    SPositionVEML2 s;
    s.left = 4;
    s.yawIndex = 90;
    s.eyeLargerX[0] = 30;
    s.landmarks[7][1] = 9;
    SPositionVEML& base = s;
    // Reset is called through a base reference, yet it must still clear the derived landmarks. The
    // empty values are not all zero: yawIndex and eyeLargerX go back to -1.
    base.Reset();
    EXPECT_EQ(s.left, 0);
    EXPECT_EQ(s.yawIndex, -1);
    EXPECT_EQ(s.eyeLargerX[0], -1);
    EXPECT_EQ(s.landmarks[7][1], 0);
    PositionVEML p;
    p.pose = SPose(1, 90, 2);
    p.checkFaceScore = 1024;
    p.landmarkScores[3] = 5;
    // PositionVEML's Reset zeroes the pose, the check score and the landmark scores.
    p.Reset();
    EXPECT_EQ(p.pose.yaw, 0);
    EXPECT_EQ(p.checkFaceScore, 0);
    EXPECT_EQ(p.landmarkScores[3], 0);
}
