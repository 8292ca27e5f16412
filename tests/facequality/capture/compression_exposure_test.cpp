// Compression and exposure: their scores on a real face photo and on copies
// degraded in known ways, the measures' defined values on flat and synthetic
// input, and the file-size ratio.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "OMRAFaceQuality.h"
#include "facequality/capture/TQualityCompression.h"
#include "facequality/capture/TQualityExposure.h"
#include "facequality/quality/QualityEvaluator.h"
#include "facequality/toolkit/CanonicalWarp.h"
#include "facequality/toolkit/Resample.h"
#include "support/face_quality_photo.h"
#include "support/testdata.h"
#include "tools/imageio/imageio.h"
#include "tools/degrade/Degrade.h"
#include "tools/qualityrank/QualityKit.h"

namespace {

using OMRA::TQualityCompression;
using OMRA::TQualityExposure;

// Aaron_Eckhart_0001 of MTFL with its annotated eye centres (training.txt).
struct Face {
    imageio::Image image;
    float eyes[4] = {107.25f, 108.75f, 147.75f, 113.25f};
};

Face LoadFace() {
    Face f;
    f.image = imageio::read(testdata::path("faces/mtfl/lfw_5590/Aaron_Eckhart_0001.jpg"));
    return f;
}

imageio::Image Degraded(const imageio::Image& src, degrade::Kind kind) {
    degrade::Planar p{src.width, src.height, src.channels, src.pixels};
    degrade::Apply(p, kind, 7);
    imageio::Image out;
    out.width = p.width;
    out.height = p.height;
    out.channels = p.channels;
    out.pixels = std::move(p.pixels);
    return out;
}

struct Scores {
    float compression, exposure, balance, range, mean;
};

Scores Check(imageio::Image& img, const float eyes[4]) {
    FaceQuality q;
    testdata::GivePhoto(q, img, eyes);
    q.SetQualityMetrics(0, 0x1, true);
    q.SetQualityMetrics(1, 0x2, true);
    q.SetQualityMetrics(2, 0x4 | 0x8, true);
    EXPECT_EQ(q.CheckQuality(), 0);
    return {q.m_scores[0][0], q.m_scores[2][2], q.m_scores[2][3], q.m_scores[1][1], q.m_evaluator->results[45]};
}

TEST(CompressionExposure, RealPhotoDegradedCopiesMoveTheScoresTheRightWay) {
    Face f = LoadFace();
    const Scores orig = Check(f.image, f.eyes);
    imageio::Image light = Degraded(f.image, degrade::Kind::BlockLight);
    imageio::Image heavy = Degraded(f.image, degrade::Kind::BlockHeavy);
    imageio::Image dark = Degraded(f.image, degrade::Kind::Dark);
    imageio::Image veryDark = Degraded(f.image, degrade::Kind::VeryDark);
    const Scores sLight = Check(light, f.eyes), sHeavy = Check(heavy, f.eyes);
    const Scores sDark = Check(dark, f.eyes), sVeryDark = Check(veryDark, f.eyes);

    // Heavier blocking, lower compression score.
    EXPECT_GT(orig.compression, sLight.compression);
    EXPECT_GT(sLight.compression, sHeavy.compression);
    // The photo is itself a JPEG file, so it starts below 1; coarse coding
    // takes the score to the bottom.
    EXPECT_LT(sHeavy.compression, 0.1f);

    // Darker copies: lower exposure score, lower balance, lower mean grey.
    EXPECT_GT(orig.exposure, sDark.exposure);
    EXPECT_GT(sDark.exposure, sVeryDark.exposure);
    EXPECT_GT(orig.balance, sVeryDark.balance);
    EXPECT_GT(orig.mean, sDark.mean);
    EXPECT_GT(sDark.mean, sVeryDark.mean);
    // Compressing the grey range shrinks the dynamic range.
    EXPECT_GT(orig.range, sVeryDark.range);
    for (const Scores& s : {orig, sLight, sHeavy, sDark, sVeryDark}) {
        for (float v : {s.compression, s.exposure, s.balance, s.range, s.mean}) {
            EXPECT_GE(v, 0.0f);
            EXPECT_LE(v, 1.0f);
        }
    }
}

// A grey image viewed by a compression metric with the given eyes.
struct GreyImage {
    int w, h;
    std::vector<unsigned char> px;
    GreyImage(int w_, int h_, unsigned char v = 0) : w(w_), h(h_), px(static_cast<size_t>(w_) * h_, v) {}
    unsigned char& at(int x, int y) { return px[static_cast<size_t>(y) * w + x]; }
};

float Blockiness(GreyImage& g) {
    TQualityCompression m;
    m.SetImage(g.px.data(), g.w, g.h, 1);
    return m.Blockiness(m.FaceRegion());  // eyes 0: the central half
}

TEST(Compression, BlockinessOfSyntheticImages) {
    // Constant 8 x 8 blocks of irregular levels: every centre value is 0 and
    // almost no corner value is, so blockiness is near 2 and the score 0.
    GreyImage blocks(256, 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const int bx = x / 8, by = y / 8;
            blocks.at(x, y) = static_cast<unsigned char>((bx * bx * 7 + by * 13 + bx * by * 29) % 251);
        }
    EXPECT_GT(Blockiness(blocks), 1.9f);
    TQualityCompression m;
    m.SetImage(blocks.px.data(), 256, 256, 1);
    m.mode = TQualityCompression::kBlockinessOnly;
    EXPECT_FLOAT_EQ(m.Compute(0), 0.0f);

    // A smooth ramp has no block structure.
    GreyImage ramp(256, 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) ramp.at(x, y) = static_cast<unsigned char>((x * x + 3 * y * y) / 512 % 256);
    EXPECT_LT(Blockiness(ramp), 0.2f);

    // Flat and black images: defined scores, no division by zero.
    for (unsigned char v : {0, 128, 255}) {
        GreyImage flat(64, 64, v);
        EXPECT_EQ(Blockiness(flat), 0.0f);
        TQualityCompression f;
        f.SetImage(flat.px.data(), 64, 64, 1);
        f.mode = TQualityCompression::kBlockinessOnly;
        EXPECT_EQ(f.Compute(0), 1.0f);
    }

    // A region without one complete block row cannot be judged.
    GreyImage tiny(20, 20, 9);
    TQualityCompression t;
    t.SetImage(tiny.px.data(), 20, 20, 1);
    t.mode = TQualityCompression::kBlockinessOnly;
    EXPECT_EQ(t.Compute(0), -1.0f);
}

TEST(Compression, FaceRegionFromTheEyes) {
    GreyImage g(200, 300);
    TQualityCompression m;
    m.SetImage(g.px.data(), 200, 300, 1);
    m.SetEyes(60, 100, 140, 110);
    const TQualityCompression::Region r = m.FaceRegion();
    EXPECT_EQ(r.left, 20);
    EXPECT_EQ(r.top, 20);
    EXPECT_EQ(r.right, 180);
    EXPECT_EQ(r.bottom, 238);  // 1.6 x 80 + 110
    // Eyes closer than 15: the central half.
    m.SetEyes(100, 100, 110, 100);
    const TQualityCompression::Region c = m.FaceRegion();
    EXPECT_EQ(c.left, 50);
    EXPECT_EQ(c.top, 75);
    EXPECT_EQ(c.right, 150);
    EXPECT_EQ(c.bottom, 225);
    // Eyes near the border: clamped to the image.
    m.SetEyes(10, 5, 190, 5);
    const TQualityCompression::Region b = m.FaceRegion();
    EXPECT_EQ(b.left, 0);
    EXPECT_EQ(b.top, 0);
    EXPECT_EQ(b.right, 199);
    EXPECT_EQ(b.bottom, 293);
}

TEST(Compression, RatioScore) {
    // 640 x 480 colour in 92,160 bytes: ratio 10, between the first two knots.
    const float s = TQualityCompression::RatioScoreOf(92160, 640, 480, 3);
    EXPECT_GT(s, 0.7f);
    EXPECT_LT(s, 1.0f);
    EXPECT_EQ(TQualityCompression::RatioScoreOf(1000000, 640, 480, 3), 1.0f);
    // Heavier compression, lower score; an empty file is the worst.
    EXPECT_LT(TQualityCompression::RatioScoreOf(20000, 640, 480, 3), s);
    EXPECT_EQ(TQualityCompression::RatioScoreOf(0, 640, 480, 3), 0.0f);
    // Too small for the curve (its knots would fall out of order).
    EXPECT_EQ(TQualityCompression::RatioScoreOf(100, 20, 20, 1), -1.0f);
    // Pixel counts beyond 32 bits: the uncompressed size is not wrapped.
    EXPECT_EQ(TQualityCompression::RatioScoreOf(3ll * 65536 * 65536, 65536, 65536, 3), 1.0f);
    EXPECT_EQ(TQualityCompression::RatioScoreOf(1, 65536, 65536, 3), 0.0f);
}

// Flat and black photos through the whole check: defined values, no NaN.
TEST(CompressionExposure, FlatAndBlackImagesGiveDefinedScores) {
    for (unsigned char level : {0, 77, 255}) {
        std::vector<unsigned char> px(320 * 240 * 3, level);
        FaceQuality q;
        q.m_image = px.data();
        q.m_width = 320;
        q.m_height = 240;
        q.m_channels = 3;
        q.m_eye1X = 130;
        q.m_eye1Y = 100;
        q.m_eye2X = 190;
        q.m_eye2Y = 100;
        q.m_imageFileSize = 1;
        q.SetAllQualityMetrics(true);
        ASSERT_EQ(q.CheckQuality(), 0);
        for (int c = 0; c < 5; ++c)
            for (int col = 0; col < 32; ++col) EXPECT_FALSE(std::isnan(q.m_scores[c][col])) << c << " " << col;
        EXPECT_GE(q.m_scores[0][0], 0.0f);
        EXPECT_GE(q.m_scores[2][2], 0.0f);
        EXPECT_FLOAT_EQ(q.m_scores[1][1], 0.003125f);  // one grey level
        if (level == 0) {
            EXPECT_EQ(q.m_scores[2][2], 0.0f);
        }
        float overall = 0.0f;
        for (int type = 1; type <= 4; ++type) {
            ASSERT_EQ(q.ComputeOverall(type, &overall), 0);
            EXPECT_FALSE(std::isnan(overall));
        }
    }
}

class CompressionFile : public testing::Test {
protected:
    void SetUp() override {
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                for (int c = 0; c < 3; ++c) px[(static_cast<size_t>(y) * 640 + x) * 3 + c] = (x * 3 + y * 5 + c) % 200;
        q.m_image = px.data();
        q.m_width = 640;
        q.m_height = 480;
        q.m_channels = 3;
        q.m_eye1X = 270;
        q.m_eye1Y = 200;
        q.m_eye2X = 370;
        q.m_eye2Y = 200;
        q.SetQualityMetrics(0, 0x1, true);
    }
    float Run() {
        EXPECT_EQ(q.CheckQuality(), 0);
        return q.m_scores[0][0];
    }
    std::vector<unsigned char> px = std::vector<unsigned char>(640 * 480 * 3);
    FaceQuality q;
};

TEST_F(CompressionFile, SizePathAndTheirFailures) {
    const float blockOnly = Run();
    ASSERT_GE(blockOnly, 0.0f);

    // A size wins over a path and mixes 0.3 blockiness with 0.7 ratio.
    q.m_imageFileSize = 92160;
    q.m_imagePath = const_cast<char*>("/nonexistent/photo.jpg");
    const float r = TQualityCompression::RatioScoreOf(92160, 640, 480, 3);
    EXPECT_NEAR(Run(), 0.3f * blockOnly + 0.7f * r, 1e-6f);

    // A missing file: no exception crosses the export, the ratio is not
    // computable and the blockiness stands alone.
    q.m_imageFileSize = 0;
    EXPECT_EQ(Run(), blockOnly);

    // A real file counts by its size.
    const std::string path = testdata::outputDir() + "/compression_92160.bin";
    {
        std::ofstream f(path, std::ios::binary);
        std::vector<char> bytes(92160, 'x');
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    q.m_imagePath = const_cast<char*>(path.c_str());
    EXPECT_NEAR(Run(), 0.3f * blockOnly + 0.7f * r, 1e-6f);

    // A path that names a folder is no file: not a count of zero bytes (which
    // would score as the worst compression) but no ratio.
    const std::string folder = testdata::outputDir();
    q.m_imagePath = const_cast<char*>(folder.c_str());
    EXPECT_EQ(Run(), blockOnly);

    // Neither an endless device nor a pipe without a writer is read: the call
    // returns, without a ratio.
    q.m_imagePath = const_cast<char*>("/dev/zero");
    EXPECT_EQ(Run(), blockOnly);
    const std::string fifo = testdata::outputDir() + "/compression_fifo";
    std::remove(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    q.m_imagePath = const_cast<char*>(fifo.c_str());
    EXPECT_EQ(Run(), blockOnly);
    std::remove(fifo.c_str());

    // The size is taken, the file never read: a sparse file of 1 TiB holds no
    // data on disk and would take hours to read through. It is larger than
    // the image, so the ratio is below 1 and scores 1.
    const std::string huge = testdata::outputDir() + "/compression_sparse.bin";
    {
        std::ofstream f(huge, std::ios::binary);
    }
    if (::truncate(huge.c_str(), 1LL << 40) != 0) {
        std::remove(path.c_str());
        std::remove(huge.c_str());
        GTEST_SKIP() << "the test folder's file system takes no 1 TiB sparse file";
    }
    q.m_imagePath = const_cast<char*>(huge.c_str());
    EXPECT_NEAR(Run(), 0.3f * blockOnly + 0.7f * 1.0f, 1e-6f);
    std::remove(huge.c_str());
    std::remove(path.c_str());
}

// An exposure metric on a canonical-size face of one grey level.
TQualityExposure* FlatFace(std::vector<OMRA::GREY8>& px, unsigned char level) {
    px.assign(180 * 252, OMRA::GREY8(level));
    auto* m = new TQualityExposure();
    m->SetImage(px.data(), 180, 252, 1);
    m->SetEyes(45, 108, 134, 108);
    return m;
}

TEST(Exposure, DefinedValuesOfFlatFaces) {
    std::vector<OMRA::GREY8> px;
    std::unique_ptr<TQualityExposure> black(FlatFace(px, 0));
    EXPECT_TRUE(black->IsCanonicalInput());
    EXPECT_EQ(black->Compute(1), 0.0f);
    EXPECT_FLOAT_EQ(black->dynamicRange, 0.003125f);
    EXPECT_EQ(black->meanGrey, 0.0f);
    EXPECT_GT(black->balance, 0.0f);
    EXPECT_LT(black->balance, 0.1f);

    std::unique_ptr<TQualityExposure> mid(FlatFace(px, 128));
    const float s = mid->Compute(1);
    EXPECT_EQ(mid->balance, 1.0f);
    EXPECT_EQ(mid->midToneRatio, 3.4028235e38f);
    EXPECT_NEAR(s, 0.3f + 0.7f * mid->brightBinsCurve.Map(1.0f), 1e-6f);
    EXPECT_LT(s, 0.5f);

    // The borrowed face is given back untouched.
    EXPECT_EQ(px[0].value, 128);
}

// Eyes too close to give a scale, and eyes whose face frame lies wholly
// outside the image (nothing of the photo to judge), fall back to the
// default eyes.
TEST(Exposure, UnusableEyesFallBackToDefaultEyes) {
    std::vector<OMRA::GREY8> px(200 * 300, OMRA::GREY8(90));
    const struct {
        const char* what;
        float eyes[4];
    } cases[] = {
        {"eyes 3 apart", {100, 150, 103, 150}},
        {"face wholly right of the image", {1000, 150, 1090, 150}},
        {"face wholly below the image", {100, 1000, 190, 1000}},
    };
    for (const auto& c : cases) {
        TQualityExposure m;
        m.SetImage(px.data(), 200, 300, 1);
        m.SetEyes(c.eyes[0], c.eyes[1], c.eyes[2], c.eyes[3]);
        const float s = m.Compute(1);
        EXPECT_EQ(m.eye1.x, 50) << c.what;
        EXPECT_EQ(m.eye1.y, 150) << c.what;
        EXPECT_EQ(m.eye2.x, 150) << c.what;
        EXPECT_EQ(m.eye2.y, 150) << c.what;
        EXPECT_GE(s, 0.0f) << c.what;
    }
}

TEST(Exposure, CanonicalInputIsUsedWithoutResampling) {
    // A pattern a resampling would blur: with the frame's own eyes the
    // histogram is that of the pattern exactly (two levels: range 2/320).
    std::vector<OMRA::GREY8> px(180 * 252);
    for (size_t i = 0; i < px.size(); ++i) px[i] = OMRA::GREY8(((i % 180) + (i / 180)) % 2 ? 10 : 240);
    TQualityExposure m;
    m.SetImage(px.data(), 180, 252, 1);
    m.SetEyes(45, 108, 134, 108);
    m.Compute(1);
    EXPECT_FLOAT_EQ(m.dynamicRange, 2 * 0.003125f);
    // Eyes two pixels off and one further apart: resampled, and bilinear
    // sampling between the pattern's pixels leaves more than two levels.
    TQualityExposure r;
    r.SetImage(px.data(), 180, 252, 1);
    r.SetEyes(45, 110, 135, 110);
    EXPECT_FALSE(r.IsCanonicalInput());
    r.Compute(1);
    EXPECT_GT(r.dynamicRange, 2 * 0.003125f);
}

// A 300 x 300 grey photo with content up to every edge: the MTFL photo
// scaled up from 250 x 250, so that any frame the eyes place sees its own
// part of it.
std::vector<unsigned char> PhotoOfThreeHundred() {
    const imageio::Image src = imageio::read(testdata::path("faces/mtfl/lfw_5590/Aaron_Eckhart_0001.jpg"), 1);
    std::vector<unsigned char> px(300 * 300);
    OMRA::RotateScaleResample(src.pixels.data(), src.width, src.height, px.data(), 300, 300, 0.0f, 0.0f,
                              250.0f / 300.0f, 0.0f, 1);
    return px;
}

// The exposure of the face in the canonical frame that the eyes (x1, y1),
// (x2, y2) place in the 300 x 300 photo, assembled here step by step: the
// 180 x 252 frame with eyes 90 apart, bilinear, the measure on it as given.
struct ExposureValues {
    float result, balance, dynamicRange, meanGrey;
};
ExposureValues ExposureInFramePlacedBy(std::vector<unsigned char>& px, const float e[4]) {
    OMRA::CanonicalFace frame(90, 1);
    frame.SetCustomLayout(90, 0.5f, 0.5f, 1.2f, 1.6f);
    EXPECT_TRUE(frame.SetEyes(e[0], e[1], e[2], e[3]));
    frame.sourceWidth = frame.sourceHeight = 300;
    frame.interpolation = 1;
    OMRA::ImagePadT<OMRA::GREY8> source;
    source.Borrow(reinterpret_cast<OMRA::GREY8*>(px.data()), 300, 300);
    OMRA::ImageT<OMRA::GREY8> canonical;
    EXPECT_TRUE(OMRA::WarpToCanonicalFace(canonical, frame, source));
    TQualityExposure m;
    m.SetImage(canonical.data, canonical.width, canonical.height, 1);
    m.SetEyes(45, 108, 134, 108);
    EXPECT_TRUE(m.IsCanonicalInput());
    m.Compute(1);
    return {m.result, m.balance, m.dynamicRange, m.meanGrey};
}

// Exposure is measured for every eye pair: eyes on any edge of the photo or
// past it place the face frame themselves as long as the photo holds at
// least a tenth of the frame (the warp fills what lies outside); eyes too
// close to give a scale, or that put the frame outside the photo, fall back
// to the default eyes (75, 150) and (225, 150). Facial shadows and hot spots
// keep their own eye rule (every coordinate above 0, at least 5 apart) and
// read no frame the eyes did not place. One object for all cases, so that a
// frame left from an earlier case would show.
TEST(Exposure, MeasuredOnEveryEdgeOfThePhoto) {
    std::vector<unsigned char> px = PhotoOfThreeHundred();
    const struct {
        const char* what;
        float eyes[4];
        float frameEyes[4];  // the eyes that place the frame
        bool faceMeasures;   // facial shadows and hot spots computed
    } cases[] = {
        {"first eye on the left edge", {0, 120, 90, 120}, {0, 120, 90, 120}, false},
        {"eyes on the top edge", {200, 0, 280, 0}, {200, 0, 280, 0}, false},
        {"second eye on the right edge", {209, 120, 299, 120}, {209, 120, 299, 120}, true},
        {"eyes on the bottom edge", {150, 299, 240, 299}, {150, 299, 240, 299}, true},
        {"second eye past the right edge", {200, 120, 310, 120}, {200, 120, 310, 120}, true},
        {"second eye past the bottom edge", {120, 250, 200, 330}, {120, 250, 200, 330}, true},
        {"first eye left of the photo", {-40, 120, 60, 120}, {-40, 120, 60, 120}, false},
        {"first eye above the photo", {200, -30, 280, 120}, {200, -30, 280, 120}, false},
        {"eyes 3 apart", {150, 120, 153, 120}, {75, 150, 225, 150}, false},
        {"face wholly left of the photo", {-400, 120, -310, 120}, {75, 150, 225, 150}, false},
        {"face wholly right of the photo", {400, 120, 490, 120}, {75, 150, 225, 150}, false},
        {"face wholly below the photo", {120, 500, 210, 500}, {75, 150, 225, 150}, false},
    };
    FaceQuality q;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qualitykit::Fill(q, px.data(), 300, 300, 1, c.eyes);
        q.SetQualityMetrics(1, 0x2, true);
        q.SetQualityMetrics(2, 0x4 | 0x8, true);
        q.SetQualityMetrics(3, 0x80 | 0x40, true);
        ASSERT_EQ(q.CheckQuality(), 0);
        const ExposureValues want = ExposureInFramePlacedBy(px, c.frameEyes);
        ASSERT_GE(want.result, 0.0f);
        const float* cells = q.m_evaluator->results;
        EXPECT_FLOAT_EQ(cells[12], want.result);
        EXPECT_FLOAT_EQ(cells[10], want.balance);
        EXPECT_FLOAT_EQ(cells[3], want.dynamicRange);
        EXPECT_FLOAT_EQ(cells[45], want.meanGrey);
        EXPECT_FLOAT_EQ(q.GetQualityScore(2, 0x4), 10.0f * want.result);
        EXPECT_FLOAT_EQ(q.GetQualityScore(2, 0x8), 10.0f * want.balance);
        EXPECT_FLOAT_EQ(q.GetQualityScore(1, 0x2), 10.0f * want.dynamicRange);
        if (c.faceMeasures) {
            EXPECT_GE(q.GetQualityScore(3, 0x80), 0.0f);
            EXPECT_GE(q.GetQualityScore(3, 0x40), 0.0f);
        } else {
            EXPECT_EQ(q.GetQualityScore(3, 0x80), -1.0f);
            EXPECT_EQ(q.GetQualityScore(3, 0x40), -1.0f);
        }
    }
}

}  // namespace
