// The OpenGL face renderer, drawing into a headless GLX context (Xvfb in the
// suite). Without an X display these tests fail and say so.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "HvnVEMLO.h"
#include "facefinder/CandideX.h"
#include "facefinder/FaceGlRenderer.h"
#include "facefinder/FacePlacement.h"
#include "facefinder/gllib/Exception.h"
#include "facefinder/FaceRecords.h"
#include "glcontext/glcontext.h"
#include "platform/debug_output.h"

using namespace Halvern;

namespace {

// Integer channels, so near() can subtract two colours without unsigned wrap-around.
struct Rgb {
    int r, g, b;
};

// An image to texture a face with: the left half one colour, the right half another.
struct TextureImage {
    // Sides in pixels, and the pixels packed row by row with three bytes (r, g, b) each.
    int width, height;
    std::vector<unsigned char> rgb;
    // Columns x < w / 2 take the left colour and the rest take the right. With w = 256, columns
    // 0..127 are left and 128..255 are right. With w = 5, w / 2 = 2, so only columns 0 and 1 are
    // left. With w = 1 every column is the right colour.
    TextureImage(int w, int h, Rgb left, Rgb right) : width(w), height(h), rgb(static_cast<std::size_t>(w) * h * 3) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Rgb c = x < w / 2 ? left : right;
                // The offset is computed in size_t, so very tall or wide test textures such as 1 x
                // 2^25 cannot overflow int arithmetic.
                unsigned char* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
                p[0] = static_cast<unsigned char>(c.r);
                p[1] = static_cast<unsigned char>(c.g);
                p[2] = static_cast<unsigned char>(c.b);
            }
    }
    // Only points at the vector's storage, so the view is usable only while this TextureImage
    // lives and rgb is not resized.
    HvnVemloRgbImage image() { return {rgb.data(), width, height}; }
};

// The background colour differs from both texture colours, so count() can split the window into
// face and clear pixels.
constexpr Rgb kClear{10, 20, 30};
constexpr Rgb kRed{200, 40, 40};
constexpr Rgb kBlue{40, 60, 220};

// The face placed upright in a 256 x 256 texture with its eyes either side of
// the texture's middle.
FittingResult placedFace() { return placeFaceByEyes(HvnVemloPoint{98, 110}, HvnVemloPoint{158, 110}); }

// Gives each test its own headless W x H context, released through context_ when the fixture goes
// away. The helpers read the framebuffer back as RGB triples and compare colours within a
// tolerance.
class GlRenderer : public ::testing::Test {
protected:
    // Both the render size passed to the renderers and the row stride that at() and count() use to
    // index the read-back buffer.
    static constexpr int W = 320, H = 320;

    void SetUp() override {
        // A fatal failure inside SetUp makes Google Test skip the test body, so no test reaches
        // context_ while it is still null.
        try {
            context_ = std::make_unique<glcontext::HeadlessContext>(W, H);
        } catch (const glcontext::Error& e) {
            FAIL() << "OpenGL tests need an X display with GLX: " << e.what();
        }
    }

    // Resets colour to kClear and depth to the far value 1.0, so nothing left from an earlier
    // frame can show through or hide new triangles.
    static void clear() {
        glClearColor(kClear.r / 255.0f, kClear.g / 255.0f, kClear.b / 255.0f, 1.0f);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    // One read-back of the whole window; at() does the indexing.
    std::vector<unsigned char> pixels() const { return context_->readRgb(); }

    // No bounds check: callers must keep 0 <= x < W and 0 <= y < H. Landmark coordinates are
    // passed in directly, so the row order must match the renderer's.
    static Rgb at(const std::vector<unsigned char>& p, int x, int y) {
        const unsigned char* q = &p[(static_cast<std::size_t>(y) * W + x) * 3];
        return {q[0], q[1], q[2]};
    }
    // Each channel must lie within tolerance on its own. The default of 3 absorbs rounding in the
    // texture path, and 0 asks for an exact match.
    static bool near(Rgb a, Rgb b, int tolerance = 3) {
        return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
    }
    // Counts every pixel of the window that is near c, so a whole-frame tally costs W * H
    // comparisons.
    static int count(const std::vector<unsigned char>& p, Rgb c, int tolerance = 3) {
        int n = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) n += near(at(p, x, y), c, tolerance);
        return n;
    }

    // A full-window record with the identity rotation (quaternionW = 1). The other fields keep
    // RenderRecord's default values.
    static RenderRecord frontal() {
        RenderRecord r;
        r.width = W;
        r.height = H;
        r.quaternionW = 1.0;
        r.lighting = 0;  // as the exported renderer draws
        return r;
    }

    // Stays null when SetUp fails.
    std::unique_ptr<glcontext::HeadlessContext> context_;
};

