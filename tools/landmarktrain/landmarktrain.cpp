// Trains the landmark aligner's 19 templates.
//
// Data: the MTFL training lines (the lfw_5590 photos) but the fifth the
// quality kit holds out, and the net_7876 photos; the AFLW testing lines are
// never read. Each photo's eight true landmarks come from its five annotated
// points and the CandideX mesh placed on them (landmarkdata). The pose class
// is the MTFL head-pose label's (a left profile is class 4); classes 0 and 1
// are mirrored into 4 and 3 as the aligner does, frontal photos are used as
// they are and mirrored. Half-turned photos (classes 1 and 3) also train the
// frontal templates, as they are and mirrored, from the frontal placement of
// their rectangle: the finder aligns every face it finds at the frontal
// class. Every frontal photo is also drawn turned to the profile classes by the
// library's software renderer (the placed mesh textured from the photo, the
// five annotated points pinned to their vertices, the photo itself behind the
// drawn face), which gives exact landmark positions at known yaws where real
// profiles are few.
//
// Patches: each face is warped into the 96 x 96 patch from its anchors by the
// aligner's own WarpPatch and PreparePatch: once from the anchors the
// aligner's initial placement gives for the rectangle of the true landmarks,
// and further times from the true anchors moved by seeded Gaussian noise
// (sigma 0.05 of the anchor distance), half of these on a blurred and noisy
// copy of the photo. The inputs are the aligner's log-polar samples.
//
// Nets: per template, samples at the true position and its eight neighbours
// and at other positions of a +-11 window around it (random ones and those
// the current integer net scores highest); the target is a Gaussian bump of
// the distance to the true position (0.8 on it, near -1 from three pixels
// on). A 256-12-4-1 tanh net is trained in float by Adam with the weights
// held inside what the integer layout can carry (layer 1 |w| <= 8191 / 2048
// so that the 32-bit sums cannot overflow), then quantised to the integer
// layout and checked through the library's EvaluateTemplate. Every tenth face
// is kept aside and measured at the end through the aligner's full alignment.
//
// Deterministic for a given seed: every face and every template draws from
// its own seeded generator, and threads only decide which job runs where.
#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "facefinder/CandideX.h"
#include "facefinder/LandmarkAligner.h"
#include "facefinder/LandmarkPatch.h"
#include "facefinder/RenderRecord.h"
#include "facefinder/SoftwareRenderer.h"
#include "imageio/imageio.h"
#include "tools/degrade/CommandLine.h"
#include "landmarkdata/FaceTruth.h"
#include "modeltables/ModelTables.h"
#include "degrade/Degrade.h"
#include "degrade/Parallel.h"
#include "datafolder.h"

using namespace Halvern;
using namespace Halvern::landmarks;

namespace {

struct Options {
    std::string data = datafolder::Default();
    std::string out;  // folder; nothing is written without it
    unsigned long long seed = 29;
    int threads = 4;
    int epochs = 20;
    int limit = 0;          // 0: every training face
    int realJitters = 3;    // patches per real frontal face and variant
    int turnedRealJitters = 3;  // patches per real turned face in its own class
    int renderJitters = 2;  // patches per rendered face
    int renders = 1;        // renders per frontal face into class 4
    int halfTurnedRenders = 1;  // renders per frontal face into class 3
    int keepHalfTurnedRenders = 1;  // 0: class-3 renders are drawn but not trained on
    int netProfiles = 1;    // 0: no net_7876 photo or render trains the profile class
    int turnedJitters = 3;  // frontal-template patches per half-turned face and side
    int onlyClass = -1;     // >= 2: train that class's templates alone (experiments)
    int windowNegatives = 0;  // 1: negatives also from the search window of the initial placement
    float slope = 0.0f;     // share of the target's height in a broad slope
    std::string commandLine;
};

const char* kUsage =
    "usage: landmarktrain [--data DIR] [--seed N] [--threads N] [--epochs N]\n"
    "                     [--limit N] [--real-jitters N] [--turned-real-jitters N]\n"
    "                     [--render-jitters N] [--renders N] [--half-turned-renders N]\n"
    "                     [--turned-jitters N] [--window-negatives 0|1] [--slope S]\n"
    "                     [--keep-half-turned-renders 0|1] [--net-profiles 0|1]\n"
    "                     [--only-class C] [--out FOLDER]\n"
    "Trains the landmark aligner's 19 templates on the MTFL training photos\n"
    "(DIR/faces/mtfl: the lfw_5590 lines of training.txt less the fifth held out\n"
    "for the quality figures, and net_7876.txt) and reports validation figures on\n"
    "every tenth of them. Writes\n"
    "FOLDER/LandmarkTemplates.bin and its record only when --out is given\n"
    "(facefinder/models). --threads is capped at 4; --limit N uses the first N\n"
    "training faces and --only-class C trains class C's templates alone, leaving\n"
    "the others zero (quick runs; neither writes tables).\n"
    "--keep-half-turned-renders 0 trains class 3 on photos alone (its renders\n"
    "are still drawn, so the profile renders stay the same); --net-profiles 0\n"
    "trains the profile class on lfw_5590 photos and renders alone.\n";

// ---------------------------------------------------------------- random

struct Rng {
    std::uint64_t state;
    explicit Rng(std::uint64_t seed) : state(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    int below(int n) { return static_cast<int>(uniform() * n); }
    double gauss() {
        const double u = 1.0 - uniform(), v = uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
    }
};

std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
    Rng r(a * 0x100000001B3ull ^ (b + 0x632BE59BD9B4E019ull));
    return r.next();
}

// ---------------------------------------------------------------- patches

// Patches of one pose class with the true and the initially placed landmark
// positions in patch coordinates.
struct PatchSet {
    std::vector<std::int16_t> pixels;
    std::vector<std::array<float, 16>> truth;
    std::vector<std::array<float, 16>> start;
    std::vector<std::uint8_t> rendered;
    std::vector<std::uint8_t> validation;

