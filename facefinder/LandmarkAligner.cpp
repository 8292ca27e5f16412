/*
 * Aligns the eight landmarks of a face candidate. PlaceInitialLandmarks sets the pose class from
 * the yaw and fits the class's mean shape to two anchor points derived from the rectangle. Unless
 * eyesOnly is set, RefineLandmarks warps a patch around the anchors, moves each landmark by
 * template search and pulls the set toward the shape model; classes below kFrontalClass run on a
 * mirrored image as their mirror class. Align then merges in the eye finder's eyes, and
 * UpdateRectangle rebuilds the rectangle. The steps share poseClass_, barRegion_, patch_ and
 * transform_, so PreparePatchFrom must run before SearchLandmark.
 */
#include "facefinder/LandmarkAligner.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>
#include <vector>

namespace Halvern {

using namespace landmarks;

namespace {

// Clamps a 64-bit result into int, so coordinates computed in 64 bits saturate instead of
// wrapping.
std::int32_t ClampToInt(std::int64_t v) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX)); }

// Mirroring swaps the image sides: 0 <-> 1, 2 <-> 4, 5 <-> 7.
constexpr int kMirror[kLandmarkCount] = {1, 0, 4, 3, 2, 7, 6, 5};

// Swaps each landmark with its kMirror partner and reflects x as width minus x, leaving y
// unchanged. For example, with width 640, landmark 1 at x 400 becomes landmark 0 at x 240. kMirror
// is its own inverse, so applying this twice restores the landmarks.
void MirrorLandmarks(SPositionVEML2& c, int width) {
    // Reads from a copy because partners overwrite each other.
    SPositionVEML2 copy = c;
    for (int i = 0; i < kLandmarkCount; ++i) {
        c.landmarks[i][0] = ClampToInt(static_cast<std::int64_t>(width) - copy.landmarks[kMirror[i]][0]);
        c.landmarks[i][1] = copy.landmarks[kMirror[i]][1];
    }
}

}  // namespace

CVEMLAligner::CVEMLAligner(CVEMLFinderInt* owner, const std::int16_t* templates)
    : CEyesFinder(owner), templates_(templates) {
    // Offsets are built only from kFrontalClass up, and only for landmarks the class has; lower
    // classes are searched mirrored as higher ones.
    for (int c = kFrontalClass; c < kPoseClassCount; ++c)
        for (int i = 0; i < kLandmarkCount; ++i)
            if (HasLandmark(c, i)) MakeLogPolarOffsets(kFans[c][i], RadiusRow(c), offsets_[c][i]);
    // Gives poseClass_ and barRegion_ a valid class before any candidate is seen.
    SetPoseClassAndRegion(90);
}

void CVEMLAligner::SetPoseClassAndRegion(int yaw) {
    const int c = SetPoseClassFromYaw(yaw);
    std::copy(kBarRegion[c], kBarRegion[c] + 4, barRegion_);
}

// The similarity scales by the ratio of the image anchor distance to the mean anchor distance, and
// rotates by the difference of their angles. Each mean landmark's offset from anchor v is then
// rotated, scaled and added to v.
void CVEMLAligner::FitMeanShape(SPositionVEML2& candidate, const std::int32_t v[2], const std::int32_t w[2]) const {
    const int c = poseClass_;
    const int iv = kAnchors[c][0], iw = kAnchors[c][1];
    const float mvx = static_cast<float>(kMeanShape[c][iv][0]), mvy = static_cast<float>(kMeanShape[c][iv][1]);
    const float mdx = kMeanShape[c][iw][0] - mvx, mdy = kMeanShape[c][iw][1] - mvy;
    const float adx = static_cast<float>(static_cast<std::int64_t>(w[0]) - v[0]);
    const float ady = static_cast<float>(static_cast<std::int64_t>(w[1]) - v[1]);
    const float scale = std::sqrt(adx * adx + ady * ady) / std::sqrt(mdx * mdx + mdy * mdy);
    const float rotation = VectorAngle(adx, ady) - VectorAngle(mdx, mdy);
    const float sc = scale * std::cos(rotation), ss = scale * std::sin(rotation);
    const float ax = static_cast<float>(v[0]), ay = static_cast<float>(v[1]);
    for (int i = 0; i < kLandmarkCount; ++i) {
        const int mx = kMeanShape[c][i][0], my = kMeanShape[c][i][1];
        // A mean coordinate of 0 marks a landmark the class lacks; it is written as (0, 0).
        if (mx == 0 || my == 0) {
            candidate.landmarks[i][0] = candidate.landmarks[i][1] = 0;
            continue;
        }
        const float dx = mx - mvx, dy = my - mvy;
        candidate.landmarks[i][0] = RoundToInt(ax + sc * dx - ss * dy, v[0]);
        candidate.landmarks[i][1] = RoundToInt(ay + ss * dx + sc * dy, v[1]);
    }
    // Anchors are written last so that they land exactly, free of float rounding.
    candidate.landmarks[iv][0] = v[0];
    candidate.landmarks[iv][1] = v[1];
    candidate.landmarks[iw][0] = w[0];
    candidate.landmarks[iw][1] = w[1];
}