// GLEW, except for what a test says the context lacks.
class LimitedCapabilities : public GlCapabilities {
public:
    // Each flag is ANDed with the real answer, so true can never claim support that the driver
    // lacks.
    bool npot = true, v14 = true;
    // Any value other than GLEW_OK is returned from Init as it is, and the real initialisation is
    // not run.
    GLenum initResult = GLEW_OK;
    int blendEquationCalls = 0;
    GLenum Init() override { return initResult == GLEW_OK ? glewCapabilities().Init() : initResult; }
    std::string ErrorString(GLenum code) const override { return glewCapabilities().ErrorString(code); }
    bool NonPowerOfTwoTextures() const override { return npot && glewCapabilities().NonPowerOfTwoTextures(); }
    bool Version14() const override { return v14 && glewCapabilities().Version14(); }
    // Also tied to v14, so hiding 1.4 hides 2.0 as well, and the renderer cannot take a newer path
    // while 1.4 is hidden.
    bool Version20() const override { return v14 && glewCapabilities().Version20(); }
    // Counts before forwarding, so the test can check that the renderer sets the equation and puts
    // it back (two calls), or never touches it.
    void BlendEquation(GLenum mode) override {
        ++blendEquationCalls;
        glewCapabilities().BlendEquation(mode);
    }
    void UseProgram(GLuint program) override { glewCapabilities().UseProgram(program); }
};

