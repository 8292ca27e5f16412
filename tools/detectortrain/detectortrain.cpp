// Trains every table of the window face detector and its cascade pre-filter:
// the eight cascade score tables, the 13 yaw templates, the yaw network and
// the seven pose networks, and writes them as facefinder/models/
// DetectorModels.cpp (only with --out).
//
// Face windows are cut exactly as the detector sees them: the search
// rectangle is resampled by the library's own resampler at a window scale
// where the annotated eyes land near (4, 4) and (15, 4) of a 20 x 20 window
// (with jitter of scale and position), plus patches cut by the eye-anchored
// sampler at the eight placements of the engine's face check. Every window
// goes through the library's lighting correction and equalisation, and
// every figure is measured with the library's integer forward passes.
//
// Faces: the MTFL training lines (lfw_5590 but the fifth the quality kit
// holds out, and net_7876) and mirrored copies; views of frontal training
// faces re-rendered at known yaw by the CandideX software renderer (texture:
// the photo, placed by its eyes), pasted on training negatives. Non-faces:
// the first 800 negatives in name order and the parts of the training photos
// outside their labelled face (with a margin), bootstrapped: each round scans
// half of the negatives and a quarter of the photos with the current tables
// and keeps windows that pass. Nothing else is read.
//
// Yaw index convention: 90 - the renderer's yaw in degrees, so index < 90 is
// a face turned like a rendering at positive yaw. MTFL's pose classes are
// placed on that axis by kClassYaw below.
#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "facefinder/CandideX.h"
#include "facefinder/FacePlacement.h"
#include "facefinder/FixedMath.h"
#include "facefinder/SoftwareRenderer.h"
#include "facefinder/WindowDetector.h"
#include "facefinder/models/DetectorModels.h"
#include "imageio/imageio.h"
#include "tools/degrade/CommandLine.h"
#include "tools/degrade/Parallel.h"
#include "tools/detectortrain/FaceData.h"
#include "datafolder.h"

using namespace Halvern;

namespace {

// Yaw index given to each MTFL pose class 1..5 (0 unused). Class 2 ("left")
// looks like renderings at negative yaw, so it sits above 90 (see the side
// check the program prints).
const int kClassYaw[6] = {0, 155, 118, 90, 62, 25};

struct Options {
    std::string data = datafolder::Default();
    std::string out;
    std::uint64_t seed = 20261214;
    int threads = 4;
    int rounds = 4;
    int renderFaces = 360;
    int epochs = 24;
    int frontalReach = 16;  // degrees beyond its class the frontal network learns
    float yawShare = 0.15f; // weight of mined non-faces in the yaw estimator
    double cascadeKeep = 0.997;  // share of the face windows the cascade keeps
    // Share of the face windows the written cascade keeps (below 0: the
    // cascade-keep). The networks' hard negatives are mined through the
    // cascade at cascade-keep either way, so a scan cascade refitted at
    // another rate leaves the networks as they were.
    double scanCascadeKeep = -1;
    bool cascadeOnly = false;  // fit the cascade alone, beside the library's networks
    int photoWindows = 6;   // random face-free windows per training photo
    int offFaceWindows = 2; // non-face windows on each face: too small or off it
};

const char* kUsage =
    "usage: detectortrain [--data DIR] [--out DIR] [--seed N] [--threads N] [--rounds N]\n"
    "                     [--render-faces N] [--epochs N] [--frontal-reach DEG] [--yaw-share F]\n"
    "                     [--cascade-keep F] [--scan-cascade-keep F] [--cascade-only]\n"
    "                     [--photo-windows N] [--off-face N]\n"
    "Trains the window detector's cascade score tables, yaw templates, yaw network and\n"
    "pose networks from the MTFL training lines (lfw_5590 less the held-out fifth, and\n"
    "net_7876), CandideX renderings of them, the first 800 negatives and the face-free\n"
    "parts of the training photos. Prints its figures; writes DIR/DetectorModels.cpp\n"
    "only with --out (facefinder/models to replace the library's tables). At most 4\n"
    "threads.\n"
    "--cascade-keep F: share of the training face windows the cascade keeps (0.997); the\n"
    "  networks' hard negatives are mined through that cascade.\n"
    "--scan-cascade-keep F: the cascade written for the scan keeps F instead; the\n"
    "  networks come out as with --cascade-keep alone.\n"
    "--cascade-only: fits the written cascade alone and writes it beside the yaw tables\n"
    "  and networks this program was built with (minutes, not a full training; for\n"
    "  comparing cascades, since the full training gives the same cascade).\n";

// ---------------------------------------------------------------- utilities

struct Rng {
    std::uint64_t s;
    explicit Rng(std::uint64_t seed) : s(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    double range(double a, double b) { return a + (b - a) * uniform(); }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
    double normal() {
        const double u = std::max(uniform(), 1e-12), v = uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
    }
};

int gThreads = 4;

// Runs body(i) for i in [0, n) on the worker threads; results must be stored
// by index so that the outcome does not depend on the schedule.
void ParallelFor(int n, const std::function<void(int)>& body) { degrade::ForEach(n, gThreads, body); }

using Window = std::array<std::int16_t, kWindowPixels>;

struct Example {
    Window w;
    int yaw;  // yaw index of a face, -1 for a non-face
};

void Preprocess(Window& w) {
    CorrectLighting(w.data());
    EqualiseWindow(w.data());
}

imageio::Image Mirror(const imageio::Image& in) {
    imageio::Image out = in;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) out.row(y)[x] = in.row(y)[in.width - 1 - x];
    return out;
}

facedata::Annotated MirrorAnnotation(const facedata::Annotated& a, int width) {
    facedata::Annotated m = a;
    m.eyes[0] = width - 1 - a.eyes[2];
    m.eyes[1] = a.eyes[3];
    m.eyes[2] = width - 1 - a.eyes[0];
    m.eyes[3] = a.eyes[1];
    m.pose = 6 - a.pose;
    // The five points: x mirrored, the eyes and the mouth corners change sides.
    const int from[5] = {1, 0, 2, 4, 3};
    for (int k = 0; k < 5; ++k) {
        m.points[k] = width - 1 - a.points[from[k]];
        m.points[5 + k] = a.points[5 + from[k]];
    }
    return m;
}

// The 20 x 20 window the scan sees when its grid puts the eyes (lx, ly),
// (rx, ry) near (4, 4) and (15, 4); scale and dx, dy (in window pixels) jitter
// that placement. False when the window leaves the image.
bool ScanWindow(const imageio::Image& img, double lx, double ly, double rx, double ry, double scale, double dx,
                double dy, Window& out) {
    const double k = std::hypot(rx - lx, ry - ly) / 11.0 * scale;
    const int s = static_cast<int>(std::lround(k * 1024));
    if (s < 15 * 1024 / 20) return false;
    const double left = (lx + rx) / 2 - 10 * k + dx * k, top = (ly + ry) / 2 - 4.5 * k + dy * k;
    const int L = static_cast<int>(std::floor(left)), T = static_cast<int>(std::floor(top));
    const int side = static_cast<int>((static_cast<std::int64_t>(s) * 21) >> 10) + 2;
    if (L < 0 || T < 0 || L + side > img.width || T + side > img.height) return false;
    const HvnVemloRectangle rect{L, T, L + side, T + side};
    const ResampleGeometry g = ResampledSize(img.width, img.height, rect, s);
    if (!g.usable) return false;
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(g.W) * g.H);
    ResampleRectangle(img.pixels.data(), img.width, img.height, rect, s, buf.data(), g.W, g.H);
    for (int y = 0; y < kWindowSide; ++y)
        for (int x = 0; x < kWindowSide; ++x) out[y * kWindowSide + x] = buf[static_cast<std::size_t>(y) * g.W + x];
    Preprocess(out);
    return true;
}

// The engine's face-check placements of the eyes: (a, b), (c, d).
const int kCheckPlacements[8][4] = {{4, 3, 15, 3}, {4, 5, 15, 5}, {3, 4, 14, 4}, {5, 4, 16, 4},
                                    {5, 4, 14, 4}, {3, 4, 16, 4}, {4, 3, 15, 5}, {4, 5, 15, 3}};

void SamplerWindow(const imageio::Image& img, const double eyes[4], int placement, Window& out) {
    std::uint8_t patch[kWindowPixels];
    const int* c = kCheckPlacements[placement];
    PatchSampler r{static_cast<int>(std::lround(eyes[0])), static_cast<int>(std::lround(eyes[1])),
                   static_cast<int>(std::lround(eyes[2])), static_cast<int>(std::lround(eyes[3])),
                   c[0], c[1], c[2], c[3], img.pixels.data(), img.width, img.height, patch, kWindowSide, kWindowSide};
    if (placement < 6) SamplePatchLevel(r);
    else SamplePatchRotated(r);
    for (int i = 0; i < kWindowPixels; ++i) out[i] = patch[i];
    Preprocess(out);
}

// ------------------------------------------------------------- face sources

struct FaceImage {
    imageio::Image grey;
    facedata::Annotated a;
};

std::vector<FaceImage> LoadFaces(const std::vector<facedata::Annotated>& list) {
    std::vector<FaceImage> faces(list.size() * 2);
    ParallelFor(static_cast<int>(list.size()), [&](int i) {
        faces[2 * i].grey = imageio::read(list[i].path, 1);
        faces[2 * i].a = list[i];
        faces[2 * i + 1].grey = Mirror(faces[2 * i].grey);
        faces[2 * i + 1].a = MirrorAnnotation(list[i], faces[2 * i].grey.width);
    });
    return faces;
}

double RollDegrees(const double e[4]) { return std::atan2(e[3] - e[1], e[2] - e[0]) * 57.29577951308232; }