void CVEMLAligner::PlaceInitialLandmarks(SPositionVEML2& candidate) {
    SetPoseClassAndRegion(candidate.yawIndex);
    std::int64_t x0 = candidate.left, y0 = candidate.top, x1 = candidate.right, y1 = candidate.bottom;
    const std::int64_t w = x1 - x0;
    std::int64_t v[2], a[2];
    const int c = poseClass_;
    // Classes 0 and 4 grow the rectangle by an eighth of its width on every side, write it back,
    // and place the anchors by the grown width e. For example, w 80 gives grow 10 and e 100, so
    // class 0 puts v at (x0 + 66, y0 + 25) and w at (x0 + 80, y1 - 33) of the grown box; class 4
    // uses e/3 and e/5 instead.
    if (c == 0 || c == 4) {
        const std::int64_t grow = w / 8;
        x0 -= grow;
        y0 -= grow;
        x1 += grow;
        y1 += grow;
        candidate.left = ClampToInt(x0);
        candidate.top = ClampToInt(y0);
        candidate.right = ClampToInt(x1);
        candidate.bottom = ClampToInt(y1);
        const std::int64_t e = w + w / 4;
        if (c == 0) {
            v[0] = x0 + 2 * e / 3;
            v[1] = y0 + e / 4;
            a[0] = x0 + 4 * e / 5;
            a[1] = y1 - e / 3;
        } else {
            v[0] = x0 + e / 3;
            v[1] = y0 + e / 4;
            a[0] = x0 + e / 5;
            a[1] = y1 - e / 3;
        }
    } else if (c == 1) {
        // Classes 1 and 3 use mirrored fractions of the unchanged rectangle's width: 13/30 against
        // 17/30, and 4/5 against 1/5.
        v[0] = x0 + 13 * w / 30;
        v[1] = y0 + 3 * w / 14;
        a[0] = x0 + 4 * w / 5;
        a[1] = y1 - w / 4;
    } else if (c == 3) {
        v[0] = x0 + 17 * w / 30;
        v[1] = y0 + 3 * w / 14;
        a[0] = x0 + w / 5;
        a[1] = y1 - w / 4;
    } else {
        // Both anchors sit k = 202/1024 of the width in from the sides, on one row. For example, w
        // 100 gives k = 20200 >> 10 = 19, so v is at (x0 + 19, y0 + 19) and w at (x1 - 19, y0 +
        // 19); UpdateRectangle's frontal branch uses the same 202/1024.
        const std::int64_t k = (w * 202) >> 10;
        v[0] = x0 + k;
        v[1] = y0 + k;
        a[0] = x1 - k;
        a[1] = y0 + k;
    }
    const std::int32_t anchorV[2] = {ClampToInt(v[0]), ClampToInt(v[1])};
    const std::int32_t anchorW[2] = {ClampToInt(a[0]), ClampToInt(a[1])};
    FitMeanShape(candidate, anchorV, anchorW);
}

bool CVEMLAligner::PreparePatchFrom(const std::uint8_t* image, int width, int height,
                                    const SPositionVEML2& candidate) {
    // The two anchor landmarks are warped onto the class's fixed patch targets, which also sets
    // transform_ from image to patch; a failed warp returns before anything is prepared.
    const int c = poseClass_;
    const int iv = kAnchors[c][0], iw = kAnchors[c][1];
    const float p1[2] = {static_cast<float>(candidate.landmarks[iv][0]), static_cast<float>(candidate.landmarks[iv][1])};
    const float p2[2] = {static_cast<float>(candidate.landmarks[iw][0]), static_cast<float>(candidate.landmarks[iw][1])};
    if (!WarpPatch(image, width, height, p1, p2, kPatchTargets[c][0], kPatchTargets[c][1], patch_, transform_))
        return false;
    PreparePatch(patch_, c, work_);
    // The bar map is refreshed only with barFilter, and SearchLandmark reads it only under the
    // same flag.
    if (barFilter) BarResponse(patch_, barRegion_, bar_, work_);
    return true;
}