// Row-major 3 x 3 matrix. The product starts from r{} all zero, so the += accumulation is the
// plain matrix product.
struct Mat3 {
    double m[3][3];
    Mat3 operator*(const Mat3& o) const {
        Mat3 r{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) r.m[i][j] += m[i][k] * o.m[k][j];
        return r;
    }
};
// Axis 0, 1 and 2 are x, y and z. Each matrix turns counter-clockwise by the given degrees, so for
// example rotation(2, 90) sends (1, 0, 0) to (0, 1, 0).
Mat3 rotation(int axis, double degrees) {
    const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    if (axis == 0) return {{{1, 0, 0}, {0, c, -s}, {0, s, c}}};
    if (axis == 1) return {{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
    return {{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
}

// Where a mesh vertex lands in a W x H window, computed apart from GL: the
// mesh's box centred and its largest side made 2 units long, turned by yaw,
// then pitch and roll as seen with y upward, and viewed orthographically 2
// units high.
HvnVemloPoint expectedLandmark(const CandideX& mesh, int vertex, const HvnFacePose& pose, int W, int H) {
    // The mesh's bounding box after Deform, so it matches the shape the renderer was given.
    const auto ex = mesh.GetExtentX(), ey = mesh.GetExtentY(), ez = mesh.GetExtentZ();
    // Dividing by the largest side makes that side exactly 2 units, the height of the orthographic
    // view below.
    const double side = std::max({ex.max - ex.min, ey.max - ey.min, ez.max - ez.min});
    const int* v = mesh.Vertices()[vertex];
    // Centres each axis on the box middle and scales by 2 / side. y is negated so that it points
    // up. For example, the top of a box whose height is the largest side lands at y = 1.
    const double p[3] = {(v[0] - (ex.max + ex.min) / 2.0) * 2 / side, -(v[1] - (ey.max + ey.min) / 2.0) * 2 / side,
                         (v[2] - (ez.max + ez.min) / 2.0) * 2 / side};
    // Applied right to left: roll first, then pitch, then yaw. Pitch and roll are negated because
    // y was flipped above.
    const Mat3 R = rotation(1, pose.yaw) * rotation(0, -pose.pitch) * rotation(2, -pose.roll);
    const double x = R.m[0][0] * p[0] + R.m[0][1] * p[1] + R.m[0][2] * p[2];
    const double y = R.m[1][0] * p[0] + R.m[1][1] * p[1] + R.m[1][2] * p[2];
    // Dividing x by the aspect ratio keeps units square in a non-square window. With W = H = 320
    // it is 1.
    const double a = static_cast<double>(W) / H;
    // Maps [-1, 1] onto [0, W] and [0, H]. For example, x = 0 gives column 160.
    const double wx = (x / a + 1) * W / 2, wy = (y + 1) * H / 2;
    // wy counts from the bottom, so (H - 1) - wy turns it into a row from the top. y = 0 gives wy
    // = 160 and row 159. The int cast truncates, which the callers' one-pixel slack allows for.
    return {static_cast<int>(wx), static_cast<int>((H - 1) - wy)};
}

// The exported renderer (the internal one is ::FaceGlRenderer).
struct Exported {
    // Owned by this wrapper and deleted in the destructor.
    Halvern::FaceGlRenderer* renderer;
    // The code starts as an error, so a New that never writes it is caught. The check is
    // non-fatal, and the test goes on with whatever New returned.
    Exported() {
        HvnVemloCode code = HvnVemloInternalError;
        renderer = Halvern::FaceGlRenderer::New(code);
        EXPECT_EQ(code, HvnVemloOk);
    }
    ~Exported() { delete renderer; }
    Halvern::FaceGlRenderer* operator->() { return renderer; }
};

}  // namespace

// Checks the public Render's landmarks against expectedLandmark, a projection computed without
// OpenGL, over several poses, and checks that each landmark lies inside the returned rectangle.
TEST_F(GlRenderer, LandmarksAndRectangleAgreeWithAnIndependentProjection) {
    TextureImage tex(256, 256, kRed, kBlue);
    const FittingResult fit = placedFace();
    // Deformed with the same fitted parameters the renderer receives, so both projections start
    // from one shape.
    CandideX mesh;
    mesh.Deform(fit.parameters);
    Exported r;
    ASSERT_EQ(r->SetTexture(tex.image()), HvnVemloOk);
    ASSERT_EQ(r->SetFace(Face3DAccess::make(fit)), HvnVemloOk);
    // Includes a combined pose and a full quarter turn in yaw, where depth vanishes from the x
    // coordinate.
    const HvnFacePose poses[] = {{0, 0, 0}, {0, 35, 0}, {-25, 0, 0}, {0, 0, 30}, {15, -40, 20}, {0, 90, 0}};
    for (const HvnFacePose& pose : poses) {
        clear();
        r->SetPose(pose);
        Face2D out;
        ASSERT_EQ(r->Render(W, H, &out), HvnVemloOk);
        ASSERT_EQ(out.GetNumLandmarks(), 8);
        // The reported pose echoes the yaw that was set.
        EXPECT_EQ(out.GetEstimatedPose().yaw, pose.yaw);
        const HvnVemloRectangle rect = out.GetRectangle();
        for (int k = 0; k < kLandmarkCount; ++k) {
            HvnVemloPoint got{}, want = expectedLandmark(mesh, kLandmarkVertices[k], pose, W, H);
            ASSERT_EQ(out.GetLandmark(static_cast<HvnVemloLandmark::Enum>(k), got), HvnVemloOk);
            // One pixel of slack covers truncation in either projection.
            EXPECT_NEAR(got.x, want.x, 1) << "landmark " << k << " yaw " << pose.yaw << " pitch " << pose.pitch;
            EXPECT_NEAR(got.y, want.y, 1) << "landmark " << k << " yaw " << pose.yaw << " pitch " << pose.pitch;
            // Rectangle and landmarks count rows alike.
            EXPECT_GE(got.x, rect.left);
            // One pixel of slack past right and bottom, as the landmark coordinates are truncated
            // independently of the rectangle's edges.
            EXPECT_LE(got.x, rect.right + 1);
            EXPECT_GE(got.y, rect.top);
            EXPECT_LE(got.y, rect.bottom + 1);
        }
        // Only the unrotated pose has a known rectangle height.
        if (pose.pitch == 0 && pose.yaw == 0 && pose.roll == 0) {
            // Upright, the mesh's height (its largest side) spans the window.
            EXPECT_NEAR(rect.top, 0, 1);
            EXPECT_NEAR(rect.bottom, H - 1, 1);
        }
    }
}

// Renders through the internal renderer and reads its build counter, to see which record changes
// rebuild the display lists and which only replay them.
TEST_F(GlRenderer, UnchangedOptionsReplayTheListsAndOnlyMirroringRebuildsThem) {
    TextureImage tex(256, 256, kRed, kBlue);
    ::FaceGlRenderer face(placedFace(), tex.rgb.data(), tex.width, tex.height);
    RenderRecord record = frontal();
    clear();
    const FaceGeometry first = face.Render(record);
    const auto firstPixels = pixels();
    ASSERT_NE(face.Implementation(), nullptr);
    EXPECT_EQ(face.Implementation()->ListBuilds(), 1);

    clear();
    // A change this small counts as no change: the stored record keeps pitch 0, and both the
    // geometry and the pixels come out identical.
    record.pitch = 0.00001;  // within the tolerance
    const FaceGeometry second = face.Render(record);
    EXPECT_EQ(face.Implementation()->ListBuilds(), 1);
    EXPECT_EQ(face.Implementation()->LastRecord().pitch, 0.0);
    // Compares the first 23 geometry values.
    EXPECT_TRUE(std::equal(first.values, first.values + 23, second.values));
    EXPECT_EQ(pixels(), firstPixels);

    // Alpha, wireframe and lighting are drawing options applied at render time, so the build count
    // stays 1.
    record.alpha = 0.99;  // applied, nothing rebuilt
    record.wireframe = 1;
    record.lighting = 0;
    face.Render(record);
    EXPECT_EQ(face.Implementation()->LastRecord().alpha, 0.99);
    EXPECT_EQ(face.Implementation()->ListBuilds(), 1);

    // Mirroring changes which texture each triangle uses, so it is the change that forces a second
    // build.
    record.mirroring = 1;
    face.Render(record);
    EXPECT_EQ(face.Implementation()->ListBuilds(), 2);
}

// Checks argument and state errors first, then that a one-colour texture covers the face while the
// window's edges stay clear.
TEST_F(GlRenderer, TheTextureFillsTheFaceAndTheClearColourStaysAround) {
    TextureImage tex(256, 256, kRed, kRed);
    Exported r;
    Face2D out;
    // Zero width with a null output is refused as an argument error, even though no face is set
    // yet.
    EXPECT_EQ(r->Render(0, H, nullptr), HvnVemloInvalidArgument);  // checked before the state
    EXPECT_EQ(r->Render(W, H, &out), HvnVemloWrongState);
    // A null buffer or a zero side is refused before anything is stored.
    EXPECT_EQ(r->SetTexture(HvnVemloRgbImage{nullptr, 4, 4}), HvnVemloInvalidArgument);
    EXPECT_EQ(r->SetTexture(HvnVemloRgbImage{tex.rgb.data(), 0, 4}), HvnVemloInvalidArgument);
    ASSERT_EQ(r->SetTexture(tex.image()), HvnVemloOk);
    EXPECT_EQ(r->Render(W, H, &out), HvnVemloWrongState);  // no face yet
    ASSERT_EQ(r->SetFace(Face3DAccess::make(placedFace())), HvnVemloOk);

    clear();
    ASSERT_EQ(r->Render(W, H, &out), HvnVemloOk);
    const auto p = pixels();
    // Every landmark lies on the face, so its pixel must carry the texture colour.
    for (int k = 0; k < kLandmarkCount; ++k) {
        HvnVemloPoint q{};
        out.GetLandmark(static_cast<HvnVemloLandmark::Enum>(k), q);
        EXPECT_TRUE(near(at(p, q.x, q.y), kRed)) << "landmark " << k;
    }
    // Corner and edge samples stay at the clear colour, so the face never reaches the window
    // border.
    for (int x : {0, 5, W - 6, W - 1})
        for (int y : {0, H / 2, H - 1}) EXPECT_TRUE(near(at(p, x, y), kClear)) << x << "," << y;
    const int face = count(p, kRed);
    EXPECT_GT(face, W * H / 5);
    EXPECT_EQ(face + count(p, kClear), W * H);  // linear filtering of one colour adds no other

    // A grey texture reaches the drawing as grey in all three channels.
    std::vector<unsigned char> grey(64 * 48, 77);
    ASSERT_EQ(r->SetTexture(HvnVemloGrayImage{grey.data(), 64, 48}), HvnVemloOk);
    ASSERT_EQ(r->SetFace(Face3DAccess::make(placeFaceByEyes(HvnVemloPoint{20, 20}, HvnVemloPoint{40, 20}))),
              HvnVemloOk);
    clear();
    ASSERT_EQ(r->Render(W, H, &out), HvnVemloOk);
    // The mesh is normalised to the window whatever its place in the texture, so the grey face
    // covers exactly as many pixels as the red one did.
    EXPECT_EQ(count(pixels(), Rgb{77, 77, 77}), face);
}

// A Face3D never fitted has all its projected vertices at one point: there is
// no face to draw. It is refused, and whatever face was set before stays.
TEST_F(GlRenderer, AFaceNeverFittedIsRefusedAndThePreviousFaceStays) {
    TextureImage tex(256, 256, kRed, kBlue);
    const Face3D never;
    {
        // Scoped, so this renderer is destroyed before the second one is built.
        Exported fresh;
        ASSERT_EQ(fresh->SetTexture(tex.image()), HvnVemloOk);  // only the face is missing
        EXPECT_EQ(fresh->SetFace(never), HvnVemloWrongState);
        EXPECT_EQ(fresh->Render(W, H, nullptr), HvnVemloWrongState);
    }

    // The face set first has a shape of its own, so that it lands apart from
    // the neutral mesh of a zeroed record.
    int shape[kMeshParameterCount] = {};
    // i % 3 - 1 cycles through -1, 0 and 1, so the parameters run -24, 0, 24, -24, ...
    for (int i = 0; i < kMeshParameterCount; ++i) shape[i] = 24 * (i % 3 - 1);
    Exported r;
    ASSERT_EQ(r->SetTexture(tex.image()), HvnVemloOk);
    ASSERT_EQ(r->SetFace(Face3DAccess::make(placeFaceByEyes(HvnVemloPoint{98, 110}, HvnVemloPoint{158, 110}, shape))),
              HvnVemloOk);
    // A non-zero pose, so the frame compared below is not the default view.
    r->SetPose(HvnFacePose{10, 20, 0});
    Face2D before, after;
    clear();
    ASSERT_EQ(r->Render(W, H, &before), HvnVemloOk);
    const auto drawn = pixels();
    // At least a twentieth of the window is blue, so the drawing shows both halves of the texture.
    ASSERT_GT(count(drawn, kBlue), W * H / 20);  // both halves of the texture show

    // The refused face must leave the earlier face and pose in place, so the landmarks and pixels
    // below must match the first render exactly.
    EXPECT_EQ(r->SetFace(never), HvnVemloWrongState);
    clear();
    ASSERT_EQ(r->Render(W, H, &after), HvnVemloOk);
    for (int k = 0; k < kLandmarkCount; ++k) {
        HvnVemloPoint p{}, q{};
        before.GetLandmark(static_cast<HvnVemloLandmark::Enum>(k), p);
        after.GetLandmark(static_cast<HvnVemloLandmark::Enum>(k), q);
        EXPECT_EQ(q.x, p.x) << "landmark " << k;
        EXPECT_EQ(q.y, p.y) << "landmark " << k;
    }
    EXPECT_TRUE(pixels() == drawn);
}

// Renders the face from the front and then from behind (yaw 180), and compares how many pixels
// differ from the clear colour.
TEST_F(GlRenderer, TurnedAwayTheFaceIsCulled) {
    TextureImage tex(256, 256, kRed, kRed);
    Exported r;
    ASSERT_EQ(r->SetTexture(tex.image()), HvnVemloOk);
    ASSERT_EQ(r->SetFace(Face3DAccess::make(placedFace())), HvnVemloOk);
    // drawn[0] holds the front view and drawn[1] the back view, indexed by yaw != 0.
    int drawn[2];
    for (int yaw : {0, 180}) {
        clear();
        r->SetPose(HvnFacePose{0, yaw, 0});
        Face2D out;
        ASSERT_EQ(r->Render(W, H, &out), HvnVemloOk);
        EXPECT_EQ(out.GetEstimatedPose().yaw, yaw);
        drawn[yaw != 0] = W * H - count(pixels(), kClear);
    }
    // Only the dozen small eyelid triangles that are folded over in the
    // mesh's rest shape show from behind.
    EXPECT_GT(drawn[0], W * H / 5);
    // The back view must draw less than 0.5 % of the front view's pixels.
    EXPECT_LT(drawn[1], drawn[0] / 200);
}

// The texture is taken when the face is set. With none set yet the face is drawn white, and a
// later texture waits for the next SetFace.
TEST_F(GlRenderer, ASetFaceBeforeAnyTextureDrawsPlainWhite) {
    Exported r;
    ASSERT_EQ(r->SetFace(Face3DAccess::make(placedFace())), HvnVemloOk);
    TextureImage tex(256, 256, kRed, kRed);
    ASSERT_EQ(r->SetTexture(tex.image()), HvnVemloOk);  // reaches only the next face
    clear();
    ASSERT_EQ(r->Render(W, H, nullptr), HvnVemloOk);
    const auto p = pixels();
    // White covers at least a fifth of the window, and no red appears anywhere.
    EXPECT_GT(count(p, Rgb{255, 255, 255}), W * H / 5);
    EXPECT_EQ(count(p, kRed), 0);
}

// Hides non-power-of-two support, so the 100 x 60 texture must be resampled to power-of-two sides,
// with the face still textured correctly.
TEST_F(GlRenderer, WithoutNonPowerOfTwoTexturesTheTextureIsResampledAndStillMapsTheFace) {
    // 100 x 60, the eyes on either side of the middle column.
    TextureImage tex(100, 60, kRed, kBlue);
    // The left eye at x = 38 lies in the red half (x < 50), and the right eye at x = 62 in the
    // blue half.
    const FittingResult fit = placeFaceByEyes(HvnVemloPoint{38, 30}, HvnVemloPoint{62, 30});
    LimitedCapabilities caps;
    caps.npot = false;
    ::FaceGlRenderer face(fit, tex.rgb.data(), tex.width, tex.height, caps);
    clear();
    const FaceGeometry g = face.Render(frontal());
    const GlTexture& uploaded = face.Implementation()->TextureObject();
    // 128 and 64 are the next powers of two at or above 100 and 60. The source sides are kept as
    // they were for mapping the texture.
    EXPECT_EQ(uploaded.Uploaded().Width(), 128);
    EXPECT_EQ(uploaded.Uploaded().Height(), 64);
    EXPECT_EQ(uploaded.SourceWidth(), 100);
    EXPECT_EQ(uploaded.SourceHeight(), 60);
    GLint glWidth = 0;
    // Asks GL itself, so the size the driver stores is checked, not just the object's own record.
    glBindTexture(GL_TEXTURE_2D, uploaded.Name());
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &glWidth);
    EXPECT_EQ(glWidth, 128);

    const auto p = pixels();
    // The landmark pairs start at kPoints: v[0], v[1] is the left eye and v[2], v[3] the right
    // eye. The tolerance of 40 allows for resampling blur.
    const int* v = g.values + FaceGeometry::kPoints;
    EXPECT_TRUE(near(at(p, v[0], v[1]), kRed, 40));   // left eye
    EXPECT_TRUE(near(at(p, v[2], v[3]), kBlue, 40));  // right eye
}

// Renders textures wider or taller than GL_MAX_TEXTURE_SIZE through both APIs, and checks that the
// face is still drawn red with the landmarks of a small-texture render.
TEST_F(GlRenderer, ATextureLargerThanTheContextHoldsIsShrunkToFitAndDrawn) {
    // Sides past GL_MAX_TEXTURE_SIZE, the second far past what the driver
    // can even be asked about, in genuine buffers of one colour: the face is
    // drawn from a shrunk copy, textured, and lands where it does with a
    // texture the context holds. Both texture size paths are tried.
    GLint maxSide = 0;
    // The limit must stay below 2^25, so that the 1 x 2^25 case really exceeds it.
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
    ASSERT_GT(maxSide, 0);
    ASSERT_LT(maxSide, 1 << 25);
    const FittingResult fit = placedFace();
    // A 256 x 256 render gives the reference landmark positions. Landmarks do not depend on the
    // texture's size.
    TextureImage small(256, 256, kRed, kRed);
    FaceGeometry reference{};
    {
        ::FaceGlRenderer face(fit, small.rgb.data(), small.width, small.height);
        clear();
        reference = face.Render(frontal());
    }
    struct Case {
        int width, height;
    } cases[] = {{maxSide + 1, 1}, {1, 1 << 25}};
    for (const Case& c : cases) {
        TextureImage tex(c.width, c.height, kRed, kRed);
        Face2D out;
        {
            Exported r;
            ASSERT_EQ(r->SetTexture(tex.image()), HvnVemloOk);
            ASSERT_EQ(r->SetFace(Face3DAccess::make(fit)), HvnVemloOk);
            clear();
            ASSERT_EQ(r->Render(W, H, &out), HvnVemloOk) << c.width << " x " << c.height;
        }
        EXPECT_GT(count(pixels(), kRed), W * H / 5) << c.width << " x " << c.height;
        for (int k = 0; k < kLandmarkCount; ++k) {
            HvnVemloPoint q{};
            ASSERT_EQ(out.GetLandmark(static_cast<HvnVemloLandmark::Enum>(k), q), HvnVemloOk);
            EXPECT_EQ(q.x, reference.values[FaceGeometry::kPoints + 2 * k]) << k;
            EXPECT_EQ(q.y, reference.values[FaceGeometry::kPoints + 2 * k + 1]) << k;
        }

        // Each path, power-of-two or not, must upload sides within the limit, and GL must agree on
        // them.
        for (bool npot : {true, false}) {
            LimitedCapabilities caps;
            caps.npot = npot;
            ::FaceGlRenderer face(fit, tex.rgb.data(), tex.width, tex.height, caps);
            clear();
            face.Render(frontal());
            const GlTexture& uploaded = face.Implementation()->TextureObject();
            const int w = uploaded.Uploaded().Width(), h = uploaded.Uploaded().Height();
            EXPECT_LE(w, maxSide) << npot;
            EXPECT_LE(h, maxSide) << npot;
            EXPECT_EQ(uploaded.SourceWidth(), c.width);
            EXPECT_EQ(uploaded.SourceHeight(), c.height);
            GLint glWidth = 0, glHeight = 0;
            glBindTexture(GL_TEXTURE_2D, uploaded.Name());
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &glWidth);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &glHeight);
            EXPECT_EQ(glWidth, w) << npot;
            EXPECT_EQ(glHeight, h) << npot;
            EXPECT_GT(count(pixels(), kRed), W * H / 5) << npot;
        }
    }
}

