/*
 * Tests the software face renderer, which maps a grey source image through a fitted face mesh into
 * a destination image in a chosen pose and reports landmark geometry. Helpers load an annotated
 * photo from the test data, place a face by its eye centres, and render into canvases prefilled
 * with a value the renderer is not expected to write, so untouched pixels show up. The internal
 * tests check the round trip, the 128 background around the face, black output for poses beyond a
 * half turn, back-face culling and mirroring, clamping of source coordinates, and degenerate
 * canvas sizes. The exported-class tests check default options, argument and state errors, and
 * that failed calls leave the caller's buffers and face unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "HvnVEMLO.h"
#include "facefinder/CandideX.h"
#include "facefinder/CandideXTables.h"
#include "facefinder/FacePlacement.h"
#include "facefinder/FaceRecords.h"
#include "facefinder/SoftwareRenderer.h"
#include "imageio/imageio.h"
#include "support/testdata.h"

using namespace Halvern;

namespace {

// A grey photo and its two annotated eye centres, in that photo's pixel coordinates.
struct Photo {
    imageio::Image grey;
    HvnVemloPoint leftEye{}, rightEye{};
};

// A frontal face of the MTFL set with its annotated eye centres.
Photo mtflFace(const std::string& name) {
    // Each list line holds a relative file name followed by ten numbers; the first line whose name
    // contains the requested text is used.
    std::ifstream list(testdata::path("faces/mtfl/training.txt"));
    std::string line;
    while (std::getline(list, line)) {
        std::istringstream in(line);
        std::string file;
        double v[10];
        in >> file;
        // The eyes are read from v[0],v[5] and v[1],v[6], so the ten numbers are taken as five x
        // values followed by five y values; adding 0.5 before the int cast rounds non-negative
        // coordinates.
        for (double& x : v) in >> x;
        if (file.find(name) == std::string::npos) continue;
        // The list stores backslash-separated paths, which are turned into forward slashes before
        // joining them to the data directory.
        std::replace(file.begin(), file.end(), '\\', '/');
        Photo p;
        p.grey = imageio::read(testdata::path("faces/mtfl/" + file), 1);
        p.leftEye = {static_cast<int>(v[0] + 0.5), static_cast<int>(v[5] + 0.5)};
        p.rightEye = {static_cast<int>(v[1] + 0.5), static_cast<int>(v[6] + 0.5)};
        return p;
    }
    // A missing entry throws, so the test fails outright rather than rendering an empty image.
    throw std::runtime_error("no MTFL entry " + name);
}

// A canvas prefilled with 55, which is neither the background value 128 nor the black 0, so counts
// of those values only see what the renderer wrote.
struct Canvas {
    int width, height;
    std::vector<std::uint8_t> pixels;
    Canvas(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, 55) {}
    // Row-major with the width as stride; the size_t cast keeps the index from overflowing int on
    // canvases such as 1500000 by 1.
    std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// A fresh mesh is deformed by the fit's parameters, and the fit's vertices give the source
// positions; the destination size comes from the record, so the record must match the canvas,
// which recordFor ensures.
FaceGeometry render(const RenderRecord& record, const std::uint8_t* src, int sw, int sh, const FittingResult& fit,
                    Canvas& out) {
    CandideX mesh;
    mesh.Deform(fit.parameters);
    FaceGeometry g;
    renderSoftware(record, g, src, sw, sh, mesh, fit.vertices, out.pixels.data());
    return g;
}

// A record sized to the canvas with pose angles in degrees; every other field keeps its default.
RenderRecord recordFor(const Canvas& c, double pitch = 0, double yaw = 0, double roll = 0) {
    RenderRecord r;
    r.width = c.width;
    r.height = c.height;
    r.pitch = pitch;
    r.yaw = yaw;
    r.roll = roll;
    return r;
}

// Renders twice over different old contents: equal results mean every pixel
// was written.
FaceGeometry renderAll(const RenderRecord& record, const std::uint8_t* src, int sw, int sh, const FittingResult& fit,
                       Canvas& out) {
    // The second canvas starts at 56 while out starts at 55, so any pixel the renderer skips would
    // differ between the two.
    Canvas other(out.width, out.height);
    std::fill(other.pixels.begin(), other.pixels.end(), 56);
    render(record, src, sw, sh, fit, other);
    const FaceGeometry g = render(record, src, sw, sh, fit, out);
    EXPECT_EQ(other.pixels, out.pixels);
    return g;
}

int count(const Canvas& c, std::uint8_t value) {
    return static_cast<int>(std::count(c.pixels.begin(), c.pixels.end(), value));
}

}  // namespace

// Renders the photo, then renders that rendering again using the landmarks it reported, and
// compares the two.
TEST(SoftwareRenderer, RoundTripOfARealFaceReproducesTheFaceRegion) {
    const Photo photo = mtflFace("Aaron_Eckhart_0001");
    const FittingResult fit = placeFaceByEyes(photo.leftEye, photo.rightEye);
    Canvas first(160, 200);
    const FaceGeometry g = render(recordFor(first), photo.grey.pixels.data(), photo.grey.width, photo.grey.height, fit, first);

    // The renderer's own landmarks are where the eye vertices landed: fitting
    // the rendering by them and rendering again maps every pixel onto itself
    // up to nearest-neighbour rounding.
    const HvnVemloPoint le{g.values[FaceGeometry::kPoints], g.values[FaceGeometry::kPoints + 1]};
    const HvnVemloPoint re{g.values[FaceGeometry::kPoints + 2], g.values[FaceGeometry::kPoints + 3]};
    // Eye x coordinates summing to the width puts their midpoint on the centre column, within 2
    // pixels.
    EXPECT_NEAR(le.x + re.x, first.width, 2);  // centred
    const FittingResult refit = placeFaceByEyes(le, re);
    Canvas second(160, 200);
    render(recordFor(second), first.pixels.data(), first.width, first.height, refit, second);

    int face = 0, close = 0;
    long totalError = 0;
    for (std::size_t i = 0; i < first.pixels.size(); ++i) {
        // A pixel that is 128 in either rendering is background, so only face pixels enter the
        // error statistics.
        if (first.pixels[i] == 128 || second.pixels[i] == 128) continue;
        ++face;
        const int d = std::abs(first.pixels[i] - second.pixels[i]);
        totalError += d;
        close += d <= 16;
    }
    // The face must cover over a third of the canvas, 90% of its pixels must be within 16 grey
    // levels, and the mean difference must stay under 8.
    ASSERT_GT(face, first.width * first.height / 3);
    EXPECT_GT(close, face * 9 / 10);
    EXPECT_LT(static_cast<double>(totalError) / face, 8.0);
    // The face covers the same region both times (to within the rim).
    EXPECT_NEAR(count(first, 128), count(second, 128), first.width * first.height / 50);
}

TEST(SoftwareRenderer, FrontalFitFillsTheImageCentredAndLeavesTheRest128) {
    const Photo photo = mtflFace("Aaron_Eckhart_0001");
    const FittingResult fit = placeFaceByEyes(photo.leftEye, photo.rightEye);
    Canvas c(300, 200);
    const FaceGeometry g = renderAll(recordFor(c), photo.grey.pixels.data(), photo.grey.width, photo.grey.height, fit, c);
    // Height-limited: the mesh spans y -1086..873, so the top of the head
    // reaches the first row; the sides of the wide image stay empty.
    bool topRow = false;
    // The first two rows are checked so that a rim row left at 128 does not fail the test.
    for (int x = 0; x < c.width; ++x) topRow |= c.at(x, 0) != 128 || c.at(x, 1) != 128;
    EXPECT_TRUE(topRow);
    // On a 300 by 200 canvas the face is limited by height, so columns near both edges, and column
    // 30 and its mirror, stay 128 on every row.
    for (int y = 0; y < c.height; ++y)
        for (int x : {0, 1, 2, 30, c.width - 31, c.width - 1}) ASSERT_EQ(c.at(x, y), 128) << x << "," << y;
    EXPECT_NEAR(g.values[FaceGeometry::kPoints] + g.values[FaceGeometry::kPoints + 2], c.width, 2);
    // Both eyes on the same row: with pose 0 the rendered face is level whatever the tilt in the
    // photo.
    EXPECT_EQ(g.values[FaceGeometry::kPoints + 1], g.values[FaceGeometry::kPoints + 3]);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(g.values[k], 0);
}

TEST(SoftwareRenderer, PoseOutsideHalfTurnGivesBlackImageWithoutLandmarks) {
    const Photo photo = mtflFace("Aaron_Eckhart_0001");
    const FittingResult fit = placeFaceByEyes(photo.leftEye, photo.rightEye);
    // Values just past a half turn on either side, and a huge one, are tried on each axis in turn;
    // each must give an all-black canvas and zeros for the landmark values checked.
    for (double bad : {181.0, -180.5, 1e300}) {
        for (int axis = 0; axis < 3; ++axis) {
            Canvas c(64, 64);
            RenderRecord r = recordFor(c, axis == 0 ? bad : 0, axis == 1 ? bad : 0, axis == 2 ? bad : 0);
            const FaceGeometry g = render(r, photo.grey.pixels.data(), photo.grey.width, photo.grey.height, fit, c);
            EXPECT_EQ(count(c, 0), 64 * 64) << bad << " axis " << axis;
            for (int k = 7; k < 23; ++k) EXPECT_EQ(g.values[k], 0);
        }
    }
    Canvas c(64, 64);
    // Exactly 180 degrees is still accepted: part of the canvas is drawn, some background is 128,
    // and the yaw is reported unchanged.
    const FaceGeometry g = render(recordFor(c, 0, 180, 0), photo.grey.pixels.data(), photo.grey.width,
                                  photo.grey.height, fit, c);
    EXPECT_LT(count(c, 0), 64 * 64);
    EXPECT_GT(count(c, 128), 0);
    EXPECT_EQ(g.values[FaceGeometry::kPose + 1], 180);
}

TEST(SoftwareRenderer, YawedRenderingsKeepTheFaceAndMoveTheLandmarks) {
    const Photo photo = mtflFace("Aaron_Eckhart_0001");
    const FittingResult fit = placeFaceByEyes(photo.leftEye, photo.rightEye);
    int previousNose = -1;
    // previousNose starts at -1 so the first yaw passes; the nose base x must then rise strictly
    // as the yaw goes from -40 to 40.
    for (int yaw : {-40, -20, 0, 20, 40}) {
        Canvas c(120, 150);
        const FaceGeometry g = render(recordFor(c, 0, yaw, 0), photo.grey.pixels.data(), photo.grey.width,
                                      photo.grey.height, fit, c);
        // Whatever the yaw, more than a quarter of the canvas must still be face rather than
        // background.
        EXPECT_GT(c.width * c.height - count(c, 128), c.width * c.height / 4) << yaw;
        const int nose = g.values[FaceGeometry::kPoints + 2 * HvnVemloLandmark::NoseBase];
        EXPECT_GT(nose, previousNose) << yaw;  // the nose swings with the yaw
        previousNose = nose;
    }
}

TEST(SoftwareRenderer, TrianglesTurnedAwayInTheSourceStayEmptyUnlessMirroring) {
    // The source projection is the base mesh itself (one mesh unit a pixel),
    // so its triangles face exactly as the mesh's do.
    const int sw = 1300, sh = 2000;
    std::vector<std::uint8_t> src(static_cast<std::size_t>(sw) * sh);
    // Source values run from 1 to 120, so a 128 on the canvas can only be the renderer's
    // background.
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(1 + i % 120);  // never 128
    FittingResult fit;
    for (int v = 0; v < candidex::kVertexCount; ++v) {
        fit.vertices[v][0] = candidex::kBaseShape[v][0] + 650;
        fit.vertices[v][1] = candidex::kBaseShape[v][1] + 1100;
        fit.vertices[v][2] = candidex::kBaseShape[v][2];
    }
    Canvas facing(80, 100);
    render(recordFor(facing), src.data(), sw, sh, fit, facing);
    // Facing the same way as the mesh, less than half the canvas is left as background.
    EXPECT_LT(count(facing, 128), 80 * 100 / 2);
    // Turned left to right, every source triangle faces away.
    for (auto& v : fit.vertices) v[0] = sw - 1 - v[0];
    Canvas plain(80, 100);
    render(recordFor(plain), src.data(), sw, sh, fit, plain);
    EXPECT_EQ(count(plain, 128), 80 * 100);

    Canvas mirrored(80, 100);
    RenderRecord r = recordFor(mirrored);
    // With mirroring on and a limit of 90, the culled triangles take their texture from their
    // mirror twins and cover exactly as much as in the facing case.
    r.mirroring = 1;
    r.maxYawBeforeMirroring = 90;
    render(r, src.data(), sw, sh, fit, mirrored);
    EXPECT_EQ(count(mirrored, 128), count(facing, 128));
}

TEST(SoftwareRenderer, MirroringTakesTheFarSideFromTheNearOne) {
    // Source: dark left half and centre column, bright right half.
    const int sw = 200, sh = 240;
    std::vector<std::uint8_t> src(static_cast<std::size_t>(sw) * sh);
    // Columns up to and including 100, the centre, are 10; the rest are 240.
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) src[static_cast<std::size_t>(y) * sw + x] = x <= sw / 2 ? 10 : 240;
    // Eyes 60 pixels apart on row 100, placed symmetrically about the source's centre column.
    FittingResult fit = placeFaceByEyes(HvnVemloPoint{70, 100}, HvnVemloPoint{130, 100});
    fit.pose.yaw = 40;
    Canvas c(100, 120);
    RenderRecord r = recordFor(c);
    r.mirroring = 1;
    r.faceYaw = 40;
    r.maxYawBeforeMirroring = 30;
    render(r, src.data(), sw, sh, fit, c);
    // With yaw 40 > 30 the triangles on the positive-x side take their texture
    // from their mirror twins: the whole face is dark.
    // (Triangles centred on the centre line keep their own texture; the widest,
    // on the forehead, reach 178 mesh units, 10 pixels here, to the right.)
    int bright = 0, dark = 0;
    for (int y = 0; y < c.height; ++y)
        for (int x = c.width / 2 + 11; x < c.width; ++x) bright += c.at(x, y) == 240, dark += c.at(x, y) == 10;
    EXPECT_EQ(bright, 0);
    EXPECT_GT(dark, 500);
    // A limit of 45 is above the yaw of 40, so no mirroring happens and both the dark and bright
    // sides show.
    r.maxYawBeforeMirroring = 45;  // below the limit: each side keeps its own texture
    render(r, src.data(), sw, sh, fit, c);
    bright = dark = 0;
    for (auto v : c.pixels) bright += v == 240, dark += v == 10;
    EXPECT_GT(bright, 1000);
    EXPECT_GT(dark, 1000);
}

TEST(SoftwareRenderer, SourceCoordinatesBeyondTheImageAreClamped) {
    // Columns 0..SW-2 are dark, the last one is 255; the fit sticks out on the right.
    const int sw = 60, sh = 60;
    std::vector<std::uint8_t> src(static_cast<std::size_t>(sw) * sh, 20);
    for (int y = 0; y < sh; ++y) src[static_cast<std::size_t>(y) * sw + sw - 1] = 255;
    // The right eye at x 75 lies beyond the 60-pixel width, so much of the face samples past the
    // last column; with clamping those pixels read 255.
    const FittingResult fit = placeFaceByEyes(HvnVemloPoint{45, 20}, HvnVemloPoint{75, 20});
    Canvas c(80, 80);
    render(recordFor(c), src.data(), sw, sh, fit, c);
    EXPECT_GT(count(c, 255), 200);
    EXPECT_GT(count(c, 20), 200);
}

TEST(SoftwareRenderer, LopsidedAndHugeImagesStayDefined) {
    const Photo photo = mtflFace("Aaron_Eckhart_0001");
    const FittingResult fit = placeFaceByEyes(photo.leftEye, photo.rightEye);
    // So wide that the fitted scale would be 0 mesh units per pixel.
    Canvas wide(1500000, 1);
    const FaceGeometry g = renderAll(recordFor(wide), photo.grey.pixels.data(), photo.grey.width, photo.grey.height, fit, wide);
    EXPECT_GT(g.values[FaceGeometry::kPoints + 2], g.values[FaceGeometry::kPoints]);
    Canvas tall(1, 3000);
    renderAll(recordFor(tall), photo.grey.pixels.data(), photo.grey.width, photo.grey.height, fit, tall);
    // A far-flung fit: source vertices near the int range.
    FittingResult far = fit;
    // Multiplying vertex x and y by a million pushes source positions towards the int range;
    // renderAll only requires that every pixel is written.
    for (auto& v : far.vertices) v[0] = v[0] * 1000000, v[1] = v[1] * 1000000;
    Canvas c(40, 40);
    renderAll(recordFor(c), photo.grey.pixels.data(), photo.grey.width, photo.grey.height, far, c);
}

TEST(SoftwareRenderer, EyeDistanceSetsTheScale) {
    const Photo photo = mtflFace("Aaron_Eckhart_0001");
    const FittingResult fit = placeFaceByEyes(photo.leftEye, photo.rightEye);
    Canvas c(200, 200);
    RenderRecord r = recordFor(c);
    // A fixed eye distance sets the scale: the eyes end up 50 pixels apart, within 1, and stay
    // centred on the 200-pixel width.
    r.eyeDistance = 50;
    const FaceGeometry g = render(r, photo.grey.pixels.data(), photo.grey.width, photo.grey.height, fit, c);
    EXPECT_NEAR(g.values[FaceGeometry::kPoints + 2] - g.values[FaceGeometry::kPoints], 50, 1);
    EXPECT_NEAR(g.values[FaceGeometry::kPoints + 2] + g.values[FaceGeometry::kPoints], 200, 2);
}

// ---------------------------------------------------------------- exported classes

TEST(FaceSoftwareRenderer, OptionsAndArguments) {
    // The code is preset to an error value so the test can see New overwrite it with Ok.
    HvnVemloCode code = HvnVemloInternalError;
    FaceSoftwareRenderer* renderer = FaceSoftwareRenderer::New(code);
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(code, HvnVemloOk);
    EXPECT_TRUE(renderer->AutoFacePositionEnabled());
    EXPECT_FALSE(renderer->MirroringEnabled());
    EXPECT_EQ(renderer->GetPose().yaw, 0);
    HvnVemloPoint eye{10, 10};
    int distance = 0;
    // With automatic face position on, as by default, setting or reading eye positions is refused
    // with WrongState.
    EXPECT_EQ(renderer->SetEyePositions(eye, 40), HvnVemloWrongState);
    EXPECT_EQ(renderer->GetEyePositions(eye, distance), HvnVemloWrongState);
    renderer->EnableMirroring(30);
    EXPECT_TRUE(renderer->MirroringEnabled());
    EXPECT_EQ(renderer->MaxYawBeforeMirroring(), 30);
    renderer->DisableMirroring();
    EXPECT_FALSE(renderer->MirroringEnabled());
    // Disabling mirroring keeps the stored yaw limit of 30.
    EXPECT_EQ(renderer->MaxYawBeforeMirroring(), 30);
    renderer->SetPose(HvnFacePose{1, 2, 3});
    EXPECT_EQ(renderer->GetPose().roll, 3);

    std::vector<std::uint8_t> a(100, 9), b(100, 7);
    HvnVemloGrayImage src{a.data(), 10, 10}, dst{b.data(), 10, 10};
    Face3D face;
    // Null pixels, zero width and negative height are each tried as source and as destination.
    const HvnVemloGrayImage bad[] = {{nullptr, 10, 10}, {a.data(), 0, 10}, {a.data(), 10, -1}};
    for (HvnVemloGrayImage img : bad) {
        EXPECT_EQ(renderer->Render(img, face, dst, nullptr), HvnVemloInvalidArgument);
        EXPECT_EQ(renderer->Render(src, face, img, nullptr), HvnVemloInvalidArgument);
    }
    EXPECT_EQ(b, std::vector<std::uint8_t>(100, 7));  // untouched on failure
    delete renderer;
}

TEST(FaceSoftwareRenderer, RendersARealFaceAndReportsItsLandmarks) {
    const Photo photo = mtflFace("Aaron_Eckhart_0001");
    // Face3DAccess::make wraps the eye-based fit as a placed face the exported renderer accepts.
    Face3D face = Face3DAccess::make(placeFaceByEyes(photo.leftEye, photo.rightEye));
    HvnVemloCode code;
    FaceSoftwareRenderer* renderer = FaceSoftwareRenderer::New(code);
    ASSERT_NE(renderer, nullptr);
    renderer->SetPose(HvnFacePose{0, 25, 0});
    std::vector<std::uint8_t> pixels(120 * 150);
    HvnVemloGrayImage src{const_cast<std::uint8_t*>(photo.grey.pixels.data()), photo.grey.width, photo.grey.height};
    HvnVemloGrayImage dst{pixels.data(), 120, 150};
    Face2D out;
    ASSERT_EQ(renderer->Render(src, face, dst, &out), HvnVemloOk);
    EXPECT_EQ(out.GetNumLandmarks(), 8);
    EXPECT_EQ(out.GetEstimatedPose().yaw, 25);
    const HvnVemloRectangle rect = out.GetRectangle();
    // ORing the four coordinates gives 0 only when every one of them is 0.
    EXPECT_EQ(rect.left | rect.top | rect.right | rect.bottom, 0);
    HvnVemloPoint le{}, re{};
    out.GetLandmark(HvnVemloLandmark::LeftEyeCentre, le);
    out.GetLandmark(HvnVemloLandmark::RightEyeCentre, re);
    EXPECT_LT(le.x, re.x);
    // A rendered face carries zero landmark scores and a zero face-finding score.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out.GetLandmarkScore(static_cast<HvnVemloLandmark::Enum>(i)), 0);
    EXPECT_EQ(out.GetFaceFindingScore(), 0);
    delete renderer;
}

// A face never fitted or placed is refused without touching the destination;
// a pose beyond a half turn gives a black destination and a face without
// landmarks (not eight points at the origin).
TEST(FaceSoftwareRenderer, UnplacedFacesAndPosesBeyondAHalfTurn) {
    const Photo photo = mtflFace("Aaron_Eckhart_0001");
    HvnVemloCode code;
    FaceSoftwareRenderer* renderer = FaceSoftwareRenderer::New(code);
    ASSERT_NE(renderer, nullptr);
    HvnVemloGrayImage src{const_cast<std::uint8_t*>(photo.grey.pixels.data()), photo.grey.width, photo.grey.height};
    std::vector<std::uint8_t> pixels(80 * 90, 7);
    HvnVemloGrayImage dst{pixels.data(), 80, 90};

    // The output face is preset with roll 7 so the test can tell whether a failed call overwrote
    // it.
    Face2D out = Face2D(0, HvnVemloRectangle{1, 2, 3, 4}, 0, nullptr, nullptr, HvnFacePose{5, 6, 7});
    const Face3D unplaced;
    EXPECT_EQ(renderer->Render(src, unplaced, dst, &out), HvnVemloWrongState);
    EXPECT_EQ(pixels, std::vector<std::uint8_t>(80 * 90, 7));
    EXPECT_EQ(out.GetEstimatedPose().roll, 7);  // the caller's face is left as it was

    const Face3D placed = Face3DAccess::make(placeFaceByEyes(photo.leftEye, photo.rightEye));
    // Each pose beyond a half turn still returns Ok, but it blacks out all 7200 pixels, yields no
    // landmarks, and keeps pitch and roll as given.
    for (HvnFacePose pose : {HvnFacePose{181, 0, 0}, HvnFacePose{0, -181, 0}, HvnFacePose{0, 0, 720}}) {
        renderer->SetPose(pose);
        ASSERT_EQ(renderer->Render(src, placed, dst, &out), HvnVemloOk);
        EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0), 80 * 90);
        EXPECT_EQ(out.GetNumLandmarks(), 0);
        EXPECT_EQ(out.GetEstimatedPose().pitch, pose.pitch);
        EXPECT_EQ(out.GetEstimatedPose().roll, pose.roll);
    }
    // Yaw exactly 180 is in range and gives all eight landmarks again.
    renderer->SetPose(HvnFacePose{0, 180, 0});
    ASSERT_EQ(renderer->Render(src, placed, dst, &out), HvnVemloOk);
    EXPECT_EQ(out.GetNumLandmarks(), 8);
    delete renderer;
}
