/*
 * Refines a face candidate's two eye positions by looking for dark blobs near them. FindEyes runs
 * the steps in a fixed order, and each step reads state the previous one left in the object. First
 * the pose class picks one or two search regions around the eye slots, and the regions are
 * block-averaged down by the scale. The regions then become a log local-contrast map stretched to
 * 0..255; the darkest pixels are marked and a least-squares line is fitted through them. Each
 * region's marks are then labelled into blobs, measured, filtered against the line and ranked by
 * their darkest value. Contrast, label and scratch buffers are reused across calls and only grow,
 * and results go back to the candidate's slots in full-image pixels.
 */
#include "facefinder/EyesFinder.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace Halvern {

namespace {

// L[i] = trunc(512 log2(i + 1)).
const std::int32_t* LogTable() {
    // The array is wrapped in a struct so the lambda can return it by value and the function-local
    // static is built once, on first use.
    struct Table {
        std::int32_t v[256];
    };
    static const Table table = [] {
        Table t{};
        // The cast truncates, so entries run from 0 at i = 0 to about 4096 at i = 255;
        // LocalContrast only indexes it with values clamped to 0..255.
        for (int i = 0; i < 256; ++i) t.v[i] = static_cast<std::int32_t>(std::log(i + 1.0) * 32.0 / std::log(2.0) * 16.0);
        return t;
    }();
    return table.v;
}

// Narrowing saturates at the int32 limits instead of wrapping.
std::int32_t ClampToInt(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX));
}

// This overload serves FitDarkLine, whose sums and products are held in __int128.
std::int32_t ClampToInt(__int128 v) {
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<std::int32_t>(v);
}

}  // namespace

CEyesFinder::CEyesFinder(CVEMLFinderInt* owner) : owner_(owner) {}

CEyesFinder::~CEyesFinder() = default;

int CEyesFinder::SetPoseClassFromYaw(int yaw) {
    // A yaw outside 0..180 leaves poseClass_ unchanged, so the candidate reuses the previous
    // call's class (2 on a new object). For example, yaw 90 gives class 2 and yaw 43 gives class
    // 1.
    if (yaw < 0 || yaw > 180) return poseClass_;
    if (yaw <= 42) poseClass_ = 0;
    else if (yaw <= 74) poseClass_ = 1;
    else if (yaw <= 105) poseClass_ = 2;
    else if (yaw <= 137) poseClass_ = 3;
    else poseClass_ = 4;
    return poseClass_;
}

