// Every public score comes from the photo, never from what lies past its
// edges: a measure whose region the photo does not hold (or holds only a
// sliver of) gives what it gives for eyes it cannot use, and a face the photo
// holds is measured. Checked as a property over eye pairs placed past every
// edge and corner, on a square photo, a wide one and a tall tight crop.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "OMRAFaceQuality.h"
#include "facequality/quality/PublicMetrics.h"
#include "support/face_quality_photo.h"
#include "support/testdata.h"
#include "tools/imageio/imageio.h"

using OMRA::kPublicMetrics;
using OMRA::PublicMetricInfo;

namespace {

constexpr int kCells = static_cast<int>(sizeof(kPublicMetrics) / sizeof(kPublicMetrics[0]));

imageio::Image Lfw(const std::string& name) {
    return imageio::read(testdata::path("faces/mtfl/lfw_5590/" + name + ".jpg"), 3);
}

// A photo wider than high: two real faces side by side.
imageio::Image SideBySide(const imageio::Image& left, const imageio::Image& right) {
    imageio::Image out;
    out.width = left.width + right.width;
    out.height = left.height;
    out.channels = 3;
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    for (int y = 0; y < out.height; ++y) {
        std::memcpy(out.row(y), left.row(y), static_cast<std::size_t>(left.width) * 3);
        std::memcpy(out.row(y) + left.width * 3, right.row(y), static_cast<std::size_t>(right.width) * 3);
    }
    return out;
}

// The textured replacements of a photo's pixels: another face (tiled), a
// checkerboard, noise, alternate rows and alternate columns. The noise is of
// low amplitude: every other replacement is busy enough to hold the
// background measure at its lowest score, as a busy photo does.
std::vector<imageio::Image> Replacements(const imageio::Image& photo, const imageio::Image& otherFace) {
    std::vector<imageio::Image> out;
    std::uint32_t seed = 12345;
    for (int kind = 0; kind < 5; ++kind) {
        imageio::Image r = photo;
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x)
                for (int c = 0; c < 3; ++c) {
                    int v = 0;
                    switch (kind) {
                        case 0: v = otherFace.row(y % otherFace.height)[(x % otherFace.width) * 3 + c]; break;
                        case 1: v = ((x / 8 + y / 8) % 2) != 0 ? 220 : 30; break;
                        case 2:
                            seed = seed * 1103515245u + 12345u;
                            v = 116 + static_cast<int>((seed >> 16) % 25);
                            break;
                        case 3: v = y % 2 != 0 ? 210 : 40; break;
                        default: v = x % 2 != 0 ? 210 : 40; break;
                    }
                    r.row(y)[x * 3 + c] = static_cast<std::uint8_t>(v);
                }
        out.push_back(r);
    }
    return out;
}

// The replacement with the photo's own one-pixel border put back.
imageio::Image KeepingTheBorder(imageio::Image r, const imageio::Image& photo) {
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x)
            if (x == 0 || y == 0 || x == r.width - 1 || y == r.height - 1)
                for (int c = 0; c < 3; ++c) r.row(y)[x * 3 + c] = photo.row(y)[x * 3 + c];
    return r;
}

std::vector<float> AllScores(imageio::Image& img, const float e[4]) {
    FaceQuality q;
    testdata::GivePhoto(q, img, e);
    q.SetAllQualityMetrics(true);
    EXPECT_EQ(q.CheckQuality(), 0);
    return testdata::PublicScores(q);
}

// Cells that read no pixel: spatial resolution, face position and face shape
// judge the eyes' geometry alone.
bool ReadsPixels(const PublicMetricInfo& m) {
    return !((m.category == 1 && m.flag == 0x1) || (m.category == 2 && (m.flag == 0x1 || m.flag == 0x2)));
}

struct Pair {
    std::string what;
    float eyes[4];
    // The face lies in the photo by a clear margin: every measure reading
    // pixels must score it. Cells its own eye rule refuses whatever the
    // place (sunglasses below 50 pixels apart), or whose refusal value is a
    // plain score too (face likeness 0 off a real face), are named here.
    bool clearMargin = false;
    std::vector<std::pair<int, int>> exempt = {};
};

// Level, rolled and vertical pairs 64 apart, placed so that the nearer eye
// lies `by` pixels past an edge or corner (left, above, right, below, and
// the corners); negative `by` puts it inside.
Pair Past(const char* side, const char* shape, float by, int W, int H) {
    float dx = 64, dy = 0;
    if (std::string(shape) == "rolled") dx = 45.25f, dy = -45.25f;
    if (std::string(shape) == "vertical") dx = 0, dy = 64;
    const std::string s = side;
    float x = (W - dx) / 2, y = (H - dy) / 2;
    if (s.find("left") != std::string::npos) x = -by - dx;
    if (s.find("right") != std::string::npos) x = W - 1 + by;
    if (s.find("above") != std::string::npos) y = -by - (dy > 0 ? dy : 0);
    if (s.find("below") != std::string::npos) y = H - 1 + by - (dy < 0 ? dy : 0);
    Pair p;
    p.what = std::string(shape) + " pair " + std::to_string(static_cast<int>(by)) + " px past " + s;
    p.eyes[0] = x, p.eyes[1] = y, p.eyes[2] = x + dx, p.eyes[3] = y + dy;
    return p;
}

