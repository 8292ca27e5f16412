// headfinder: runs the head finder alone and shows or scores its head boxes.
//
//   headfinder draw IMAGE OUT.png [options]
//       the head boxes over the image, best first: red, green, blue, then
//       yellow; the boxes are also listed on standard output
//   headfinder edges IMAGE OUT.png [options]
//       the reduced edge image with the searched outlines (grey, at the map's
//       middle) and the found ones (white)
//   headfinder evaluate [options] [--list testing.txt] [--limit N] [--draw DIR [--draw-count K]]
//       scores the MTFL list (default: the testing lines): the share of photos
//       where a box among the first three holds both annotated eyes with a
//       side between 1.5 and 4 eye distances
//
//   headfinder synthetic
//       the end-to-end check on synthetic heads: every built-in outline drawn
//       on noise, searched with every configuration that holds its group
//
// Options (as the face finder's settings give them to the head finder):
//   --min-face F --max-face F   head sizes, x1024 of the shorter image side
//                               (default 51 and 430)
//   --config K                  outline configuration 0..6 (default 3)
//   --candidates N              boxes kept (default 5)
//   --offset O                  added to the derived scale count (default 0)
//   --step S                    fixed reduction step (default: derived)
//   --count N                   fixed number of head sizes (default: derived)
//   --roi L T R B               search only this rectangle (image pixels)
//   --data DIR                  the shared data folder (default
//                               $SDK_SHARED_DATA, else the build's)
//   --zoom Z                    enlarge written pictures Z times (default 1)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "facefinder/HeadFinder.h"
#include "imageio/imageio.h"
#include "tools/headfinder/HeadEvaluation.h"
#include "tools/headfinder/HeadScene.h"
#include "datafolder.h"
#include "numbers.h"

namespace {

int usage(std::FILE* out = stderr, int status = 2) {
    std::fprintf(out,
                 "usage: headfinder draw IMAGE OUT.png [options]\n"
                 "       headfinder edges IMAGE OUT.png [options]\n"
                 "       headfinder evaluate [options] [--list NAME] [--limit N] [--draw DIR [--draw-count K]]\n"
                 "       headfinder synthetic\n"
                 "options: --min-face F --max-face F --config K --candidates N --offset O --step S --count N\n"
                 "         --roi L T R B --data DIR --zoom Z\n"
                 "The data folder is --data DIR, else $SDK_SHARED_DATA, else the folder the\n"
                 "build was configured with.\n");
    return status;
}

std::string defaultDataFolder() {
    return datafolder::Default();
}

struct Options {
    headeval::SizeSettings sizes;
    int config = 3, candidates = 5, offset = 0, step = 0, count = 0;
    bool roi = false;
    HvnVemloRectangle roiRect = {0, 0, 0, 0};
    std::string data = defaultDataFolder();
    std::string list = "testing.txt";
    int limit = 0;
    std::string drawDir;
    int drawCount = 20;
    int zoom = 1;
    std::vector<std::string> positional;
};

bool parseInt(const char* s, int& v) { return numbers::Whole(s, -2147483647LL, 2147483647LL, v); }

bool parse(int argc, char** argv, Options& o) {
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        auto number = [&](int& v) { return i + 1 < argc && parseInt(argv[++i], v); };
        bool ok = true;
        if (a == "--min-face") ok = number(o.sizes.minFace);
        else if (a == "--max-face") ok = number(o.sizes.maxFace);
        else if (a == "--config") ok = number(o.config);
        else if (a == "--candidates") ok = number(o.candidates);
        else if (a == "--offset") ok = number(o.offset);
        else if (a == "--step") ok = number(o.step);
        else if (a == "--count") ok = number(o.count);
        else if (a == "--limit") ok = number(o.limit);
        else if (a == "--draw-count") ok = number(o.drawCount);
        else if (a == "--zoom") ok = number(o.zoom) && o.zoom >= 1 && o.zoom <= 16;
        else if (a == "--roi") {
            o.roi = true;
            ok = number(o.roiRect.left) && number(o.roiRect.top) && number(o.roiRect.right) && number(o.roiRect.bottom);
        } else if (a == "--data" && i + 1 < argc) o.data = argv[++i];
        else if (a == "--list" && i + 1 < argc) o.list = argv[++i];
        else if (a == "--draw" && i + 1 < argc) o.drawDir = argv[++i];
        else if (!a.empty() && a[0] == '-') ok = false;
        else o.positional.push_back(a);
        if (!ok) return false;
    }
    return true;
}