void CEyesFinder::SetSearchRegions(int w, const SPositionVEML& candidate, int width, int height) {
    const std::int64_t w64 = w;
    const std::int64_t p38 = w64 * 38;
    // Rounds w*38/1024 to the nearest integer: adding 512 when bit 9 is set carries into the
    // integer part only when the fraction is at least one half. For w = 96, 3648 has bit 9 set and
    // 4160 >> 10 gives P = 4, where truncation alone would give 3.
    const std::int64_t P = (p38 + ((p38 & 512) ? 512 : 0)) >> 10;
    // scale_ is the block size of the reduced image: widths below 192 get scale 1, and w = 200
    // gets 2.
    scale_ = std::max(1, w / 96);
    const std::int64_t A = (w64 * 102) >> 10;
    const std::int64_t B = (w64 * 155) >> 10;
    // With w = 96 this gives A = 9, B = 14, H = 18, wide = 17 and Q = 15, so a class-0 box spans
    // the eye x ± 13 and y ± 18.
    const std::int64_t H = P + B;
    const std::int64_t wide = P + ((w64 * 146) >> 10);  // the far side of a turned face's eye
    const std::int64_t Q = P + ((w64 * 124) >> 10);
    // The slots are in full-image pixels; region 1 is built around eyeLargerX and region 2 around
    // eyeSmallerX.
    const std::int64_t e1x = candidate.eyeLargerX[0], e1y = candidate.eyeLargerX[1];
    const std::int64_t e0x = candidate.eyeSmallerX[0], e0y = candidate.eyeSmallerX[1];

    struct Span {
        bool used;
        std::int64_t left, top, right, bottom;
    };
    const Span none{false, 0, 0, 0, 0};
    Span r1 = none, r2 = none;
    // Class 0 searches only region 2 and the default class only region 1. Classes 1 and 3 push one
    // region's right side out by `wide` instead of P + A, and class 2 uses the half-width Q for
    // both regions.
    switch (poseClass_) {
    case 0:
        r2 = {true, e0x - (P + A), e0y - H, e0x + (P + A), e0y + H};
        break;
    case 1:
        r1 = {true, e1x - (P + A), e1y - H, e1x + (P + A), e1y + H};
        r2 = {true, e0x - (P + A), e0y - H, e0x + wide, e0y + H};
        break;
    case 2:
        r1 = {true, e1x - Q, e1y - H, e1x + Q, e1y + H};
        r2 = {true, e0x - Q, e0y - H, e0x + Q, e0y + H};
        break;
    case 3:
        r1 = {true, e1x - (P + A), e1y - H, e1x + wide, e1y + H};
        r2 = {true, e0x - (P + A), e0y - H, e0x + (P + A), e0y + H};
        break;
    default:
        r1 = {true, e1x - (P + A), e1y - H, e1x + (P + A), e1y + H};
        break;
    }
    auto place = [&](const Span& s, Region& out) {
        // An unused span yields an all-zero Region, which empty() reports, so every later step
        // skips it.
        out = Region{};
        if (!s.used) return;
        // Clipping to 0..width and 0..height happens in full pixels before division, so every
        // block BlockAverage reads lies within the image. A slot far outside the image can leave
        // right <= left, which makes the region empty.
        const std::int64_t left = std::max<std::int64_t>(s.left, 0), top = std::max<std::int64_t>(s.top, 0);
        const std::int64_t right = std::min<std::int64_t>(s.right, width);
        const std::int64_t bottom = std::min<std::int64_t>(s.bottom, height);
        // Division truncates: with scale 2, a left edge of 35 becomes 17, so the reduced region
        // starts at full pixel 34.
        out.left = ClampToInt(left / scale_);
        out.top = ClampToInt(top / scale_);
        out.right = ClampToInt(right / scale_);
        out.bottom = ClampToInt(bottom / scale_);
    };
    place(r1, region1_);
    place(r2, region2_);
    // The eye radius is P in reduced pixels. It is the window half-width in LocalContrast and the
    // border MarkDarkPixels leaves unmarked.
    eyeRadius_ = static_cast<int>(P / scale_);
}

void CEyesFinder::BlockAverage(const std::uint8_t* image, int width) {
    // Both regions share one capacity. The buffers are reassigned and zeroed only when a larger
    // area is needed, so they never shrink and may hold stale values past the current area.
    const int need = std::max(region1_.area(), region2_.area());
    if (need > capacity_) {
        contrast1_.assign(need, 0);
        contrast2_.assign(need, 0);
        labels1_.assign(need, 0);
        labels2_.assign(need, 0);
        capacity_ = need;
    }
    const int s = scale_;
    for (int which = 1; which <= 2; ++which) {
        const Region& r = SearchRegion(which);
        if (r.empty()) continue;
        std::int32_t* out = contrast(which);
        for (int i = 0; i < r.height(); ++i)
            for (int j = 0; j < r.width(); ++j) {
                std::int64_t sum = 0;
                for (int y = 0; y < s; ++y) {
                    const std::uint8_t* row =
                        image + static_cast<std::size_t>((r.top + i) * static_cast<std::int64_t>(s) + y) * width;
                    const std::int64_t x0 = static_cast<std::int64_t>(r.left + j) * s;
                    for (int x = 0; x < s; ++x) sum += row[x0 + x];
                }
                // Each value is the mean of an s by s block kept at 16 times its size; for
                // example, s = 2 and a block sum of 400 give 400*16/4 = 1600.
                out[i * r.width() + j] = static_cast<std::int32_t>(sum * 16 / (static_cast<std::int64_t>(s) * s));
            }
    }
}