// Alpha blending is used only when OpenGL 1.4 is reported. Either way, the blend equation, the
// blend switch and the current alpha must be the same after the render as before.
TEST_F(GlRenderer, BlendingNeedsOpenGL14AndPutsTheBlendStateBack) {
    TextureImage tex(256, 256, kRed, kRed);
    RenderRecord record = frontal();
    record.blending = 1;
    record.alpha = 0.5;
    // Alpha 0.5 over the clear background gives the channel-wise mean, e.g. red (200 + 10) / 2 =
    // 105.
    const Rgb half{(kRed.r + kClear.r) / 2, (kRed.g + kClear.g) / 2, (kRed.b + kClear.b) / 2};
    for (bool v14 : {true, false}) {
        LimitedCapabilities caps;
        caps.v14 = v14;
        ::FaceGlRenderer face(placedFace(), tex.rgb.data(), tex.width, tex.height, caps);
        // A non-default equation is set first, so a renderer that reset it to the default instead
        // of restoring it would be caught.
        glBlendEquation(GL_FUNC_REVERSE_SUBTRACT);
        clear();
        const FaceGeometry g = face.Render(record);
        const auto p = pixels();
        const int* eye = g.values + FaceGeometry::kPoints;
        // With 1.4 the eye pixel is half-blended; without it, it is opaque red.
        EXPECT_TRUE(near(at(p, eye[0], eye[1]), v14 ? half : kRed)) << v14;
        // Two calls with 1.4 (set and restore) and none without it.
        EXPECT_EQ(caps.blendEquationCalls, v14 ? 2 : 0);
        GLint equation = 0;
        glGetIntegerv(GL_BLEND_EQUATION, &equation);
        EXPECT_EQ(equation, GL_FUNC_REVERSE_SUBTRACT);
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
        GLdouble colour[4];
        glGetDoublev(GL_CURRENT_COLOR, colour);
        EXPECT_EQ(colour[3], 1.0);
        // Restores the default equation before the next case.
        glBlendEquation(GL_FUNC_ADD);
    }
}

