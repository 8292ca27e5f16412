#pragma once
// Hands a photo and its eyes to the face-quality evaluator as a host does,
// and reads back every public score.
#include <vector>

#include "OMRAFaceQuality.h"
#include "facequality/quality/PublicMetrics.h"
#include "tools/imageio/imageio.h"

namespace testdata {

inline void GivePhoto(FaceQuality& q, imageio::Image& img, const float eyes[4]) {
    q.m_image = img.pixels.data();
    q.m_width = img.width;
    q.m_height = img.height;
    q.m_channels = img.channels;
    q.m_eye1X = eyes[0];
    q.m_eye1Y = eyes[1];
    q.m_eye2X = eyes[2];
    q.m_eye2Y = eyes[3];
}

// The public scores in table order once CheckQuality has run.
inline std::vector<float> PublicScores(FaceQuality& q) {
    std::vector<float> v;
    for (const OMRA::PublicMetricInfo& m : OMRA::kPublicMetrics) v.push_back(q.GetQualityScore(m.category, m.flag));
    return v;
}

}  // namespace testdata