// Applies the options; false (with a message) when the head finder refuses one.
bool configure(Halvern::CHead2KInt& finder, const Options& o) {
    finder.configurationIndex = o.config;
    finder.maxCandidates = o.candidates;
    finder.scaleCountOffset = o.offset;
    finder.roiFlag = o.roi;
    finder.roi = o.roiRect;
    if (o.step) {
        finder.autoStep = 0;
        if (!finder.SetReductionStep(o.step)) {
            std::fprintf(stderr, "headfinder: reduction step must be 1..%d\n", Halvern::kMaxHeadScale);
            return false;
        }
    }
    if (o.count) {
        finder.autoScaleCount = 0;
        if (!finder.SetScaleCount(o.count)) {
            std::fprintf(stderr, "headfinder: head size count must be 1..%d\n", Halvern::kMaxHeadSizeCount);
            return false;
        }
    }
    if (o.config < 0 || o.config >= Halvern::CHead2KInt::kConfigurationCount) {
        std::fprintf(stderr, "headfinder: configuration must be 0..%d\n", Halvern::CHead2KInt::kConfigurationCount - 1);
        return false;
    }
    return true;
}

// Nearest-neighbour enlargement, for looking at small pictures.
imageio::Image zoomed(const imageio::Image& in, int z) {
    if (z <= 1) return in;
    imageio::Image out;
    out.width = in.width * z;
    out.height = in.height * z;
    out.channels = in.channels;
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * out.channels);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            std::memcpy(out.row(y) + x * out.channels, in.row(y / z) + (x / z) * in.channels,
                        static_cast<std::size_t>(in.channels));
    return out;
}

void drawBox(imageio::Image& img, const HvnVemloRectangle& r, const std::uint8_t colour[3]) {
    auto plot = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= img.width || y >= img.height) return;
        std::memcpy(img.row(y) + 3 * x, colour, 3);
    };
    for (int t = 0; t < 2; ++t) {
        for (int x = r.left - t; x <= r.right + t; ++x) {
            plot(x, r.top - t);
            plot(x, r.bottom + t);
        }
        for (int y = r.top - t; y <= r.bottom + t; ++y) {
            plot(r.left - t, y);
            plot(r.right + t, y);
        }
    }
}

void drawCross(imageio::Image& img, double cx, double cy) {
    static const std::uint8_t kCyan[3] = {0, 255, 255};
    for (int d = -3; d <= 3; ++d) {
        drawBox(img, {int(cx) + d, int(cy), int(cx) + d, int(cy)}, kCyan);
        drawBox(img, {int(cx), int(cy) + d, int(cx), int(cy) + d}, kCyan);
    }
}

imageio::Image boxesOver(const imageio::Image& grey, const Halvern::CHead2KInt& finder) {
    static const std::uint8_t kColours[4][3] = {{255, 40, 40}, {40, 220, 40}, {60, 90, 255}, {255, 220, 0}};
    imageio::Image out = imageio::toRgb(grey);
    for (int i = finder.CandidateCount() - 1; i >= 0; --i)
        drawBox(out, finder.CandidateRectangles()[i], kColours[i < 3 ? i : 3]);
    return out;
}