// Normal lines are drawn over the texture, and the wireframe replaces it. Afterwards texturing and
// lighting must be off, and the lists are never rebuilt.
TEST_F(GlRenderer, WireframeAndNormalLinesReplaceTheTexture) {
    TextureImage tex(256, 256, kRed, kRed);
    ::FaceGlRenderer face(placedFace(), tex.rgb.data(), tex.width, tex.height);
    RenderRecord record = frontal();
    clear();
    face.Render(record);
    // With neither option the frame holds no white.
    EXPECT_EQ(count(pixels(), Rgb{255, 255, 255}), 0);

    record.secondDisplayList = 1;
    clear();
    face.Render(record);
    auto p = pixels();
    // Over 500 white pixels and still over a tenth of the window red.
    EXPECT_GT(count(p, Rgb{255, 255, 255}), 500);  // a short white line at every corner
    EXPECT_GT(count(p, kRed), W * H / 10);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));

    record.secondDisplayList = 0;
    // The wireframe is green and shows no red texture.
    record.wireframe = 1;
    clear();
    face.Render(record);
    p = pixels();
    EXPECT_GT(count(p, Rgb{0, 255, 0}), 1000);
    EXPECT_EQ(count(p, kRed), 0);
    EXPECT_EQ(face.Implementation()->ListBuilds(), 1);
}

