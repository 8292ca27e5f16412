#pragma once
// The evaluator's four group runners and their entry tables.
//
// A runner visits its entries in table order. An entry runs when one of its
// bits is selected and its gate holds; a later entry may read cells an earlier
// one wrote. An entry whose metric is not part of the library leaves its
// cells at -2 (not computed). A metric joins by putting its run function into
// its own line of the table in EvaluatorRunners.cpp.
#include "facequality/quality/QualityEvaluator.h"

namespace OMRA {

enum class EntryGate {
    Always,
    PresetAtLeast3,  // pose and face likeness
    PresetBelow3,    // the face-check likeness
};

struct RunnerEntry {
    const char* name;
    unsigned long long bits;
    EntryGate gate;
    // Null: the metric is not built yet.
    void (*run)(QualityEvaluator& ev, const RunnerEntry& entry);
};

enum class RunnerGroup { Capture = 0, Image = 1, Face = 2, Likeness = 3 };

// The entries of one group, in their fixed order; n receives their number.
const RunnerEntry* RunnerEntries(RunnerGroup group, int& n);

void RunCaptureMetrics(QualityEvaluator& ev);
void RunImageMetrics(QualityEvaluator& ev);
void RunFaceMetrics(QualityEvaluator& ev);
void RunLikenessMetrics(QualityEvaluator& ev);

// Spatial resolution from the eye distance d (pixels), 0..1.
float SpatialResolutionScore(float d);

// Gives a metric the grey image (one channel) and the eyes as ints; false,
// with cell := -1, when the image has no grey form.
template <class Metric>
bool GiveGreyInput(QualityEvaluator& ev, int cell, Metric& metric) {
    const unsigned char* grey = ev.GreyPixels();
    if (grey == nullptr) {
        ev.SetResult(cell, -1.0f);
        return false;
    }
    metric.SetImage(const_cast<unsigned char*>(grey), ev.image.width, ev.image.height, 1);
    metric.eye1 = Coord2D<int>(ev.eyes[0], ev.eyes[1]);
    metric.eye2 = Coord2D<int>(ev.eyes[2], ev.eyes[3]);
    return true;
}

// Entries of the metrics built so far (each in its metric's file).
void RunCompressionEntry(QualityEvaluator& ev, const RunnerEntry& entry);
void RunExposureEntry(QualityEvaluator& ev, const RunnerEntry& entry);
void RunAliasingEntry(QualityEvaluator& ev, const RunnerEntry& entry);
void RunMotionBlurEntry(QualityEvaluator& ev, const RunnerEntry& entry);
void RunWaveletSharpnessEntry(QualityEvaluator& ev, const RunnerEntry& entry);
void RunPoseEntry(QualityEvaluator& ev, const RunnerEntry& entry);
void RunIlluminationEntry(QualityEvaluator& ev, const RunnerEntry& entry);

}  // namespace OMRA