int runImage(const Options& o, bool edges) {
    if (o.positional.size() != 2) return usage();
    Halvern::CHead2KInt finder;
    if (!configure(finder, o)) return 2;
    finder.outlineFlag = edges;
    const imageio::Image grey = imageio::read(o.positional[0], 1);
    const int minPx = o.sizes.minPixels(grey.width, grey.height), maxPx = o.sizes.maxPixels(grey.width, grey.height);
    const int n = finder.FindHeads(maxPx, grey.width, grey.pixels.data(), grey.height, minPx);
    std::printf("headfinder: %s (%d x %d), head half-sizes %d..%d px, step %d, %d sizes, configuration %d: %d boxes\n",
                o.positional[0].c_str(), grey.width, grey.height, minPx, maxPx, finder.ReductionStep(),
                finder.ScaleCount(), finder.configurationIndex, n);
    for (int i = 0; i < n; ++i) {
        const HvnVemloRectangle& r = finder.CandidateRectangles()[i];
        std::printf("  %d: (%d, %d, %d, %d) side %d votes %d\n", i + 1, r.left, r.top, r.right, r.bottom,
                    r.right - r.left, finder.CandidateVotes()[i]);
    }
    if (edges) {
        const Halvern::CShapeFinderInt& shapes = finder.ShapeFinder();
        imageio::Image out;
        out.width = shapes.ReducedWidth();
        out.height = shapes.ReducedHeight();
        out.channels = 1;
        const auto& e = shapes.canny.EdgeImage();
        out.pixels.assign(e.begin(), e.begin() + static_cast<std::ptrdiff_t>(out.width) * out.height);
        imageio::writePng(o.positional[1], zoomed(out, o.zoom));
    } else {
        imageio::writePng(o.positional[1], zoomed(boxesOver(grey, finder), o.zoom));
    }
    return 0;
}

int runEvaluate(const Options& o) {
    if (!o.positional.empty()) return usage();
    Halvern::CHead2KInt finder;
    if (!configure(finder, o)) return 2;
    const std::string mtfl = o.data + "/faces/mtfl";
    const std::vector<headeval::Photo> photos = headeval::readMtflList(mtfl, o.list, o.limit);
    if (photos.empty()) {
        std::fprintf(stderr, "headfinder: no photos listed in %s/%s\n", mtfl.c_str(), o.list.c_str());
        return 1;
    }
    std::vector<int> ranks;
    const auto start = std::chrono::steady_clock::now();
    const headeval::Tally t = headeval::evaluate(finder, photos, o.sizes, &ranks);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!datafolder::Yields("headfinder", t.photos - t.unreadable, "readable photos of " + mtfl + "/" + o.list))
        return 1;

    std::printf("headfinder evaluate: %s, %d photos (%d unreadable)\n", o.list.c_str(), t.photos, t.unreadable);
    std::printf("  head sizes x1024 of the shorter side: %d..%d; configuration %d; %d boxes kept; offset %d; "
                "step %s; sizes %s\n",
                o.sizes.minFace, o.sizes.maxFace, o.config, o.candidates, o.offset,
                o.step ? std::to_string(o.step).c_str() : "derived", o.count ? std::to_string(o.count).c_str() : "derived");
    std::printf("  a box holding both eyes, side 1.5..4 eye distances: first box %.1f %%, first two %.1f %%, "
                "first three %.1f %%, any box %.1f %%\n",
                100.0 * t.withinFirst[0] / t.photos, 100.0 * t.withinFirst[1] / t.photos, t.share3(),
                100.0 * t.anywhere / t.photos);
    std::printf("  missed: %d with no box, %d whose first box is too small, %d too large, %d leaves an eye out\n",
                t.missedBy[0], t.missedBy[1], t.missedBy[2], t.missedBy[3]);
    static const char* kPose[6] = {"", "left profile", "left", "frontal", "right", "right profile"};
    for (int pose = 1; pose <= 5; ++pose)
        if (t.perPose[pose][0])
            std::printf("  pose %d (%s): %d photos, first three %.1f %%\n", pose, kPose[pose], t.perPose[pose][0],
                        100.0 * t.perPose[pose][1] / t.perPose[pose][0]);
    std::printf("  %.2f ms a photo (reading included)\n", 1000.0 * seconds / (t.photos + t.unreadable));

    if (!o.drawDir.empty()) {
        // The first photos, and each one missed within the first three, up to the count.
        int drawn = 0;
        for (std::size_t i = 0; i < photos.size() && drawn < o.drawCount; ++i) {
            if (ranks[i] == -2) continue;
            const imageio::Image grey = imageio::read(photos[i].path, 1);
            finder.FindHeads(o.sizes.maxPixels(grey.width, grey.height), grey.width, grey.pixels.data(), grey.height,
                             o.sizes.minPixels(grey.width, grey.height));
            imageio::Image out = boxesOver(grey, finder);
            for (const auto& e : photos[i].eyes) drawCross(out, e[0], e[1]);
            const std::string name = photos[i].path.substr(photos[i].path.find_last_of('/') + 1);
            const std::string tag = ranks[i] >= 0 && ranks[i] < 3 ? "hit" : "miss";
            imageio::writePng(o.drawDir + "/" + tag + "-" + name.substr(0, name.find_last_of('.')) + ".png",
                              zoomed(out, o.zoom));
            ++drawn;
        }
        std::printf("  drew %d photos into %s (eyes as cyan crosses)\n", drawn, o.drawDir.c_str());
    }
    return 0;
}

