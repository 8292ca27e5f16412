/*
 * Holds the image and eyes set by the host, a table of enabled flags and a table of scores, both
 * indexed by category and flag column, and one evaluator. CheckQuality resets the scores and
 * computes face position and face shape from the eye geometry alone. It then runs the evaluator
 * once on the mask of the other enabled metrics and copies its result cells into the score table.
 * ComputeOverall runs the evaluator again only for scores the chosen type still lacks, then
 * combines the evaluator's cells into one value. Scores are stored on 0..1 and handed out times 10
 * when positive; each export runs inside GuardedExport.
 */
#include "OMRAFaceQuality.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "facequality/quality/EvaluatorLifetime.h"
#include "facequality/quality/ExportGuard.h"
#include "facequality/quality/FaceCheck.h"
#include "facequality/quality/FaceGeometry.h"
#include "facequality/quality/PublicMetrics.h"
#include "facequality/quality/QualityEvaluator.h"
#include "facequality/toolkit/Saturate.h"

using OMRA::kNotComputable;
using OMRA::kNotComputed;
using OMRA::kQualityCategories;
using OMRA::kQualityColumns;

namespace {

// Size of m_version; GetVersion writes with snprintf, so at most 79 characters plus the terminator
// are kept.
constexpr int kVersionBytes = 80;
constexpr const char* kVersion = "6.5.0.2";

// Rows are value-initialised to null first, so if a later row allocation throws, the catch can
// delete[] every row (the null ones harmlessly) and rethrow without leaking.
template <class T>
T** NewTable(T fill) {
    T** rows = new T*[kQualityCategories]();
    try {
        for (int c = 0; c < kQualityCategories; ++c) {
            rows[c] = new T[kQualityColumns];
            std::fill(rows[c], rows[c] + kQualityColumns, fill);
        }
    } catch (...) {
        for (int c = 0; c < kQualityCategories; ++c) delete[] rows[c];
        delete[] rows;
        throw;
    }
    return rows;
}

// Accepts null so that the constructor's cleanup can call it on a table that was never made.
template <class T>
void DeleteTable(T** rows) {
    if (rows == nullptr) return;
    for (int c = 0; c < kQualityCategories; ++c) delete[] rows[c];
    delete[] rows;
}

// Both tables must have the full kQualityCategories x kQualityColumns shape; nothing is checked.
template <class T>
void CopyTable(T** dst, T* const* src) {
    for (int c = 0; c < kQualityCategories; ++c) std::copy(src[c], src[c] + kQualityColumns, dst[c]);
}

// Returns null when there is no buffer or a non-positive size, so a copy of an object without
// artefact by-products holds none; a 64 x 64 buffer copies 4096 floats.
float* CopyBuffer(const float* src, int width, int height) {
    if (src == nullptr || width <= 0 || height <= 0) return nullptr;
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    float* dst = new float[n];
    std::copy(src, src + n, dst);
    return dst;
}

// The low kValidFlagCount[category] bits: a count of 3 gives 0b111 = 7. The category must already
// be in range.
int ValidFlagMask(int category) { return (1 << OMRA::kValidFlagCount[category]) - 1; }

}  // namespace

FaceQuality::FaceQuality()
    : m_image(nullptr),
      m_imagePath(nullptr),
      m_imageFileSize(0),
      m_width(0),
      m_height(0),
      m_channels(0),
      m_eye1X(0.0f),
      m_eye1Y(0.0f),
      m_eye2X(0.0f),
      m_eye2Y(0.0f),
      m_continuosGlasses(false),
      m_evaluator(nullptr),
      m_version(nullptr),
      m_scores(nullptr),
      m_enabled(nullptr),
      m_artifactImage(nullptr),
      m_artifactSpectrum(nullptr),
      m_artifactWidth(0),
      m_artifactHeight(0) {
    // Every pointer is null from the initialiser list, so the catch releases only what was made
    // before the throw. m_version is allocated last and never needs release here.
    try {
        m_scores = NewTable<float>(kNotComputed);
        m_enabled = NewTable<int>(0);
        m_evaluator = OMRA::CreateEvaluator();
        m_version = new char[kVersionBytes]();
    } catch (...) {
        OMRA::DestroyEvaluator(m_evaluator);
        DeleteTable(m_enabled);
        DeleteTable(m_scores);
        throw;
    }
}