struct Photo {
    std::string name;
    imageio::Image image;
    std::vector<Pair> pairs;
};

std::vector<Photo> Photos() {
    const imageio::Image aaron = Lfw("Aaron_Eckhart_0001");
    // A cropped Yale B face: taller than wide, cut close around the eyes,
    // brows and mouth (read as colour, so that every measure reads it).
    const imageio::Image yale = imageio::read(testdata::path("faces/yaleb/yaleB01/yaleB01_P00A+000E+00.pgm"), 3);
    std::vector<Photo> photos = {{"square 250 x 250", aaron, {}},
                                 {"wide 500 x 250", SideBySide(aaron, Lfw("Aaron_Guiel_0001")), {}},
                                 {"tall 168 x 192", yale, {}}};
    for (Photo& p : photos) {
        const int W = p.image.width, H = p.image.height;
        std::vector<Pair>& v = p.pairs;
        for (const char* side : {"left", "above", "right", "below"})
            for (const char* shape : {"level", "rolled", "vertical"}) v.push_back(Past(side, shape, 20, W, H));
        const char* shapes[3] = {"level", "rolled", "vertical"};
        int k = 0;
        for (const char* corner : {"above left", "above right", "below right", "below left"})
            v.push_back(Past(corner, shapes[k++ % 3], 20, W, H));
        // A sliver of the face frame in the photo, and faces far off.
        v.push_back(Past("right", "level", 3, W, H));
        v.push_back(Past("below", "rolled", 3, W, H));
        v.push_back(Past("below right", "vertical", 3, W, H));
        v.push_back(Past("right", "rolled", 300, W, H));
        v.push_back(Past("below", "level", 300, W, H));
        // Straddling an edge: one eye in, one out.
        v.push_back(Past("right", "level", -30, W, H));
        v.push_back(Past("below", "vertical", -30, W, H));
        v.push_back(Past("below right", "rolled", -15, W, H));
    }
    // The pairs that showed measures scoring the fill on the square photo.
    std::vector<Pair>& sq = photos[0].pairs;
    sq.push_back({"rolled pair past the right edge", {322.3f, 109, 377.7f, 141}});
    sq.push_back({"vertical pair below", {125, 308, 125, 372}});
    sq.push_back({"level pair past the right edge", {278, 112.5f, 342, 112.5f}});
    sq.push_back({"rolled pair past the bottom right corner", {271.4f, 316.6f, 316.6f, 271.4f}});
    sq.push_back({"level pair below", {90, 300, 154, 300}});
    // Faces the photos hold by a clear margin: the real face, and faces cut
    // by the right or the bottom edge with both eyes inside.
    const std::pair<int, int> sunglasses = {3, 0x4}, likeness = {4, 0x1};
    sq.push_back({"the real eyes", {107.25f, 108.75f, 147.75f, 113.25f}, true, {sunglasses}});
    sq.push_back({"face cut by the right edge", {176, 115, 240, 115}, true, {likeness}});
    sq.push_back({"face cut by the bottom edge", {96, 170, 160, 170}, true, {likeness}});
    std::vector<Pair>& wide = photos[1].pairs;
    wide.push_back({"the right photo's real eyes", {351.25f, 112.25f, 396.75f, 117.75f}, true, {sunglasses}});
    wide.push_back({"face cut by the right edge", {420, 115, 484, 115}, true, {likeness}});
    wide.push_back({"face cut by the bottom edge", {300, 170, 364, 170}, true, {likeness}});
    // The tight crop's own face, which the photo holds whole with little room
    // around it, and a face cut by its bottom edge. A grey photo has no colour
    // to judge, background shadows' margin rule finds no room beside eyes so
    // far apart in so narrow a photo, and beside the crop's own face
    // background illumination has only the photo's edge columns left.
    const std::pair<int, int> colour = {2, 0x40}, backgroundIllumination = {3, 0x100}, backgroundShadows = {3, 0x200};
    std::vector<Pair>& tall = photos[2].pairs;
    tall.push_back(
        {"the tight crop's real eyes", {35, 48, 128, 47}, true, {colour, backgroundIllumination, backgroundShadows}});
    tall.push_back({"face cut by the bottom edge", {52, 140, 116, 140}, true, {colour, backgroundShadows}});
    return photos;
}