    std::size_t size() const { return truth.size(); }
    const std::int16_t* patch(std::size_t k) const { return pixels.data() + k * kPatchPixels; }
    void append(const PatchSet& o) {
        pixels.insert(pixels.end(), o.pixels.begin(), o.pixels.end());
        truth.insert(truth.end(), o.truth.begin(), o.truth.end());
        start.insert(start.end(), o.start.begin(), o.start.end());
        rendered.insert(rendered.end(), o.rendered.begin(), o.rendered.end());
        validation.insert(validation.end(), o.validation.begin(), o.validation.end());
    }
};

struct Grey {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
};

Grey mirrored(const Grey& g) {
    Grey m = g;
    for (int y = 0; y < g.height; ++y)
        std::reverse_copy(g.pixels.begin() + static_cast<std::ptrdiff_t>(y) * g.width,
                          g.pixels.begin() + static_cast<std::ptrdiff_t>(y + 1) * g.width,
                          m.pixels.begin() + static_cast<std::ptrdiff_t>(y) * g.width);
    return m;
}

// A copy blurred by a Gaussian of sigma pixels and given seeded noise, like a
// photo of lower quality.
Grey degraded(const Grey& g, double sigma, double noise, std::uint32_t seed) {
    degrade::Planar p;
    p.width = g.width;
    p.height = g.height;
    p.channels = 1;
    p.pixels = g.pixels;
    degrade::Blur(p, sigma);
    if (noise > 0) degrade::Noise(p, noise, seed);
    Grey out = g;
    out.pixels = std::move(p.pixels);
    return out;
}

// Adds `jitters` patches of a face of class c (2, 3 or 4): the first from the
// anchors of the initial placement, the others from noisy true anchors, half
// of them on a blurred and noisy copy of the photo.
void addPatches(CVEMLAligner& aligner, const Grey& g, const facetruth::Landmarks& truth, int c, int jitters,
                bool rendered, bool validation, Rng& rng, PatchSet& out) {
    Halvern::SPositionVEML2 placed = facetruth::candidateFromTruth(truth, c, g.width, g.height);
    aligner.PlaceInitialLandmarks(placed);
    const int iv = kAnchors[c][0], iw = kAnchors[c][1];
    const double length = std::hypot(truth[iw][0] - truth[iv][0], truth[iw][1] - truth[iv][1]);
    std::vector<std::int16_t> patch(kPatchPixels);
    auto work = std::make_unique<PatchWork>();
    for (int j = 0; j < jitters; ++j) {
        float p1[2], p2[2];
        if (j == 0) {
            for (int d = 0; d < 2; ++d) {
                p1[d] = static_cast<float>(placed.landmarks[iv][d]);
                p2[d] = static_cast<float>(placed.landmarks[iw][d]);
            }
        } else {
            for (int d = 0; d < 2; ++d) {
                const double n1 = std::clamp(rng.gauss(), -2.5, 2.5), n2 = std::clamp(rng.gauss(), -2.5, 2.5);
                p1[d] = static_cast<float>(truth[iv][d] + 0.05 * length * n1);
                p2[d] = static_cast<float>(truth[iw][d] + 0.05 * length * n2);
            }
        }
        Grey blurred;
        const Grey* source = &g;
        if (j > 0 && rng.below(2) == 1) {
            // Sigma in units of the anchor distance: 0.01 .. 0.04 of it.
            const double sigma = length * (0.01 + 0.03 * rng.uniform()), noise = 6.0 * rng.uniform();
            blurred = degraded(g, sigma, noise, static_cast<std::uint32_t>(rng.next()));
            source = &blurred;
        }
        PatchTransform t;
        if (!WarpPatch(source->pixels.data(), source->width, source->height, p1, p2, kPatchTargets[c][0],
                       kPatchTargets[c][1], patch.data(), t))
            continue;
        PreparePatch(patch.data(), c, *work);
        std::array<float, 16> tp{}, sp{};
        for (int i = 0; i < kLandmarkCount; ++i) {
            if (!HasLandmark(c, i)) continue;
            const float x = static_cast<float>(truth[i][0]), y = static_cast<float>(truth[i][1]);
            tp[2 * i] = t.a * x - t.b * y + t.tx;
            tp[2 * i + 1] = t.b * x + t.a * y + t.ty;
            const float sx = static_cast<float>(placed.landmarks[i][0]), sy = static_cast<float>(placed.landmarks[i][1]);
            sp[2 * i] = t.a * sx - t.b * sy + t.tx;
            sp[2 * i + 1] = t.b * sx + t.a * sy + t.ty;
        }
        out.pixels.insert(out.pixels.end(), patch.begin(), patch.end());
        out.truth.push_back(tp);
        out.start.push_back(sp);
        out.rendered.push_back(rendered ? 1 : 0);
        out.validation.push_back(validation ? 1 : 0);
    }
}

// The placed mesh drawn at another yaw by the software renderer, textured from
// the photo with the five annotated points pinned to their vertices, over the
// photo shifted so that the nose base stays put. False when nothing is drawn.
bool renderTurned(const Grey& g, const facetruth::MtflFace& face, const facetruth::MeshPlacement& mesh, int yaw,
                  Grey& out, facetruth::Landmarks& truth) {
    std::int32_t source[kMeshVertexCount][3];
    for (int v = 0; v < kMeshVertexCount; ++v)
        for (int d = 0; d < 3; ++d) source[v][d] = static_cast<std::int32_t>(std::lround(mesh.vertices[v][d]));
    const int pinned[5] = {112, 113, 5, 88, 87};
    for (int k = 0; k < 5; ++k)
        for (int d = 0; d < 2; ++d) source[pinned[k]][d] = static_cast<std::int32_t>(std::lround(face.pts[k][d]));

    const int pitch = static_cast<int>(std::lround(mesh.pitch));
    CandideX neutral;
    CandideX turned(neutral);
    turned.Rotate(yaw, pitch, 0);
    const double units = std::hypot(turned.Vertices()[112][0] - turned.Vertices()[113][0],
                                    turned.Vertices()[112][1] - turned.Vertices()[113][1]);
    RenderRecord record;
    record.width = record.height = std::max(g.width, g.height);
    record.eyeDistance = std::max(1, static_cast<int>(std::lround(units * mesh.scale())));
    record.pitch = pitch;
    record.yaw = yaw;
    record.roll = 0;
    record.mirroring = 0;
    const int S = record.width;
    std::vector<std::uint8_t> drawn(static_cast<std::size_t>(S) * S), mask(drawn.size());
    std::vector<std::uint8_t> white(g.pixels.size(), 255);
    FaceGeometry geometry{}, maskGeometry{};
    renderSoftware(record, geometry, g.pixels.data(), g.width, g.height, neutral, source, drawn.data());
    renderSoftware(record, maskGeometry, white.data(), g.width, g.height, neutral, source, mask.data());
    for (int i = 0; i < kLandmarkCount; ++i)
        truth[i] = {static_cast<double>(geometry.values[FaceGeometry::kPoints + 2 * i]),
                    static_cast<double>(geometry.values[FaceGeometry::kPoints + 2 * i + 1])};
    const int dx = static_cast<int>(std::lround(truth[3][0])) - source[6][0];
    const int dy = static_cast<int>(std::lround(truth[3][1])) - source[6][1];
    out.width = out.height = S;
    out.pixels.assign(drawn.size(), 0);
    std::size_t covered = 0;
    for (int y = 0; y < S; ++y)
        for (int x = 0; x < S; ++x) {
            const std::size_t k = static_cast<std::size_t>(y) * S + x;
            if (mask[k] == 255) {
                out.pixels[k] = drawn[k];
                ++covered;
            } else {
                const int sx = std::clamp(x - dx, 0, g.width - 1), sy = std::clamp(y - dy, 0, g.height - 1);
                out.pixels[k] = g.pixels[static_cast<std::size_t>(sy) * g.width + sx];
            }
        }
    return covered > 0;
}

struct FacePatches {
    PatchSet byClass[3];  // classes 2, 3, 4
    int renderedCount = 0;
};

void processFace(const Options& opt, const facetruth::MtflFace& face, std::size_t index, CVEMLAligner& aligner,
                 FacePatches& out) {
    Rng rng(mix(opt.seed, index));
    const bool validation = index % 10 == 9;
    Grey g;
    {
        imageio::Image image = imageio::read(face.path, 1);
        g.width = image.width;
        g.height = image.height;
        g.pixels = std::move(image.pixels);
    }
    const facetruth::MeshPlacement mesh = facetruth::placeMesh(face.pts);
    const facetruth::Landmarks truth = facetruth::truthLandmarks(face, mesh);
    const int c = facetruth::poseClassOfLabel(face.poseLabel);
    const int jitters = validation ? 1 : c == 2 ? opt.realJitters : opt.turnedRealJitters;
    // The web photos' profile landmarks are placed less surely than lfw's.
    const bool profiles = opt.netProfiles != 0 || face.name.rfind("net_7876", 0) != 0;
    if (c == 2) {
        addPatches(aligner, g, truth, 2, jitters, false, validation, rng, out.byClass[0]);
        if (!validation)
            addPatches(aligner, mirrored(g), facetruth::mirrorLandmarks(truth, g.width), 2, jitters, false, false, rng,
                       out.byClass[0]);
    } else if (c > 2) {
        if (c == 3 || profiles) addPatches(aligner, g, truth, c, jitters, false, validation, rng, out.byClass[c - 2]);
    } else if (c == 1 || profiles) {
        addPatches(aligner, mirrored(g), facetruth::mirrorLandmarks(truth, g.width), 4 - c, jitters, false, validation,
                   rng, out.byClass[2 - c]);
    }
    if (validation) return;
    if (c == 1 || c == 3) {
        // The finder aligns every face it finds as a frontal one, so the
        // frontal templates also learn where the landmarks of half-turned
        // faces lie, turned to either side.
        addPatches(aligner, g, truth, 2, opt.turnedJitters, false, false, rng, out.byClass[0]);
        addPatches(aligner, mirrored(g), facetruth::mirrorLandmarks(truth, g.width), 2, opt.turnedJitters, false, false,
                   rng, out.byClass[0]);
    }
    if (c != 2) return;
    // Turned renders: class 3 at 22..42 degrees, class 4 at 45..62 (the yaws
    // the mesh placement finds for MTFL's turned and profile photos).
    for (int target = 3; target <= 4 && (target == 3 || profiles); ++target)
        for (int r = 0; r < (target == 3 ? opt.halfTurnedRenders : opt.renders); ++r) {
            const int magnitude = target == 3 ? 22 + rng.below(21) : 45 + rng.below(18);
            const bool flip = rng.below(2) == 1;
            Grey drawn;
            facetruth::Landmarks t{};
            if (!renderTurned(g, face, mesh, flip ? magnitude : -magnitude, drawn, t)) continue;
            if (flip) {
                drawn = mirrored(drawn);
                t = facetruth::mirrorLandmarks(t, drawn.width);
            }
            // Unkept renders still draw their jitters, so the renders after
            // them come out the same either way.
            PatchSet unkept;
            const bool keep = target == 4 || opt.keepHalfTurnedRenders != 0;
            addPatches(aligner, drawn, t, target, opt.renderJitters, true, false, rng,
                       keep ? out.byClass[target - 2] : unkept);
            out.renderedCount += keep;
        }
}

// ---------------------------------------------------------------- nets

constexpr int kW1 = 0, kB1 = kHidden1 * kInputCount, kW2 = kB1 + kHidden1, kB2 = kW2 + kHidden2 * kHidden1,
              kW3 = kB2 + kHidden2, kB3 = kW3 + kHidden2, kParams = kB3 + 1;
static_assert(kParams == kTemplateValues, "one float per integer value");

// Largest magnitudes the integer layout carries: layer 1 in 1/2048 units with
// |w| <= 8191 (256 inputs of magnitude <= 1024 then sum below 2^31), biases
// and the later layers in 1/16384 units within int16.
constexpr float kW1Limit = 8191.0f / 2048.0f;
constexpr float kB1Limit = 32767.0f / 2048.0f;
constexpr float kLateLimit = 32767.0f / 16384.0f;

float limitOf(int k) {
    if (k < kB1) return kW1Limit;
    if (k < kW2) return kB1Limit;
    return kLateLimit;
}

struct Activations {
    float a[kHidden1], h[kHidden2], y;
};

float dot(const float* w, const float* x, int n) {
    float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        s0 += w[k] * x[k];
        s1 += w[k + 1] * x[k + 1];
        s2 += w[k + 2] * x[k + 2];
        s3 += w[k + 3] * x[k + 3];
    }
    for (; k < n; ++k) s0 += w[k] * x[k];
    return (s0 + s1) + (s2 + s3);
}

