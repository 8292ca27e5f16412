#include "facequality/capture/TQualityCompression.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "facequality/capture/CaptureKnots.h"
#include "facequality/quality/EvaluatorRunners.h"
#include "facequality/toolkit/Resample.h"

namespace OMRA {

const float kCompressionBlockinessX[5] = {0.0571f, 0.662f, 0.8387f, 1.043f, 1.42f};
const float kCompressionBlockinessY[5] = {1.0f, 0.7f, 0.5f, 0.4f, 0.0f};

namespace {

constexpr int kBins = 512;

// Byte count of a regular file: its size, taken without reading it (reading a
// large file to count it cost seconds). -1 when the path names anything else
// (a device or a pipe has no size to compare, and opening one could block or
// have effects) or cannot be opened. The file is opened without waiting and
// checked again on the open descriptor, so a pipe put in its place between
// the two checks is neither waited for nor counted.
std::int64_t RegularFileSize(const char* path) {
    struct stat info;
    if (::stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    return regular ? static_cast<std::int64_t>(info.st_size) : -1;
}

}  // namespace

TQualityCompression::TQualityCompression()
    : result(0.0f), mode(kBoth), minEyeDistance(15), filePath(nullptr), imageChannels(0), fileSize(0) {
    scale = 100;
    score = 0.0f;
    InitParameters();
}

void TQualityCompression::InitParameters() {
    mode = kBoth;
    minEyeDistance = 15;
    blockinessCurve.SetKnots(kCompressionBlockinessX, kCompressionBlockinessY, 5);
}

int TQualityCompression::SetImage(unsigned char* grey, int width, int height, int channels) {
    view.Wrap(grey, width, height, 1);
    imageChannels = channels;
    return channels;
}

TQualityCompression::Region TQualityCompression::FaceRegion() const {
    const int W = view.width, H = view.height;
    const float ddx = static_cast<float>(eye1.x - eye2.x);
    const float ddy = static_cast<float>(eye1.y - eye2.y);
    const float d = std::sqrt(ddy * ddy + ddx * ddx);
    Region r;
    if (d < static_cast<float>(minEyeDistance)) {
        r.left = static_cast<int>(0.25f * static_cast<float>(W));
        r.top = static_cast<int>(0.25f * static_cast<float>(H));
        r.right = static_cast<int>(0.75f * static_cast<float>(W));
        r.bottom = static_cast<int>(0.75f * static_cast<float>(H));
        return r;
    }
    r = EyeRegion();
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, W - 1);
    r.bottom = std::min(r.bottom, H - 1);
    return r;
}

TQualityCompression::Region TQualityCompression::EyeRegion() const {
    const float dx = static_cast<float>(eye2.x - eye1.x);
    const int ymin = std::min(eye1.y, eye2.y), ymax = std::max(eye1.y, eye2.y);
    // Eye values are bounded (2^24), so these stay far inside int.
    Region r;
    r.left = eye1.x - TruncToInt(0.5f * dx);
    r.top = TruncToInt(static_cast<float>(ymin) - dx);
    r.right = eye2.x + TruncToInt(0.5f * dx);
    r.bottom = TruncToInt(1.6f * dx + static_cast<float>(ymax));
    return r;
}

bool TQualityCompression::EyeRegionInImage() const {
    const Region r = EyeRegion();
    // An empty region (eyes right to left, or one above the other) is left
    // to the measure, which finds no block in it.
    if (r.right < r.left || r.bottom < r.top) return true;
    return BoxInSource(view.width, view.height, r.left, r.top, r.right, r.bottom);
}

float TQualityCompression::Blockiness(const Region& r) const {
    const int W = view.width, H = view.height;
    const unsigned char* a = view.data;
    if (a == nullptr || W <= 0 || H <= 0) return -1.0f;
    int C[kBins] = {0};
    int K[kBins] = {0};
    long long n = 0;

    const int bx0 = r.left - (r.left % 8) + 8;
    const int by0 = r.top - (r.top % 8) + 8;
    const int m = (r.right - r.left + 1) / 8;
    const std::int64_t limit = static_cast<std::int64_t>(r.bottom - (r.top % 8) - 7) * W + (r.right - (r.left % 8) + 9);
    const auto at = [a, W](int x, int y) { return static_cast<int>(a[static_cast<std::int64_t>(y) * W + x]); };
    for (int by = by0; static_cast<std::int64_t>(by + 3) * W + (bx0 + 3) < limit; by += 8) {
        if (by < 0 || by + 8 >= H) break;
        for (int t = 0; t < m - 2; ++t) {
            const int bx = bx0 + 8 * t;
            if (bx < 0 || bx + 8 >= W) break;
            const int c = std::abs(at(bx + 3, by + 3) - at(bx + 4, by + 3) - at(bx + 3, by + 4) + at(bx + 4, by + 4));
            const int k = std::abs(at(bx + 7, by + 7) - at(bx + 8, by + 7) - at(bx + 7, by + 8) + at(bx + 8, by + 8));
            ++C[std::min(c, kBins - 1)];
            ++K[std::min(k, kBins - 1)];
            ++n;
        }
    }
    if (n == 0) return -1.0f;
    const double inv = 1.0 / static_cast<double>(n);
    double sum = 0.0;
    for (int i = 0; i < kBins; ++i) sum += std::fabs(C[i] * inv - K[i] * inv);
    return static_cast<float>(sum);
}

float TQualityCompression::BlockinessScore() const {
    const float b = Blockiness(FaceRegion());
    if (b < 0.0f) return -1.0f;
    return blockinessCurve.Map(b);
}

float TQualityCompression::RatioScoreOf(std::int64_t bytes, int width, int height, int channels) {
    if (bytes < 0 || width <= 0 || height <= 0) return -1.0f;
    const std::int64_t pixels = static_cast<std::int64_t>(width) * height;
    const float raw = static_cast<float>(static_cast<std::int64_t>(channels) * pixels);
    // An empty file has an unbounded ratio: the worst score.
    const float x = bytes == 0 ? std::numeric_limits<float>::infinity() : raw / static_cast<float>(bytes);
    if (x <= 1.0f) return 1.0f;
    const float g = 4.4002f * std::log(static_cast<float>(pixels)) - 28.997896f;
    // Below about 47 x 47 pixels the knots fall out of order and no curve can
    // be fitted: the ratio cannot be judged.
    if (!(g > 1.1f)) return -1.0f;
    const float xs[4] = {1.1f, g, 1.7887f * g, 3.8168f * g};
    const float ys[4] = {1.0f, 0.7f, 0.4f, 0.0f};
    ScalarMapperSigmoid<float> curve;
    curve.SetKnots(xs, ys);
    const float s = curve.Map(x);
    return std::isfinite(s) ? s : -1.0f;
}

float TQualityCompression::RatioScore() const {
    std::int64_t bytes = -1;
    if (filePath != nullptr && filePath[0] != '\0') {
        bytes = RegularFileSize(filePath);
    } else if (fileSize > 0) {
        bytes = fileSize;
    }
    if (bytes < 0) return -1.0f;
    return RatioScoreOf(bytes, view.width, view.height, imageChannels);
}

float TQualityCompression::Compute(int) {
    if (!HasImage()) return -1.0f;
    score = 0.0f;
    result = 0.0f;
    switch (mode) {
        case kRatioOnly: result = RatioScore(); break;
        case kBlockinessOnly: result = BlockinessScore(); break;
        case kBoth: {
            const float b = BlockinessScore();
            const float r = RatioScore();
            if (r >= 0.0f) {
                result = b >= 0.0f ? 0.3f * b + 0.7f * r : r;
            } else {
                result = b;
            }
            break;
        }
        default: break;
    }
    score = result;
    return result;
}

void RunCompressionEntry(QualityEvaluator& ev, const RunnerEntry&) {
    const unsigned char* grey = ev.GreyPixels();
    if (grey == nullptr) {
        ev.SetResult(0, -1.0f);
        return;
    }
    TQualityCompression metric;
    metric.SetImage(const_cast<unsigned char*>(grey), ev.image.width, ev.image.height, ev.image.channels);
    metric.fileSize = ev.fileSize;
    if (ev.fileSize <= 0) {
        metric.fileSize = 0;
        if (!ev.filePath.empty()) {
            metric.filePath = ev.filePath.c_str();
        } else {
            metric.mode = TQualityCompression::kBlockinessOnly;
        }
    }
    metric.eye1 = Coord2D<int>(ev.eyes[0], ev.eyes[1]);
    metric.eye2 = Coord2D<int>(ev.eyes[2], ev.eyes[3]);
    // Eyes whose face region the photo holds only a sliver of tell nothing
    // of where the face is: the centre is judged, as for eyes too close
    // together.
    if (!metric.EyeRegionInImage()) metric.eye1 = metric.eye2 = Coord2D<int>(0, 0);
    ev.SetResult(0, metric.Compute(0));
}

}  // namespace OMRA