// Each case mirrors one side or neither: yaw 30 past a limit of 20 makes both mouth corners red,
// yaw -30 makes both blue, and yaw 30 at a limit of 30 mirrors nothing, so the limit must be
// exceeded, not just reached.
TEST_F(GlRenderer, MirroringTexturesTheFarHalfFromTheNearHalf) {
    // Left half of the photo red, right half blue; beyond the yaw limit the
    // side of the face turned away (the side of the fitted yaw's sign) takes
    // the other side's texture.
    TextureImage tex(256, 256, kRed, kBlue);
    ::FaceGlRenderer face(placedFace(), tex.rgb.data(), tex.width, tex.height);
    struct Case {
        int faceYaw, maxYaw;
        Rgb left, right;
    } cases[] = {{30, 20, kRed, kRed}, {-30, 20, kBlue, kBlue}, {30, 30, kRed, kBlue}};
    for (const Case& c : cases) {
        RenderRecord record = frontal();
        record.mirroring = 1;
        record.faceYaw = c.faceYaw;
        record.maxYawBeforeMirroring = c.maxYaw;
        clear();
        const FaceGeometry g = face.Render(record);
        const auto p = pixels();
        // v[10], v[11] is landmark 5 and v[14], v[15] is landmark 7.
        const int* v = g.values + FaceGeometry::kPoints;
        // Mouth corners (landmarks 5 and 7) sit well inside their halves.
        EXPECT_TRUE(near(at(p, v[10], v[11]), c.left)) << c.faceYaw << " " << c.maxYaw;
        EXPECT_TRUE(near(at(p, v[14], v[15]), c.right)) << c.faceYaw << " " << c.maxYaw;
    }
}