// For every eye pair and every cell that reads pixels: a cell not at the
// value its measure gives for eyes it cannot use (measured on each copy with
// eyes no rule accepts) must change under at least one textured replacement
// of the photo's pixels, and under at least one replacement that keeps the
// photo's one-pixel border: a score that stays put reads the fill past the
// edges, or the border alone. Faces held by a clear margin must not get that
// value. (-1 is never a score read from the fill.)
TEST(ScoresFromThePhoto, NoCellScoresTheFillOrTheBorderAlone) {
    const imageio::Image otherFace = Lfw("Abba_Eban_0001");
    for (Photo& photo : Photos()) {
        SCOPED_TRACE(photo.name);
        std::vector<imageio::Image> copies = {photo.image};
        const std::vector<imageio::Image> textured = Replacements(photo.image, otherFace);
        copies.insert(copies.end(), textured.begin(), textured.end());
        for (const imageio::Image& r : textured) copies.push_back(KeepingTheBorder(r, photo.image));
        const std::size_t kTextured = textured.size();

        const float unusable[4] = {-3, -3, -3, -3};
        std::vector<std::vector<float>> refused;
        for (imageio::Image& c : copies) refused.push_back(AllScores(c, unusable));

        for (const Pair& pair : photo.pairs) {
            SCOPED_TRACE(pair.what);
            std::vector<std::vector<float>> v;
            for (imageio::Image& c : copies) v.push_back(AllScores(c, pair.eyes));
            for (int i = 0; i < kCells; ++i) {
                const PublicMetricInfo& m = kPublicMetrics[i];
                if (!ReadsPixels(m)) continue;
                SCOPED_TRACE(testing::Message() << "cell (" << m.category << ", 0x" << std::hex << m.flag << ")");
                bool atRefusal = true;
                for (std::size_t k = 0; k < copies.size(); ++k) atRefusal = atRefusal && v[k][i] == refused[k][i];
                bool exempt = false;
                for (const auto& cell : pair.exempt) exempt = exempt || cell == std::make_pair(m.category, m.flag);
                if (pair.clearMargin && !exempt) {
                    EXPECT_FALSE(atRefusal) << "a face in the photo is refused: " << v[0][i];
                    EXPECT_NE(v[0][i], -1.0f);
                }
                if (atRefusal || v[0][i] == -1.0f) continue;
                bool texturedMoves = false, borderKeptMoves = false;
                for (std::size_t k = 1; k <= kTextured; ++k) {
                    texturedMoves = texturedMoves || v[k][i] != v[0][i];
                    borderKeptMoves = borderKeptMoves || v[kTextured + k][i] != v[0][i];
                }
                EXPECT_TRUE(texturedMoves) << "scores " << v[0][i] << " on every textured copy";
                EXPECT_TRUE(borderKeptMoves) << "scores " << v[0][i] << " on every copy keeping the border";
            }
        }
    }
}

// The capture measures read a region of the photo around the eyes and cut it
// to the photo; eyes whose region the photo holds less than a tenth of are
// unusable for them, as eyes against their rule are: compression, interlacing
// and sensor noise judge the photo's middle, scan artefacts, sharpness and
// texture give -1. Eyes 64 apart, level at row 100 of the real photo, both
// past its right edge, moved one pixel at the bound of each measure's region
// (its share of the region in the photo given).
TEST(ScoresFromThePhoto, CaptureMeasuresOfUnderATenthOfTheirRegionAreThoseOfUnusableEyes) {
    imageio::Image photo = Lfw("Aaron_Eckhart_0001");
    const float unusable[4] = {-3, -3, -3, -3};
    const std::vector<float> refused = AllScores(photo, unusable);
    const struct {
        const char* what;
        int category, flag;
        float scoredAt, refusedAt;  // the first eye's x
    } cases[] = {
        {"compression, 10.1 / 9.3 %", 0, 0x1, 269, 270},
        {"scan artefacts, 10.1 / 9.3 %", 1, 0x4, 269, 270},
        {"interlacing, 10.1 / 9.5 %", 1, 0x8, 285, 286},
        {"sensor noise, 10.4 / 9.7 %", 1, 0x10, 267, 268},
        {"sharpness, 10.1 / 9.5 %", 2, 0x10, 285, 286},
        {"texture, 10.3 / 9.5 %", 4, 0x2, 264, 265},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int i = 0;
        while (kPublicMetrics[i].category != c.category || kPublicMetrics[i].flag != c.flag) ++i;
        const float scoredEyes[4] = {c.scoredAt, 100, c.scoredAt + 64, 100};
        const float refusedEyes[4] = {c.refusedAt, 100, c.refusedAt + 64, 100};
        EXPECT_NE(AllScores(photo, scoredEyes)[i], refused[i]);
        EXPECT_EQ(AllScores(photo, refusedEyes)[i], refused[i]);
    }
}

}  // namespace