void forward(const float* p, const float* x, Activations& act) {
    for (int u = 0; u < kHidden1; ++u) act.a[u] = std::tanh(dot(p + kW1 + u * kInputCount, x, kInputCount) - p[kB1 + u]);
    for (int u = 0; u < kHidden2; ++u) act.h[u] = std::tanh(dot(p + kW2 + u * kHidden1, act.a, kHidden1) - p[kB2 + u]);
    act.y = std::tanh(dot(p + kW3, act.h, kHidden2) - p[kB3]);
}

// Adds the gradient of weight * (y - target)^2.
void backward(const float* p, const float* x, const Activations& act, float target, float weight, float* g) {
    const float dy = 2.0f * weight * (act.y - target) * (1.0f - act.y * act.y);
    float dh[kHidden2];
    for (int k = 0; k < kHidden2; ++k) {
        g[kW3 + k] += dy * act.h[k];
        dh[k] = dy * p[kW3 + k] * (1.0f - act.h[k] * act.h[k]);
    }
    g[kB3] -= dy;
    float da[kHidden1] = {};
    for (int u = 0; u < kHidden2; ++u) {
        for (int k = 0; k < kHidden1; ++k) {
            g[kW2 + u * kHidden1 + k] += dh[u] * act.a[k];
            da[k] += dh[u] * p[kW2 + u * kHidden1 + k];
        }
        g[kB2 + u] -= dh[u];
    }
    for (int u = 0; u < kHidden1; ++u) {
        const float d = da[u] * (1.0f - act.a[u] * act.a[u]);
        float* gw = g + kW1 + u * kInputCount;
        for (int k = 0; k < kInputCount; ++k) gw[k] += d * x[k];
        g[kB1 + u] -= d;
    }
}