void CEyesFinder::LocalContrast() {
    const std::int32_t* L = LogTable();
    const int r = eyeRadius_;
    for (int which = 1; which <= 2; ++which) {
        const Region& reg = SearchRegion(which);
        if (reg.empty()) continue;
        const int w = reg.width(), h = reg.height(), n = w * h;
        std::int32_t* v = contrast(which);

        // Shifts the region so its minimum is 0, removes the x16 with +7 before >> 4, clamps to
        // the table and takes the log. For example, v - m = 40 gives 47 >> 4 = 2, which maps to
        // L[2] = 811.
        const std::int32_t m = *std::min_element(v, v + n);
        for (int k = 0; k < n; ++k) v[k] = L[std::clamp((v[k] - m + 7) >> 4, 0, 255)];

        // Subtract the local mean over the window clipped to the region.
        scratch_.assign(v, v + n);
        // scratch_ holds the log map, so every window reads unmodified values while v is
        // overwritten. count is at least 1 because the window always contains (x, y).
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::int64_t sum = 0;
                int count = 0;
                for (int yy = std::max(y - r, 0); yy <= std::min(y + r, h - 1); ++yy)
                    for (int xx = std::max(x - r, 0); xx <= std::min(x + r, w - 1); ++xx) {
                        sum += scratch_[yy * w + xx];
                        ++count;
                    }
                v[y * w + x] = scratch_[y * w + x] - static_cast<std::int32_t>(sum / count);
            }

        // Smooth over the full window with coordinates clamped to the edges.
        scratch_.assign(v, v + n);
        // Unlike the mean step, this divides by the full window size and repeats edge pixels; with
        // r = 4, full is 81.
        const std::int64_t full = static_cast<std::int64_t>(2 * r + 1) * (2 * r + 1);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::int64_t sum = 0;
                for (int dy = -r; dy <= r; ++dy) {
                    const int yy = std::clamp(y + dy, 0, h - 1);
                    for (int dx = -r; dx <= r; ++dx) sum += scratch_[yy * w + std::clamp(x + dx, 0, w - 1)];
                }
                v[y * w + x] = static_cast<std::int32_t>(sum / full);
            }

        const auto mm = std::minmax_element(v, v + n);
        const std::int32_t lo = *mm.first, hi = *mm.second;
        // A flat map (hi == lo) becomes all 255. Otherwise the values are stretched linearly: lo
        // -10, hi 30 and v 10 give 20*255/40 = 127.
        for (int k = 0; k < n; ++k)
            v[k] = hi == lo ? 255 : static_cast<std::int32_t>((static_cast<std::int64_t>(v[k]) - lo) * 255 / (hi - lo));
    }
}

bool CEyesFinder::MarkDarkPixels() {
    const int r = eyeRadius_;
    for (int which = 1; which <= 2; ++which) {
        const Region& reg = SearchRegion(which);
        if (reg.empty()) continue;
        const int w = reg.width(), h = reg.height();
        const std::int32_t* v = contrast(which);
        std::int32_t histogram[256] = {};
        // Only pixels at least eyeRadius_ from every edge enter the histogram, but the 7 % is
        // taken of the whole area. A thin region may therefore never reach it and fail.
        for (int y = r; y < h - r; ++y)
            for (int x = r; x < w - r; ++x) ++histogram[std::clamp(v[y * w + x], 0, 255)];
        const std::int64_t area = static_cast<std::int64_t>(w) * h;
        int t = -1;
        std::int64_t below = 0;
        for (int level = 0; level <= 254; ++level) {
            below += histogram[level];
            // For a 20 by 20 region, the first level at which 28 counted pixels lie at or below it
            // becomes t, since 28*100/400 = 7.
            if (below * 100 / area >= 7) {
                t = level;
                break;
            }
        }
        // Returns at once, so region 1 may already be marked when region 2 fails; FindEyes then
        // gives up on both regions.
        if (t < 0) return false;
        std::int16_t* marks = labels(which);
        // Marks go only to pixels strictly below t, so pixels at level t stay unmarked, and
        // nothing is marked when t is 0.
        for (int y = r; y < h - r; ++y)
            for (int x = r; x < w - r; ++x)
                if (v[y * w + x] < t) marks[y * w + x] = -1;
    }
    return true;
}

