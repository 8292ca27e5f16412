// Each measure reads its own region of the photo and treats the eyes as
// unusable where the photo holds less than a tenth of it. Checked rule by
// rule against a count of the region's points that fall on the photo: on a
// wide and a tall photo, with level eyes and eyes tilted both ways, moved
// across every edge the eye rule lets a region cross, so that each region and
// each of its parts (an eye, the skin around them) crosses the tenth.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "OMRAFaceQuality.h"
#include "facequality/quality/CCGlasses.h"
#include "facequality/quality/CanonicalFace.h"
#include "facequality/quality/FaceCrops.h"
#include "facequality/quality/PublicMetrics.h"
#include "facequality/quality/TQualityEyes.h"
#include "facequality/quality/TQualityFaceLikeness.h"
#include "facequality/quality/TQualityMetric.h"
#include "facequality/quality/TQualityPose.h"
#include "facequality/quality/TQualitySunglasses.h"
#include "facequality/toolkit/Resample.h"
#include "support/face_quality_photo.h"
#include "support/testdata.h"
#include "tools/imageio/imageio.h"

using namespace OMRA;

namespace {

constexpr double kTenth = 0.1;
// The counts below sample each region 80 times along each side: their
// shares are within this of the exact area's.
constexpr double kCountMargin = 0.01;

// The share of the frame boxes' pixels (taken together) whose points land
// on a W x H photo, the frame as placed: a count of points spread evenly
// over each pixel area.
double CountedShare(const CanonicalFace& f, const std::vector<FrameBox>& boxes, int W, int H) {
    constexpr int kSteps = 80;
    double in = 0.0, all = 0.0;
    for (const FrameBox& b : boxes) {
        const double u0 = std::min(b.u0, b.u1) - 0.5, u1 = std::max(b.u0, b.u1) + 0.5;
        const double v0 = std::min(b.v0, b.v1) - 0.5, v1 = std::max(b.v0, b.v1) + 0.5;
        const double area = (u1 - u0) * (v1 - v0);
        int hits = 0;
        for (int i = 0; i < kSteps; ++i)
            for (int j = 0; j < kSteps; ++j) {
                float x, y;
                f.FrameToSource(static_cast<float>(u0 + (u1 - u0) * (j + 0.5) / kSteps),
                                static_cast<float>(v0 + (v1 - v0) * (i + 0.5) / kSteps), x, y);
                hits += x >= -0.5f && x < W - 0.5f && y >= -0.5f && y < H - 0.5f ? 1 : 0;
            }
        in += area * hits / (kSteps * kSteps);
        all += area;
    }
    return all > 0.0 ? in / all : 0.0;
}

FrameBox WholeFrame(const CanonicalFace& f) {
    return {0.0f, 0.0f, static_cast<float>(f.width - 1), static_cast<float>(f.height - 1)};
}

struct Shape {
    const char* name;
    int W, H;
};
const Shape kShapes[] = {{"wide 400 x 150", 400, 150}, {"tall 150 x 400", 150, 400}};

// Eye pairs d apart, level or tilted 15 degrees either way, first placed in
// the photo's middle and then moved one pixel at a time in one of four
// directions until a coordinate falls below 1 (which the eye rule refuses)
// or the pair lies 3 d past the edge. Eyes are whole pixels, as the
// measures truncate them.
struct Placement {
    std::string what;
    int x1, y1, x2, y2;
};

std::vector<Placement> Sweep(const Shape& s, int d) {
    std::vector<Placement> out;
    for (int tilt : {-15, 0, 15}) {
        const double a = tilt * 3.14159265358979 / 180.0;
        const int dx = static_cast<int>(std::lround(d * std::cos(a))), dy = static_cast<int>(std::lround(d * std::sin(a)));
        const int cx = s.W / 2 - dx / 2, cy = s.H / 2 - dy / 2;
        const struct {
            const char* name;
            int sx, sy;
        } directions[] = {{"right", 1, 0}, {"down", 0, 1}, {"left", -1, 0}, {"up", 0, -1}};
        for (const auto& dir : directions)
            for (int t = 0; t <= s.W + s.H + 3 * d; ++t) {
                Placement p{std::string(s.name) + ", tilt " + std::to_string(tilt) + ", moved " + dir.name + " " +
                                std::to_string(t),
                            cx + dir.sx * t, cy + dir.sy * t, cx + dx + dir.sx * t, cy + dy + dir.sy * t};
                if (std::min({p.x1, p.y1, p.x2, p.y2}) < 1) break;
                if (p.x1 > s.W + 3 * d || p.y1 > s.H + 3 * d || p.y2 > s.H + 3 * d) break;
                out.push_back(p);
            }
    }
    return out;
}

// Tallies of a rule checked against counts: placements whose counted share
// lay within 4 % of the tenth on either side (beyond the count's margin).
struct NearBound {
    int above = 0, below = 0;
    void Add(double share) {
        if (share >= kTenth + kCountMargin && share < kTenth + 0.04) ++above;
        if (share < kTenth - kCountMargin && share > kTenth - 0.04) ++below;
    }
};

// Checks `rule` against `counted` (share of each part that must hold a tenth)
// wherever every part's count lies clear of the tenth or one clearly below.
void ExpectRule(bool rule, const std::vector<double>& counted, const std::string& what, NearBound& near) {
    bool clear = true, holds = true;
    for (double s : counted) {
        if (s < kTenth - kCountMargin) holds = false;
        else if (s < kTenth + kCountMargin) clear = false;
    }
    if (!clear && holds) return;
    for (double s : counted) near.Add(s);
    EXPECT_EQ(rule, holds) << what;
}

std::vector<unsigned char> Blank(const Shape& s) {
    return std::vector<unsigned char>(static_cast<std::size_t>(s.W) * s.H, 128);
}

// The face frames of the face measures: whole frame placed on the eyes
// (CanonicalFace::InSource), asked of every built-in layout and of the
// layouts face likeness and head pose read, tall and wide frames alike.
TEST(RegionBounds, FaceFrameAgainstACount) {
    std::vector<std::pair<std::string, CanonicalFace>> frames;
    for (int layout = 0; layout <= 11; ++layout) frames.push_back({"layout " + std::to_string(layout), CanonicalFace(60, layout)});
    CanonicalFace likeness(60, 0);
    SetFaceLikenessLayout(likeness);
    frames.push_back({"face likeness", likeness});
    CanonicalFace wide(60, 0);
    wide.SetCustomLayout(40, 1.5f, 1.5f, 0.3f, 0.4f);
    frames.push_back({"wide custom", wide});
    for (auto& [name, f] : frames) {
        SCOPED_TRACE(name);
        NearBound near;
        for (const Shape& s : kShapes)
            for (const Placement& p : Sweep(s, 48)) {
                ASSERT_TRUE(f.SetEyes(p.x1, p.y1, p.x2, p.y2));
                ExpectRule(f.InSource(s.W, s.H), {CountedShare(f, {WholeFrame(f)}, s.W, s.H)}, p.what, near);
            }
        EXPECT_GT(near.above, 4);
        EXPECT_GT(near.below, 4);
    }
}

// The metrics that ask it of their own frame, through their eye checks:
// face likeness and head pose on the photo's own width and height.
TEST(RegionBounds, FaceLikenessAndPoseEyeChecksAgainstACount) {
    for (const Shape& s : kShapes) {
        std::vector<unsigned char> pixels = Blank(s);
        NearBound likenessNear, poseNear;
        for (const Placement& p : Sweep(s, 48)) {
            TQualityFaceLikeness likeness;
            likeness.SetImage(pixels.data(), s.W, s.H, 1);
            likeness.SetEyes(p.x1, p.y1, p.x2, p.y2);
            const bool usable = likeness.CheckEyes() != 0;
            ASSERT_TRUE(likeness.face.SetEyes(p.x1, p.y1, p.x2, p.y2));
            ExpectRule(usable, {CountedShare(likeness.face, {WholeFrame(likeness.face)}, s.W, s.H)},
                       "face likeness, " + p.what, likenessNear);
            TQualityPose pose;
            pose.SetImage(pixels.data(), s.W, s.H, 1);
            pose.SetEyes(p.x1, p.y1, p.x2, p.y2);
            const bool poseUsable = pose.CheckEyes() != 0;
            ASSERT_TRUE(pose.face.SetEyes(p.x1, p.y1, p.x2, p.y2));
            ExpectRule(poseUsable, {CountedShare(pose.face, {WholeFrame(pose.face)}, s.W, s.H)}, "head pose, " + p.what,
                       poseNear);
        }
        EXPECT_GT(likenessNear.above, 4) << s.name;
        EXPECT_GT(likenessNear.below, 4) << s.name;
        EXPECT_GT(poseNear.above, 4) << s.name;
        EXPECT_GT(poseNear.below, 4) << s.name;
    }
}

// Sunglasses compare the darker eyes with the brighter skin: each eye's
// region must hold a tenth on its own, the skin above and below together.
TEST(RegionBounds, SunglassesEachEyeAndTheSkinAgainstACount) {
    NearBound eyeNear[2], skinNear;
    for (const Shape& s : kShapes)
        for (const Placement& p : Sweep(s, 64)) {
            TQualitySunglasses m;
            ASSERT_TRUE(m.face.SetEyes(p.x1, p.y1, p.x2, p.y2));
            std::vector<FrameBox> boxes;
            for (int i = 0; i < 4; ++i) {
                Coord2D<int> tl, br;
                m.RegionCorners(i, tl, br);
                boxes.push_back({static_cast<float>(tl.x), static_cast<float>(tl.y), static_cast<float>(br.x),
                                 static_cast<float>(br.y)});
            }
            const std::vector<double> counted = {CountedShare(m.face, {boxes[0]}, s.W, s.H),
                                                 CountedShare(m.face, {boxes[1]}, s.W, s.H),
                                                 CountedShare(m.face, {boxes[2], boxes[3]}, s.W, s.H)};
            NearBound all;
            ExpectRule(m.RegionsInSource(s.W, s.H), counted, p.what, all);
            eyeNear[0].Add(counted[0]);
            eyeNear[1].Add(counted[1]);
            skinNear.Add(counted[2]);
        }
    for (const NearBound* n : {&eyeNear[0], &eyeNear[1], &skinNear}) {
        EXPECT_GT(n->above, 4);
        EXPECT_GT(n->below, 4);
    }
}

// The eyes measure's two sub-measures on their 256 x 272 face (eye distance
// 120, eyes at (68, 128) and (187, 128)): the subspace measure reads an
// 80 x 40 window round each eye; the brightness measure each eye's box of
// 2 (d / 3) x 2 (d / 6) and the skin above the eyes' boxes (from the frame's
// top) and below them, together.
TEST(RegionBounds, EyesSubMeasuresAgainstACount) {
    NearBound windowNear, eyeBoxNear, skinNear;
    for (const Shape& s : kShapes) {
        std::vector<unsigned char> pixels = Blank(s);
        for (const Placement& p : Sweep(s, 64)) {
            TQualityEyes m;
            m.SetImage(pixels.data(), s.W, s.H, 1);
            m.SetEyes(p.x1, p.y1, p.x2, p.y2);
            if (m.CheckEyes() == 0) continue;
            const CanonicalFace& f = m.face;
            const float W = static_cast<float>(f.width - 1), H = static_cast<float>(f.height - 1);
            const auto cut = [&](float u0, float v0, float u1, float v1) {
                return FrameBox{std::clamp(u0, 0.0f, W), std::clamp(v0, 0.0f, H), std::clamp(u1, 0.0f, W),
                                std::clamp(v1, 0.0f, H)};
            };
            const std::vector<double> windows = {
                CountedShare(f, {cut(68 - 40, 128 - 20, 68 + 39, 128 + 19)}, s.W, s.H),
                CountedShare(f, {cut(187 - 40, 128 - 20, 187 + 39, 128 + 19)}, s.W, s.H)};
            const float ex1 = std::trunc(f.eyeXLeft), ex2 = std::trunc(f.eyeXRight);
            const float ey1 = std::trunc(f.eyeYLeft), ey2 = std::trunc(f.eyeYRight);
            const std::vector<double> brightness = {
                CountedShare(f, {cut(ex1 - 40, ey1 - 20, ex1 + 39, ey1 + 19)}, s.W, s.H),
                CountedShare(f, {cut(ex2 - 40, ey2 - 20, ex2 + 39, ey2 + 19)}, s.W, s.H),
                CountedShare(f, {cut(ex1 - 40, 0, ex2 + 39, ey1 - 41), cut(ex1 - 40, ey2 + 20, ex2 + 39, ey2 + 59)},
                             s.W, s.H)};
            NearBound all;
            ExpectRule(m.SubMeasureRegionInSource(TQualityEyes::kSubspace), windows, "subspace, " + p.what, all);
            ExpectRule(m.SubMeasureRegionInSource(TQualityEyes::kBrightness), brightness, "brightness, " + p.what, all);
            for (double w : windows) windowNear.Add(w);
            eyeBoxNear.Add(brightness[0]);
            eyeBoxNear.Add(brightness[1]);
            skinNear.Add(brightness[2]);
        }
    }
    for (const NearBound* n : {&windowNear, &eyeBoxNear, &skinNear}) {
        EXPECT_GT(n->above, 4);
        EXPECT_GT(n->below, 4);
    }
}

// ---- through the public scores -----------------------------------------------

imageio::Image Net(const std::string& name) {
    return imageio::read(testdata::path("faces/mtfl/net_7876/" + name + ".jpg"), 3);
}

imageio::Image Cut(const imageio::Image& photo, int x0, int y0, int w, int h) {
    imageio::Image out;
    out.width = w;
    out.height = h;
    out.channels = photo.channels;
    out.pixels.resize(static_cast<std::size_t>(w) * h * photo.channels);
    for (int y = 0; y < h; ++y)
        std::memcpy(out.row(y), photo.row(y0 + y) + static_cast<std::size_t>(x0) * photo.channels,
                    static_cast<std::size_t>(w) * photo.channels);
    return out;
}

int CellIndex(int category, int flag) {
    int i = 0;
    while (kPublicMetrics[i].category != category || kPublicMetrics[i].flag != flag) ++i;
    return i;
}

float Score(imageio::Image& photo, const float eyes[4], int category, int flag) {
    FaceQuality q;
    testdata::GivePhoto(q, photo, eyes);
    q.SetQualityMetrics(category, flag, true);
    EXPECT_EQ(q.CheckQuality(), 0);
    return q.GetQualityScore(category, flag);
}

// The capture measures' boxes round the eyes, in photo pixels, corners
// inclusive, before they are cut to the photo: scan artefacts d / 2 beside
// the eyes and d above and below them (eyes 60..256 apart); interlacing and
// sharpness 0.8 d beside, d above the first eye and 1.6 d below the second.
// Each edge is truncated towards zero.
struct Box {
    int x0, y0, x1, y1;
};
Box ScanArtefactsBox(const Placement& p, float d) {
    return {static_cast<int>(p.x1 - d / 2), static_cast<int>(p.y1 - d), static_cast<int>(p.x2 + d / 2),
            static_cast<int>(p.y2 + d)};
}
Box EyeFaceBox(const Placement& p, float d) {
    return {static_cast<int>(p.x1 - 0.8f * d), static_cast<int>(p.y1 - d), static_cast<int>(p.x2 + 0.8f * d),
            static_cast<int>(p.y2 + 1.6f * d)};
}

// The photo's pixels in the box, against the most it could hold: the box's
// own, or the photo's for a box larger than the photo.
double CountedBoxShare(Box b, int W, int H) {
    if (b.x0 > b.x1) std::swap(b.x0, b.x1);
    if (b.y0 > b.y1) std::swap(b.y0, b.y1);
    long long in = 0;
    for (int y = b.y0; y <= b.y1; ++y)
        for (int x = b.x0; x <= b.x1; ++x) in += x >= 0 && x < W && y >= 0 && y < H ? 1 : 0;
    const double area = (b.x1 - b.x0 + 1.0) * (b.y1 - b.y0 + 1.0);
    return in / std::min(area, static_cast<double>(W) * H);
}

// Eyes placed at `start` (whose regions the photo holds whole) and moved one
// pixel at a time by (dx, dy): the last placement whose `share` holds a tenth
// and the first after it that does not.
struct TenthCrossing {
    Placement last, first;
    bool found = false;
};
TenthCrossing CrossTheTenth(const Placement& start, int dx, int dy,
                            const std::function<double(const Placement&)>& share) {
    TenthCrossing c;
    c.last = start;
    for (int t = 1; t < 2000 && !c.found; ++t) {
        const Placement p{"", start.x1 + dx * t, start.y1 + dy * t, start.x2 + dx * t, start.y2 + dy * t};
        if (share(p) < kTenth) {
            c.first = p;
            c.found = true;
        } else {
            c.last = p;
        }
    }
    return c;
}

// The measure scores at the crossing's last placement and gives `refused`
// (what it gives for eyes it cannot use) at its first.
void ExpectScoredToTheTenth(imageio::Image& cut, const TenthCrossing& c, int category, int flag, float refused) {
    SCOPED_TRACE(testing::Message() << "eyes at " << c.last.x1 << ", " << c.last.y1 << " / " << c.first.x1 << ", "
                                    << c.first.y1);
    const float lastEyes[4] = {float(c.last.x1), float(c.last.y1), float(c.last.x2), float(c.last.y2)};
    const float firstEyes[4] = {float(c.first.x1), float(c.first.y1), float(c.first.x2), float(c.first.y2)};
    EXPECT_NE(Score(cut, lastEyes, category, flag), refused);
    EXPECT_EQ(Score(cut, firstEyes, category, flag), refused);
}

// Eyes moved right and down across the edges of a wide and a tall cut of a
// real photo: at the last place whose box holds a tenth the measure scores,
// at the next it gives what it gives for eyes it cannot use.
TEST(RegionBounds, CaptureBoxesAtTheTenthOnWideAndTallPhotos) {
    const imageio::Image photo = Net("0_0_0");
    const struct {
        const char* what;
        int category, flag;
        std::function<Box(const Placement&, float)> box;
    } measures[] = {
        {"scan artefacts", 1, 0x4, ScanArtefactsBox},
        {"interlacing", 1, 0x8, EyeFaceBox},
        {"sharpness", 2, 0x10, EyeFaceBox},
    };
    const float unusable[4] = {-3, -3, -3, -3};
    for (const Shape& s : kShapes) {
        imageio::Image cut = Cut(photo, (400 - s.W) / 2, (400 - s.H) / 2, s.W, s.H);
        for (const auto& m : measures) {
            const float refused = Score(cut, unusable, m.category, m.flag);
            for (int tilt : {-12, 0, 12})
                for (const char* dir : {"right", "down"}) {
                    const int dx = 90, dy = tilt;
                    const float d = std::sqrt(static_cast<float>(dx * dx + dy * dy));
                    const bool right = std::string(dir) == "right";
                    const TenthCrossing c = CrossTheTenth(
                        {"", s.W / 2 - dx / 2, s.H / 2 + 20, s.W / 2 + dx / 2, s.H / 2 + dy + 20}, right, !right,
                        [&](const Placement& p) { return CountedBoxShare(m.box(p, d), s.W, s.H); });
                    ASSERT_TRUE(c.found);
                    SCOPED_TRACE(testing::Message() << m.what << ", " << s.name << ", tilt " << tilt << ", moved " << dir);
                    ExpectScoredToTheTenth(cut, c, m.category, m.flag, refused);
                }
        }
    }
}

// The glasses' three line regions (a rim below each eye, the bridge between
// them; exclusive ends) for eyes on a photo, as the detector places them: read
// off a photo large enough to hold them whole, with the eyes moved in by a
// whole number of pixels, since where the eyes lie does not change their shape.
std::array<CCGlasses::Rect, CCGlasses::kLineRegions> GlassesLineRegions(const Placement& p) {
    constexpr int kIn = 100000;
    CCGlasses d;
    d.width = d.height = 4 * kIn;
    d.SetRegions(p.x1 + kIn, p.y1 + kIn, p.x2 + kIn, p.y2 + kIn);
    std::array<CCGlasses::Rect, CCGlasses::kLineRegions> out;
    for (int i = 0; i < CCGlasses::kLineRegions; ++i) {
        const CCGlasses::Rect& r = d.regions[i];
        out[i] = {r.x0 - kIn, r.y0 - kIn, r.x1 - kIn, r.y1 - kIn};
    }
    return out;
}

// Eyes moved right and down across the edges of a wide and a tall cut of a
// real photo, in one-pixel steps, so that the rims cross the right side and
// the bottom (a rim or the bridge crosses the left or top edge only once an
// eye is off the photo, where the eye rule refuses it). The eye distances
// make the rims' crossing side a multiple of ten pixels (20 x 20 at 40, 40
// high at 74, 40 wide at 80), so that one placement leaves exactly a tenth of
// a rim on the photo: there glasses score, one row or column fewer gives -1.
TEST(RegionBounds, GlassesLineRegionsAtTheTenthOnWideAndTallPhotos) {
    const imageio::Image photo = Net("0_0_0");
    const struct {
        const char* name;
        int dx, dy;
    } directions[] = {{"right", 1, 0}, {"down", 0, 1}};
    for (const Shape& s : kShapes) {
        imageio::Image cut = Cut(photo, (400 - s.W) / 2, (400 - s.H) / 2, s.W, s.H);
        for (const auto& dir : directions) {
            int exactTenths = 0;
            for (int d : {40, 74, 80})
                for (int tilt : {-8, 0, 8}) {
                    // The least share of the three regions the photo holds,
                    // counted pixel by pixel, and whether it is exactly a tenth.
                    const auto least = [&](const Placement& p, bool* exact) {
                        double share = 1.0;
                        *exact = false;
                        for (const CCGlasses::Rect& r : GlassesLineRegions(p)) {
                            long long in = 0;
                            for (int y = r.y0; y < r.y1; ++y)
                                for (int x = r.x0; x < r.x1; ++x) in += x >= 0 && x < s.W && y >= 0 && y < s.H;
                            const long long all = static_cast<long long>(r.x1 - r.x0) * (r.y1 - r.y0);
                            if (static_cast<double>(in) / all < share) {
                                share = static_cast<double>(in) / all;
                                *exact = 10 * in == all;
                            }
                        }
                        return share;
                    };
                    const int x0 = s.W / 2 - d / 2, y0 = s.H / 2 - d / 4 - tilt / 2;
                    const Placement start{"", x0, y0, x0 + d, y0 + tilt};
                    bool exact = false;
                    ASSERT_EQ(least(start, &exact), 1.0) << d << ", " << s.name;
                    const TenthCrossing c =
                        CrossTheTenth(start, dir.dx, dir.dy, [&](const Placement& p) { return least(p, &exact); });
                    ASSERT_TRUE(c.found);
                    least(c.last, &exact);
                    SCOPED_TRACE(testing::Message() << s.name << ", eyes " << d << " apart, tilt " << tilt << ", moved "
                                                    << dir.name << (exact ? ", exactly a tenth left" : ""));
                    ASSERT_GE(std::min({c.first.x1, c.first.y1, c.first.x2, c.first.y2}), 1);
                    exactTenths += exact;
                    ExpectScoredToTheTenth(cut, c, 3, 0x1, -1.0f);
                }
            EXPECT_GT(exactTenths, 0) << s.name << ", moved " << dir.name;
        }
    }
}

}  // namespace