// Integer layout of a float net.
void quantise(const float* p, std::int16_t* t) {
    auto q = [](float v, float scale) {
        return static_cast<std::int16_t>(std::clamp(std::lround(v * scale), -32767l, 32767l));
    };
    for (int u = 0; u < kHidden1; ++u) {
        for (int k = 0; k < kInputCount; ++k)
            t[u * (kInputCount + 1) + k] =
                static_cast<std::int16_t>(std::clamp(std::lround(p[kW1 + u * kInputCount + k] * 2048.0f), -8191l, 8191l));
        t[u * (kInputCount + 1) + kInputCount] = q(p[kB1 + u], 2048.0f);
    }
    std::int16_t* l2 = t + kHidden1 * (kInputCount + 1);
    for (int u = 0; u < kHidden2; ++u) {
        for (int k = 0; k < kHidden1; ++k) l2[u * (kHidden1 + 1) + k] = q(p[kW2 + u * kHidden1 + k], 16384.0f);
        l2[u * (kHidden1 + 1) + kHidden1] = q(p[kB2 + u], 16384.0f);
    }
    std::int16_t* o = l2 + kHidden2 * (kHidden1 + 1);
    for (int k = 0; k < kHidden2; ++k) o[k] = q(p[kW3 + k], 16384.0f);
    o[kHidden2] = q(p[kB3], 16384.0f);
}

// Largest (sum |w| + |bias|) * 1024 of a layer-1 unit: below 2^31 the 32-bit
// sums of EvaluateTemplate cannot overflow.
std::int64_t layer1Bound(const std::int16_t* t) {
    std::int64_t worst = 0;
    for (int u = 0; u < kHidden1; ++u) {
        std::int64_t s = 0;
        for (int k = 0; k <= kInputCount; ++k) s += std::abs(static_cast<int>(t[u * (kInputCount + 1) + k]));
        worst = std::max(worst, s * 1024);
    }
    return worst;
}

struct Job {
    int poseClass, landmark, index;
};

