#pragma once
// Compression damage: blockiness of the face region (how differently grey
// levels behave across the corners of the 8 x 8 coding blocks than at their
// centres) and the compression ratio of the image's file, each mapped to a
// score 0..1 (1 = no visible damage).
#include <cstdint>

#include "facequality/quality/TQualityMetric.h"
#include "facequality/toolkit/ScalarMapper.h"

namespace OMRA {

class TQualityCompression : public TQualityMetricCommon<unsigned char, float> {
public:
    enum Mode { kRatioOnly = 0, kBlockinessOnly = 1, kBoth = 2 };

    TQualityCompression();
    ~TQualityCompression() override = default;

    // Grey pixels as a 1-channel view; `channels` is the channel count of the
    // image they came from, which the compression ratio counts.
    int SetImage(unsigned char* grey, int width, int height, int channels) override;
    // By the `mode` field; the argument is not read.
    float Compute(int unused) override;

    void InitParameters();

    // Face region (inclusive corners) analysed for blockiness: the region
    // from the eyes cut to the image, or the image's central half for eyes
    // closer than minEyeDistance.
    struct Region {
        int left, top, right, bottom;
    };
    Region FaceRegion() const;
    // The region from the eyes before it is cut to the image, and whether
    // the image holds at least the least share of it (kLeastRegionShare;
    // true for an empty one, in which the measure finds no block).
    Region EyeRegion() const;
    bool EyeRegionInImage() const;

    // L1 distance (0..2) of the normalised block-centre and block-corner
    // histograms over the region; -1 when the region holds no complete block
    // row (too small to judge).
    float Blockiness(const Region& r) const;
    // Blockiness score 0..1, or -1 when the region is too small.
    float BlockinessScore() const;
    // Compression-ratio score 0..1; -1 without a file or size, with a path
    // that names no regular file it can open, or for images too small for the
    // ratio curve. A file's byte count is its size: the file is not read.
    float RatioScore() const;
    // Ratio score of a byte count for a W x H image of `channels` channels.
    static float RatioScoreOf(std::int64_t bytes, int width, int height, int channels);

    float result;
    int mode;
    int minEyeDistance;
    const char* filePath;
    int imageChannels;
    ScalarMapperQuadSigmoid<float> blockinessCurve;
    int fileSize;
};

}  // namespace OMRA