// Asks for the left eye at (100, 150) and an eye distance of 80 pixels, frontally and then at a
// quarter turn in yaw.
TEST_F(GlRenderer, EyePlacementPutsTheLeftEyeWhereAskedAtTheAskedDistance) {
    TextureImage tex(256, 256, kRed, kRed);
    ::FaceGlRenderer face(placedFace(), tex.rgb.data(), tex.width, tex.height);
    RenderRecord record = frontal();
    record.eyeX = 100;
    record.eyeY = 150;
    record.eyeDistance = 80;
    clear();
    FaceGeometry g = face.Render(record);
    const int* v = g.values + FaceGeometry::kPoints;
    EXPECT_NEAR(v[0], 100, 1);
    EXPECT_NEAR(v[1], 150, 1);
    // 1.5 pixels, as each eye's coordinates may be truncated by a pixel.
    EXPECT_NEAR(std::hypot(v[2] - v[0], v[3] - v[1]), 80, 1.5);

    // A quarter turn puts both eyes on one point: the zoom falls back instead
    // of growing without bound.
    record.yaw = 90;
    // cos 45° and sin 45° make the unit quaternion for a 90° turn about y.
    record.quaternionW = std::cos(M_PI / 4);
    record.quaternionY = std::sin(M_PI / 4);
    clear();
    g = face.Render(record);
    EXPECT_NEAR(g.values[FaceGeometry::kPoints], 100, 1);
    EXPECT_NEAR(g.values[FaceGeometry::kPoints + 1], 150, 1);
    // The face must still show at least 100 red pixels, so the fallback zoom does not shrink it
    // away.
    EXPECT_GT(count(pixels(), kRed), 100);
}