namespace {

// Each of the eyes measure's two public cells publishes its own
// sub-measure's verdict: on strips of a real photo cut round the eyes, a
// strip that holds the eye windows but too little of the skin above and
// below gives eye brightness -1 while the subspace cell scores. Which
// strips do what is read from the sub-measures' own region check, itself
// checked against counts above.
TEST(RegionBounds, EyesCellsFollowTheirOwnSubMeasure) {
    const imageio::Image photo = Net("0_0_0");  // eyes (152, 148) and (247, 149)
    const int eyes = CellIndex(3, 0x8), brightness = CellIndex(3, 0x10);
    int brightnessOnly = 0;
    for (int rows : {30, 40, 50, 60, 80, 120}) {
        imageio::Image strip = Cut(photo, 0, 148 - rows / 2, 400, rows);
        const float e[4] = {152, static_cast<float>(rows / 2), 247, static_cast<float>(rows / 2 + 1)};
        TQualityEyes m;
        std::vector<unsigned char> grey(static_cast<std::size_t>(strip.width) * strip.height, 128);
        m.SetImage(grey.data(), strip.width, strip.height, 1);
        m.SetEyes(e[0], e[1], e[2], e[3]);
        ASSERT_NE(m.CheckEyes(), 0) << rows;
        const bool subspaceIn = m.SubMeasureRegionInSource(TQualityEyes::kSubspace);
        const bool brightnessIn = m.SubMeasureRegionInSource(TQualityEyes::kBrightness);
        if (subspaceIn && !brightnessIn) ++brightnessOnly;
        FaceQuality q;
        testdata::GivePhoto(q, strip, e);
        q.SetAllQualityMetrics(true);
        ASSERT_EQ(q.CheckQuality(), 0);
        const std::vector<float> v = testdata::PublicScores(q);
        SCOPED_TRACE(testing::Message() << rows << " rows");
        EXPECT_EQ(v[eyes] == -1.0f, !subspaceIn) << v[eyes];
        EXPECT_EQ(v[brightness] == -1.0f, !brightnessIn) << v[brightness];
    }
    EXPECT_GT(brightnessOnly, 0);
}

}  // namespace

