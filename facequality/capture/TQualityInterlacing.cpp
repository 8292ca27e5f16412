/*
 * Scores how far the two fields of an interlaced frame are shifted against each other, and
 * rebuilds a frame by line averaging. Compute first borrows an intensity plane, which is either
 * the grey input or the Y plane of a YCbCr conversion. It then copies the even and odd rows into
 * two half-height fields and places a box, from the eyes or from the image centre. Each block of
 * the box gets its best-matching shift; the mean shift is mapped through scoreCurve. The fields
 * and planes come from `workspace` and are returned to it by the destructor.
 * ApplyDeinterlacingWithEyes runs the rebuild only after a compression score on the face clears
 * kDeinterlacingGate.
 */
#include "facequality/capture/TQualityInterlacing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "facequality/capture/CaptureKnots.h"
#include "facequality/capture/TQualityCompression.h"
#include "facequality/quality/EvaluatorRunners.h"
#include "facequality/quality/RepairContract.h"
#include "facequality/toolkit/ImageOps.h"

namespace OMRA {

// Knots pairing a mean displacement with a score; the scores fall as the displacement grows, so a
// steadier frame scores higher.
const float kInterlacingScoreX[5] = {0.4979f, 1.6928f, 2.0022f, 2.3735f, 4.261f};
const float kInterlacingScoreY[5] = {1.0f, 0.7f, 0.5f, 0.4f, 0.0f};
// Knots mapping an eye distance, or a quarter of the image width, to the side of the matched
// blocks in pixels.
const float kInterlacingBlockSizeX[4] = {30.0f, 120.0f, 180.0f, 280.0f};
const float kInterlacingBlockSizeY[4] = {4.0f, 6.0f, 8.0f, 10.0f};

namespace {

// A difference below this is the first best candidate.
constexpr float kNoCandidate = 1e6f;

// The odd rows of a frame become the mean of their neighbours (truncated);
// rows 0, 2, 4, .. and the last row stay. `stride` bytes per row.
void AverageOddRows(const unsigned char* src, unsigned char* dst, int height, std::size_t stride) {
    for (int r = 0; r < height; ++r) {
        const unsigned char* row = src + static_cast<std::size_t>(r) * stride;
        unsigned char* out = dst + static_cast<std::size_t>(r) * stride;
        // The last row is copied even when odd, because it has no row below to average with.
        if (r % 2 == 0 || r == height - 1) {
            std::memcpy(out, row, stride);
            continue;
        }
        // Here r is odd and below height - 1, so both neighbouring rows exist inside the buffer.
        const unsigned char* above = row - stride;
        const unsigned char* below = row + stride;
        for (std::size_t i = 0; i < stride; ++i)
            out[i] = static_cast<unsigned char>((static_cast<float>(above[i]) + static_cast<float>(below[i])) * 0.5f);
    }
}

}  // namespace

TQualityInterlacing::TQualityInterlacing()
    : eyeDistance(0.0f),
      minEyeDistance(5),
      box{0, 0, 0, 0},
      blockSize(0),
      searchRadius(3),
      fieldWidth(0),
      fieldHeight(0),
      measure(0.0f) {
    scale = 100;
    score = 0.0f;
    // Resets the eyes, the search limits and both knot curves.
    InitParameters();
}

TQualityInterlacing::~TQualityInterlacing() {
    if (intensity.owns == 0) intensity.ReleaseBuffer();
    // Both fields and the three YCbCr planes go back to the workspace they were taken from.
    for (ImageT<unsigned char>* field : {&evenField, &oddField}) RecycleImage(workspace, *field);
    for (ImageT<GREY8>* plane : {&workPlanes.Y, &workPlanes.Cb, &workPlanes.Cr}) RecycleImage(workspace, *plane);
}

void TQualityInterlacing::InitParameters() {
    SetEyes(0.0f, 0.0f, 0.0f, 0.0f);
    minEyeDistance = 5;
    searchRadius = 3;
    scoreCurve.SetKnots(kInterlacingScoreX, kInterlacingScoreY, 5);
    blockSizeCurve.SetKnots(kInterlacingBlockSizeX, kInterlacingBlockSizeY, 4);
}

// EyesUsable also stores the eye distance in eyeDistance, which PlaceBox reads afterwards.
int TQualityInterlacing::CheckEyes() { return EyesUsable(eye1, eye2, minEyeDistance, &eyeDistance) ? 1 : 0; }

bool TQualityInterlacing::LoadIntensity() {
    // Grey input is borrowed without a copy; colour input is converted first and its Y plane is
    // borrowed.
    if (view.channels == 1) {
        intensity.Borrow(view.data, view.width, view.height);
    } else {
        for (ImageT<GREY8>* plane : {&workPlanes.Y, &workPlanes.Cb, &workPlanes.Cr})
            AcquireImage(workspace, *plane, view.width, view.height);
        ConvertToYCbCr(view, workPlanes);
        // The Y plane's bytes are the intensity; it stays owned by workPlanes.
        intensity.Borrow(reinterpret_cast<unsigned char*>(workPlanes.Y.data), view.width, view.height);
    }
    return intensity.data != nullptr;
}

void TQualityInterlacing::SplitFields() {
    fieldWidth = view.width;
    // An odd frame height drops its last row, e.g. 481 rows give two fields of 240 rows, and row
    // 480 goes into neither.
    fieldHeight = view.height / 2;
    // A one-row frame gives empty fields; MeasureDisplacement then returns -1 on its fieldHeight
    // check.
    if (fieldHeight <= 0) return;
    AcquireImage(workspace, evenField, fieldWidth, fieldHeight);
    AcquireImage(workspace, oddField, fieldWidth, fieldHeight);
    const std::size_t row = static_cast<std::size_t>(fieldWidth);
    for (int k = 0; k < fieldHeight; ++k) {
        // Field row k takes frame row 2k for the even field and 2k + 1 for the odd field; each row
        // is fieldWidth bytes.
        std::memcpy(evenField.data + k * row, intensity.data + (2 * static_cast<std::size_t>(k)) * row, row);
        std::memcpy(oddField.data + k * row, intensity.data + (2 * static_cast<std::size_t>(k) + 1) * row, row);
    }
}

bool TQualityInterlacing::EyeBoxInImage() const {
    return EyeFaceBoxInSource(view.width, view.height, eye1.x, eye1.y, eye2.x, eye2.y, eyeDistance);
}

void TQualityInterlacing::PlaceBox() {
    const int width = view.width, height = view.height;
    // Eyes whose face box the image holds only a sliver of tell nothing of
    // where the face is: the middle of the image is judged, as for eyes
    // against the rule.
    if (CheckEyes() && EyeBoxInImage()) {
        const EyeFaceBoxEdges e = EyeFaceBox(eye1.x, eye1.y, eye2.x, eye2.y, eyeDistance);
        box[0] = std::max(0, TruncToInt(e.left));
        box[2] = std::min(width, TruncToInt(e.right));
        // Vertical edges are halved into field rows, e.g. a face top at frame row 100 becomes
        // field row 50.
        box[1] = std::max(0, TruncToInt(e.top)) / 2;
        box[3] = std::min(height, TruncToInt(e.bottom)) / 2;
        // The block side grows with the eye distance through blockSizeCurve.
        blockSize = TruncToInt(blockSizeCurve.Map(eyeDistance));
    } else {
        // q is a quarter of the width. The box spans ±q around the centre both across and down the
        // field. For example, 640 x 480 gives q = 160, x 160..479, and field rows 0..239 after
        // clamping.
        const int q = TruncToInt(static_cast<float>(width) * 0.25f);
        box[0] = std::max(0, width / 2 - q);
        box[2] = std::min(width - 1, width / 2 + q);
        box[1] = std::max(0, fieldHeight / 2 - q);
        box[3] = std::min(fieldHeight - 1, fieldHeight / 2 + q);
        blockSize = TruncToInt(blockSizeCurve.Map(static_cast<float>(q)));
    }
}

// Tries every odd-field block within ±searchRadius rows and columns of the even-field block. Only
// candidates that end before the fields' last row and column are compared. The mean absolute
// difference at the sample offsets is divided by 2n, and the smallest non-zero value wins. The
// result is the Manhattan length of the winning offset, e.g. i = -1, j = 2 gives 3.
int TQualityInterlacing::BestShift(int F, int G, const std::vector<int>& samples) const {
    const int g = blockSize, W = fieldWidth, Hf = fieldHeight, R = searchRadius;
    const unsigned char* even = evenField.data + static_cast<std::ptrdiff_t>(F) * W + G;
    const int n = static_cast<int>(samples.size());
    float best = kNoCandidate;
    int shift = 0;
    for (int i = -R; i <= R; ++i) {
        const int Fi = F + i;
        if (Fi < 0 || Fi + g > Hf - 1) continue;
        for (int j = -R; j <= R; ++j) {
            const int Gj = G + j;
            if (Gj < 0 || Gj + g > W - 1) continue;
            const unsigned char* odd = oddField.data + static_cast<std::ptrdiff_t>(Fi) * W + Gj;
            int sum = 0;
            for (const int at : samples) sum += std::abs(static_cast<int>(odd[at]) - static_cast<int>(even[at]));
            const float difference = static_cast<float>(sum) / static_cast<float>(2 * n);
            // An exact match is not taken: flat areas match everywhere.
            if (difference != 0.0f && difference < best) {
                best = difference;
                // A strict < keeps the first of equal differences in scan order (i, then j, from
                // -R).
                shift = std::abs(j) + std::abs(i);
            }
        }
    }
    return shift;
}

float TQualityInterlacing::MeasureDisplacement() {
    const int g = blockSize;
    if (g <= 0 || fieldHeight <= 0) return -1.0f;
    const int x0 = box[0], y0 = box[1], x1 = box[2], y1 = box[3];
    // The number of whole blocks across and down, e.g. a 100-pixel-wide box with g = 8 holds 12
    // blocks across.
    const int nx = (x1 - x0 + 1) / g, ny = (y1 - y0 + 1) / g;
    // A box narrower or lower than one block (or eyes off the image) holds
    // nothing to measure.
    if (nx <= 0 || ny <= 0) return -1.0f;
    // Every second element of a block in row order, as offsets in a field.
    std::vector<int> samples;
    // Takes element indices 0, 2, 4, … of the g × g block. For g = 4 these are columns 0 and 2 of
    // every row. For g = 5 they alternate: columns 0, 2, 4 in row 0, then 1 and 3 in row 1.
    for (int e = 0; e < g * g; e += 2) samples.push_back((e / g) * fieldWidth + e % g);
    std::int64_t sum = 0;
    int used = 0;
    for (int F = y0; F <= y1; F += g) {
        if (F + g > fieldHeight - 1) continue;
        for (int m = 0; m < nx; ++m) {
            const int G = x0 + m * g;
            if (G + g > fieldWidth - 1) continue;
            sum += BestShift(F, G, samples);
            ++used;
        }
    }
    // A box whose blocks all reach past the fields measured nothing: its
    // zero sum is no sign of a clean frame.
    if (used == 0) return -1.0f;
    // The shift sum is divided by nx × ny, not by `used`.
    return static_cast<float>(sum) / (static_cast<float>(nx) * static_cast<float>(ny));
}

// The order matters. SplitFields reads the intensity plane, and PlaceBox's centre branch reads
// fieldHeight set by SplitFields. The intensity is only released after the measurement.
float TQualityInterlacing::Compute(int) {
    if (!HasImage() || (view.channels != 1 && view.channels != 3) || view.width <= 0 || view.height <= 0)
        return -1.0f;
    if (!LoadIntensity()) return -1.0f;
    SplitFields();
    PlaceBox();
    measure = MeasureDisplacement();
    intensity.ReleaseBuffer();
    if (measure < 0.0f) return -1.0f;
    // The mapped score is kept in `score` as well as returned.
    score = scoreCurve.Map(measure);
    return score;
}

bool TQualityInterlacing::RebuildFields() {
    if (!HasImage() || view.width <= 0 || view.height <= 0) return false;
    const int w = view.width, h = view.height;
    if (view.channels == 1) {
        greyResult.Create(1, w, h);
        // For grey input the row stride is the width in bytes.
        AverageOddRows(view.data, greyResult.data, h, static_cast<std::size_t>(w));
        return true;
    }
    if (view.channels == 3) {
        // Averaged in float per channel; for 8-bit neighbours that is the
        // truncated mean of the two bytes.
        colourResult.ResizeRGB(w, h);
        // An empty colour buffer after ResizeRGB is raised as kAllocationError rather than
        // returned as false.
        if (colourResult.data == nullptr) throw kAllocationError;
        // The stride is 3w bytes, so each byte averages with the same channel of the pixels above
        // and below.
        AverageOddRows(view.data, colourResult.data, h, 3 * static_cast<std::size_t>(w));
        return true;
    }
    return false;
}

void ApplyDeinterlacing(unsigned char* pixels, int width, int height, int channels, unsigned char*& out,
                        int& outWidth, int& outHeight, int& outChannels, int colourOutput) {
    TQualityInterlacing metric;
    metric.SetImage(pixels, width, height, channels);
    metric.RebuildFields();
    // The colour result is handed over only for 3-channel input with colourOutput exactly 1.
    if (channels == 3 && colourOutput == 1) {
        HandOver(metric.colourResult, out, outWidth, outHeight, outChannels);
    } else {
        // Colour input asked for grey output has no grey result: no output.
        HandOver(metric.greyResult, out, outWidth, outHeight, outChannels);
    }
}

void ApplyDeinterlacingWithEyes(unsigned char* pixels, int width, int height, int channels, float x1, float y1,
                                float x2, float y2, unsigned char*& out, int& outWidth, int& outHeight,
                                int& outChannels, int colourOutput, WorkBuffers* workspace) {
    // Invalid input returns without writing to `out` or the size references.
    if (pixels == nullptr || width <= 0 || height <= 0 || channels <= 0) return;
    // The gate: blockiness of the face region (no file is known here).
    TQualityCompression compression;
    compression.SetEyes(x1, y1, x2, y2);
    ImageYCbCr<GREY8> planes;
    ImageT<GREY8>* const luma[3] = {&planes.Y, &planes.Cb, &planes.Cr};
    if (channels == 3 && colourOutput == 1) {
        ImagePlainT<unsigned char> view;
        view.Wrap(pixels, width, height, channels);
        // The check's luma planes are taken from the workspace and returned at once after Compute,
        // before any rebuild.
        for (ImageT<GREY8>* plane : luma) AcquireImage(workspace, *plane, width, height);
        ConvertToYCbCr(view, planes);
        compression.SetImage(reinterpret_cast<unsigned char*>(planes.Y.data), width, height, channels);
    } else {
        compression.SetImage(pixels, width, height, channels);
    }
    const float gate = compression.Compute(0);
    for (ImageT<GREY8>* plane : luma) RecycleImage(workspace, *plane);
    // The negated test also stops on NaN and on the -1 failure score; a gate of exactly 0.4 is not
    // enough.
    if (!(gate > kDeinterlacingGate)) return;
    ApplyDeinterlacing(pixels, width, height, channels, out, outWidth, outHeight, outChannels, colourOutput);
}

void RunInterlacingEntry(QualityEvaluator& ev, const RunnerEntry&) {
    TQualityInterlacing metric;
    // Set before Compute, so the fields and planes come from the evaluator's workspace and the
    // metric's destructor returns them there.
    metric.workspace = &ev.workspace;
    // Other channel counts leave the view empty, so Compute gives -1.
    const unsigned char* grey = ev.GreyPixels();
    if (grey != nullptr) metric.SetImage(const_cast<unsigned char*>(grey), ev.image.width, ev.image.height, 1);
    metric.eye1 = Coord2D<int>(ev.eyes[0], ev.eyes[1]);
    metric.eye2 = Coord2D<int>(ev.eyes[2], ev.eyes[3]);
    // The score, or -1, goes into result slot 4.
    ev.SetResult(4, metric.Compute(0));
}

}  // namespace OMRA