bool CEyesFinder::FitDarkLine() {
    // 128-bit accumulators hold the sums and the products formed from them in the determinant and
    // numerators.
    __int128 n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int which = 1; which <= 2; ++which) {
        const Region& reg = SearchRegion(which);
        if (reg.empty()) continue;
        const std::int16_t* marks = labels(which);
        for (int y = 0; y < reg.height(); ++y)
            for (int x = 0; x < reg.width(); ++x) {
                if (marks[y * reg.width() + x] != -1) continue;
                // Points are in reduced-image coordinates (region offset added), the same frame
                // MeasureBlobs uses against the line.
                const std::int64_t X = reg.left + x, Y = reg.top + y;
                ++n;
                sx += X;
                sy += Y;
                sxx += X * X;
                sxy += X * Y;
            }
    }
    if (n == 0) return false;
    // With one region the slope is fixed at 0 and the intercept is the mean marked y in 1024ths; y
    // values 10 and 11 give 10752.
    if (region1_.empty() || region2_.empty()) {
        lineSlope_ = 0;
        lineIntercept_ = ClampToInt(sy * 1024 / n);
        return true;
    }
    // Least-squares fit of y = slope*x + intercept, both in 1024ths. det is 0 when all marked x
    // are equal, and the fit then fails.
    const __int128 det = n * sxx - sx * sx;
    if (det == 0) return false;
    lineSlope_ = ClampToInt((n * sxy - sx * sy) * 1024 / det);
    lineIntercept_ = ClampToInt((sxx * sy - sxy * sx) * 1024 / det);
    return true;
}

int CEyesFinder::LabelBlobs(std::int16_t* labels, int width, int height) {
    // entry maps each label to an equal label no larger than itself, starting as the identity.
    std::int16_t entry[kMaxLabels + 1];
    for (int k = 0; k <= kMaxLabels; ++k) entry[k] = static_cast<std::int16_t>(k);
    int handedOut = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::int16_t& p = labels[y * width + x];
            if (p != -1) continue;
            // Upper-left, upper, upper-right, left.
            std::int16_t near[4];
            int count = 0;
            // Only pixels already visited are read, so they hold a final label (> 0) or 0.
            // Unmarked pixels and overflow seeds both hold 0 and are ignored.
            const int nx[4] = {x - 1, x, x + 1, x - 1}, ny[4] = {y - 1, y - 1, y - 1, y};
            for (int k = 0; k < 4; ++k) {
                if (nx[k] < 0 || nx[k] >= width || ny[k] < 0) continue;
                const std::int16_t l = labels[ny[k] * width + nx[k]];
                if (l > 0) near[count++] = l;
            }
            if (count == 0) {
                // After kMaxLabels labels, new seeds get 0, which puts them into MeasureBlobs'
                // always-rejected record 0. Marked pixels touching only such seeds get 0 too.
                if (handedOut < kMaxLabels) {
                    p = static_cast<std::int16_t>(++handedOut);
                } else {
                    p = 0;
                }
                continue;
            }
            p = near[0];
            // Each pair of different labels: the larger label's entry becomes
            // the smaller label; entries are not followed, so a later pair can
            // overwrite an earlier one.
            for (int a = 0; a < count; ++a)
                for (int b = a + 1; b < count; ++b) {
                    if (near[a] == near[b]) continue;
                    const std::int16_t lo = std::min(near[a], near[b]), hi = std::max(near[a], near[b]);
                    entry[hi] = lo;
                }
        }
    std::int16_t number[kMaxLabels + 1] = {};
    int n = 0;
    for (int l = 1; l <= handedOut; ++l)
        number[l] = entry[l] == l ? static_cast<std::int16_t>(++n) : number[entry[l]];
    for (int k = 0; k < width * height; ++k)
        if (labels[k] > 0) labels[k] = number[labels[k]];
    // n counts roots only, so it can be smaller than handedOut.
    return n;
}