struct JobResult {
    std::vector<std::int16_t> table = std::vector<std::int16_t>(kTemplateStride, 0);
    int trainPatches = 0, validationPatches = 0;
    double meanPatchError = 0;   // validation, patch pixels, search from the initial position
    double within2 = 0;          // share of validation searches within 2 patch pixels
    double integerGap = 0;       // mean |integer / 1024 - float| on validation samples
    std::int64_t layer1 = 0;
    double seconds = 0;
};

int roundPos(float v) { return static_cast<int>(std::floor(v + 0.5f)); }

JobResult trainTemplate(const Options& opt, const Job& job, const PatchSet& set) {
    const auto started = std::chrono::steady_clock::now();
    JobResult result;
    Rng rng(mix(opt.seed ^ 0x5EED, static_cast<std::uint64_t>(job.index) + 1000));
    LogPolarOffsets off;
    MakeLogPolarOffsets(kFans[job.poseClass][job.landmark], RadiusRow(job.poseClass), off);
    const int li = job.landmark;

    // Only patches whose landmark the search can reach: inside the patch with
    // a pixel to spare for the 3 x 3 smoothing.
    std::vector<std::size_t> train, valid;
    for (std::size_t k = 0; k < set.size(); ++k) {
        const float x = set.truth[k][2 * li], y = set.truth[k][2 * li + 1];
        if (!(x >= 1.5f && y >= 1.5f && x <= kPatchSize - 2.5f && y <= kPatchSize - 2.5f)) continue;
        (set.validation[k] ? valid : train).push_back(k);
    }
    result.trainPatches = static_cast<int>(train.size());
    result.validationPatches = static_cast<int>(valid.size());

    std::vector<float> p(kParams), m(kParams, 0.0f), v(kParams, 0.0f), g(kParams, 0.0f);
    for (int k = 0; k < kParams; ++k) {
        const float range = k < kB1 ? 0.08f : k < kW2 ? 0.0f : k < kB2 ? 0.6f : k < kW3 ? 0.0f : k < kB3 ? 0.8f : 0.0f;
        p[k] = static_cast<float>((2.0 * rng.uniform() - 1.0) * range);
    }

    constexpr int kHard = 3;
    std::vector<std::array<std::int16_t, 2 * kHard>> hard(set.size());
    for (auto& h : hard) h.fill(-1);
    std::vector<std::int16_t> snapshot(kTemplateStride, 0);

    auto sampleAt = [&](std::size_t k, int x, int y, float* xf) {
        std::int16_t in[kInputCount];
        SampleLogPolar(set.patch(k), std::clamp(x, 0, kPatchSize - 1), std::clamp(y, 0, kPatchSize - 1), off, in);
        for (int n = 0; n < kInputCount; ++n) xf[n] = in[n] / 1024.0f;
    };
    // The search looks +-9 around where the landmark starts, which in the
    // first pass (the initial placement) can lie several pixels from the
    // truth: negatives come from around the truth and, with
    // --window-negatives, from that window as well.
    auto randomNegative = [&](std::size_t k, int tx, int ty, int& x, int& y) {
        const bool inWindow = opt.windowNegatives && rng.below(2) == 1;
        const int cx = inWindow ? roundPos(set.start[k][2 * li]) : tx, cy = inWindow ? roundPos(set.start[k][2 * li + 1]) : ty;
        const int reach = inWindow ? 9 : 11;
        for (int tries = 0; tries < 1000; ++tries) {
            x = cx + rng.below(2 * reach + 1) - reach;
            y = cy + rng.below(2 * reach + 1) - reach;
            if (std::max(std::abs(x - tx), std::abs(y - ty)) >= 2 && x >= 0 && y >= 0 && x < kPatchSize &&
                y < kPatchSize)
                return;
        }
        x = tx > kPatchSize / 2 ? 0 : kPatchSize - 1;
        y = ty;
    };
    auto mine = [&]() {
        quantise(p.data(), snapshot.data());
        std::int16_t in[kInputCount];
        for (std::size_t k : train) {
            const int tx = roundPos(set.truth[k][2 * li]), ty = roundPos(set.truth[k][2 * li + 1]);
            const int sx = roundPos(set.start[k][2 * li]), sy = roundPos(set.start[k][2 * li + 1]);
            const int reachStart = opt.windowNegatives ? 9 : -100;
            int top[kHard], tx_[kHard], ty_[kHard];
            for (int h = 0; h < kHard; ++h) top[h] = INT32_MIN, tx_[h] = ty_[h] = -1;
            const int y0 = std::max(std::min(ty - 10, sy - reachStart), 0), y1 = std::min(std::max(ty + 10, sy + reachStart), kPatchSize - 1);
            const int x0 = std::max(std::min(tx - 10, sx - reachStart), 0), x1 = std::min(std::max(tx + 10, sx + reachStart), kPatchSize - 1);
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x) {
                    const int fromTruth = std::max(std::abs(x - tx), std::abs(y - ty));
                    if (fromTruth < 2) continue;
                    if (fromTruth > 10 && std::max(std::abs(x - sx), std::abs(y - sy)) > reachStart) continue;
                    SampleLogPolar(set.patch(k), x, y, off, in);
                    const int s = EvaluateTemplate(snapshot.data(), in);
                    for (int h = 0; h < kHard; ++h)
                        if (s > top[h]) {
                            for (int q = kHard - 1; q > h; --q) top[q] = top[q - 1], tx_[q] = tx_[q - 1], ty_[q] = ty_[q - 1];
                            top[h] = s;
                            tx_[h] = x;
                            ty_[h] = y;
                            break;
                        }
                }
            for (int h = 0; h < kHard; ++h) {
                hard[k][2 * h] = static_cast<std::int16_t>(tx_[h]);
                hard[k][2 * h + 1] = static_cast<std::int16_t>(ty_[h]);
            }
        }
    };

    constexpr int kBatch = 32;
    const float beta1 = 0.9f, beta2 = 0.999f;
    int step = 0, inBatch = 0;
    float b1t = 1.0f, b2t = 1.0f;
    float lr = 0.0f;
    auto update = [&]() {
        ++step;
        b1t *= beta1;
        b2t *= beta2;
        for (int k = 0; k < kParams; ++k) {
            const float gk = g[k] / kBatch;
            m[k] = beta1 * m[k] + (1 - beta1) * gk;
            v[k] = beta2 * v[k] + (1 - beta2) * gk * gk;
            const float mh = m[k] / (1 - b1t), vh = v[k] / (1 - b2t);
            p[k] = std::clamp(p[k] - lr * mh / (std::sqrt(vh) + 1e-7f), -limitOf(k), limitOf(k));
            g[k] = 0.0f;
        }
        inBatch = 0;
    };

    float xf[kInputCount];
    Activations act;
    // Target: a Gaussian bump of the distance to the true (sub-pixel)
    // position, 0.8 on it, about 0.1 one pixel off and near -1 from three
    // pixels on. The peak stays below saturation so that the search's best
    // position is the peak itself and not the first corner of a plateau.
    // With --slope S, S of the bump's height goes to a broad one (sigma 8
    // pixels), so that a window that misses the truth still rises towards it
    // and the next pass starts nearer.
    auto learn = [&](std::size_t k, int x, int y) {
        const float dx = x - set.truth[k][2 * li], dy = y - set.truth[k][2 * li + 1];
        const float d2 = dx * dx + dy * dy;
        const float target = (1.8f - opt.slope) * std::exp(-d2 / 2.0f) + opt.slope * std::exp(-d2 / 128.0f) - 1.0f;
        sampleAt(k, x, y, xf);
        forward(p.data(), xf, act);
        backward(p.data(), xf, act, target, 1.0f, g.data());
        if (++inBatch == kBatch) update();
    };

    for (int epoch = 0; epoch < opt.epochs; ++epoch) {
        const float progress = static_cast<float>(epoch) / opt.epochs;
        lr = 0.002f * (progress < 0.5f ? 1.0f : progress < 0.75f ? 0.3f : 0.1f);
        if (epoch >= 2 && (epoch - 2) % 4 == 0) mine();
        for (std::size_t n = train.size(); n > 1; --n) std::swap(train[n - 1], train[rng.below(static_cast<int>(n))]);
        for (std::size_t k : train) {
            const int tx = roundPos(set.truth[k][2 * li]), ty = roundPos(set.truth[k][2 * li + 1]);
            for (int s = 0; s < 3; ++s) learn(k, tx + rng.below(3) - 1, ty + rng.below(3) - 1);
            for (int s = 0; s < 3; ++s) {
                int x, y;
                randomNegative(k, tx, ty, x, y);
                learn(k, x, y);
            }
            for (int h = 0; h < kHard; ++h) {
                const int x = hard[k][2 * h], y = hard[k][2 * h + 1];
                if (x >= 0) learn(k, x, y);
            }
        }
    }
    if (inBatch > 0) update();

    quantise(p.data(), result.table.data());
    result.layer1 = layer1Bound(result.table.data());

    // Validation: the integer net against the float one, and the library's
    // search (without the bar weighting) from the initially placed position.
    double gap = 0, error = 0;
    int gapCount = 0, near = 0;
    std::vector<std::int32_t> scoreMap(kPatchPixels);
    std::vector<std::int16_t> smoothed(kPatchPixels);
    std::int16_t in[kInputCount];
    for (std::size_t k : valid) {
        const int tx = roundPos(set.truth[k][2 * li]), ty = roundPos(set.truth[k][2 * li + 1]);
        for (int s = 0; s < 4; ++s) {
            const int x = s == 0 ? tx : tx + rng.below(15) - 7, y = s == 0 ? ty : ty + rng.below(15) - 7;
            SampleLogPolar(set.patch(k), std::clamp(x, 0, 95), std::clamp(y, 0, 95), off, in);
            for (int n = 0; n < kInputCount; ++n) xf[n] = in[n] / 1024.0f;
            forward(p.data(), xf, act);
            gap += std::fabs(EvaluateTemplate(result.table.data(), in) / 1024.0 - act.y);
            ++gapCount;
        }
        int X = roundPos(set.start[k][2 * li]), Y = roundPos(set.start[k][2 * li + 1]);
        SearchPatch(result.table.data(), off, set.patch(k), nullptr, X, Y, scoreMap.data(), smoothed.data());
        const double e = std::hypot(X - set.truth[k][2 * li], Y - set.truth[k][2 * li + 1]);
        error += e;
        if (e <= 2.0) ++near;
    }
    if (gapCount) result.integerGap = gap / gapCount;
    if (!valid.empty()) {
        result.meanPatchError = error / valid.size();
        result.within2 = static_cast<double>(near) / valid.size();
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
}