// Frees the version buffer, both tables and both artefact buffers. m_image and m_imagePath belong
// to the host and are not freed.
FaceQuality::~FaceQuality() {
    OMRA::DestroyEvaluator(m_evaluator);
    delete[] m_version;
    DeleteTable(m_scores);
    DeleteTable(m_enabled);
    delete[] m_artifactImage;
    delete[] m_artifactSpectrum;
}

// Builds a full default object first (its own tables, evaluator and version buffer), so the
// assignment below only fills them and nothing is shared with `other`.
FaceQuality::FaceQuality(const FaceQuality& other) : FaceQuality() { *this = other; }

FaceQuality& FaceQuality::operator=(const FaceQuality& other) {
    if (this == &other) return *this;
    // New by-product buffers first, so a failed allocation leaves this object
    // as it was.
    float* image = CopyBuffer(other.m_artifactImage, other.m_artifactWidth, other.m_artifactHeight);
    // The spectrum copy may throw after the image copy succeeded; the catch frees the image so
    // nothing leaks and this object is untouched.
    float* spectrum = nullptr;
    try {
        spectrum = CopyBuffer(other.m_artifactSpectrum, other.m_artifactWidth, other.m_artifactHeight);
    } catch (...) {
        delete[] image;
        throw;
    }
    delete[] m_artifactImage;
    delete[] m_artifactSpectrum;
    m_artifactImage = image;
    m_artifactSpectrum = spectrum;
    // The size is kept only when a buffer was actually copied, so a zero size always goes with no
    // by-product buffers.
    m_artifactWidth = (image != nullptr || spectrum != nullptr) ? other.m_artifactWidth : 0;
    m_artifactHeight = (image != nullptr || spectrum != nullptr) ? other.m_artifactHeight : 0;

    // Only the pointers are copied: both objects then refer to the host's same image bytes and
    // path text.
    m_image = other.m_image;
    m_imagePath = other.m_imagePath;
    m_imageFileSize = other.m_imageFileSize;
    m_width = other.m_width;
    m_height = other.m_height;
    m_channels = other.m_channels;
    m_eye1X = other.m_eye1X;
    m_eye1Y = other.m_eye1Y;
    m_eye2X = other.m_eye2X;
    m_eye2Y = other.m_eye2Y;
    m_continuosGlasses = other.m_continuosGlasses;
    CopyTable(m_scores, other.m_scores);
    CopyTable(m_enabled, other.m_enabled);
    // ComputeOverall combines the evaluator's cells behind every filled score:
    // the copy takes them along with the scores.
    if (m_evaluator != nullptr && other.m_evaluator != nullptr) {
        // Only the result cells and the exposure balance are copied; the rest of the evaluator's
        // state stays as it was in this object.
        std::copy(other.m_evaluator->results, other.m_evaluator->results + OMRA::QualityEvaluator::kMetrics,
                  m_evaluator->results);
        m_evaluator->exposureBalance = other.m_evaluator->exposureBalance;
    }
    return *this;
}

// Returns the object's own buffer, rewritten on each call and valid until the object is destroyed.
char* FaceQuality::GetVersion() {
    std::snprintf(m_version, kVersionBytes, "%s", kVersion);
    return m_version;
}

void FaceQuality::SetContinuosGlassesFlag(bool on) { m_continuosGlasses = on; }

void FaceQuality::ResetQualityScores() {
    for (int c = 0; c < kQualityCategories; ++c) std::fill(m_scores[c], m_scores[c] + kQualityColumns, kNotComputed);
}

// Each set bit b in `flags` sets or clears column b; bits at or above the category's flag count
// are dropped, and an out-of-range category does nothing. For example, category 2 with flags 0x5
// touches columns 0 and 2.
void FaceQuality::SetQualityMetrics(int category, int flags, bool on) {
    if (category < 0 || category >= kQualityCategories) return;
    const int valid = flags & ValidFlagMask(category);
    for (int bit = 0; bit < OMRA::kValidFlagCount[category]; ++bit) {
        if (valid & (1 << bit)) m_enabled[category][bit] = on ? 1 : 0;
    }
}

void FaceQuality::SetAllQualityMetrics(bool on) {
    for (const OMRA::PublicMetricInfo& m : OMRA::kPublicMetrics) SetQualityMetrics(m.category, m.flag, on);
}

void FaceQuality::SetSubsetofQualityMetrics(bool on) {
    for (const OMRA::PublicMetricInfo& m : OMRA::kPublicMetrics) {
        if (m.subset) SetQualityMetrics(m.category, m.flag, on);
    }
}