int CVEMLAligner::SearchLandmark(int landmark, int& X, int& Y) {
    const int c = poseClass_;
    const int t = TemplateIndex(c, landmark);
    // A negative template index marks a landmark without a template.
    if (t < 0 || !templates_) return 0;
    // Templates are stored back to back, kTemplateStride values each.
    const std::int16_t* templ = templates_ + static_cast<std::size_t>(t) * kTemplateStride;
    return SearchPatch(templ, offsets_[c][landmark], patch_, barFilter ? bar_ : nullptr, X, Y, scoreMap_, smoothed_);
}

// Centres p, then finds k and m (scale times cosine and sine) that minimise the squared distance
// to q, and shifts the result to q's centroid. q needs no centring in the sums, because centred p
// sums to zero, so q's mean drops out.
bool CVEMLAligner::AlignSimilarity(const float* p, const float* q, int n, float* out) {
    float pmx = 0, pmy = 0, qmx = 0, qmy = 0;
    for (int i = 0; i < n; ++i) {
        pmx += p[i];
        pmy += p[n + i];
        qmx += q[i];
        qmy += q[n + i];
    }
    pmx /= n;
    pmy /= n;
    qmx /= n;
    qmy /= n;
    float norm = 0, dot = 0, cross = 0;
    for (int i = 0; i < n; ++i) {
        const float px = p[i] - pmx, py = p[n + i] - pmy;
        norm += px * px + py * py;
        dot += px * q[i] + py * q[n + i];
        cross += px * q[n + i] - py * q[i];
    }
    // A p with no extent, or n of 0, gives norm 0 and is refused, as are non-finite sums.
    if (!(norm > 0.0f) || !std::isfinite(norm)) return false;
    const float k = dot / norm, m = cross / norm;
    if (!std::isfinite(k) || !std::isfinite(m)) return false;
    for (int i = 0; i < n; ++i) {
        const float px = p[i] - pmx, py = p[n + i] - pmy;
        out[i] = px * k - py * m + qmx;
        out[n + i] = px * m + py * k + qmy;
    }
    return true;
}

float CVEMLAligner::ConstrainShape(SPositionVEML2& candidate) const {
    const int c = poseClass_;
    // Classes below kFrontalClass are left unchanged and return 0.
    if (c < kFrontalClass) return 0.0f;
    const ShapeModel& model = ShapeModelOf(c);
    const int n = model.count;
    float y[2 * kLandmarkCount] = {}, shape[2 * kLandmarkCount] = {}, z[2 * kLandmarkCount] = {};
    // Gathers only the model's landmarks, x values then y values, in the layout AlignSimilarity
    // expects.
    for (int k = 0; k < n; ++k) {
        y[k] = static_cast<float>(candidate.landmarks[model.landmarks[k]][0]);
        y[n + k] = static_cast<float>(candidate.landmarks[model.landmarks[k]][1]);
    }
    float b = 0.0f, previous = 0.0f;
    // Runs at most 11 rounds. Each round builds the model shape from b and aligns the landmarks
    // onto it. It then projects the aligned shape into the mean's tangent space by dividing by its
    // dot product with the mean, and reads the new b along the eigenvector, clamped to [low, low +
    // range].
    for (int iteration = 0; iteration < 11; ++iteration) {
        for (int k = 0; k < 2 * n; ++k) shape[k] = model.mean[k] + b * model.eigenvector[k];
        // Each failure returns the b reached so far and leaves the landmarks unchanged.
        if (!AlignSimilarity(y, shape, n, z)) return b;
        float dot = 0.0f;
        for (int k = 0; k < 2 * n; ++k) dot += z[k] * model.mean[k];
        if (!(std::fabs(dot) > 0.0f) || !std::isfinite(dot)) return b;
        float next = 0.0f;
        for (int k = 0; k < 2 * n; ++k) next += (z[k] / dot - model.mean[k]) * model.eigenvector[k];
        b = std::clamp(next, model.low, model.low + model.range);
        // The first round counts as a 7% change, so it never stops the loop. Later rounds stop
        // when b moves by 5% or less of its previous value; for example, 0.40 to 0.41 is 2.5%. A b
        // that stays 0 runs all 11 rounds.
        const float change = previous == 0.0f ? 0.07f : std::fabs((previous - b) / previous);
        if (change <= 0.05f) break;
        previous = b;
    }
    // The final model shape is carried onto the landmarks by the reverse similarity and rounded;
    // landmarks outside the model are untouched.
    for (int k = 0; k < 2 * n; ++k) shape[k] = model.mean[k] + b * model.eigenvector[k];
    if (!AlignSimilarity(shape, y, n, z)) return b;
    for (int k = 0; k < n; ++k) {
        std::int32_t* p = candidate.landmarks[model.landmarks[k]];
        p[0] = RoundToInt(z[k], p[0]);
        p[1] = RoundToInt(z[n + k], p[1]);
    }
    return b;
}