namespace {

// Background illumination reads its eleven strips beside and above the face
// (from 2.15 d above the higher eye, 1.5 d beside the eyes, down to 1.6 d
// below the lower eye); strips cut down to the photo's edge row or column
// would judge the background from the border alone: with nothing else left
// the cell reads -1. Eyes 80 apart (no rescaling) on cuts of a real photo,
// placed so that what is left is edge rows only (top strips at row 0), edge
// columns only (side strips at the first and last column) or both, level and
// tilted either way; one pixel further in, the strips are two thick and
// scored.
TEST(RegionBounds, BackgroundIlluminationOfEdgeSliversAlone) {
    const imageio::Image photo = Net("0_0_0");
    const struct {
        const char* what;
        int W, H;
        float eyes[4];
        bool scored;
    } cases[] = {
        {"top strips on row 0, sides off the photo", 300, 400, {110, 172, 190, 172}, false},
        {"top strips two rows thick", 300, 400, {110, 173, 190, 173}, true},
        {"tilted down, top strips on row 0", 300, 400, {110, 172, 190, 180}, false},
        {"tilted up, top strips on row 0", 300, 400, {110, 180, 190, 172}, false},
        {"tilted up, top strips two rows thick", 300, 400, {110, 182, 190, 174}, true},
        {"side strips on the edge columns, top strips off", 321, 400, {120, 150, 200, 150}, false},
        {"side strips two columns wide", 322, 400, {120, 150, 200, 150}, true},
        {"edge rows and edge columns", 321, 400, {120, 172, 200, 172}, false},
        {"wide photo, edge rows and edge columns", 321, 250, {120, 172, 200, 172}, false},
        {"wide photo, strips two rows thick", 321, 250, {120, 173, 200, 173}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        imageio::Image cut = Cut(photo, 0, 0, c.W, c.H);
        const float v = Score(cut, c.eyes, 3, 0x100);
        if (c.scored) EXPECT_NE(v, -1.0f);
        else EXPECT_EQ(v, -1.0f);
    }
}

}  // namespace

namespace {

// Eye coordinates are truncated to whole pixels, and an eye with a
// coordinate below 1 (0 once truncated) fails the eye rule of eighteen
// measures, wherever the rest of the face lies: they give what they give for
// eyes they cannot use. The same eyes moved to 1 are measured by each of
// them on one row at least. The other measures (the eyes' geometry,
// compression, exposure, brightness balance, dynamic range, glare, unnatural
// colour) do not refuse such eyes for their coordinates.
TEST(EyeCoordinates, BelowOneFailTheEyeRuleOfTheirMeasures) {
    imageio::Image photo = imageio::read(testdata::path("faces/mtfl/lfw_5590/Aaron_Eckhart_0001.jpg"), 3);
    const std::vector<std::pair<int, int>> refusing = {
        {1, 0x4}, {1, 0x8}, {1, 0x10}, {2, 0x2}, {2, 0x10}, {2, 0x20}, {3, 0x1},  {3, 0x4},   {3, 0x8},
        {3, 0x10}, {3, 0x20}, {3, 0x40}, {3, 0x80}, {3, 0x100}, {3, 0x200}, {3, 0x400}, {4, 0x1}, {4, 0x2}};
    const struct {
        const char* what;
        float below[4], atOne[4];
    } rows[] = {
        {"both eyes at y 0.9", {100, 0.9f, 164, 0.9f}, {100, 1, 164, 1}},
        {"first eye at x 0.9", {0.9f, 100, 64.9f, 100}, {1, 100, 65, 100}},
        {"second eye at y 0.9, tilted", {100, 40, 164, 0.9f}, {100, 40, 164, 1}},
        {"first eye at y 0.9, tilted", {100, 0.9f, 164, 40}, {100, 1, 164, 40}},
        {"second eye above the photo", {100, 100, 164, -5}, {100, 100, 164, 1}},
        {"second eye at y 0.5, the face in the photo", {100, 120, 164, 0.5f}, {100, 120, 164, 1}},
        {"first eye at x 0.5, the face in the photo", {0.5f, 120, 64, 100}, {1, 120, 64, 100}},
    };
    const float unusable[4] = {-3, -3, -3, -3};
    FaceQuality q;
    const auto all = [&](const float e[4]) {
        testdata::GivePhoto(q, photo, e);
        q.SetAllQualityMetrics(true);
        EXPECT_EQ(q.CheckQuality(), 0);
        return testdata::PublicScores(q);
    };
    const std::vector<float> refused = all(unusable);
    std::vector<bool> measuredAtOne(refusing.size(), false);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const std::vector<float> below = all(r.below), atOne = all(r.atOne);
        for (std::size_t k = 0; k < refusing.size(); ++k) {
            const int i = CellIndex(refusing[k].first, refusing[k].second);
            EXPECT_EQ(below[i], refused[i]) << "cell (" << refusing[k].first << ", 0x" << std::hex
                                            << refusing[k].second << ")";
            measuredAtOne[k] = measuredAtOne[k] || atOne[i] != refused[i];
        }
    }
    for (std::size_t k = 0; k < refusing.size(); ++k)
        EXPECT_TRUE(measuredAtOne[k]) << "cell (" << refusing[k].first << ", 0x" << std::hex << refusing[k].second
                                      << ") is refused with every coordinate at 1 too";
}

}  // namespace