void CEyesFinder::MeasureBlobs(const std::int32_t* values, const std::int16_t* labels, const Region& region, int n,
                               std::int32_t slope, std::int32_t intercept, Blob* blobs) {
    std::int64_t sumW[kMaxLabels + 1] = {}, sumWX[kMaxLabels + 1] = {}, sumWY[kMaxLabels + 1] = {};
    // The caller's array must hold n + 1 records. Record 0 collects label-0 pixels and starts
    // rejected, so it never becomes a candidate.
    for (int l = 0; l <= n; ++l) {
        Blob& b = blobs[l];
        b.minX = b.minY = INT_MAX;
        b.maxX = b.maxY = INT_MIN;
        b.aspect = 0;
        b.count = 0;
        b.weightedX = b.weightedY = 0;
        b.darkest = 255;
        b.darkestX = b.darkestY = 0;
        b.rejected = l == 0;
    }
    const int w = region.width(), h = region.height();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int l = labels[y * w + x];
            // No -1 survives LabelBlobs; the range check also keeps any label above n from
            // indexing past the records.
            if (l < 0 || l > n) continue;
            Blob& b = blobs[l];
            const std::int32_t X = region.left + x, Y = region.top + y, v = values[y * w + x];
            b.minX = std::min(b.minX, X);
            b.minY = std::min(b.minY, Y);
            b.maxX = std::max(b.maxX, X + 1);
            b.maxY = std::max(b.maxY, Y + 1);
            ++b.count;
            if (v < b.darkest) {
                b.darkest = v;
                b.darkestX = X;
                b.darkestY = Y;
            }
            // Darker pixels weigh more. A blob whose pixels are all 255 has zero total weight and
            // keeps its weighted centroid at 0.
            const std::int64_t weight = 255 - v;
            sumW[l] += weight;
            sumWX[l] += weight * X;
            sumWY[l] += weight * Y;
        }
    for (int l = 1; l <= n; ++l) {
        Blob& b = blobs[l];
        if (sumW[l] > 0) {
            b.weightedX = static_cast<std::int32_t>(sumWX[l] / sumW[l]);
            b.weightedY = static_cast<std::int32_t>(sumWY[l] / sumW[l]);
        }
        // Aspect is width over height in 1024ths; a 9 by 4 box gives 2304, so a value above 1536
        // means more than 1.5 times wider than tall.
        if (b.count > 0 && b.maxY > b.minY)
            b.aspect = ClampToInt((static_cast<std::int64_t>(b.maxX) - b.minX) * 1024 / (static_cast<std::int64_t>(b.maxY) - b.minY));
    }

    // Rejection: small blobs above the dark line and elongated ones with a
    // blob below them look like eyebrows. The first blob rejected becomes the
    // reference e; later ones are rejected only on e's height.
    const std::int64_t smallLimit = static_cast<std::int64_t>(h) * w / 50;
    // smallLimit is 2 % of the region's pixels, for example 8 in a 20 by 20 region.
    int e = -1;
    // Once e is set, a blob is rejected only when its weightedY lies within h/4 of e's; with h =
    // 20 the difference must be at most 4.
    auto rejectByE = [&](int i) {
        if (e < 0) {
            e = i;
            blobs[i].rejected = true;
        } else if (std::llabs(static_cast<long long>(blobs[i].weightedY) - blobs[e].weightedY) < h / 4) {
            blobs[i].rejected = true;
        }
    };
    for (int i = 1; i <= n - 1; ++i) {
        Blob& b = blobs[i];
        if (b.rejected) continue;
        const bool small = b.count <= smallLimit;
        // d is how far the weighted centroid lies below the dark line at its x, with the line
        // value shifted back from 1024ths; d <= 0 means on or above the line.
        const std::int64_t d =
            b.weightedY - ((static_cast<std::int64_t>(intercept) + static_cast<std::int64_t>(slope) * b.weightedX) >> 10);
        if (small && d <= 0) {
            rejectByE(i);
        } else if (d <= 3 && b.aspect > 1536) {
            for (int j = i + 1; j <= n; ++j) {
                const Blob& c = blobs[j];
                // The partner blob must lie more than 5 pixels lower, have more than 3 pixels, an
                // aspect of at most 4 (4096), and not be rejected.
                if (c.weightedY - b.weightedY > 5 && c.count > 3 && c.aspect <= 4096 && !c.rejected) {
                    rejectByE(i);
                    break;
                }
            }
        }
    }
}

int CEyesFinder::RankCandidates(Blob* blobs, int n, Point* positions, std::int32_t* darkness) {
    auto before = [](const Blob& a, const Blob& b) {
        if (a.rejected != b.rejected) return !a.rejected;
        return a.darkest < b.darkest;
    };
    // Exchange sort over records 0..n inclusive: unrejected records come first, and each group is
    // in ascending darkest order.
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j <= n; ++j)
            if (before(blobs[j], blobs[i])) std::swap(blobs[i], blobs[j]);
    int count = 0;
    for (int k = 0; k <= n && count < kMaxCandidates; ++k) {
        // Stops at the first rejected record; because rejected records sort last, this copies the
        // leading unrejected run, at most kMaxCandidates entries.
        if (blobs[k].rejected) break;
        positions[count] = {blobs[k].darkestX, blobs[k].darkestY};
        darkness[count] = blobs[k].darkest;
        ++count;
    }
    return count;
}

