/*
 * Routes each selected quality metric to its run function through four fixed tables, one per
 * group, where each entry names the metric cells it fills as a bit mask. RunGroup reads the
 * evaluator's selection mask, walks a table in order, and calls an entry when any of its bits is
 * selected, its run function is set and its preset gate holds. Placeholder entries write 0 into
 * their selected cells, and spatial resolution is scored here from the eye distance.
 */
#include "facequality/quality/EvaluatorRunners.h"

#include <cmath>
#include <iterator>

namespace OMRA {

namespace {

// Bit i of the 64-bit cell mask. The shift needs i below 64.
constexpr unsigned long long B(int i) { return 1ull << i; }
// Sets bits first to last inclusive, so Range(18, 21) sets bits 18, 19, 20 and 21; first > last
// gives an empty mask.
constexpr unsigned long long Range(int first, int last) {
    unsigned long long m = 0;
    for (int i = first; i <= last; ++i) m |= B(i);
    return m;
}

// A placeholder writes 0 into each of its selected cells.
void RunPlaceholder(QualityEvaluator& ev, const RunnerEntry& entry) {
    for (int i = 0; i < QualityEvaluator::kMetrics; ++i) {
        // Each bit is checked against the evaluator's own selection as well, because RunGroup only
        // required one of the entry's bits to be selected. Cells that are not selected keep their
        // value.
        if ((entry.bits & B(i)) != 0 && ev.Selected(i)) ev.SetResult(i, 0.0f);
    }
}

void RunSpatialResolution(QualityEvaluator& ev, const RunnerEntry&) {
    // Eyes that are not numbers give no distance to judge.
    if (!ev.eyesAreNumbers) {
        ev.SetResult(1, -1.0f);
        return;
    }
    // Eyes are stored as x1, y1, x2, y2, so this is the Euclidean eye distance. For example, 30
    // across and 40 down give 50 and a score of about 0.33.
    const float dx = static_cast<float>(ev.eyes[0] - ev.eyes[2]);
    const float dy = static_cast<float>(ev.eyes[1] - ev.eyes[3]);
    ev.SetResult(1, SpatialResolutionScore(std::sqrt(dx * dx + dy * dy)));
}

// clang-format off
const RunnerEntry kCapture[] = {
    {"compression",        B(0), EntryGate::Always, RunCompressionEntry},
    {"spatial resolution", B(1), EntryGate::Always, RunSpatialResolution},
    {"interlacing",        B(4), EntryGate::Always, RunInterlacingEntry},
    {"placeholder 5",      B(5), EntryGate::Always, RunPlaceholder},
    {"aliasing",           B(6), EntryGate::Always, RunAliasingEntry},
    {"sensor noise",       B(7), EntryGate::Always, RunSensorNoiseEntry},
    {"placeholder 8",      B(8), EntryGate::Always, RunPlaceholder},
};

// The single exposure run also fills cells 3 and 45, which lie outside this table's range of 9 to
// 17.
const RunnerEntry kImage[] = {
    {"placeholders 9-11",  B(9) | B(10) | B(11), EntryGate::Always, RunPlaceholder},
    {"exposure",           B(3) | B(12) | B(45), EntryGate::Always, RunExposureEntry},
    {"wavelet sharpness",  B(13), EntryGate::Always, RunWaveletSharpnessEntry},
    {"unnatural colour",   B(14), EntryGate::Always, RunUnnaturalColourEntry},
    {"placeholder 15",     B(15), EntryGate::Always, RunPlaceholder},
    {"motion blur",        B(16), EntryGate::Always, RunMotionBlurEntry},
    {"placeholder 17",     B(17), EntryGate::Always, RunPlaceholder},
};

// Cell 21 is written by pose when the preset is at least 3, and by the face-check likeness in
// kLikeness otherwise. The two gates never hold together.
const RunnerEntry kFace[] = {
    {"pose",               Range(18, 21), EntryGate::PresetAtLeast3, RunPoseEntry},
    {"illumination",       B(22) | B(26) | B(27), EntryGate::Always, RunIlluminationEntry},
    {"facial shadows",     B(23), EntryGate::Always, RunFacialShadowsEntry},
    {"hot spots",          B(25), EntryGate::Always, RunHotspotsEntry},
    {"background shadows", B(28), EntryGate::Always, RunBackgroundShadowsEntry},
    {"eyes",               B(29) | B(24), EntryGate::Always, RunEyesEntry},
    {"placeholders 30-31", B(30) | B(31), EntryGate::Always, RunPlaceholder},
    {"glasses",            B(47), EntryGate::Always, RunGlassesEntry},
    {"glare",              B(33), EntryGate::Always, RunGlareEntry},
    {"placeholder 34",     B(34), EntryGate::Always, RunPlaceholder},
    {"sunglasses",         B(35), EntryGate::Always, RunSunglassesEntry},
    {"placeholders 36-43", Range(36, 43), EntryGate::Always, RunPlaceholder},
};

const RunnerEntry kLikeness[] = {
    {"texture",             B(44), EntryGate::Always, RunTextureEntry},
    {"face likeness",       B(46), EntryGate::PresetAtLeast3, RunFaceLikenessEntry},
    {"face-check likeness", B(21), EntryGate::PresetBelow3, RunFaceCheckLikenessEntry},
};
// clang-format on

bool GateHolds(const QualityEvaluator& ev, EntryGate gate) {
    switch (gate) {
        case EntryGate::Always: return true;
        case EntryGate::PresetAtLeast3: return ev.preset >= 3;
        case EntryGate::PresetBelow3: return ev.preset < 3;
    }
    // A gate value not listed in the switch falls through to false, so such an entry never runs.
    return false;
}

void RunGroup(QualityEvaluator& ev, RunnerGroup group) {
    int n = 0;
    const RunnerEntry* entries = RunnerEntries(group, n);
    const unsigned long long selected = ev.mask.Bits();
    for (int k = 0; k < n; ++k) {
        const RunnerEntry& e = entries[k];
        // An entry is skipped unless at least one of its cells is selected. A null run function
        // leaves its cells untouched.
        if ((e.bits & selected) == 0 || e.run == nullptr || !GateHolds(ev, e.gate)) continue;
        e.run(ev, e);
    }
}

}  // namespace

const RunnerEntry* RunnerEntries(RunnerGroup group, int& n) {
    switch (group) {
        case RunnerGroup::Capture: n = static_cast<int>(std::size(kCapture)); return kCapture;
        case RunnerGroup::Image: n = static_cast<int>(std::size(kImage)); return kImage;
        case RunnerGroup::Face: n = static_cast<int>(std::size(kFace)); return kFace;
        case RunnerGroup::Likeness: n = static_cast<int>(std::size(kLikeness)); return kLikeness;
    }
    // A group not listed in the switch gives n = 0 and a null table, so RunGroup's loop does not
    // run.
    n = 0;
    return nullptr;
}

void RunCaptureMetrics(QualityEvaluator& ev) { RunGroup(ev, RunnerGroup::Capture); }
void RunImageMetrics(QualityEvaluator& ev) { RunGroup(ev, RunnerGroup::Image); }
void RunFaceMetrics(QualityEvaluator& ev) { RunGroup(ev, RunnerGroup::Face); }
void RunLikenessMetrics(QualityEvaluator& ev) { RunGroup(ev, RunnerGroup::Likeness); }

// Piecewise linear in d, then scaled by 0.1 to the range 0..1. Up to 60, v = d/15 (d = 60 gives
// 4.0, so a score of 0.4). Below 90, v = 4.1 + 0.1 (d - 61) (d = 75 gives 5.5). From 90, v = 7 +
// 0.1 (d - 90) capped at 10, so d = 90 scores 0.7 and any d of 120 or more scores 1.
float SpatialResolutionScore(float d) {
    float v;
    if (d <= 60.0f) {
        v = d * 0.016666668f * 4.0f;
    } else if (d < 90.0f) {
        v = (d - 61.0f) * 0.035714287f * 2.8f + 4.1f;
    } else {
        v = std::fmin((d - 90.0f) * 0.033333335f * 3.0f + 7.0f, 10.0f);
    }
    return 0.1f * v;
}

}  // namespace OMRA
