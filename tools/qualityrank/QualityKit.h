#pragma once
// What qualityrank measures: the public metrics with the light and heavy
// degradations that must lower them, and the repair exports with the metric
// whose score they must raise. A metric or a repair joins by adding its line
// (degradations join in tools/degrade/Degrade.h, photo sets in
// tools/degrade/PhotoSets.h).
#include <string>
#include <vector>

#include "OMRAFaceQuality.h"

namespace qualitykit {

struct Metric {
    const char* name;
    int category, flag;  // the public metric
    int minEyeDistance;  // photos whose eyes are closer are enlarged first
    const char* light;   // degradation names (degrade --list)
    const char* heavy;
    const char* set;     // photo set (tools/degrade/PhotoSets.h)
    // A degradation no trainer saw (another strength, window or shape),
    // ranked against the original on a line of its own; null: none.
    const char* variant = nullptr;
};

// Runs one repair export on the image in the fields of q; returns its code.
using RepairCall = int (*)(FaceQuality& q, unsigned char*& out, int& width, int& height, int& channels);

struct Repair {
    const char* name;
    const char* metric;  // the line of Metrics() whose score it must raise
    RepairCall run;
    const char* description;
    // A cascade is judged on two metrics: a photo improved when at least one
    // score rose and none fell. Its copies get every degradation of the list
    // (names separated by '+') in turn instead of the metric's heavy one.
    const char* metric2 = nullptr;
    const char* degradations = nullptr;
};

inline const std::vector<Metric>& Metrics() {
    static const std::vector<Metric> metrics = {
        {"scan-artefacts", 1, 0x4, 15, "grating-light", "grating-heavy", "testing"},
        {"sharpness", 2, 0x10, 5, "blur-light", "blur-heavy", "testing"},
        {"motion-blur", 2, 0x20, 5, "smear-light", "smear-heavy", "testing"},
        {"unnatural-colour", 2, 0x40, 5, "colour-cast-light", "colour-cast-heavy", "testing"},
        {"sensor-noise", 1, 0x10, 5, "noise-light", "noise-heavy", "testing"},
        {"interlacing", 1, 0x8, 5, "interlace-light", "interlace-heavy", "testing"},
        {"illumination", 3, 0x20, 15, "side-light-light", "side-light-heavy", "margin"},
        {"background-light", 3, 0x100, 15, "uneven-background-light", "uneven-background-heavy", "margin"},
        {"hot-spots", 3, 0x40, 5, "hot-spots-light", "hot-spots-heavy", "margin"},
        {"sunglasses", 3, 0x4, 50, "dark-lenses-light", "dark-lenses-heavy", "testing"},
        {"glare", 3, 0x2, 15, "glare-light", "glare-heavy", "glasses"},
        {"facial-shadows", 3, 0x80, 5, "side-light-light", "side-light-heavy", "margin"},
        {"texture", 4, 0x2, 5, "detail-light", "detail-heavy", "testing"},
        {"eyes", 3, 0x8, 15, "eyes-hidden-light", "eyes-hidden-heavy", "testing", "eyes-hidden-wide"},
        {"eye-brightness", 3, 0x10, 15, "eyes-darkened-light", "eyes-darkened-heavy", "testing", "eyes-darkened-wide"},
        {"background-shadows", 3, 0x200, 15, "background-shadow-light", "background-shadow-heavy", "margin",
         "background-shadow-both"},
    };
    return metrics;
}

// Strength of the descreening: windows whose variance exceeds this share of
// the spectrum's central variance are flattened.
constexpr float kDescreenStrength = 0.5f;

inline const std::vector<Repair>& Repairs() {
    static const std::vector<Repair> repairs = {
        {"descreen", "scan-artefacts",
         [](FaceQuality& q, unsigned char*& out, int& w, int& h, int& c) {
             return q.RemoveScanningArtifacts(out, w, h, c, q.m_channels == 3 ? 1 : 0, kDescreenStrength);
         },
         "RemoveScanningArtifacts, colour kept, strength 0.5"},
        {"deinterlace", "interlacing",
         [](FaceQuality& q, unsigned char*& out, int& w, int& h, int& c) {
             return q.Deinterlacing(out, w, h, c, 0, q.m_channels == 3 ? 1 : 0);
         },
         "Deinterlacing without the eyes' compression check, colour kept"},
        {"lighting", "illumination",
         [](FaceQuality& q, unsigned char*& out, int& w, int& h, int& c) {
             return q.LightingCorrection(out, w, h, c, q.m_channels == 3 ? 1 : 0);
         },
         "LightingCorrection, colour kept"},
        {"deblur", "sharpness",
         [](FaceQuality& q, unsigned char*& out, int& w, int& h, int& c) {
             return q.Deblur(out, w, h, c, q.m_channels == 3 ? 1 : 0);
         },
         "Deblur, colour kept"},
        {"motion", "motion-blur",
         [](FaceQuality& q, unsigned char*& out, int& w, int& h, int& c) {
             return q.RemoveMotionBlur(out, w, h, c, q.m_channels == 3 ? 1 : 0);
         },
         "RemoveMotionBlur, colour kept; on the light smear (its length is capped at a sixth of the eye distance)",
         nullptr, "smear-light"},
        {"lc-deblur", "sharpness",
         [](FaceQuality& q, unsigned char*& out, int& w, int& h, int& c) {
             return q.LCDeblurCascade(out, w, h, c, 0.0f, 11.0f, q.m_channels == 3 ? 1 : 0);
         },
         "LCDeblurCascade without limits (0, 11), colour kept; on blurred side-lit copies",
         "illumination", "blur-heavy+side-light-heavy"},
        {"deblur-motion-lc", "motion-blur",
         [](FaceQuality& q, unsigned char*& out, int& w, int& h, int& c) {
             return q.DeblurMotionBlurLCCascade(out, w, h, c, 0.0f, 11.0f, q.m_channels == 3 ? 1 : 0);
         },
         "DeblurMotionBlurLCCascade without limits (0, 11), colour kept; on lightly smeared side-lit copies",
         "illumination", "smear-light+side-light-heavy"},
    };
    return repairs;
}

// The photo (pixels, size, channels) and its eyes in q's caller fields.
inline void Fill(FaceQuality& q, unsigned char* pixels, int width, int height, int channels, const float eyes[4]) {
    q.m_image = pixels;
    q.m_width = width;
    q.m_height = height;
    q.m_channels = channels;
    q.m_eye1X = eyes[0];
    q.m_eye1Y = eyes[1];
    q.m_eye2X = eyes[2];
    q.m_eye2Y = eyes[3];
}

// Metrics whose pairs count only where a condition holds for both images
// (the pairs left out are reported as excluded). `holds` gets a FaceQuality
// whose caller fields hold the image.
struct Gate {
    const char* metric;
    const char* description;
    bool (*holds)(FaceQuality& q);
};

inline const std::vector<Gate>& Gates() {
    static const std::vector<Gate> gates = {
        {"glare", "continuous glasses score below 0.5, so that the glare metric itself runs",
         [](FaceQuality& q) {
             q.SetContinuosGlassesFlag(true);
             q.SetQualityMetrics(3, 0x1, true);
             if (q.CheckQuality() != 0) return false;
             const float g = q.GetQualityScore(3, 0x1);
             return g >= 0.0f && g < 5.0f;
         }},
    };
    return gates;
}

inline const Gate* FindGate(const std::string& metric) {
    for (const Gate& g : Gates())
        if (metric == g.metric) return &g;
    return nullptr;
}

// Metrics judged on photos of two kinds rather than on degradations: each
// prints one line per photo set (name percent-ordered pairs excluded), a pair
// being ordered when the photo of the better kind scores higher.
struct Comparison {
    const char* name;
    const char* description;
};

inline const std::vector<Comparison>& Comparisons() {
    static const std::vector<Comparison> comparisons = {
        {"head-pose", "(3, 0x400): MTFL testing frontal vs profile lines; UMIST frontal vs profile third of each "
                      "sweep (tools/posetrain/PoseRanking.h)"},
        {"glasses", "(3, 0x1) continuous: 20000 pairs of MTFL testing photos labelled without vs with glasses, "
                    "seed 20261215 (tools/qualityrank/LabelPairs.h)"},
        {"face-likeness", "(4, 0x1): each testing photo against a non-face (faces/negatives, in turn) resized to its "
                          "size and given its eyes; second line: the photo against itself with the eyes moved down "
                          "0.6 eye distances"},
    };
    return comparisons;
}

inline const Comparison* FindComparison(const std::string& name) {
    for (const Comparison& c : Comparisons())
        if (name == c.name) return &c;
    return nullptr;
}

inline const Metric* FindMetric(const std::string& name) {
    for (const Metric& m : Metrics())
        if (name == m.name) return &m;
    return nullptr;
}

inline const Repair* FindRepair(const std::string& name) {
    for (const Repair& r : Repairs())
        if (name == r.name) return &r;
    return nullptr;
}

}  // namespace qualitykit