void CVEMLAligner::RefineLandmarks(const std::uint8_t* image, int width, int height, int scores[kLandmarkCount],
                                   SPositionVEML2& candidate) {
    // Scores start at 0, so landmarks that are not searched report 0.
    for (int i = 0; i < kLandmarkCount; ++i) scores[i] = 0;
    const int original = poseClass_;
    const bool mirrored = original < kFrontalClass;
    std::vector<std::uint8_t> flipped;
    SPositionVEML2 mirror;
    SPositionVEML2* p = &candidate;
    // Classes below kFrontalClass flip the image row by row into flipped and mirror the candidate,
    // then run as class 4 minus the class on that copy.
    if (mirrored) {
        flipped.resize(static_cast<std::size_t>(width) * height);
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* src = image + static_cast<std::size_t>(y) * width;
            std::uint8_t* dst = flipped.data() + static_cast<std::size_t>(y) * width;
            std::reverse_copy(src, src + width, dst);
        }
        image = flipped.data();
        mirror = candidate;
        mirror.yawIndex = 180 - candidate.yawIndex;
        MirrorLandmarks(mirror, width);
        poseClass_ = 4 - original;
        p = &mirror;
    }

    const int c = poseClass_;
    // t refers to transform_, so each pass sees the transform set by that pass's PreparePatchFrom.
    const PatchTransform& t = transform_;
    // Each pass warps a new patch from the landmarks moved by the pass before.
    for (int pass = 0; pass < passes; ++pass) {
        if (!PreparePatchFrom(image, width, height, *p)) {
            // Coincident anchors: no patch to search, the landmarks stay.
            for (int i = 0; i < kLandmarkCount; ++i) scores[i] = 0;
            // Landmark moves made by earlier passes remain.
            break;
        }
        const float norm = t.a * t.a + t.b * t.b;
        for (int i = 0; i < kLandmarkCount; ++i) {
            if (!HasLandmark(c, i)) continue;
            std::int32_t* L = p->landmarks[i];
            const float x = static_cast<float>(L[0]), y = static_cast<float>(L[1]);
            // Maps the landmark into the patch by X = a x - b y + tx and Y = b x + a y + ty; a
            // result of INT_MIN is treated as unusable and scores 0.
            int X = RoundToInt(t.a * x - t.b * y + t.tx, INT_MIN);
            int Y = RoundToInt(t.b * x + t.a * y + t.ty, INT_MIN);
            if (X == INT_MIN || Y == INT_MIN) {
                scores[i] = 0;
                continue;
            }
            // The start position is kept within one patch size beyond each patch edge.
            X = std::clamp(X, -kPatchSize, 2 * kPatchSize);
            Y = std::clamp(Y, -kPatchSize, 2 * kPatchSize);
            scores[i] = SearchLandmark(i, X, Y);
            if (scores[i] == 0) continue;  // nothing found: the landmark stays where it was
            const float dX = X - t.tx, dY = Y - t.ty;
            // Inverts the similarity by dividing by a² + b². For example, with a 0.5, b 0 and tx
            // 10, X 60 gives dX 50 and x = 0.5 * 50 / 0.25 = 100.
            L[0] = RoundToInt((t.a * dX + t.b * dY) / norm, L[0]);
            L[1] = RoundToInt((t.a * dY - t.b * dX) / norm, L[1]);
        }
        // The shape model runs after all landmarks of the pass have moved, and its returned b is
        // not kept.
        if (shapeModel) ConstrainShape(*p);
    }

    if (mirrored) {
        // Restores the class and region, mirrors the landmarks back onto the caller's image, and
        // permutes the scores by kMirror so each score follows its landmark.
        poseClass_ = original;
        std::copy(kBarRegion[original], kBarRegion[original] + 4, barRegion_);
        MirrorLandmarks(mirror, width);
        for (int i = 0; i < kLandmarkCount; ++i) {
            // Only the landmarks are copied back; the caller's rectangle and yaw are untouched.
            candidate.landmarks[i][0] = mirror.landmarks[i][0];
            candidate.landmarks[i][1] = mirror.landmarks[i][1];
        }
        int swapped[kLandmarkCount];
        for (int i = 0; i < kLandmarkCount; ++i) swapped[i] = scores[kMirror[i]];
        std::copy(swapped, swapped + kLandmarkCount, scores);
    }
}