// Category 0 ignores `flags` and reads column 0. Otherwise, when several bits are set, the highest
// set bit's column wins, because the loop overwrites `value`; flags 0 returns kNotComputed. A
// positive score on 0..1 is scaled, so 0.73 reads as 7.3, while zero and the negative markers pass
// through unchanged.
float FaceQuality::GetQualityScore(int category, int flags) {
    if (category < 0 || category >= kQualityCategories) return -1.0f;
    float value = kNotComputed;
    if (category == 0) {
        value = m_scores[0][0];
    } else {
        for (int bit = 0; bit < OMRA::kValidFlagCount[category]; ++bit) {
            if (!(flags & (1 << bit))) continue;
            value = m_scores[category][bit];
            // Unnatural colour that is not a score, computed or not, reads as
            // not computable.
            if (category == 2 && bit == 6 && value < 0.0f) return -1.0f;
        }
    }
    return value > 0.0f ? value * 10.0f : value;
}

int FaceQuality::CheckQuality() {
    return OMRA::GuardedExport([this]() -> int {
        // The image fields are refused before the reset, so a refused call leaves the earlier
        // scores in place.
        if (!OMRA::MeasurableImageFields(m_image, m_width, m_height, m_channels)) return OMRA::kErrImageFields;

        ResetQualityScores();

        const int x1 = OMRA::EyeCoordinateToInt(m_eye1X);
        const int y1 = OMRA::EyeCoordinateToInt(m_eye1Y);
        const int x2 = OMRA::EyeCoordinateToInt(m_eye2X);
        const int y2 = OMRA::EyeCoordinateToInt(m_eye2Y);
        // Eyes that are not numbers place no face: the geometry of face
        // position and face shape cannot be judged (the evaluator's measures
        // take such eyes as unusable too).
        const bool eyesAreNumbers =
            std::isfinite(m_eye1X) && std::isfinite(m_eye1Y) && std::isfinite(m_eye2X) && std::isfinite(m_eye2Y);
        // Only enabled metrics are marked not computable; disabled ones keep the kNotComputed
        // value written by the reset.
        if (!eyesAreNumbers) {
            for (int flag : {0x1, 0x2})
                if (m_enabled[2][GET_METRIC_INDEX(flag)] != 0) m_scores[2][GET_METRIC_INDEX(flag)] = kNotComputable;
        }

        // Face position: the eyes as the host gave them. The check reads only
        // the image size, so no grey copy of a colour image is made for it.
        if (eyesAreNumbers && m_enabled[2][GET_METRIC_INDEX(0x1)] != 0) {
            OMRA::CFaceCheck check;
            // A negative result from the check means no score, and it is stored as not computable.
            const float r = check.Check(m_image, m_width, m_height, x1, y1, x2, y2, 2);
            m_scores[2][GET_METRIC_INDEX(0x1)] = r >= 0.0f ? r : kNotComputable;
        }

        // Face shape: the narrow face box implied by the eyes.
        if (eyesAreNumbers && m_enabled[2][GET_METRIC_INDEX(0x2)] != 0) {
            OMRA::FaceGeometryReport report;
            // The narrow-box check must be enabled, or the box stays 0..0 before clamping and the
            // shape score would judge an empty box.
            report.EnableCheck(OMRA::FaceGeometryReport::kNarrowBoxCheck);
            report.EnableCheck(OMRA::FaceGeometryReport::kShapeCheck);
            OMRA::FaceGeometryCheck geometry;
            geometry.SetEye1(x1, y1);
            geometry.SetEye2(x2, y2);
            geometry.Check(report, m_height, m_width);
            const float s = report.GetScore(OMRA::FaceGeometryReport::kShapeCheck);
            // The geometry score is on 0..10 and is stored on 0..1: a full 10 is stored as 1.0 and
            // read back by GetQualityScore as 10. The -1 left for eyes with a coordinate below 1
            // becomes not computable.
            m_scores[2][GET_METRIC_INDEX(0x2)] = s >= 0.0f ? s * 0.1f : kNotComputable;
        }

        unsigned long long mask = 0;
        SetOMRAMetrics(&mask);
        // A zero mask means only the directly computed metrics are enabled, so the call succeeds
        // even without an evaluator.
        if (mask == 0) return 0;  // nothing else enabled: no evaluator needed
        if (m_evaluator == nullptr) return OMRA::kErrNoEvaluator;
        RunEvaluator(mask);

        const OMRA::QualityEvaluator& ev = *m_evaluator;
        // Copies each enabled evaluator-backed metric into its column. Direct metrics were filled
        // above and are skipped.
        for (const OMRA::PublicMetricInfo& m : OMRA::kPublicMetrics) {
            if (m.resultCell == OMRA::kCellDirect) continue;
            const int column = GET_METRIC_INDEX(m.flag);
            if (m_enabled[m.category][column] == 0) continue;
            float v;
            if (m.resultCell == OMRA::kCellExposureBalance) {
                v = ev.exposureBalance;
            } else if (m.category == 3 && m.flag == 0x1) {
                // The glasses metric reads cell 47 when the continuous glasses flag is set and
                // cell 32 otherwise.
                v = ev.results[m_continuosGlasses ? 47 : 32];
            } else {
                v = ev.results[m.resultCell];
            }
            // A negative unnatural-colour value is stored as not computable, matching how
            // GetQualityScore treats column 6 of category 2.
            if (m.category == 2 && m.flag == 0x40 && v < 0.0f) v = kNotComputable;
            if (std::isnan(v)) v = kNotComputable;
            m_scores[m.category][column] = v;
        }
        return 0;
    });
}