// Scan-geometry windows with jitter, and sampler windows at the check
// placements, of every face image.
std::vector<Example> FaceWindows(const std::vector<FaceImage>& faces, int perFace, std::uint64_t seed) {
    std::vector<std::vector<Example>> parts(faces.size());
    ParallelFor(static_cast<int>(faces.size()), [&](int i) {
        Rng rng(seed + 7919 * static_cast<std::uint64_t>(i));
        const FaceImage& f = faces[i];
        if (std::fabs(RollDegrees(f.a.eyes)) > 20) return;
        const int yaw = kClassYaw[f.a.pose];
        for (int j = 0; j < perFace; ++j) {
            Example e{{}, yaw};
            const double scale = std::exp(rng.range(facedata::kFaceScaleLow, facedata::kFaceScaleHigh));
            if (ScanWindow(f.grey, f.a.eyes[0], f.a.eyes[1], f.a.eyes[2], f.a.eyes[3], scale,
                           rng.range(-facedata::kFaceShift, facedata::kFaceShift),
                           rng.range(-facedata::kFaceShift, facedata::kFaceShift), e.w))
                parts[i].push_back(e);
        }
        Example e{{}, yaw};
        SamplerWindow(f.grey, f.a.eyes, rng.below(8), e.w);
        parts[i].push_back(e);
    });
    std::vector<Example> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Non-face windows on the faces themselves, for the networks to place faces
// precisely: windows too small for the face (it fills 1.25 to 1.8 times
// the window a face should), anywhere on it, and windows of about the
// face's size moved 3.5 to 7 window pixels off it. Without them the
// networks accept parts of a face, and the detections their windows merge
// into come out too small and off the face.
std::vector<Example> OffFaceWindows(const std::vector<FaceImage>& faces, int perFace, std::uint64_t seed) {
    std::vector<std::vector<Example>> parts(faces.size());
    ParallelFor(static_cast<int>(faces.size()), [&](int i) {
        Rng rng(seed + 7127 * static_cast<std::uint64_t>(i));
        const FaceImage& f = faces[i];
        if (std::fabs(RollDegrees(f.a.eyes)) > 20) return;
        for (int j = 0; j < perFace; ++j) {
            Example e{{}, -1};
            double scale, dx, dy;
            if (j % 2 == 0) {
                scale = std::exp(-rng.range(std::log(1.25), std::log(1.8)));
                dx = rng.range(-4, 4) / scale;
                dy = rng.range(-4, 4) / scale;
            } else {
                scale = std::exp(rng.range(-0.1, 0.1));
                const double r = rng.range(3.5, 7), a = rng.range(0, 6.283185307179586);
                dx = r * std::cos(a);
                dy = r * std::sin(a);
            }
            if (ScanWindow(f.grey, f.a.eyes[0], f.a.eyes[1], f.a.eyes[2], f.a.eyes[3], scale, dx, dy, e.w))
                parts[i].push_back(e);
        }
    });
    std::vector<Example> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Renderings of frontal training faces at yaw -80..80 (indices 10..170) on
// backgrounds cut from training negatives.
std::vector<Example> RenderedWindows(const std::vector<FaceImage>& faces, const std::vector<imageio::Image>& backs,
                                     int count, std::uint64_t seed) {
    std::vector<int> chosen;
    for (std::size_t i = 0; i < faces.size() && static_cast<int>(chosen.size()) < count; i += 2) {
        const FaceImage& f = faces[i];
        if (f.a.pose == 3 && std::fabs(RollDegrees(f.a.eyes)) < 6 && facedata::EyeDistance(f.a) > 30)
            chosen.push_back(static_cast<int>(i));
    }
    constexpr int kCanvas = 112;
    std::vector<std::vector<Example>> parts(chosen.size());
    ParallelFor(static_cast<int>(chosen.size()), [&](int c) {
        Rng rng(seed + 104729 * static_cast<std::uint64_t>(c));
        const FaceImage& f = faces[chosen[c]];
        const HvnVemloPoint le{static_cast<int>(std::lround(f.a.eyes[0])), static_cast<int>(std::lround(f.a.eyes[1]))};
        const HvnVemloPoint re{static_cast<int>(std::lround(f.a.eyes[2])), static_cast<int>(std::lround(f.a.eyes[3]))};
        const FittingResult fit = placeFaceByEyes(le, re);
        CandideX mesh;
        mesh.Deform(fit.parameters);
        imageio::Image canvas;
        canvas.width = canvas.height = kCanvas;
        canvas.channels = 1;
        canvas.pixels.resize(kCanvas * kCanvas);
        for (int yawDeg = -80; yawDeg <= 80; yawDeg += 4) {
            const double t = yawDeg + rng.range(-2, 2);
            const double cosT = std::cos(t / 57.29577951308232);
            RenderRecord record;
            record.width = record.height = kCanvas;
            record.yaw = t;
            record.eyeDistance = std::max(4, static_cast<int>(std::lround(28 * cosT)));
            FaceGeometry g;
            renderSoftware(record, g, f.grey.pixels.data(), f.grey.width, f.grey.height, mesh, fit.vertices,
                           canvas.pixels.data());
            const imageio::Image& back = backs[rng.below(static_cast<int>(backs.size()))];
            const int bx = rng.below(back.width - kCanvas), by = rng.below(back.height - kCanvas);
            for (int y = 0; y < kCanvas; ++y)
                for (int x = 0; x < kCanvas; ++x) {
                    std::uint8_t& p = canvas.pixels[y * kCanvas + x];
                    if (p == 128) p = back.row(by + y)[bx + x];
                }
            // Eyes as rendered; the window side follows the frontal eye distance.
            const double ex0 = g.values[FaceGeometry::kPoints], ey0 = g.values[FaceGeometry::kPoints + 1];
            const double ex1 = g.values[FaceGeometry::kPoints + 2], ey1 = g.values[FaceGeometry::kPoints + 3];
            const double frontal = record.eyeDistance / cosT;
            const double mx = (ex0 + ex1) / 2, my = (ey0 + ey1) / 2;
            const int yawIndex = static_cast<int>(std::lround(90 - t));
            for (int j = 0; j < 2; ++j) {
                Example e{{}, std::clamp(yawIndex, 0, 180)};
                const double scale = std::exp(rng.range(facedata::kFaceScaleLow, facedata::kFaceScaleHigh));
                // A level pair of eyes frontal-distance apart around the midpoint.
                if (ScanWindow(canvas, mx - frontal / 2, my, mx + frontal / 2, my, scale, rng.range(-0.6, 0.6),
                               rng.range(-0.6, 0.6), e.w))
                    parts[c].push_back(e);
            }
        }
    });
    std::vector<Example> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ---------------------------------------------------------- pose networks

// Float twin of the integer pose network: h = tanh(sum(W x) - B) with x the
// window / 128, W = weight / 8192, B = bias / 8192; the same for the output.
struct PoseNet {
    std::vector<float> p;  // kPoseNetworkSize values in the integer layout
    PoseNet() : p(kPoseNetworkSize, 0.f) {}
};

struct Adam {
    std::vector<float> m, v;
    int t = 0;
    explicit Adam(std::size_t n) : m(n, 0.f), v(n, 0.f) {}
    void step(std::vector<float>& p, const std::vector<float>& g, float lr, float limit) {
        ++t;
        const float b1 = 0.9f, b2 = 0.999f;
        const float c1 = 1 - std::pow(b1, static_cast<float>(t)), c2 = 1 - std::pow(b2, static_cast<float>(t));
        for (std::size_t i = 0; i < p.size(); ++i) {
            m[i] = b1 * m[i] + (1 - b1) * g[i];
            v[i] = b2 * v[i] + (1 - b2) * g[i] * g[i];
            p[i] -= lr * (m[i] / c1) / (std::sqrt(v[i] / c2) + 1e-8f);
            p[i] = std::clamp(p[i], -limit, limit);
        }
    }
};

void InitPoseNet(PoseNet& net, Rng& rng) {
    float* w = net.p.data();
    for (const ReceptiveField& rf : kReceptiveFields) {
        const int n = (rf.x1 - rf.x0) * (rf.y1 - rf.y0);
        const float sd = 1.0f / std::sqrt(static_cast<float>(n));
        for (int i = 0; i < n; ++i) *w++ = static_cast<float>(rng.normal()) * sd;
        *w++ = 0.f;
    }
    for (int k = 0; k < kPoseHiddenUnits; ++k) *w++ = static_cast<float>(rng.normal()) * 0.2f;
    *w++ = 0.f;
}

// One pass over the examples; targets +1 for faces, -1 otherwise, with the
// logistic loss on (1 + output) / 2. Negatives weigh negWeight each.
void TrainEpoch(PoseNet& net, Adam& opt, const std::vector<const Example*>& data, float negWeight, float lr,
                Rng& rng) {
    std::vector<int> order(data.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[rng.below(static_cast<int>(i))]);
    std::vector<float> grad(kPoseNetworkSize);
    const int batch = 64;
    float x[kWindowPixels], h[kPoseHiddenUnits];
    for (std::size_t b0 = 0; b0 < order.size(); b0 += batch) {
        std::fill(grad.begin(), grad.end(), 0.f);
        const std::size_t b1 = std::min(order.size(), b0 + batch);
        for (std::size_t bi = b0; bi < b1; ++bi) {
            const Example& e = *data[order[bi]];
            for (int i = 0; i < kWindowPixels; ++i) x[i] = e.w[i] / 128.f;
            const float* w = net.p.data();
            int u = 0;
            for (const ReceptiveField& rf : kReceptiveFields) {
                float z = 0;
                for (int y = rf.y0; y < rf.y1; ++y)
                    for (int xx = rf.x0; xx < rf.x1; ++xx) z += *w++ * x[y * kWindowSide + xx];
                z -= *w++;
                h[u++] = std::tanh(z);
            }
            float z = -w[kPoseHiddenUnits];
            for (int k = 0; k < kPoseHiddenUnits; ++k) z += w[k] * h[k];
            const float r = std::tanh(z);
            const float t = e.yaw >= 0 ? 1.f : -1.f;
            const float weight = e.yaw >= 0 ? 1.f : negWeight;
            const float dz = weight * (r - t);
            float* g = grad.data() + (w - net.p.data());
            for (int k = 0; k < kPoseHiddenUnits; ++k) g[k] += dz * h[k];
            g[kPoseHiddenUnits] -= dz;
            // Back through the hidden units.
            const float* wo = w;
            float* gw = grad.data();
            u = 0;
            for (const ReceptiveField& rf : kReceptiveFields) {
                const float dh = dz * wo[u] * (1 - h[u] * h[u]);
                for (int y = rf.y0; y < rf.y1; ++y)
                    for (int xx = rf.x0; xx < rf.x1; ++xx) *gw++ += dh * x[y * kWindowSide + xx];
                *gw++ -= dh;
                ++u;
            }
        }
        for (float& g : grad) g /= static_cast<float>(b1 - b0);
        opt.step(net.p, grad, lr, 3.99f);
    }
}

std::vector<std::int16_t> QuantisePose(const PoseNet& net) {
    std::vector<std::int16_t> q(kPoseNetworkSize);
    for (int i = 0; i < kPoseNetworkSize; ++i)
        q[i] = static_cast<std::int16_t>(std::clamp<long>(std::lround(net.p[i] * 8192.0f), -32768, 32767));
    return q;
}

// ------------------------------------------------------------ yaw estimator

// Mean equalised window of the rendered and frontal MTFL faces near each of
// the template yaws 0, 15, ..., 180.
std::vector<std::int16_t> MakeTemplates(const std::vector<Example>& faces) {
    std::vector<std::int16_t> t(kYawTemplateCount * kWindowPixels);
    for (int k = 0; k < kYawTemplateCount; ++k) {
        const int centre = 15 * k;
        std::vector<double> sum(kWindowPixels, 0.0);
        double n = 0;
        for (int reach = 8; n < 50 && reach <= 40; reach += 8) {
            std::fill(sum.begin(), sum.end(), 0.0);
            n = 0;
            for (const Example& e : faces) {
                if (std::abs(e.yaw - centre) > reach) continue;
                for (int i = 0; i < kWindowPixels; ++i) sum[i] += e.w[i];
                ++n;
            }
        }
        for (int i = 0; i < kWindowPixels; ++i)
            t[k * kWindowPixels + i] = static_cast<std::int16_t>(n > 0 ? std::lround(sum[i] / n) : 0);
    }
    return t;
}

// Float twin of the yaw estimator. Template responses r_k = 1 + (6144 -
// 8 sqrt(d_k)) / 6656 (clamped to +-1) of the squared distances d_k to the
// templates; units tanh((sum(W r) - B) / 2) with W = weight / 1024, the same
// for the outputs. Trained to output cos(angle_j - yaw) for faces and 0 for
// non-faces (whose fit then has a low confidence); the templates start as
// mean windows and are refined with the networks.
class YawTrainer {
public:
    YawTrainer(const std::vector<std::int16_t>& templates, std::uint64_t seed) : rng_(seed), opt_(kSize) {
        p_.assign(kSize, 0.f);
        for (int i = 0; i < kYawTemplateCount * kWindowPixels; ++i) p_[kNet + i] = templates[i] / kUnit;
        for (int k = 0; k < 9; ++k)
            for (int i = 0; i < 13; ++i) p_[k * 14 + i] = static_cast<float>(rng_.normal()) * 0.4f;
        for (int j = 0; j < 7; ++j)
            for (int k = 0; k < 9; ++k) p_[126 + j * 10 + k] = static_cast<float>(rng_.normal()) * 0.4f;
    }

    void AddFaces(const std::vector<Example>& v, float weight) {
        for (const Example& e : v) items_.push_back({&e, weight});
    }
    void AddNegatives(const std::vector<Example>& v, float weight, std::size_t every = 1) {
        for (std::size_t i = 0; i < v.size(); i += every) items_.push_back({&v[i], weight});
    }
    // Windows the pose networks wrongly accepted, together weighing `share`
    // of the faces; each call replaces the previous set.
    void SetMined(const std::vector<const Example*>& v, float share) {
        if (!fixed_) fixed_ = items_.size();
        items_.resize(fixed_);
        double faces = 0;
        for (const Item& it : items_) faces += it.e->yaw >= 0 ? it.weight : 0;
        const float w = v.empty() ? 0.f : static_cast<float>(share * faces / v.size());
        for (const Example* e : v) items_.push_back({e, w});
    }

    void Train(int epochs) {
        std::vector<int> order(items_.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
        std::vector<float> grad(kSize);
        for (int epoch = 0; epoch < epochs; ++epoch) {
            for (std::size_t i = order.size(); i > 1; --i)
                std::swap(order[i - 1], order[rng_.below(static_cast<int>(i))]);
            const float lr = epoch < epochs * 3 / 4 ? 3e-3f : 1e-3f;
            for (std::size_t b0 = 0; b0 < order.size(); b0 += 64) {
                std::fill(grad.begin(), grad.end(), 0.f);
                const std::size_t b1 = std::min(order.size(), b0 + 64);
                for (std::size_t bi = b0; bi < b1; ++bi) Backward(items_[order[bi]], grad);
                for (float& g : grad) g /= static_cast<float>(b1 - b0);
                opt_.step(p_, grad, lr, 127.f / kUnit);
                for (int i = 0; i < kNet; ++i) p_[i] = std::clamp(p_[i], -31.9f, 31.9f);
            }
        }
    }

    std::vector<std::int16_t> Templates() const {
        std::vector<std::int16_t> t(kYawTemplateCount * kWindowPixels);
        for (std::size_t i = 0; i < t.size(); ++i)
            t[i] = static_cast<std::int16_t>(std::clamp<long>(std::lround(p_[kNet + i] * kUnit), -128, 127));
        return t;
    }
    // The library forms x = sum(w r) - b with r in 1/1024 and takes
    // 1024 tanh(x / 2048): weight = 1024 W.
    std::vector<std::int16_t> Network() const {
        std::vector<std::int16_t> q(kYawNetworkSize);
        for (int i = 0; i < kYawNetworkSize; ++i)
            q[i] = static_cast<std::int16_t>(std::clamp<long>(std::lround(p_[i] * 1024.0f), -32768, 32767));
        return q;
    }

private:
    static constexpr int kNet = kYawNetworkSize;
    static constexpr int kSize = kYawNetworkSize + kYawTemplateCount * kWindowPixels;
    // Templates are held in hundreds of grey levels, so that one optimiser
    // step moves them by a useful fraction of a grey level.
    static constexpr float kUnit = 100.f;
    struct Item {
        const Example* e;
        float weight;
    };

    void Backward(const Item& it, std::vector<float>& grad) const {
        const Example& e = *it.e;
        float r[kYawTemplateCount], dist[kYawTemplateCount];
        bool linear[kYawTemplateCount];
        for (int k = 0; k < kYawTemplateCount; ++k) {
            const float* t = &p_[kNet + k * kWindowPixels];
            float d = 0;
            for (int i = 0; i < kWindowPixels; ++i) {
                const float q = e.w[i] - kUnit * t[i];
                d += q * q;
            }
            dist[k] = std::sqrt(std::max(d, 1.f));
            const float v = 8 * dist[k];
            linear[k] = v > 6144 && v < 19456;
            r[k] = 1 + (6144 - std::clamp(v, 6144.f, 19456.f)) / 6656.f;
        }
        float h[9], o[7], target[7];
        for (int j = 0; j < 7; ++j)
            target[j] = e.yaw >= 0 ? static_cast<float>(std::cos((kClassifierAngles[j] - e.yaw) / 57.29577951308232)) : 0.f;
        for (int k = 0; k < 9; ++k) {
            float z = -p_[k * 14 + 13];
            for (int i = 0; i < 13; ++i) z += p_[k * 14 + i] * r[i];
            h[k] = std::tanh(z / 2.f);
        }
        float dh[9] = {};
        for (int j = 0; j < 7; ++j) {
            const float* w = &p_[126 + j * 10];
            float z = -w[9];
            for (int k = 0; k < 9; ++k) z += w[k] * h[k];
            o[j] = std::tanh(z / 2.f);
            const float dz = it.weight * (o[j] - target[j]) * (1 - o[j] * o[j]) / 2.f;
            float* g = &grad[126 + j * 10];
            for (int k = 0; k < 9; ++k) {
                g[k] += dz * h[k];
                dh[k] += dz * w[k];
            }
            g[9] -= dz;
        }
        float dr[kYawTemplateCount] = {};
        for (int k = 0; k < 9; ++k) {
            const float dz = dh[k] * (1 - h[k] * h[k]) / 2.f;
            for (int i = 0; i < 13; ++i) {
                grad[k * 14 + i] += dz * r[i];
                dr[i] += dz * p_[k * 14 + i];
            }
            grad[k * 14 + 13] -= dz;
        }
        // dr/dt_i = (8 / 6656) (p_i - t_i) / sqrt(d) inside the linear range.
        for (int k = 0; k < kYawTemplateCount; ++k) {
            if (!linear[k] || dr[k] == 0) continue;
            const float c = dr[k] * (8.f / 6656.f) / dist[k] * kUnit;
            const float* t = &p_[kNet + k * kWindowPixels];
            float* g = &grad[kNet + k * kWindowPixels];
            for (int i = 0; i < kWindowPixels; ++i) g[i] += c * (e.w[i] - kUnit * t[i]);
        }
    }

    Rng rng_;
    Adam opt_;
    std::vector<float> p_;
    std::vector<Item> items_;
    std::size_t fixed_ = 0;  // items before the mined ones
};

// -------------------------------------------------------------- backgrounds

// An image non-face windows come from: a negative photograph, or a training
// photo whose labelled face region (with its margin) no such window may meet.
struct Background {
    const imageio::Image* image = nullptr;
    bool hasFace = false;
    facedata::Box face{};
    bool Allows(int left, int top, int side) const {
        return !hasFace || !face.Meets(left, top, left + side, top + side);
    }
};

std::vector<Background> NegativeBackgrounds(const std::vector<imageio::Image>& negs) {
    std::vector<Background> out;
    for (const imageio::Image& img : negs) out.push_back({&img, false, {}});
    return out;
}

// The face-free parts of the training photos (the originals, not the mirrored
// copies).
std::vector<Background> PhotoBackgrounds(const std::vector<FaceImage>& faces) {
    std::vector<Background> out;
    for (std::size_t i = 0; i < faces.size(); i += 2) out.push_back({&faces[i].grey, true, facedata::FaceRegion(faces[i].a)});
    return out;
}

// ------------------------------------------------------------------ cascade

struct CascadeSample {
    std::array<std::uint8_t, VOzeroReviRuzuru::kFeatureCount> bins;
};

// Feature bins of the windows of faces of pose classes 2-4 (those the
// frontal-only search looks for) at the cascade's geometry, placed and
// scaled as the networks learn them: the reduction is set by a smallest
// window between 1 and 7.4 times below the face's window. `measured` counts
// the windows inside the image, those the contrast stage rejects included.
std::vector<CascadeSample> CascadeFaces(const std::vector<FaceImage>& faces, int perFace, std::uint64_t seed,
                                        int* measured) {
    std::vector<std::vector<CascadeSample>> parts(faces.size());
    std::atomic<int> total{0};
    ParallelFor(static_cast<int>(faces.size()), [&](int i) {
        const FaceImage& f = faces[i];
        if (f.a.pose < 2 || f.a.pose > 4 || std::fabs(RollDegrees(f.a.eyes)) > 20) return;
        Rng rng(seed + 31 * static_cast<std::uint64_t>(i));
        VOzeroReviRuzuru cascade;
        for (int j = 0; j < perFace; ++j) {
            const double k = facedata::EyeDistance(f.a) / 11.0 *
                             std::exp(rng.range(facedata::kFaceScaleLow, facedata::kFaceScaleHigh));
            const int w = static_cast<int>(std::lround(20 * k));
            const int smallest = std::max(15, static_cast<int>(std::lround(w / std::exp(rng.range(0.0, 2.0)))));
            const double shift = facedata::kFaceShift;
            const int x = static_cast<int>(std::lround((f.a.eyes[0] + f.a.eyes[2]) / 2 - 10 * k + rng.range(-shift, shift) * k));
            const int y = static_cast<int>(std::lround((f.a.eyes[1] + f.a.eyes[3]) / 2 - 4.5 * k + rng.range(-shift, shift) * k));
            if (x < 0 || y < 0 || x + w >= f.grey.width || y + w >= f.grey.height) continue;
            cascade.Prepare(f.grey.pixels.data(), f.grey.width, f.grey.height, smallest);
            cascade.SetWindowSize(w);
            int bins[VOzeroReviRuzuru::kFeatureCount];
            bool inside = false;
            const bool passed = cascade.Measure(x, y, bins, &inside);
            if (!inside) continue;
            ++total;
            if (!passed) continue;
            CascadeSample c;
            for (int b = 0; b < VOzeroReviRuzuru::kFeatureCount; ++b) c.bins[b] = static_cast<std::uint8_t>(bins[b]);
            parts[i].push_back(c);
        }
    });
    *measured = total;
    std::vector<CascadeSample> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Scan settings of the default whole-image search for an image.
struct ScanPlan {
    HvnVemloRectangle rect;
    int smallest, largest;
};

ScanPlan PlanFor(int width, int height) {
    const int side = std::min(width, height);
    const int minPx = side * 51 >> 10, maxPx = side * 430 >> 10;
    const int m = side >> 5;
    return {{m, m, width - m, height - m}, minPx * 20 / 11, maxPx * 20 / 11};
}

// Feature bins of windows of negatives that pass the contrast stage, at the
// scan's own positions (step `step`).
std::vector<CascadeSample> CascadeNegatives(const std::vector<Background>& negs, int step, int perImage,
                                            std::uint64_t seed, std::vector<std::uint64_t>* contrastCounts) {
    std::vector<std::vector<CascadeSample>> parts(negs.size());
    std::vector<std::uint64_t> seen(negs.size()), passed(negs.size());
    ParallelFor(static_cast<int>(negs.size()), [&](int i) {
        const imageio::Image& img = *negs[i].image;
        Rng rng(seed + 613 * static_cast<std::uint64_t>(i));
        const ScanPlan plan = PlanFor(img.width, img.height);
        VOzeroReviRuzuru cascade;
        cascade.Prepare(img.pixels.data(), img.width, img.height, plan.smallest);
        int sizes[64];
        const int n = std::min(64, CDetectVEMLInt::WindowSizes(plan.smallest, plan.largest, 891, sizes, 64));
        std::vector<CascadeSample> all;
        for (int k = 0; k < n; ++k) {
            const int s = sizes[k] * 1024 / kWindowSide;
            const ResampleGeometry g = ResampledSize(img.width, img.height, plan.rect, s);
            if (!g.usable) continue;
            cascade.SetWindowSize(sizes[k]);
            for (int y = 0; y <= g.H - kWindowSide; y += step)
                for (int x = 0; x <= g.W - kWindowSide; x += step) {
                    const int ix = static_cast<int>((static_cast<std::int64_t>(s) * x) >> 10) + plan.rect.left;
                    const int iy = static_cast<int>((static_cast<std::int64_t>(s) * y) >> 10) + plan.rect.top;
                    if (!negs[i].Allows(ix, iy, sizes[k])) continue;
                    int bins[VOzeroReviRuzuru::kFeatureCount];
                    bool inside = false;
                    ++seen[i];
                    if (!cascade.Measure(ix, iy, bins, &inside)) continue;
                    ++passed[i];
                    CascadeSample c;
                    for (int b = 0; b < VOzeroReviRuzuru::kFeatureCount; ++b)
                        c.bins[b] = static_cast<std::uint8_t>(bins[b]);
                    all.push_back(c);
                }
        }
        for (int j = 0; j < perImage && !all.empty(); ++j) parts[i].push_back(all[rng.below(static_cast<int>(all.size()))]);
    });
    if (contrastCounts) {
        std::uint64_t a = 0, b = 0;
        for (std::size_t i = 0; i < negs.size(); ++i) a += seen[i], b += passed[i];
        *contrastCounts = {a, b};
    }
    std::vector<CascadeSample> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct CascadeFit {
    std::vector<std::int16_t> tables;
    std::string report;
};

// Features of each stage after the contrast test, in the feature order.
const std::vector<std::vector<int>> kCascadeStages = {{0}, {1}, {2, 3}, {4, 5, 6, 7}};

// Tables that pass every window at the stages from `stage` on (their features
// at the largest score), whatever the earlier stages hold.
void OpenFrom(std::vector<std::int16_t>& tables, std::size_t stage) {
    for (std::size_t k = stage; k < kCascadeStages.size(); ++k)
        for (int f : kCascadeStages[k])
            std::fill_n(tables.begin() + f * VOzeroReviRuzuru::kTableSize, VOzeroReviRuzuru::kTableSize, 32767);
}

// Log-likelihood ratio of each feature index, faces against non-faces, over
// the given samples, with neighbouring indices sharing some weight so that
// the tables come out smooth.
void LikelihoodRatios(const std::vector<const CascadeSample*>& pos, const std::vector<const CascadeSample*>& neg,
                      const std::vector<int>& features, double llr[][VOzeroReviRuzuru::kTableSize]) {
    constexpr int B = VOzeroReviRuzuru::kTableSize;
    for (int f : features) {
        double hp[B], hn[B];
        std::fill(hp, hp + B, 0.5);
        std::fill(hn, hn + B, 0.5);
        for (const CascadeSample* s : pos) hp[s->bins[f]] += 1;
        for (const CascadeSample* s : neg) hn[s->bins[f]] += 1;
        double sp[B], sn[B];
        for (int b = 0; b < B; ++b) {
            sp[b] = hp[b] * 2 + (b > 0 ? hp[b - 1] : hp[b]) + (b + 1 < B ? hp[b + 1] : hp[b]);
            sn[b] = hn[b] * 2 + (b > 0 ? hn[b - 1] : hn[b]) + (b + 1 < B ? hn[b + 1] : hn[b]);
        }
        double tp = 0, tn = 0;
        for (int b = 0; b < B; ++b) tp += sp[b], tn += sn[b];
        for (int b = 0; b < B; ++b) llr[f][b] = std::clamp(std::log((sp[b] / tp) / (sn[b] / tn)), -6.0, 6.0);
    }
}

// The samples the library's Test keeps under `tables`.
std::vector<const CascadeSample*> Passing(const std::vector<std::int16_t>& tables,
                                          const std::vector<const CascadeSample*>& v) {
    const VOzeroReviRuzuru cascade(tables.data());
    std::vector<const CascadeSample*> out;
    for (const CascadeSample* s : v) {
        int bins[VOzeroReviRuzuru::kFeatureCount];
        for (int f = 0; f < VOzeroReviRuzuru::kFeatureCount; ++f) bins[f] = s->bins[f];
        if (cascade.Test(bins) > 0) out.push_back(s);
    }
    return out;
}

// For each sample reaching stage `stage`, the least sum of that stage's
// feature scores Test lets through (the stage passes from there on up, all
// else equal), found by bisection on tables that give each of the stage's
// features one value; the later stages are open.
std::vector<long> RequiredSums(std::vector<std::int16_t> tables, std::size_t stage,
                               const std::vector<const CascadeSample*>& v) {
    constexpr int B = VOzeroReviRuzuru::kTableSize;
    const std::vector<int>& features = kCascadeStages[stage];
    OpenFrom(tables, stage + 1);
    auto probe = [&](long q) {
        for (int f : features) std::fill_n(tables.begin() + f * B, B, static_cast<std::int16_t>(q));
        return VOzeroReviRuzuru(tables.data());
    };
    // Bisection on one probe value for all samples at once.
    std::vector<long> lo(v.size(), -32768), hi(v.size(), 32767);
    for (int step = 0; step < 17; ++step) {
        // Samples share probes: group them by their current midpoint.
        std::map<long, std::vector<std::size_t>> byMid;
        for (std::size_t i = 0; i < v.size(); ++i)
            if (hi[i] - lo[i] > 1) byMid[lo[i] + (hi[i] - lo[i]) / 2].push_back(i);
        if (byMid.empty()) break;
        for (const auto& [mid, members] : byMid) {
            const VOzeroReviRuzuru cascade = probe(mid);
            for (std::size_t i : members) {
                int bins[VOzeroReviRuzuru::kFeatureCount];
                for (int f = 0; f < VOzeroReviRuzuru::kFeatureCount; ++f) bins[f] = v[i]->bins[f];
                (cascade.Test(bins) > 0 ? hi[i] : lo[i]) = mid;
            }
        }
    }
    std::vector<long> sums(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) sums[i] = hi[i] * static_cast<long>(features.size());
    return sums;
}

// Refines a stage's tables by logistic regression on the margin each sample
// has over the sum it needs (faces above, non-faces below), faces weighing
// `faceWeight` times as much in all; starts from `tables`.
void RefineStage(std::vector<std::int16_t>& tables, std::size_t stage, const std::vector<const CascadeSample*>& P,
                 const std::vector<const CascadeSample*>& N, double faceWeight) {
    constexpr int B = VOzeroReviRuzuru::kTableSize;
    const std::vector<int>& features = kCascadeStages[stage];
    const std::vector<long> needP = RequiredSums(tables, stage, P), needN = RequiredSums(tables, stage, N);
    std::vector<double> t(features.size() * B);
    for (std::size_t j = 0; j < features.size(); ++j)
        for (int b = 0; b < B; ++b) t[j * B + b] = tables[features[j] * B + b];
    const double tau = 100;  // table units per unit of logit
    const double wP = faceWeight / std::max<std::size_t>(P.size(), 1), wN = 1.0 / std::max<std::size_t>(N.size(), 1);
    std::vector<double> m(t.size(), 0), v2(t.size(), 0), grad(t.size());
    for (int it = 1; it <= 300; ++it) {
        std::fill(grad.begin(), grad.end(), 0.0);
        auto accumulate = [&](const std::vector<const CascadeSample*>& v, const std::vector<long>& need, double w,
                              double sign) {
            for (std::size_t i = 0; i < v.size(); ++i) {
                double sum = -static_cast<double>(need[i]);
                for (std::size_t j = 0; j < features.size(); ++j) sum += t[j * B + v[i]->bins[features[j]]];
                // d/dsum of log(1 + exp(-sign * sum / tau)).
                const double z = -sign * sum / tau;
                const double g = -sign / tau * (z > 30 ? 1.0 : std::exp(z) / (1 + std::exp(z)));
                for (std::size_t j = 0; j < features.size(); ++j) grad[j * B + v[i]->bins[features[j]]] += w * g;
            }
        };
        accumulate(P, needP, wP, 1);
        accumulate(N, needN, wN, -1);
        const double lr = 8, b1 = 0.9, b2 = 0.999;
        for (std::size_t q = 0; q < t.size(); ++q) {
            m[q] = b1 * m[q] + (1 - b1) * grad[q];
            v2[q] = b2 * v2[q] + (1 - b2) * grad[q] * grad[q];
            const double mh = m[q] / (1 - std::pow(b1, it)), vh = v2[q] / (1 - std::pow(b2, it));
            t[q] = std::clamp(t[q] - lr * mh / (std::sqrt(vh) + 1e-12), -32768.0, 32767.0);
        }
    }
    for (std::size_t j = 0; j < features.size(); ++j)
        for (int b = 0; b < B; ++b) tables[features[j] * B + b] = static_cast<std::int16_t>(std::lround(t[j * B + b]));
}

// Tables fitted stage by stage through the library's own Test, the later
// stages held open while a stage is fitted. A stage's features get their
// log-likelihood ratios over the samples that reach it, times a scale, and
// its first feature an offset: the least offset that keeps the stage's share
// of the faces reaching it, at the scale (among a ladder) that then lets the
// fewest non-faces through. `shares` splits the faces the cascade may lose
// (1 - keepAll) among the four stages.
std::vector<std::int16_t> FitStages(const std::vector<const CascadeSample*>& pos,
                                    const std::vector<const CascadeSample*>& neg, double keepAll,
                                    const double shares[4], std::ostringstream* rep) {
    constexpr int F = VOzeroReviRuzuru::kFeatureCount, B = VOzeroReviRuzuru::kTableSize;
    std::vector<std::int16_t> tables(F * B, 0);
    OpenFrom(tables, 0);
    std::vector<const CascadeSample*> P = pos, N = neg;
    for (std::size_t k = 0; k < kCascadeStages.size(); ++k) {
        const std::vector<int>& features = kCascadeStages[k];
        double llr[F][B];
        LikelihoodRatios(P, N, features, llr);
        const double keep = std::pow(keepAll, shares[k]);
        auto fill = [&](std::vector<std::int16_t>& t, double scale, long offset) {
            for (int f : features)
                for (int b = 0; b < B; ++b)
                    t[f * B + b] = static_cast<std::int16_t>(std::clamp<long>(
                        std::lround(scale * llr[f][b]) + (f == features.front() ? offset : 0), -32768, 32767));
        };
        // The first stage's scale sets the unit of every later one.
        std::vector<double> scales;
        if (k == 0) scales.push_back(400);
        else
            for (double a = 30; a <= 3200; a *= 1.25) scales.push_back(a);
        const std::size_t need = static_cast<std::size_t>(std::ceil(keep * static_cast<double>(P.size())));
        std::vector<std::int16_t> best;
        std::size_t bestPass = SIZE_MAX;
        for (double scale : scales) {
            std::vector<std::int16_t> t = tables;
            // The least offset that keeps `need` faces (the count grows with
            // the offset).
            long lo = -40000, hi = 40000;
            fill(t, scale, hi);
            if (Passing(t, P).size() < need) continue;
            while (hi - lo > 1) {
                const long mid = lo + (hi - lo) / 2;
                fill(t, scale, mid);
                (Passing(t, P).size() >= need ? hi : lo) = mid;
            }
            fill(t, scale, hi);
            const std::size_t pass = Passing(t, N).size();
            if (pass < bestPass) bestPass = pass, best = t;
        }
        if (best.empty()) {
            if (rep) *rep << "stage " << k + 2 << ": no scale keeps the faces; left open\n";
            continue;
        }
        // Then the discriminative refinement, its first feature's offset set
        // again to keep the faces; it replaces the ratios when it lets fewer
        // non-faces through.
        if (k > 0) {
            std::vector<std::int16_t> refined = best;
            RefineStage(refined, k, P, N, 20);
            const int f0 = features.front();
            std::vector<std::int16_t> base(refined.begin() + f0 * B, refined.begin() + (f0 + 1) * B);
            auto shift = [&](long offset) {
                for (int b = 0; b < B; ++b)
                    refined[f0 * B + b] = static_cast<std::int16_t>(std::clamp<long>(base[b] + offset, -32768, 32767));
            };
            long lo = -40000, hi = 40000;
            shift(hi);
            if (Passing(refined, P).size() >= need) {
                while (hi - lo > 1) {
                    const long mid = lo + (hi - lo) / 2;
                    shift(mid);
                    (Passing(refined, P).size() >= need ? hi : lo) = mid;
                }
                shift(hi);
                const std::size_t pass = Passing(refined, N).size();
                if (rep)
                    *rep << "stage " << k + 2 << ": likelihood ratios let " << bestPass << " non-faces through, the "
                         << "refined tables " << pass << "\n";
                if (pass < bestPass) bestPass = pass, best = refined;
            }
        }
        tables = best;
        const std::size_t p0 = P.size(), n0 = N.size();
        P = Passing(tables, P);
        N = Passing(tables, N);
        if (rep)
            *rep << "stage " << k + 2 << " keeps " << P.size() << "/" << p0 << " faces, " << N.size() << "/" << n0
                 << " non-faces\n";
    }
    return tables;
}

// The stage fit under several splits of the faces the cascade may lose; the
// one that lets the fewest non-faces through wins.
CascadeFit FitCascade(const std::vector<CascadeSample>& pos, const std::vector<CascadeSample>& neg, double keepAll) {
    std::vector<const CascadeSample*> P, N;
    for (const auto& s : pos) P.push_back(&s);
    for (const auto& s : neg) N.push_back(&s);
    const double splits[][4] = {{0.25, 0.25, 0.25, 0.25}, {0.4, 0.3, 0.2, 0.1},   {0.1, 0.2, 0.3, 0.4},
                                {0.1, 0.4, 0.25, 0.25},   {0.05, 0.35, 0.3, 0.3}, {0.05, 0.15, 0.4, 0.4}};
    CascadeFit fit;
    std::size_t bestPass = SIZE_MAX;
    int bestSplit = 0;
    for (int i = 0; i < static_cast<int>(std::size(splits)); ++i) {
        const std::vector<std::int16_t> t = FitStages(P, N, keepAll, splits[i], nullptr);
        const std::size_t pass = Passing(t, N).size();
        if (pass < bestPass) bestPass = pass, bestSplit = i, fit.tables = t;
    }
    std::ostringstream rep;
    const double* sp = splits[bestSplit];
    rep << "cascade stages fitted to keep " << keepAll << " of the face windows, the loss split " << sp[0] << " "
        << sp[1] << " " << sp[2] << " " << sp[3] << " among stages 2-5:\n";
    FitStages(P, N, keepAll, sp, &rep);
    const std::size_t pp = Passing(fit.tables, P).size(), nn = bestPass;
    rep << "stages 2-5 keep " << pp << "/" << pos.size() << " faces (" << 100.0 * pp / pos.size() << " %), " << nn
        << "/" << neg.size() << " non-faces (" << 100.0 * nn / neg.size() << " %)\n";
    fit.report = rep.str();
    return fit;
}

// Where the scan's windows of some backgrounds end (every step-2 window of
// the default plan): rejected by the contrast stage, by each later stage, or
// kept for the networks. Shares of all windows.
std::string CascadeProfile(const std::vector<std::int16_t>& tables, const std::vector<Background>& backs) {
    const std::size_t S = kCascadeStages.size();
    std::vector<std::vector<std::uint64_t>> counts(backs.size(), std::vector<std::uint64_t>(S + 2, 0));
    ParallelFor(static_cast<int>(backs.size()), [&](int i) {
        const imageio::Image& img = *backs[i].image;
        const ScanPlan plan = PlanFor(img.width, img.height);
        // cascades[k] decides with the stages up to k + 2 (the later ones open).
        std::vector<std::vector<std::int16_t>> opened(S, tables);
        for (std::size_t k = 0; k + 1 < S; ++k) OpenFrom(opened[k], k + 1);
        std::vector<std::unique_ptr<VOzeroReviRuzuru>> cascades;
        for (const auto& t : opened) cascades.push_back(std::make_unique<VOzeroReviRuzuru>(t.data()));
        for (auto& c : cascades) c->Prepare(img.pixels.data(), img.width, img.height, plan.smallest);
        int sizes[64];
        const int n = std::min(64, CDetectVEMLInt::WindowSizes(plan.smallest, plan.largest, 891, sizes, 64));
        for (int k = 0; k < n; ++k) {
            const int s = sizes[k] * 1024 / kWindowSide;
            const ResampleGeometry g = ResampledSize(img.width, img.height, plan.rect, s);
            if (!g.usable) continue;
            for (auto& c : cascades) c->SetWindowSize(sizes[k]);
            for (int y = 0; y <= g.H - kWindowSide; y += 2)
                for (int x = 0; x <= g.W - kWindowSide; x += 2) {
                    const int ix = static_cast<int>((static_cast<std::int64_t>(s) * x) >> 10) + plan.rect.left;
                    const int iy = static_cast<int>((static_cast<std::int64_t>(s) * y) >> 10) + plan.rect.top;
                    if (!backs[i].Allows(ix, iy, sizes[k])) continue;
                    int bins[VOzeroReviRuzuru::kFeatureCount];
                    bool inside = false;
                    if (!cascades[0]->Measure(ix, iy, bins, &inside)) {
                        ++counts[i][inside ? 0 : S + 1];
                        continue;
                    }
                    std::size_t stage = 0;
                    while (stage < S && cascades[stage]->Test(bins) > 0) ++stage;
                    ++counts[i][stage < S ? stage + 1 : S + 1];
                }
        }
    });
    std::vector<std::uint64_t> total(S + 2, 0);
    for (const auto& c : counts)
        for (std::size_t k = 0; k < total.size(); ++k) total[k] += c[k];
    std::uint64_t all = 0;
    for (std::uint64_t t : total) all += t;
    std::ostringstream o;
    o << "of " << all << " windows: contrast stage rejects " << 100.0 * total[0] / all << " %";
    for (std::size_t k = 0; k < S; ++k) o << ", stage " << k + 2 << " " << 100.0 * total[k + 1] / all << " %";
    o << "; " << 100.0 * total[S + 1] / all << " % reach the networks\n";
    return o.str();
}

// ------------------------------------------------------------ bootstrapping

// Scans training negatives as the whole-image search would (step 2) and keeps
// the windows that each network accepts (or, with the cascade, those it
// passes and the frontal network accepts).
struct Mined {
    std::vector<Example> perNet[kPoseNetworkCount];
    std::uint64_t windows = 0;
    std::uint64_t accepted[kPoseNetworkCount] = {};
};

Mined MineNegatives(const std::vector<const Background*>& negs, const std::vector<std::vector<std::int16_t>>& nets,
                    const std::vector<std::int16_t>& templates, const std::vector<std::int16_t>& yawNet,
                    const std::vector<std::int16_t>* cascadeTables, int capPerImage, std::uint64_t seed) {
    std::vector<Mined> parts(negs.size());
    std::vector<std::int16_t> flat(kPoseNetworkCount * kPoseNetworkSize);
    for (int k = 0; k < kPoseNetworkCount; ++k) std::copy(nets[k].begin(), nets[k].end(), flat.begin() + k * kPoseNetworkSize);
    DetectorModel model;
    model.poseNetworks = flat.data();
    model.yawTemplates = templates.data();
    model.yawNetwork = yawNet.data();
    if (cascadeTables) model.cascadeTables = cascadeTables->data();
    ParallelFor(static_cast<int>(negs.size()), [&](int i) {
        const Background& back = *negs[i];
        const imageio::Image& img = *back.image;
        Rng rng(seed + 1009 * static_cast<std::uint64_t>(i));
        CDetectVEMLInt det(model);
        const ScanPlan plan = PlanFor(img.width, img.height);
        VOzeroReviRuzuru& cascade = det.cascade();
        if (cascadeTables) cascade.Prepare(img.pixels.data(), img.width, img.height, plan.smallest);
        int sizes[64];
        const int n = std::min(64, CDetectVEMLInt::WindowSizes(plan.smallest, plan.largest, 891, sizes, 64));
        std::vector<std::uint8_t> work;
        std::vector<Example> found[kPoseNetworkCount];
        Mined& m = parts[i];
        for (int k = 0; k < n; ++k) {
            const int s = sizes[k] * 1024 / kWindowSide;
            const ResampleGeometry g = ResampledSize(img.width, img.height, plan.rect, s);
            if (!g.usable) continue;
            work.resize(static_cast<std::size_t>(g.W) * g.H);
            ResampleRectangle(img.pixels.data(), img.width, img.height, plan.rect, s, work.data(), g.W, g.H);
            if (cascadeTables) cascade.SetWindowSize(sizes[k]);
            for (int y = 0; y <= g.H - kWindowSide; y += 2)
                for (int x = 0; x <= g.W - kWindowSide; x += 2) {
                    const int ix = static_cast<int>((static_cast<std::int64_t>(s) * x) >> 10) + plan.rect.left;
                    const int iy = static_cast<int>((static_cast<std::int64_t>(s) * y) >> 10) + plan.rect.top;
                    if (!back.Allows(ix, iy, sizes[k])) continue;
                    if (cascadeTables && cascade.Test(ix, iy) < 0) continue;
                    ++m.windows;
                    Example e{{}, -1};
                    for (int r = 0; r < kWindowSide; ++r)
                        for (int c = 0; c < kWindowSide; ++c)
                            e.w[r * kWindowSide + c] = work[static_cast<std::size_t>(y + r) * g.W + x + c];
                    Preprocess(e.w);
                    // The frontal network sees every window of a frontal-only
                    // search; the others see what the yaw estimate sends them.
                    int net = 3;
                    if (!cascadeTables && det.RunPoseNet(e.w.data(), 3) > 0) {
                        ++m.accepted[3];
                        found[3].push_back(e);
                    }
                    if (!cascadeTables) {
                        int conf = 0, yaw = 90;
                        det.EstimateYaw(e.w.data(), conf, yaw);
                        if (conf < 896) continue;
                        net = PoseClassOfYaw(yaw);
                        if (net == 3) continue;
                    }
                    if (det.RunPoseNet(e.w.data(), net) > 0) {
                        ++m.accepted[net];
                        found[net].push_back(e);
                    }
                }
        }
        for (int net = 0; net < kPoseNetworkCount; ++net) {
            auto& f = found[net];
            for (int j = 0; j < capPerImage && !f.empty(); ++j) {
                const int pick = rng.below(static_cast<int>(f.size()));
                m.perNet[net].push_back(f[pick]);
                f[pick] = f.back();
                f.pop_back();
            }
        }
    });
    Mined all;
    for (auto& p : parts) {
        all.windows += p.windows;
        for (int k = 0; k < kPoseNetworkCount; ++k) {
            all.accepted[k] += p.accepted[k];
            all.perNet[k].insert(all.perNet[k].end(), p.perNet[k].begin(), p.perNet[k].end());
        }
    }
    return all;
}

// Random windows of negatives at the scan's scales and positions.
// Windows of a training photo avoid its face region: each draw has a few tries.
std::vector<Example> RandomNegatives(const std::vector<Background>& negs, int perImage, std::uint64_t seed) {
    std::vector<std::vector<Example>> parts(negs.size());
    ParallelFor(static_cast<int>(negs.size()), [&](int i) {
        const imageio::Image& img = *negs[i].image;
        Rng rng(seed + 7 * static_cast<std::uint64_t>(i));
        const ScanPlan plan = PlanFor(img.width, img.height);
        for (int j = 0; j < perImage; ++j) {
            int w = 0, x = 0, y = 0;
            bool allowed = false;
            for (int attempt = 0; attempt < 8 && !allowed; ++attempt) {
                w = static_cast<int>(std::lround(plan.smallest * std::exp(rng.range(0, std::log(plan.largest / double(plan.smallest))))));
                x = plan.rect.left + rng.below(std::max(1, plan.rect.right - plan.rect.left - w));
                y = plan.rect.top + rng.below(std::max(1, plan.rect.bottom - plan.rect.top - w));
                allowed = negs[i].Allows(x, y, w);
            }
            if (!allowed) continue;
            const int s = w * 1024 / kWindowSide;
            const HvnVemloRectangle r{x, y, std::min(plan.rect.right, x + w + w / 10 + 2), std::min(plan.rect.bottom, y + w + w / 10 + 2)};
            const ResampleGeometry g = ResampledSize(img.width, img.height, r, s);
            if (!g.usable) continue;
            std::vector<std::uint8_t> buf(static_cast<std::size_t>(g.W) * g.H);
            ResampleRectangle(img.pixels.data(), img.width, img.height, r, s, buf.data(), g.W, g.H);
            Example e{{}, -1};
            for (int rr = 0; rr < kWindowSide; ++rr)
                for (int c = 0; c < kWindowSide; ++c) e.w[rr * kWindowSide + c] = buf[static_cast<std::size_t>(rr) * g.W + c];
            Preprocess(e.w);
            parts[i].push_back(e);
        }
    });
    std::vector<Example> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Integer acceptance (network output > 0, and a frontal window score above
// 768, the default search's threshold) of a network over a set of windows.
std::pair<double, double> Acceptance(const std::vector<std::int16_t>& net, const std::vector<const Example*>& v) {
    std::vector<std::int16_t> flat(kPoseNetworkCount * kPoseNetworkSize);
    for (int k = 0; k < kPoseNetworkCount; ++k) std::copy(net.begin(), net.end(), flat.begin() + k * kPoseNetworkSize);
    DetectorModel model;
    model.poseNetworks = flat.data();
    CDetectVEMLInt det(model);
    std::size_t a = 0, b = 0;
    for (auto* e : v) {
        const int r = det.RunPoseNet(e->w.data(), 0);
        a += r > 0;
        b += (922 * r >> 10) > 768;
    }
    return {v.empty() ? 0 : double(a) / v.size(), v.empty() ? 0 : double(b) / v.size()};
}

// Which faces each pose network learns: those whose yaw index lies in its
// class or within `reach` of it.
bool InClass(int yaw, int net, int reach) {
    static const int lo[7] = {0, 30, 50, 75, 105, 130, 150}, hi[7] = {29, 49, 74, 104, 129, 149, 180};
    return yaw >= lo[net] - reach && yaw <= hi[net] + reach;
}

// ------------------------------------------------------------------- output

void WriteTable(std::ostream& o, const char* decl, const std::int16_t* v, int n, int perLine) {
    o << decl << " = {\n";
    for (int i = 0; i < n; ++i) {
        if (i % perLine == 0) o << "   ";
        o << ' ' << v[i] << ',';
        if (i % perLine == perLine - 1 || i == n - 1) o << '\n';
    }
    o << "};\n\n";
}

}  // namespace

int Run(int argc, char** argv) {
    Options opt;
    std::string command = "detectortrain";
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
        } else if (a == "--data") opt.data = value();
        else if (a == "--out") opt.out = value();
        else if (a == "--seed") opt.seed = degrade::OptionWhole(argc, argv, i, kUsage, 0, LLONG_MAX);
        else if (a == "--threads") opt.threads = whole(1, INT_MAX);
        else if (a == "--rounds") opt.rounds = whole(0, 1000);
        else if (a == "--render-faces") opt.renderFaces = whole(0, 1000000);
        else if (a == "--epochs") opt.epochs = whole(0, 100000);
        else if (a == "--frontal-reach") opt.frontalReach = whole(0, 90);
        else if (a == "--yaw-share") opt.yawShare = static_cast<float>(real(0, 1000));
        else if (a == "--cascade-keep") opt.cascadeKeep = real(0, 1);
        else if (a == "--scan-cascade-keep") opt.scanCascadeKeep = real(0, 1);
        else if (a == "--cascade-only") opt.cascadeOnly = true;
        else if (a == "--photo-windows") opt.photoWindows = whole(0, 100000);
        else if (a == "--off-face") opt.offFaceWindows = whole(0, 100000);
        else {
            std::fprintf(stderr, "unknown option %s\n%s", a.c_str(), kUsage);
            return 2;
        }
        if (a == "--cascade-only") command += " " + a;
        else if (a != "--data" && a != "--out") command += " " + a + " " + argv[i];
    }
    gThreads = std::clamp(opt.threads, 1, 4);
    if (!datafolder::Holds("detectortrain", opt.data,
                           datafolder::Parts({datafolder::part::kTraining, datafolder::part::kNet,
                                              datafolder::part::kNegatives})))
        return 1;
    std::ostringstream log;
    auto say = [&](const std::string& s) {
        std::fputs(s.c_str(), stdout);
        std::fflush(stdout);
        log << s;
    };

    // Data.
    const auto list = facedata::TrainingFaces(opt.data);
    const auto negNames = facedata::Negatives(opt.data, false);
    say("training lines " + std::to_string(list.size()) + ", training negatives " + std::to_string(negNames.size()) + "\n");
    const std::vector<FaceImage> faces = LoadFaces(list);
    std::vector<imageio::Image> negs(negNames.size());
    ParallelFor(static_cast<int>(negNames.size()), [&](int i) { negs[i] = imageio::read(negNames[i], 1); });
    const std::vector<Background> negBacks = NegativeBackgrounds(negs);
    const std::vector<Background> photoBacks = PhotoBackgrounds(faces);

    // Face windows.
    std::vector<Example> mtfl = FaceWindows(faces, 3, opt.seed);
    std::vector<Example> rendered = RenderedWindows(faces, negs, opt.renderFaces, opt.seed + 1);
    {
        std::ostringstream s;
        int perClass[6] = {};
        for (auto& e : mtfl)
            for (int c = 1; c <= 5; ++c) perClass[c] += e.yaw == kClassYaw[c];
        s << "face windows: MTFL " << mtfl.size() << " (classes 1-5: " << perClass[1] << " " << perClass[2] << " "
          << perClass[3] << " " << perClass[4] << " " << perClass[5] << "), rendered " << rendered.size() << "\n";
        say(s.str());
    }
    // Side check: mean MTFL class-2 window against renderings at +-28 degrees.
    {
        auto mean = [](const std::vector<Example>& v, const std::function<bool(int)>& pick) {
            std::vector<double> m(kWindowPixels, 0.0);
            double n = 0;
            for (auto& e : v)
                if (pick(e.yaw)) {
                    for (int i = 0; i < kWindowPixels; ++i) m[i] += e.w[i];
                    ++n;
                }
            for (double& x : m) x /= std::max(n, 1.0);
            return m;
        };
        const auto c2 = mean(mtfl, [](int y) { return y == kClassYaw[2]; });
        const auto c4 = mean(mtfl, [](int y) { return y == kClassYaw[4]; });
        const auto low = mean(rendered, [](int y) { return y >= 52 && y <= 72; });
        const auto high = mean(rendered, [](int y) { return y >= 108 && y <= 128; });
        auto dist = [](const std::vector<double>& a, const std::vector<double>& b) {
            double d = 0;
            for (int i = 0; i < kWindowPixels; ++i) d += (a[i] - b[i]) * (a[i] - b[i]);
            return std::sqrt(d / kWindowPixels);
        };
        char buf[256];
        std::snprintf(buf, sizeof buf,
                      "side check (rms distance of mean windows): class 2 to yaw index 52..72 %.1f, to 108..128 %.1f; "
                      "class 4 to 52..72 %.1f, to 108..128 %.1f\n",
                      dist(c2, low), dist(c2, high), dist(c4, low), dist(c4, high));
        say(buf);
    }
    std::vector<Example> allFaces = mtfl;
    allFaces.insert(allFaces.end(), rendered.begin(), rendered.end());

    // Cascade.
    int facesMeasured = 0;
    std::vector<std::uint64_t> contrast;
    const auto cpos = CascadeFaces(faces, 5, opt.seed + 2, &facesMeasured);
    auto cneg = CascadeNegatives(negBacks, 2, 60, opt.seed + 3, &contrast);
    {
        std::vector<std::uint64_t> photoContrast;
        const auto fromPhotos = CascadeNegatives(photoBacks, 2, 6, opt.seed + 7, &photoContrast);
        cneg.insert(cneg.end(), fromPhotos.begin(), fromPhotos.end());
        std::ostringstream s;
        s << "cascade: " << cpos.size() << "/" << facesMeasured << " face windows (classes 2-4) pass the contrast stage; "
          << contrast[1] << "/" << contrast[0] << " windows of negatives do (" << 100.0 * contrast[1] / contrast[0]
          << " %), " << photoContrast[1] << "/" << photoContrast[0] << " face-free windows of training photos ("
          << 100.0 * photoContrast[1] / photoContrast[0] << " %)\n";
        say(s.str());
    }
    std::vector<Background> profileSample;
    for (std::size_t i = 0; i < negBacks.size(); i += 8) profileSample.push_back(negBacks[i]);
    const bool ownScanCascade = opt.scanCascadeKeep >= 0 && opt.scanCascadeKeep != opt.cascadeKeep;
    // The cascade the hard negatives are mined through: not needed when only
    // a scan cascade at another rate is fitted.
    CascadeFit cascade;
    if (!(opt.cascadeOnly && ownScanCascade)) {
        cascade = FitCascade(cpos, cneg, opt.cascadeKeep);
        say(cascade.report);
        say("cascade on the step-2 windows of every 8th training negative: " +
            CascadeProfile(cascade.tables, profileSample));
    }
    CascadeFit scanCascade = cascade;
    if (ownScanCascade) {
        scanCascade = FitCascade(cpos, cneg, opt.scanCascadeKeep);
        say("the cascade written for the scan: " + scanCascade.report);
        say("the scan's cascade on the step-2 windows of every 8th training negative: " +
            CascadeProfile(scanCascade.tables, profileSample));
    }
    auto writeModels = [&](const std::vector<std::int16_t>& templates, const std::vector<std::int16_t>& yawNet,
                           const std::vector<std::int16_t>& flat, const char* networksFrom) {
        const std::string path = opt.out + "/DetectorModels.cpp";
        std::ofstream o(path);
        if (!o) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        o << "// Generated by tools/detectortrain; do not edit. Reproduce with:\n//   " << command
          << " --out facefinder/models\n// seed " << opt.seed
          << "; data: MTFL training lines (lfw_5590 less the held-out fifth, net_7876), CandideX renderings of "
             "lfw faces, the first 800 negatives and the face-free parts of the training photos.\n";
        if (networksFrom) o << "// " << networksFrom << "\n";
        o << "//\n";
        std::istringstream lines(log.str());
        for (std::string line; std::getline(lines, line);) o << "// " << line << "\n";
        o << "#include \"facefinder/models/DetectorModels.h\"\n\nnamespace Halvern {\n\n";
        WriteTable(o, "const std::int16_t kCascadeScoreTables[kCascadeFeatures * kCascadeBins]",
                   scanCascade.tables.data(), kCascadeFeatures * kCascadeBins, 16);
        WriteTable(o, "const std::int16_t kYawTemplates[kYawTemplateCount * kWindowPixels]", templates.data(),
                   kYawTemplateCount * kWindowPixels, 20);
        WriteTable(o, "const std::int16_t kYawNetwork[kYawNetworkSize]", yawNet.data(), kYawNetworkSize, 14);
        WriteTable(o, "const std::int16_t kPoseNetworks[kPoseNetworkCount * kPoseNetworkSize]", flat.data(),
                   kPoseNetworkCount * kPoseNetworkSize, 16);
        o << "}  // namespace Halvern\n";
        std::printf("wrote %s\n", path.c_str());
        return 0;
    };
    if (opt.cascadeOnly) {
        if (opt.out.empty()) {
            say("no --out: nothing written\n");
            return 0;
        }
        return writeModels(std::vector<std::int16_t>(kYawTemplates, kYawTemplates + kYawTemplateCount * kWindowPixels),
                           std::vector<std::int16_t>(kYawNetwork, kYawNetwork + kYawNetworkSize),
                           std::vector<std::int16_t>(kPoseNetworks, kPoseNetworks + kPoseNetworkCount * kPoseNetworkSize),
                           "the cascade alone is fitted (--cascade-only); the yaw tables and networks are those "
                           "detectortrain was built with");
    }

    // Yaw estimator: templates and network, refined after every round with a
    // light share of the windows the pose networks wrongly accepted (a heavy
    // one costs too many faces their confidence).
    std::vector<Example> negatives = RandomNegatives(negBacks, 40, opt.seed + 4);
    {
        const std::vector<Example> fromPhotos = RandomNegatives(photoBacks, opt.photoWindows, opt.seed + 8);
        negatives.insert(negatives.end(), fromPhotos.begin(), fromPhotos.end());
    }
    auto yawReport = [&](const std::vector<std::int16_t>& templates, const std::vector<std::int16_t>& yawNet) {
        DetectorModel model;
        model.yawTemplates = templates.data();
        model.yawNetwork = yawNet.data();
        CDetectVEMLInt det(model);
        int confident[6] = {}, total[6] = {}, withinClass[6] = {};
        double absErr = 0;
        int nRendered = 0, renderedConfident = 0;
        for (auto& e : allFaces) {
            int conf = 0, yaw = 0;
            det.EstimateYaw(e.w.data(), conf, yaw);
            bool isMtfl = false;
            for (int c = 1; c <= 5; ++c) {
                if (&e - allFaces.data() < static_cast<std::ptrdiff_t>(mtfl.size()) && e.yaw == kClassYaw[c]) {
                    ++total[c];
                    confident[c] += conf >= 896;
                    withinClass[c] += (c == 3 && yaw >= 75 && yaw <= 104) || (kClassYaw[c] < 90 && yaw < 90) ||
                                      (kClassYaw[c] > 90 && yaw > 90);
                    isMtfl = true;
                }
            }
            if (!isMtfl) {
                ++nRendered;
                renderedConfident += conf >= 896;
                absErr += std::abs(yaw - e.yaw);
            }
        }
        std::ostringstream s;
        s << "yaw estimator on training windows: MTFL classes 1-5 confidence >= 896:";
        for (int c = 1; c <= 5; ++c) s << ' ' << confident[c] << "/" << total[c];
        s << "; on the expected side (class 3: index 75..104):";
        for (int c = 1; c <= 5; ++c) s << ' ' << withinClass[c] << "/" << total[c];
        int nonFaces = 0;
        for (auto& e : negatives) {
            int conf = 0, yaw = 0;
            det.EstimateYaw(e.w.data(), conf, yaw);
            nonFaces += conf >= 896;
        }
        s << "; rendered: mean |error| " << absErr / std::max(nRendered, 1) << " degrees, confident " << renderedConfident
          << "/" << nRendered << "; random non-faces confident " << nonFaces << "/" << negatives.size() << "\n";
        say(s.str());
    };
    YawTrainer yawTrainer(MakeTemplates(allFaces), opt.seed + 6);
    yawTrainer.AddFaces(mtfl, 2.f);
    yawTrainer.AddFaces(rendered, 1.f);
    yawTrainer.AddNegatives(negatives, 0.25f, 4);
    yawTrainer.Train(opt.epochs * 2);
    std::vector<std::int16_t> templates = yawTrainer.Templates();
    std::vector<std::int16_t> yawNet = yawTrainer.Network();
    std::vector<std::unique_ptr<std::vector<Example>>> minedStore;
    yawReport(templates, yawNet);

    // Pose networks: random negatives, then bootstrapping rounds.
    std::vector<Example> netNegatives[kPoseNetworkCount];
    const std::vector<Example> offFace = OffFaceWindows(faces, opt.offFaceWindows, opt.seed + 9);
    say("non-face windows: " + std::to_string(negatives.size()) + " random, " + std::to_string(offFace.size()) +
        " on faces but too small or off them\n");
    for (auto& v : netNegatives) {
        v = negatives;
        v.insert(v.end(), offFace.begin(), offFace.end());
    }
    std::vector<PoseNet> nets(kPoseNetworkCount);
    std::vector<Adam> adams(kPoseNetworkCount, Adam(kPoseNetworkSize));
    {
        Rng rng(opt.seed + 5);
        for (auto& n : nets) InitPoseNet(n, rng);
    }
    std::vector<std::vector<std::int16_t>> quantised(kPoseNetworkCount);
    for (int round = 0; round <= opt.rounds; ++round) {
        const int epochs = round == 0 ? opt.epochs : std::max(4, opt.epochs / 2);
        std::vector<std::string> reports(kPoseNetworkCount);
        ParallelFor(kPoseNetworkCount, [&](int k) {
            std::vector<const Example*> data, posv, negv;
            // The frontal network also serves the default frontal-only search,
            // so it learns faces turned somewhat into the neighbouring classes.
            const int reach = k == 3 ? opt.frontalReach : 8;
            for (auto& e : allFaces)
                if (InClass(e.yaw, k, reach)) data.push_back(&e), posv.push_back(&e);
            for (auto& e : netNegatives[k]) data.push_back(&e), negv.push_back(&e);
            const float negWeight = static_cast<float>(posv.size()) / std::max<std::size_t>(negv.size(), 1) * 1.5f;
            Rng rng(opt.seed + 100 * round + k);
            for (int ep = 0; ep < epochs; ++ep) {
                const float lr = ep < epochs * 3 / 4 ? 1e-3f : 3e-4f;
                TrainEpoch(nets[k], adams[k], data, negWeight, lr, rng);
            }
            quantised[k] = QuantisePose(nets[k]);
            const auto fa = Acceptance(quantised[k], posv);
            const auto na = Acceptance(quantised[k], negv);
            char buf[200];
            std::snprintf(buf, sizeof buf,
                          "  net %d (yaw %3d): %zu faces accepted %.4f (score > 768: %.4f); %zu non-faces %.5f (%.5f)\n",
                          k, kClassifierAngles[k], posv.size(), fa.first, fa.second, negv.size(), na.first, na.second);
            reports[k] = buf;
        });
        say("round " + std::to_string(round) + ":\n");
        for (auto& r : reports) say(r);
        if (round == opt.rounds) break;
        // Mine the false accepts of this round on half of the training
        // negatives (the other half in the next round) and on the face-free
        // parts of a quarter of the training photos (another quarter in each
        // following round).
        std::vector<const Background*> subset;
        for (std::size_t i = round % 2; i < negBacks.size(); i += 2) subset.push_back(&negBacks[i]);
        std::vector<const Background*> photoSubset;
        for (std::size_t i = round % 4; i < photoBacks.size(); i += 4) photoSubset.push_back(&photoBacks[i]);
        Mined plain = MineNegatives(subset, quantised, templates, yawNet, nullptr, 60, opt.seed + 10 + round);
        Mined withCascade =
            MineNegatives(subset, quantised, templates, yawNet, &cascade.tables, 60, opt.seed + 20 + round);
        const Mined photoPlain =
            MineNegatives(photoSubset, quantised, templates, yawNet, nullptr, 10, opt.seed + 30 + round);
        const Mined photoCascade =
            MineNegatives(photoSubset, quantised, templates, yawNet, &cascade.tables, 10, opt.seed + 40 + round);
        std::ostringstream s;
        s << "  mined on " << subset.size() << " negatives: " << plain.windows
          << " windows; accepted by the frontal net, and by the others after the yaw estimate:";
        for (int k = 0; k < kPoseNetworkCount; ++k) s << ' ' << plain.accepted[k];
        s << "; after the cascade " << withCascade.windows << " windows, frontal net accepts " << withCascade.accepted[3]
          << "\n  mined on the face-free parts of " << photoSubset.size() << " training photos: " << photoPlain.windows
          << " windows; accepted:";
        for (int k = 0; k < kPoseNetworkCount; ++k) s << ' ' << photoPlain.accepted[k];
        s << "; after the cascade " << photoCascade.windows << " windows, frontal net accepts "
          << photoCascade.accepted[3] << "\n";
        say(s.str());
        for (int k = 0; k < kPoseNetworkCount; ++k) {
            plain.perNet[k].insert(plain.perNet[k].end(), photoPlain.perNet[k].begin(), photoPlain.perNet[k].end());
            withCascade.perNet[k].insert(withCascade.perNet[k].end(), photoCascade.perNet[k].begin(),
                                         photoCascade.perNet[k].end());
        }
        if (opt.yawShare > 0) {
            minedStore.push_back(std::make_unique<std::vector<Example>>());
            for (int k = 0; k < kPoseNetworkCount; ++k)
                minedStore.back()->insert(minedStore.back()->end(), plain.perNet[k].begin(), plain.perNet[k].end());
            std::vector<const Example*> minedAll;
            for (const auto& m : minedStore)
                for (const Example& e : *m) minedAll.push_back(&e);
            yawTrainer.SetMined(minedAll, opt.yawShare);
            yawTrainer.Train(std::max(2, opt.epochs / 8));
            templates = yawTrainer.Templates();
            yawNet = yawTrainer.Network();
            yawReport(templates, yawNet);
        }
        for (int k = 0; k < kPoseNetworkCount; ++k) {
            netNegatives[k].insert(netNegatives[k].end(), plain.perNet[k].begin(), plain.perNet[k].end());
            if (k == 3)
                netNegatives[k].insert(netNegatives[k].end(), withCascade.perNet[k].begin(), withCascade.perNet[k].end());
        }
    }

    if (opt.out.empty()) {
        say("no --out: nothing written\n");
        return 0;
    }
    std::vector<std::int16_t> flat;
    for (auto& q : quantised) flat.insert(flat.end(), q.begin(), q.end());
    return writeModels(templates, yawNet, flat, nullptr);
}

// A file the run cannot read or write ends it with its message (exit 1).
int main(int argc, char** argv) { return degrade::RunReporting("detectortrain", Run, argc, argv); }
