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
};

// Runs one repair export on the image in the fields of q; returns its code.
using RepairCall = int (*)(FaceQuality& q, unsigned char*& out, int& width, int& height, int& channels);

struct Repair {
    const char* name;
    const char* metric;  // the line of Metrics() whose score it must raise
    RepairCall run;
    const char* description;
};

inline const std::vector<Metric>& Metrics() {
    static const std::vector<Metric> metrics = {
        {"scan-artefacts", 1, 0x4, 15, "grating-light", "grating-heavy", "testing"},
        {"sharpness", 2, 0x10, 5, "blur-light", "blur-heavy", "testing"},
        {"motion-blur", 2, 0x20, 5, "smear-light", "smear-heavy", "testing"},
        {"illumination", 3, 0x20, 15, "side-light-light", "side-light-heavy", "margin"},
        {"background-light", 3, 0x100, 15, "uneven-background-light", "uneven-background-heavy", "margin"},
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
        {"lighting", "illumination",
         [](FaceQuality& q, unsigned char*& out, int& w, int& h, int& c) {
             return q.LightingCorrection(out, w, h, c, q.m_channels == 3 ? 1 : 0);
         },
         "LightingCorrection, colour kept"},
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