// One evaluator run of the metrics in `mask` on the image and eyes in the
// fields. The file size, when given, wins over the path; a call without a
// size does not inherit one from an earlier call.
void FaceQuality::RunEvaluator(unsigned long long mask) {
    // The eyes are passed as the raw floats, not the truncated ints used for the geometry checks.
    OMRA::QualityEvaluator& ev = *m_evaluator;
    ev.mask.Assign(mask);
    ev.preset = 6;
    ev.SetImage(m_image, m_width, m_height, m_channels);
    ev.SetEyes(m_eye1X, m_eye1Y, m_eye2X, m_eye2Y);
    ev.PrepareCanonicalFace();
    // A path is assigned only when given; when it is null, the evaluator's filePath keeps whatever
    // it held before.
    if (m_imageFileSize >= 1) {
        ev.fileSize = m_imageFileSize;
    } else {
        ev.fileSize = 0;
        if (m_imagePath != nullptr) ev.filePath = m_imagePath;
    }
    ev.RunMetrics();
}

// Types map to modes as 1 -> 3, 2 -> 1 with weight preset 7, 3 -> 4, and 4 -> 1 with weight preset
// 8; any type outside 1..4 or a null `overall` is refused before anything is written.
int FaceQuality::ComputeOverall(int type, float* overall) {
    return OMRA::GuardedExport([&]() -> int {
        // The metrics read grey or interleaved RGB only; any other layout is
        // refused here as CheckQuality refuses it.
        if (!OMRA::MeasurableImageFields(m_image, m_width, m_height, m_channels)) return OMRA::kErrImageFields;
        if (type < 1 || type > 4 || overall == nullptr) return OMRA::kErrOption;
        *overall = kNotComputed;
        // `*overall` already holds kNotComputed here, so a missing evaluator leaves that marker in
        // place.
        if (m_evaluator == nullptr) return OMRA::kErrOther;
        OMRA::QualityEvaluator& ev = *m_evaluator;

        int mode = 0;
        switch (type) {
            case 1: mode = 3; break;
            case 2:
                mode = 1;
                ev.SetWeightPreset(7);
                break;
            case 3: mode = 4; break;
            default:
                mode = 1;
                ev.SetWeightPreset(8);  // all 0, scale 10, then the weights of preset 8
                break;
        }

        unsigned long long missing = 0;
        // Only the scores that the chosen type needs and that the table still lacks are
        // recomputed; when CheckQuality already filled them, the evaluator is not run again.
        ForceOMRAMetrics(&missing, type);
        if (missing != 0) RunEvaluator(missing);

        // Types 1 and 2 combine with mask preset 7, and types 3 and 4 with mask preset 8.
        ev.SetMaskPreset(type >= 3 ? 8 : 7);
        ev.CombineScores(mode);
        const float v = ev.overall;
        *overall = v > 0.0f ? v * 10.0f : v;
        return 0;
    });
}

int FaceQuality::GetLog2Ceil(int x) { return OMRA::SignificantBits(x); }

int FaceQuality::GET_METRIC_INDEX(int flag) { return OMRA::FlagColumn(flag); }

void FaceQuality::SetOMRAMetrics(unsigned long long* mask) {
    if (mask != nullptr) *mask = OMRA::MaskOfEnabled(m_enabled);
}

void FaceQuality::ForceOMRAMetrics(unsigned long long* mask, int type) {
    if (mask != nullptr) *mask = OMRA::MaskOfMissing(m_scores, type);
}
