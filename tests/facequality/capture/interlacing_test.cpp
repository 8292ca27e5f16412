// Interlacing and deinterlacing: the measure follows a real photo's field
// shift and the repair takes it out; the field rebuild keeps what it must;
// the compression gate and the export's codes; and the three metrics of this
// group on inputs they cannot use.
#include "facequality/capture/TQualityInterlacing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "OMRAFaceQuality.h"
#include "facequality/quality/QualityEvaluator.h"
#include "support/testface.h"
#include "tools/degrade/Degrade.h"
#include "tools/imageio/imageio.h"
#include "tools/qualityrank/QualityKit.h"

namespace {

using OMRA::TQualityInterlacing;


struct Measured {
    float score, measure;
    int blockSize;
};

Measured Measure(std::vector<unsigned char> px, int w, int h, int channels, const float eyes[4]) {
    TQualityInterlacing m;
    m.SetImage(px.data(), w, h, channels);
    m.SetEyes(eyes[0], eyes[1], eyes[2], eyes[3]);
    const float s = m.Compute(0);
    return {s, m.measure, m.blockSize};
}

std::vector<unsigned char> Shifted(const imageio::Image& img, int shift) {
    degrade::Planar p{img.width, img.height, img.channels, img.pixels};
    degrade::Interlace(p, shift);
    return p.pixels;
}

// A textured w x h grey image.
std::vector<unsigned char> Texture(int w, int h) {
    std::vector<unsigned char> px(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>((i * 7919 + (i / w) * 31) % 251);
    return px;
}

TEST(Interlacing, MeasureFollowsTheFieldShiftOfARealPhoto) {
    const testdata::FacePhoto& f = testdata::LfwFace();
    Measured previous{2.0f, -1.0f, 0};
    for (int shift = 0; shift <= 3; ++shift) {
        const Measured m = Measure(Shifted(f.grey, shift), f.grey.width, f.grey.height, 1, f.eyes);
        EXPECT_GT(m.measure, previous.measure) << "shift " << shift;
        EXPECT_LE(m.score, previous.score) << "shift " << shift;
        previous = m;
    }
    EXPECT_GT(Measure(f.grey.pixels, f.grey.width, f.grey.height, 1, f.eyes).score, 0.7f);
    EXPECT_LT(previous.score, 0.3f);
    // Colour input is measured on its luma.
    const Measured colour = Measure(Shifted(f.colour, 3), f.colour.width, f.colour.height, 3, f.eyes);
    EXPECT_NEAR(colour.measure, previous.measure, 0.1f);
}

TEST(Interlacing, BlockSideFromTheEyeDistanceOrTheWidth) {
    const std::vector<unsigned char> px = Texture(640, 480);
    const float apart200[4] = {220, 200, 420, 200};
    EXPECT_EQ(Measure(px, 640, 480, 1, apart200).blockSize, 8);  // trunc(8 + 2 x 20 / 100)
    const float none[4] = {0, 0, 0, 0};
    EXPECT_EQ(Measure(px, 640, 480, 1, none).blockSize, 7);  // q = 160: trunc(6 + 2 x 40 / 60)
}

// Exact matches are not taken: with every odd row a copy of the row above,
// the unshifted candidate differs by exactly 0 and a shifted one wins; on a
// flat image no candidate is taken at all.
TEST(Interlacing, CandidatesThatMatchExactlyAreSkipped) {
    const int w = 200, h = 200;
    std::vector<unsigned char> doubled = Texture(w, h);
    for (int y = 1; y < h; y += 2)
        std::copy(doubled.begin() + (y - 1) * w, doubled.begin() + y * w, doubled.begin() + y * w);
    const float eyes[4] = {70, 90, 130, 90};
    EXPECT_GE(Measure(doubled, w, h, 1, eyes).measure, 1.0f);

    const Measured flat = Measure(std::vector<unsigned char>(w * h, 77), w, h, 1, eyes);
    EXPECT_EQ(flat.measure, 0.0f);
    EXPECT_EQ(flat.score, 1.0f);
}

struct Rebuilt {
    std::vector<unsigned char> pixels;
    int width = 0, height = 0, channels = 0;
    bool produced = false;
};

Rebuilt Rebuild(std::vector<unsigned char> px, int w, int h, int channels, int colourOut) {
    unsigned char* out = nullptr;
    Rebuilt r;
    OMRA::ApplyDeinterlacing(px.data(), w, h, channels, out, r.width, r.height, r.channels, colourOut);
    if (out != nullptr) {
        r.produced = true;
        r.pixels.assign(out, out + static_cast<std::size_t>(r.width) * r.height * r.channels);
        delete[] out;
    }
    return r;
}

TEST(Deinterlacing, FieldRebuild) {
    // Rows of 10, 13, 21, 31, 40: odd rows become the truncated means, in
    // grey and (averaged in float) in colour alike.
    const unsigned char rows[5] = {10, 13, 21, 31, 40};
    for (const int channels : {1, 3}) {
        for (const int h : {5, 4}) {
            std::vector<unsigned char> px;
            for (int y = 0; y < h; ++y) px.insert(px.end(), 2 * channels, rows[y]);
            const Rebuilt r = Rebuild(px, 2, h, channels, 1);
            ASSERT_TRUE(r.produced);
            ASSERT_EQ(r.channels, channels);
            const unsigned char expected[5] = {10, 15, 21, 30, 40};
            for (int y = 0; y < h; ++y) {
                // The last row stays as it was, whatever its parity.
                const unsigned char want = y == h - 1 ? rows[y] : expected[y];
                EXPECT_EQ(r.pixels[static_cast<std::size_t>(y) * 2 * channels], want)
                    << channels << " channels, height " << h << ", row " << y;
            }
        }
    }
    const std::vector<unsigned char> line = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(Rebuild(line, 6, 1, 1, 0).pixels, line) << "height 1 is unchanged";
    EXPECT_FALSE(Rebuild(std::vector<unsigned char>(60, 5), 5, 4, 3, 0).produced) << "colour asked for grey";
    EXPECT_FALSE(Rebuild(std::vector<unsigned char>(40, 5), 5, 4, 2, 1).produced) << "two channels";
}

struct Exported {
    int code = -100;
    Rebuilt image;
};

Exported RunExport(std::vector<unsigned char>& px, int w, int h, int channels, const float eyes[4], int useEyes,
                   int colourOut) {
    FaceQuality q;
    qualitykit::Fill(q, px.data(), w, h, channels, eyes);
    unsigned char* out = nullptr;
    Exported e;
    e.code = q.Deinterlacing(out, e.image.width, e.image.height, e.image.channels, useEyes, colourOut);
    if (out != nullptr) {
        e.image.produced = true;
        e.image.pixels.assign(out, out + static_cast<std::size_t>(e.image.width) * e.image.height * e.image.channels);
        q.FreeOutputtedImageBuffer(out);
    }
    return e;
}

float InterlacingScore(std::vector<unsigned char>& px, int w, int h, int channels, const float eyes[4]) {
    FaceQuality q;
    qualitykit::Fill(q, px.data(), w, h, channels, eyes);
    q.SetQualityMetrics(1, 0x8, true);
    EXPECT_EQ(q.CheckQuality(), 0);
    return q.GetQualityScore(1, 0x8);
}

TEST(Deinterlacing, RepairRaisesTheInterlacingScoreOfARealPhoto) {
    const testdata::FacePhoto& f = testdata::LfwFace();
    const int w = f.colour.width, h = f.colour.height;
    std::vector<unsigned char> interlaced = Shifted(f.colour, 3);
    const Exported e = RunExport(interlaced, w, h, 3, f.eyes, 0, 1);
    ASSERT_EQ(e.code, 0);
    ASSERT_EQ(e.image.channels, 3);
    ASSERT_EQ(e.image.width, w);
    ASSERT_EQ(e.image.height, h);
    std::vector<unsigned char> repaired = e.image.pixels;
    const float before = InterlacingScore(interlaced, w, h, 3, f.eyes);
    const float after = InterlacingScore(repaired, w, h, 3, f.eyes);
    EXPECT_LT(before, 2.0f);
    EXPECT_GT(after, 7.0f);
}

TEST(Deinterlacing, CompressionGateAndExportCodes) {
    const testdata::FacePhoto& f = testdata::LfwFace();
    const int w = f.colour.width, h = f.colour.height;
    std::vector<unsigned char> colour = f.colour.pixels, grey = f.grey.pixels;
    degrade::Planar blocked{w, h, 3, f.colour.pixels};
    degrade::Blocking(blocked, 5);

    struct Case {
        const char* what;
        std::vector<unsigned char>* pixels;
        int channels, useEyes, colourOut;
        int code, outChannels;
    };
    std::vector<unsigned char> twoChannels(static_cast<std::size_t>(w) * h * 2, 100);
    const Case cases[] = {
        {"grey, no eyes", &grey, 1, 0, 0, 0, 1},
        {"grey asked for colour", &grey, 1, 0, 1, 0, 1},
        {"colour", &colour, 3, 0, 1, 0, 3},
        {"colour asked for grey", &colour, 3, 0, 0, 8, 0},
        {"colour with the gate open", &colour, 3, 1, 1, 0, 3},
        {"grey with the gate open", &grey, 1, 1, 0, 0, 1},
        {"heavy blocking closes the gate", &blocked.pixels, 3, 1, 1, 8, 0},
        {"heavy blocking without eyes", &blocked.pixels, 3, 0, 1, 0, 3},
        {"two channels", &twoChannels, 2, 0, 0, 8, 0},
    };
    for (const Case& c : cases) {
        const Exported e = RunExport(*c.pixels, w, h, c.channels, f.eyes, c.useEyes, c.colourOut);
        EXPECT_EQ(e.code, c.code) << c.what;
        EXPECT_EQ(e.image.produced, c.code == 0) << c.what;
        if (e.image.produced) {
            EXPECT_EQ(e.image.channels, c.outChannels) << c.what;
        }
    }

    FaceQuality q;
    const float eyeAtZero[4] = {0, 100, 140, 100};
    qualitykit::Fill(q, grey.data(), w, h, 1, eyeAtZero);
    unsigned char* out = nullptr;
    int ow = 0, oh = 0, oc = 0;
    EXPECT_EQ(q.Deinterlacing(out, ow, oh, oc, 0, 0), 5) << "the eyes are checked even when not used";
    unsigned char earlier = 0;
    out = &earlier;
    qualitykit::Fill(q, grey.data(), w, h, 1, f.eyes);
    EXPECT_EQ(q.Deinterlacing(out, ow, oh, oc, 0, 0), 3);
    EXPECT_EQ(out, &earlier);
}

// Inputs the interlacing (cell 4), sensor noise (cell 7) and unnatural colour
// (cell 14) entries cannot use: -1 or a score, nothing read outside the image
// (the sanitizer build runs this). Eyes whose region lies off the image are
// unusable: interlacing and sensor noise then judge the middle of the image,
// unnatural colour gives -1. The overall scores, which run every metric the
// library computes, take the same inputs, or refuse (4) the channel counts no
// metric reads.
TEST(CaptureMetrics, DegenerateInputsThroughTheEvaluator) {
    constexpr float kScore = 2.0f;  // any value in 0..1
    struct Case {
        const char* what;
        int w, h, channels;
        float eyes[4];
        float cell4, cell7, cell14;
    };
    const Case cases[] = {
        {"4 x 4 colour", 4, 4, 3, {1, 2, 3, 2}, -1.0f, kScore, -1.0f},
        {"150 x 150, eyes at its corner", 150, 150, 3, {140, 145, 149, 149}, kScore, kScore, kScore},
        {"150 x 150 grey, eyes at its corner", 150, 150, 1, {140, 145, 149, 149}, kScore, kScore, -1.0f},
        {"eyes off the image", 200, 200, 3, {1000, 1000, 1100, 1000}, kScore, kScore, -1.0f},
        // Fields of 4 rows: no block of the middle fits them, nothing measured.
        {"40 x 8 grey", 40, 8, 1, {0, 0, 0, 0}, -1.0f, kScore, -1.0f},
        {"two channels", 64, 64, 2, {20, 30, 44, 30}, -1.0f, -1.0f, -1.0f},
        {"four channels", 64, 64, 4, {20, 30, 44, 30}, -1.0f, -1.0f, -1.0f},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> px(static_cast<std::size_t>(c.w) * c.h * c.channels);
        for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>((i * 7919) % 253);
        OMRA::QualityEvaluator ev;
        ev.SetImage(px.data(), c.w, c.h, c.channels);
        ev.SetEyes(c.eyes[0], c.eyes[1], c.eyes[2], c.eyes[3]);
        ev.preset = 3;
        for (const int bit : {4, 7, 14}) ev.mask.Set(bit);
        ev.RunMetrics();
        const float want[3] = {c.cell4, c.cell7, c.cell14};
        const int cells[3] = {4, 7, 14};
        for (int k = 0; k < 3; ++k) {
            const float v = ev.results[cells[k]];
            if (want[k] == kScore) {
                EXPECT_GE(v, 0.0f) << c.what << ", cell " << cells[k];
                EXPECT_LE(v, 1.0f) << c.what << ", cell " << cells[k];
            } else {
                EXPECT_EQ(v, want[k]) << c.what << ", cell " << cells[k];
            }
        }

        FaceQuality q;
        qualitykit::Fill(q, px.data(), c.w, c.h, c.channels, c.eyes);
        const int code = c.channels == 1 || c.channels == 3 ? 0 : 4;
        for (int type = 1; type <= 4; ++type) {
            float overall = -100.0f;
            EXPECT_EQ(q.ComputeOverall(type, &overall), code) << c.what << ", type " << type;
            if (code == 0) {
                EXPECT_GE(overall, -1.0f) << c.what << ", type " << type;
                EXPECT_LE(overall, 10.0f) << c.what << ", type " << type;
            }
        }
    }
}

}  // namespace