void CVEMLAligner::UpdateRectangle(SPositionVEML2& candidate, int width, int height) const {
    const int c = poseClass_;
    const std::int32_t* v = candidate.landmarks[kAnchors[c][0]];
    const std::int32_t* w = candidate.landmarks[kAnchors[c][1]];
    std::int64_t left, top, right, bottom;
    if (c == kFrontalClass) {
        // For a frontal face, the anchors' horizontal gap is taken as 620/1024 of the box width,
        // with v lying 202/1024 of it from the left. For example, anchors at x 120 and 182 give W
        // = 62 * 1024 / 620 = 102 and left = 120 - 20 = 100. The bottom lies W/3 below landmark 6.
        const std::int64_t W = (static_cast<std::int64_t>(w[0]) - v[0]) * 1024 / 620;
        left = v[0] - W * 202 / 1024;
        top = std::min(v[1], w[1]) - W * 161 / 1024;
        right = left + W;
        bottom = candidate.landmarks[6][1] + W / 3;
    } else {
        // Other classes size a box of 1.75 times the anchor distance and place it around v by
        // class-specific fractions.
        const double dx = static_cast<double>(w[0]) - v[0], dy = static_cast<double>(w[1]) - v[1];
        const std::int64_t e = static_cast<std::int64_t>(1.75 * std::sqrt(dx * dx + dy * dy));
        left = c == 0 ? v[0] - 3 * e / 5 : c == 4 ? v[0] - 2 * e / 5 : v[0] - e / 2;
        top = (c == 0 || c == 4) ? v[1] - e / 4 : v[1] - 3 * e / 14;
        right = left + e;
        bottom = w[1] + e / 3;
    }
    // Each side is clipped on its own to 0..width and 0..height.
    candidate.left = ClampToInt(std::max<std::int64_t>(left, 0));
    candidate.top = ClampToInt(std::max<std::int64_t>(top, 0));
    candidate.right = ClampToInt(std::min<std::int64_t>(right, width));
    candidate.bottom = ClampToInt(std::min<std::int64_t>(bottom, height));
}

int CVEMLAligner::Align(const std::uint8_t* image, int width, int height, int scores[kLandmarkCount],
                        SPositionVEML2& candidate) {
    // Initial placement always runs, so even a refused image yields landmarks and a rectangle
    // built from them.
    PlaceInitialLandmarks(candidate);
    if (!image || width <= 0 || height <= 0) {
        // Negative sizes are clipped to 0.
        UpdateRectangle(candidate, std::max(width, 0), std::max(height, 0));
        return 0;
    }
    if (!eyesOnly) {
        int unused[kLandmarkCount];
        // A null scores array is replaced by a scratch array; with eyesOnly the scores are not
        // written.
        RefineLandmarks(image, width, height, scores ? scores : unused, candidate);
    }

    // Landmarks 0 and 1 seed the eye finder, which may move them.
    candidate.eyeSmallerX[0] = candidate.landmarks[0][0];
    candidate.eyeSmallerX[1] = candidate.landmarks[0][1];
    candidate.eyeLargerX[0] = candidate.landmarks[1][0];
    candidate.eyeLargerX[1] = candidate.landmarks[1][1];
    int eyeScore = 0;
    FindEyes(image, width, height, candidate, &eyeScore);
    if (eyesOnly) {
        candidate.landmarks[0][0] = candidate.eyeSmallerX[0];
        candidate.landmarks[0][1] = candidate.eyeSmallerX[1];
        candidate.landmarks[1][0] = candidate.eyeLargerX[0];
        candidate.landmarks[1][1] = candidate.eyeLargerX[1];
    } else {
        for (int k = 0; k < 2; ++k) {
            // Full alignment averages the template eyes and the eye-finder eyes per coordinate in
            // 64 bits; for example, x 100 and 107 give 103.
            candidate.landmarks[0][k] =
                static_cast<std::int32_t>((static_cast<std::int64_t>(candidate.landmarks[0][k]) + candidate.eyeSmallerX[k]) / 2);
            candidate.landmarks[1][k] =
                static_cast<std::int32_t>((static_cast<std::int64_t>(candidate.landmarks[1][k]) + candidate.eyeLargerX[k]) / 2);
        }
    }
    // The rectangle is rebuilt from the final landmarks, under the class set by
    // PlaceInitialLandmarks.
    UpdateRectangle(candidate, width, height);
    return eyeScore;
}

}  // namespace Halvern