// ---------------------------------------------------------------- output

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

std::string fmt(const char* f, double a) {
    char b[64];
    std::snprintf(b, sizeof b, f, a);
    return b;
}

}  // namespace

int Run(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Options opt;
    opt.commandLine = "landmarktrain";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&] { return degrade::OptionValue(argc, argv, i, kUsage); };
        // Numbers within their option's range, else the usage (exit 2).
        auto whole = [&](long long low, long long high) {
            return static_cast<int>(degrade::OptionWhole(argc, argv, i, kUsage, low, high));
        };
        auto real = [&](double low, double high) { return degrade::OptionReal(argc, argv, i, kUsage, low, high); };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--data") opt.data = value();
        else if (a == "--out") opt.out = value();
        else if (a == "--seed") opt.seed = degrade::OptionWhole(argc, argv, i, kUsage, 0, LLONG_MAX);
        else if (a == "--threads") opt.threads = std::min(whole(1, INT_MAX), 4);
        else if (a == "--epochs") opt.epochs = whole(1, 100000);
        else if (a == "--limit") opt.limit = whole(0, INT_MAX);
        else if (a == "--real-jitters") opt.realJitters = whole(1, 1000);
        else if (a == "--turned-real-jitters") opt.turnedRealJitters = whole(1, 1000);
        else if (a == "--half-turned-renders") opt.halfTurnedRenders = whole(0, 1000);
        else if (a == "--only-class") opt.onlyClass = whole(0, 4);
        else if (a == "--window-negatives") opt.windowNegatives = whole(0, 1);
        else if (a == "--slope") opt.slope = static_cast<float>(real(0, 1.2));
        else if (a == "--render-jitters") opt.renderJitters = whole(1, 1000);
        else if (a == "--renders") opt.renders = whole(0, 1000);
        else if (a == "--keep-half-turned-renders")
            opt.keepHalfTurnedRenders = whole(0, 1);
        else if (a == "--net-profiles") opt.netProfiles = whole(0, 1);
        else if (a == "--turned-jitters") opt.turnedJitters = whole(1, 1000);
        else {
            std::fprintf(stderr, "unknown argument %s\n%s", a.c_str(), kUsage);
            return 2;
        }
        if (a != "--data" && a != "--out" && a != "--threads") opt.commandLine += " " + a + " " + argv[i];
    }
    if (opt.onlyClass >= 0 && !opt.out.empty()) {
        std::fprintf(stderr, "--only-class writes no tables\n%s", kUsage);
        return 2;
    }
    if (!datafolder::Holds("landmarktrain", opt.data,
                           datafolder::Parts({datafolder::part::kTraining, datafolder::part::kNet})))
        return 1;
    const auto started = std::chrono::steady_clock::now();
    auto elapsed = [&]() { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };

    std::vector<facetruth::MtflFace> faces = facetruth::readTrainingFaces(opt.data);
    if (opt.limit > 0 && static_cast<std::size_t>(opt.limit) < faces.size()) faces.resize(opt.limit);
    std::printf("%zu training faces (lfw_5590 lines of training.txt less the held-out fifth, net_7876.txt)\n",
                faces.size());

    // Patches, face by face on the worker threads, merged in face order.
    std::vector<FacePatches> perFace(faces.size());
    degrade::ForEach(static_cast<int>(faces.size()), opt.threads, [&](int k) {
        thread_local std::unique_ptr<CVEMLAligner> aligner;
        if (!aligner) aligner = std::make_unique<CVEMLAligner>(nullptr);
        processFace(opt, faces[k], static_cast<std::size_t>(k), *aligner, perFace[k]);
    });
    PatchSet sets[3];
    int rendered = 0;
    for (auto& f : perFace) {
        for (int c = 0; c < 3; ++c) {
            sets[c].append(f.byClass[c]);
            f.byClass[c] = PatchSet();
        }
        rendered += f.renderedCount;
    }
    perFace.clear();
    for (int c = 0; c < 3; ++c) {
        std::size_t real = 0, val = 0;
        for (std::size_t k = 0; k < sets[c].size(); ++k) {
            real += sets[c].rendered[k] == 0;
            val += sets[c].validation[k];
        }
        std::printf("class %d: %zu patches (%zu of photos, %zu of renders, %zu kept for validation)\n", c + 2,
                    sets[c].size(), real, sets[c].size() - real, val);
    }
    std::printf("%d renders; patches ready after %.0f s\n", rendered, elapsed());

    // Templates, largest sets first on the worker threads.
    std::vector<Job> jobs;
    for (int c = kFrontalClass; c < kPoseClassCount; ++c)
        for (int i = 0; i < kLandmarkCount; ++i)
            if (HasLandmark(c, i) && (opt.onlyClass < 0 || opt.onlyClass == c)) jobs.push_back({c, i, TemplateIndex(c, i)});
    std::vector<JobResult> results(jobs.size());
    degrade::ForEach(static_cast<int>(jobs.size()), opt.threads, [&](int k) {
        results[k] = trainTemplate(opt, jobs[k], sets[jobs[k].poseClass - 2]);
        std::printf("template %2d (class %d landmark %d): %.2f px mean search error, %.1f %% within 2 px, "
                    "integer gap %.4f, %.0f s\n",
                    jobs[k].index, jobs[k].poseClass, jobs[k].landmark, results[k].meanPatchError,
                    100 * results[k].within2, results[k].integerGap, results[k].seconds);
    });
    for (auto& s : sets) s = PatchSet();

    std::vector<std::int16_t> tables(static_cast<std::size_t>(kTemplateCount) * kTemplateStride, 0);
    std::int64_t worstLayer1 = 0;
    for (std::size_t k = 0; k < jobs.size(); ++k) {
        std::copy(results[k].table.begin(), results[k].table.end(),
                  tables.begin() + static_cast<std::ptrdiff_t>(jobs[k].index) * kTemplateStride);
        worstLayer1 = std::max(worstLayer1, results[k].layer1);
    }
    if (worstLayer1 >= (std::int64_t{1} << 31)) {
        std::fprintf(stderr, "layer-1 sums could overflow: %lld\n", static_cast<long long>(worstLayer1));
        return 1;
    }

    // Validation faces through the full alignment.
    double sum[5][8] = {}, eyeOk[5] = {};
    int count[5] = {};
    // Half-turned faces aligned at the frontal class, as the finder aligns
    // them: eyes within 0.10 and the sign of the yaw their landmarks pose.
    int turned = 0, turnedEyes = 0, turnedSign = 0;
    {
        CVEMLAligner aligner(nullptr, tables.data());
        aligner.eyesOnly = 0;
        for (std::size_t k = 9; k < faces.size(); k += 10) {
            imageio::Image grey = imageio::read(faces[k].path, 1);
            const facetruth::AlignedFace r = facetruth::alignFace(aligner, grey, faces[k]);
            const int c = r.poseClass;
            ++count[c];
            eyeOk[c] += r.eyeError < 0.10;
            for (int i = 0; i < 8; ++i)
                if (r.error[i] >= 0) sum[c][i] += r.error[i];
            if (c == 1 || c == 3) {
                const facetruth::AlignedFace f = facetruth::alignFace(aligner, grey, faces[k], kFrontalClass);
                ++turned;
                turnedEyes += f.eyeError < 0.10;
                turnedSign += facetruth::yawSignAgrees(faces[k].poseLabel, facetruth::neutralPoseYaw(f.result.landmarks));
            }
        }
    }
    std::vector<std::string> keptAside = {
        "every tenth training face (" + std::to_string(faces.size() / 10) +
            "), aligned from the rectangle of its true landmarks; error / inter-eye distance"};
    for (int c = 0; c < 5; ++c) {
        if (!count[c]) continue;
        std::string line = "class " + std::to_string(c) + ", " + std::to_string(count[c]) + " faces: eyes < 0.10 " +
                           fmt("%.1f %%", 100.0 * eyeOk[c] / count[c]) + "; mean error per landmark";
        for (int i = 0; i < 8; ++i)
            line += HasLandmark(c, i) ? fmt(" %.3f", sum[c][i] / count[c]) : std::string(" -");
        keptAside.push_back(line);
    }
    if (turned > 0)
        keptAside.push_back("classes 1 and 3 aligned at class 2, " + std::to_string(turned) + " faces: eyes < 0.10 " +
                            fmt("%.1f %%", 100.0 * turnedEyes / turned) +
                            "; the pose of landmarks 0, 1, 3 turns to the labelled side " +
                            fmt("%.1f %%", 100.0 * turnedSign / turned));
    std::vector<std::string> perTemplate = {
        "mean search error from the initial placement in kept-aside patches (patch pixels), integer net against float"};
    for (std::size_t k = 0; k < jobs.size(); ++k)
        perTemplate.push_back("class " + std::to_string(jobs[k].poseClass) + " landmark " +
                              std::to_string(jobs[k].landmark) + ": " + fmt("%.2f", results[k].meanPatchError) + ", " +
                              fmt("%.1f %% within 2", 100 * results[k].within2) + ", " +
                              fmt("%.4f", results[k].integerGap) + " (" + std::to_string(results[k].trainPatches) +
                              " training patches)");
    modeltables::Record record;
    record.layout =
        "int16 little-endian, 19 templates x 3144 (3141 used, 3 zeros): class 2 landmarks 0..7, class 3 landmarks 0, 1, "
        "3, 4, 6, 7, class 4 landmarks 1, 3, 4, 6, 7; each 12 x (256 weights, bias), 4 x (12 weights, bias), 4 weights, "
        "bias";
    record.command = opt.commandLine + " --out facefinder/models";
    record.seed = std::to_string(opt.seed) + " (" + std::to_string(opt.epochs) + " epochs)";
    record.inputs = "faces/mtfl/training.txt: its lfw_5590 lines not held out for the quality figures, then "
                    "faces/mtfl/net_7876.txt: " + std::to_string(faces.size()) +
                    " faces (points read from pixel 1), every tenth kept aside; testing.txt is never read\n" +
                    "frontal faces also mirrored and drawn turned by the software renderer (" +
                    std::to_string(rendered) + " renders" +
                    (opt.keepHalfTurnedRenders ? "" : ", the half-turned class trained on photos alone") +
                    (opt.netProfiles ? "" : ", the profile class on lfw_5590 photos and their renders alone") +
                    "); half-turned faces also train the frontal templates, as they are and mirrored";
    record.more = {{"bound", "largest layer-1 (sum |w| + |bias|) x 1024: " + std::to_string(worstLayer1) + " (< 2^31)"},
                   {"kept-aside", joined(keptAside)},
                   {"templates", joined(perTemplate)}};
    record.heldOut = "not measured yet (landmarks evaluate --record facefinder/models)";
    std::printf("%s%s", joined(keptAside).c_str(), joined(perTemplate).c_str());
    if (!opt.out.empty()) {
        std::vector<std::uint8_t> bytes(tables.size() * 2);
        for (std::size_t k = 0; k < tables.size(); ++k) {
            const auto v = static_cast<std::uint16_t>(tables[k]);
            bytes[2 * k] = static_cast<std::uint8_t>(v & 0xff);
            bytes[2 * k + 1] = static_cast<std::uint8_t>(v >> 8);
        }
        modeltables::WriteTable(opt.out, "LandmarkTemplates", bytes, record);
        std::printf("wrote %s/LandmarkTemplates.bin and its record\n", opt.out.c_str());
    }
    std::printf("done in %.0f s\n", elapsed());
    return 0;
}

// A file the run cannot read or write ends it with its message (exit 1).
int main(int argc, char** argv) { return degrade::RunReporting("landmarktrain", Run, argc, argv); }