// For each single-axis pose, maps the OpenGL mask onto the software renderer's, then requires the
// overlap over the union to reach 0.95.
TEST_F(GlRenderer, SingleAxisPosesCoverTheSameFaceAsTheSoftwareRenderer) {
    // The two renderers place and scale the face differently, so the OpenGL
    // mask is mapped onto the software one by the scale and shift that best
    // carries its eight landmarks onto the software renderer's. Mirroring
    // with an unreachable limit makes the software renderer draw every
    // triangle facing the viewer, as OpenGL does, without mirroring any.
    const FittingResult fit = placedFace();
    TextureImage tex(256, 256, kRed, kRed);
    // The software renderer draws from a grey 200 source into soft. Pixels it leaves at 128 count
    // as background below.
    std::vector<unsigned char> grey(256 * 256, 200), soft(static_cast<std::size_t>(W) * H);
    Exported gl;
    FaceSoftwareRenderer* sw = nullptr;
    {
        HvnVemloCode code;
        sw = FaceSoftwareRenderer::New(code);
        ASSERT_NE(sw, nullptr);
    }
    // ownSw takes ownership, so the software renderer is freed on every exit, including a failed
    // ASSERT.
    std::unique_ptr<FaceSoftwareRenderer> ownSw(sw);
    ASSERT_EQ(gl->SetTexture(tex.image()), HvnVemloOk);
    ASSERT_EQ(gl->SetFace(Face3DAccess::make(fit)), HvnVemloOk);
    // A limit of 1000 degrees is never exceeded, so both renderers draw every front-facing
    // triangle and mirror none.
    gl->EnableMirroring(1000);
    sw->EnableMirroring(1000);
    const Face3D face = Face3DAccess::make(fit);
    const HvnVemloGrayImage source{grey.data(), 256, 256};
    HvnVemloGrayImage destination{soft.data(), W, H};

    const HvnFacePose poses[] = {{0, 0, 0},   {0, -40, 0}, {0, 25, 0},  {0, 60, 0},
                                 {-25, 0, 0}, {30, 0, 0},  {0, 0, -35}, {0, 0, 20}};
    for (const HvnFacePose& pose : poses) {
        Face2D glMarks, swMarks;
        gl->SetPose(pose);
        sw->SetPose(pose);
        clear();
        ASSERT_EQ(gl->Render(W, H, &glMarks), HvnVemloOk);
        const auto p = pixels();
        ASSERT_EQ(sw->Render(source, face, destination, &swMarks), HvnVemloOk);

        // g and w hold the eight landmarks from each renderer, and gm and wm their means.
        double g[8][2], w[8][2], gm[2] = {0, 0}, wm[2] = {0, 0};
        for (int k = 0; k < 8; ++k) {
            HvnVemloPoint a{}, b{};
            glMarks.GetLandmark(static_cast<HvnVemloLandmark::Enum>(k), a);
            swMarks.GetLandmark(static_cast<HvnVemloLandmark::Enum>(k), b);
            g[k][0] = a.x, g[k][1] = a.y, w[k][0] = b.x, w[k][1] = b.y;
            for (int d = 0; d < 2; ++d) gm[d] += g[k][d] / 8, wm[d] += w[k][d] / 8;
        }
        // Least squares for a single scale (no rotation): s = Σ(g - gm)(w - wm) / Σ(g - gm)². If
        // the software landmarks lie twice as far from their mean, s = 2.
        double num = 0, den = 0;
        for (int k = 0; k < 8; ++k)
            for (int d = 0; d < 2; ++d) {
                num += (g[k][d] - gm[d]) * (w[k][d] - wm[d]);
                den += (g[k][d] - gm[d]) * (g[k][d] - gm[d]);
            }
        const double s = num / den;
        int both = 0, either = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const bool inSoft = soft[static_cast<std::size_t>(y) * W + x] != 128;
                // Inverts the fit: a software pixel (x, y) maps to the GL pixel ((x - wm) / s +
                // gm), rounded.
                const long gx = std::lround((x - wm[0]) / s + gm[0]), gy = std::lround((y - wm[1]) / s + gm[1]);
                // Only exact kClear (tolerance 0) counts as outside the GL face. Points mapped
                // outside the window are outside too.
                const bool inGl = gx >= 0 && gx < W && gy >= 0 && gy < H && !near(at(p, gx, gy), kClear, 0);
                both += inSoft && inGl;
                either += inSoft || inGl;
            }
        // The union must cover at least a tenth of the window, so a near-empty frame cannot pass
        // on a small overlap.
        ASSERT_GT(either, W * H / 10);
        EXPECT_GE(static_cast<double>(both) / either, 0.95)
            << "pitch " << pose.pitch << " yaw " << pose.yaw << " roll " << pose.roll << " scale " << s;
    }
}

// Runs without the fixture, so no context exists and initialising GLEW fails.
TEST(GlRendererWithoutContext, SetFaceReportsTheExtensionLoaderFailure) {
    // No context is current here: the loader finds no OpenGL version, and the
    // renderer says so on the debugger output and keeps no face.
    std::string seen;
    // Collects the debugger output and keeps the previous sink, which is restored before the
    // checks.
    auto previous = platform::setDebugSink([&](const std::string& text) { seen += text; });
    Exported r;
    TextureImage tex(8, 8, kRed, kRed);
    ASSERT_EQ(r->SetTexture(tex.image()), HvnVemloOk);
    // The failure is an internal error, and no face is kept, so Render reports the wrong state.
    EXPECT_EQ(r->SetFace(Face3DAccess::make(placedFace())), HvnVemloInternalError);
    EXPECT_EQ(r->Render(8, 8, nullptr), HvnVemloWrongState);
    platform::setDebugSink(previous);
    EXPECT_NE(seen.find("Failed to initialize GLEW. Error: "), std::string::npos) << seen;
    EXPECT_NE(seen.find("FaceGlRenderer::FaceGlRenderer"), std::string::npos) << seen;

    LimitedCapabilities caps;
    // Injected failure: the internal constructor throws, and its message joins the fixed prefix
    // with GLEW's own text for this code.
    caps.initResult = GLEW_ERROR_GL_VERSION_10_ONLY;
    try {
        ::FaceGlRenderer face(placedFace(), tex.rgb.data(), tex.width, tex.height, caps);
        FAIL() << "no exception";
    } catch (const ::Exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  std::string("Failed to initialize GLEW. Error: ") +
                      reinterpret_cast<const char*>(glewGetErrorString(GLEW_ERROR_GL_VERSION_10_ONLY)));
    }
}