int runSynthetic() {
    const std::vector<headscene::SceneResult> results = headscene::runScenes();
    std::printf("headfinder synthetic: head scenes of 400 x 300 (half-sizes 45 and 58, three centres, without and\n"
                "  with a region of interest), searched for half-sizes 30..80; a scene passes when the top detection\n"
                "  is within 2.5 reduction steps of the centre and 15 %% of the size\n");
    static const char* kScene[4] = {"shape 0", "shape 1", "shape 2", "shapes 3+4"};
    int total = 0, passedTotal = 0;
    for (std::size_t i = 0; i < results.size();) {
        const int shape = results[i].shape, cfg = results[i].configuration;
        int n = 0, passed = 0;
        std::string misses;
        double worstSize = 0;
        for (; i < results.size() && results[i].shape == shape && results[i].configuration == cfg; ++i, ++n) {
            const headscene::SceneResult& r = results[i];
            worstSize = std::max(worstSize, r.sizeError);
            if (r.passed()) {
                ++passed;
                continue;
            }
            char buf[160];
            std::snprintf(buf, sizeof buf, "\n      miss: half-size %.0f at (%.1f, %.1f)%s: group %d, %.2f steps off, size %+.1f %%",
                          r.halfSize, r.cx, r.cy, r.region ? " in a region" : "", r.group, r.stepsOff,
                          100 * r.sizeError);
            misses += buf;
        }
        total += n;
        passedTotal += passed;
        std::printf("  %-10s configuration %d: %2d of %d pass (largest size error %.1f %%)%s\n", kScene[shape], cfg,
                    passed, n, 100 * worstSize, misses.c_str());
    }
    std::printf("  all: %d of %d pass\n", passedTotal, total);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) return usage(stdout, 0);
    Options o;
    if (!parse(argc, argv, o)) return usage();
    const std::string command = argv[1];
    try {
        if (command == "draw") return runImage(o, false);
        if (command == "edges") return runImage(o, true);
        if (command == "evaluate") {
            // The list and the photos it names: training.txt names those of
            // lfw_5590 and of net_7876.
            std::vector<std::string> parts = {"faces/mtfl/" + o.list};
            if (o.list == "testing.txt") parts = datafolder::part::kTesting;
            if (o.list == "training.txt")
                parts = datafolder::Parts({datafolder::part::kTraining, {"faces/mtfl/net_7876"}});
            if (o.list == "net_7876.txt") parts = datafolder::part::kNet;
            return datafolder::Holds("headfinder", o.data, parts) ? runEvaluate(o) : 1;
        }
        if (command == "synthetic") return runSynthetic();
    } catch (const imageio::Error& err) {
        std::fprintf(stderr, "headfinder: %s\n", err.what());
        return 1;
    }
    return usage();
}