// MarkDarkPixels and FitDarkLine must have run first: labelling consumes the marks and measuring
// reads the line.
void CEyesFinder::LocateInRegion(int which) {
    const Region& reg = SearchRegion(which);
    int& count = which == 1 ? count1_ : count2_;
    count = 0;
    if (reg.empty()) return;
    // blobs_ row 0 serves region 1 and row 1 serves region 2.
    Blob* blobs = blobs_[which - 1];
    const int n = LabelBlobs(labels(which), reg.width(), reg.height());
    MeasureBlobs(contrast(which), labels(which), reg, n, lineSlope_, lineIntercept_, blobs);
    count = RankCandidates(blobs, n, which == 1 ? candidates1_ : candidates2_, which == 1 ? darkness1_ : darkness2_);
}

int CEyesFinder::BestEyePair(Point& nearLandmark0, Point& nearLandmark1) const {
    int best = 0;
    for (int k = 0; k < count2_; ++k)
        for (int m = 0; m < count1_; ++m) {
            // Darkness is 0..255, so the score is 1024 minus the pair's mean darkest, 769..1024;
            // darkness 10 and 20 give 1009. Ties keep the first pair found, and the outputs are
            // untouched when either count is 0.
            const int score = 1024 - ((darkness2_[k] + darkness1_[m]) >> 1);
            if (score > best) {
                best = score;
                nearLandmark0 = candidates2_[k];
                nearLandmark1 = candidates1_[m];
            }
        }
    return best;
}

void CEyesFinder::FindEyes(const std::uint8_t* image, int width, int height, SPositionVEML2& candidate,
                           int* eyeScore) {
    const std::int64_t w = static_cast<std::int64_t>(candidate.right) - candidate.left;
    // Faces 44 pixels wide or narrower, and missing or empty images, leave the candidate and
    // eyeScore untouched.
    if (w <= 44 || !image || width <= 0 || height <= 0) return;
    SetPoseClassFromYaw(candidate.yawIndex);
    // w is capped at INT_MAX / 256 before it is narrowed to int.
    SetSearchRegions(static_cast<int>(std::min<std::int64_t>(w, INT_MAX / 256)), candidate, width, height);
    BlockAverage(image, width);
    LocalContrast();

    const int area = std::max(region1_.area(), region2_.area());
    // Labels are zeroed over the larger area on every call, because the buffers are reused and
    // MarkDarkPixels only ever writes -1.
    std::fill(labels1_.begin(), labels1_.begin() + area, 0);
    std::fill(labels2_.begin(), labels2_.begin() + area, 0);
    count1_ = count2_ = 0;
    // On failure both counts stay 0 and the slots keep their incoming values.
    if (!MarkDarkPixels() || !FitDarkLine()) return;
    LocateInRegion(1);
    LocateInRegion(2);

    auto setSlot = [&](std::int32_t* slot, const Point& p) {
        // Reduced coordinates are multiplied back to full pixels. The remainder dropped in
        // SetSearchRegions is not restored, so positions land on block corners.
        slot[0] = ClampToInt(static_cast<std::int64_t>(p.x) * scale_);
        slot[1] = ClampToInt(static_cast<std::int64_t>(p.y) * scale_);
    };
    // Only the frontal class uses the pair and writes eyeScore; when no pair scores above 0, it
    // falls through to the per-region best.
    if (poseClass_ == 2) {
        Point e0{}, e1{};
        const int score = BestEyePair(e0, e1);
        if (eyeScore) *eyeScore = score;
        if (score > 0) {
            setSlot(candidate.eyeSmallerX, e0);
            setSlot(candidate.eyeLargerX, e1);
            return;
        }
    }
    // Each slot takes its region's first-ranked (darkest unrejected) blob, and a region with no
    // candidate leaves its slot as it was.
    if (count1_ > 0) setSlot(candidate.eyeLargerX, candidates1_[0]);
    if (count2_ > 0) setSlot(candidate.eyeSmallerX, candidates2_[0]);
}

}  // namespace Halvern
