// Runs the window face detector alone, as the whole-image search of the
// finding engine drives it, over images, and prints the detections; draws a
// few as PNG; or scores it on the held-out data: recall per MTFL pose class
// on the AFLW testing lines and false detections on the last 200 negatives.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "facefinder/WindowDetector.h"
#include "imageio/imageio.h"
#include "tools/degrade/CommandLine.h"
#include "tools/degrade/Parallel.h"
#include "tools/detectortrain/FaceData.h"
#include "tools/facedetect/Detection.h"
#include "datafolder.h"

using namespace Halvern;
using namespace facedetect;

namespace {

const char* kUsage =
    "usage: facedetect [options] IMAGE|FOLDER...   print the detections of every image\n"
    "       facedetect --evaluate [options]         recall on the AFLW testing lines, false\n"
    "                                               detections on the last 200 negatives\n"
    "options (defaults are the finder's default mode: whole image, cascade, step 1):\n"
    "  --yaw                estimate yaw (finder setting 9 = 1), yaw bounds -90..90\n"
    "  --min-yaw A --max-yaw B  yaw bounds (settings 10, 11; used with --yaw)\n"
    "  --threshold T        detection threshold (setting 3, default 768); a detection\n"
    "                       counts when its score sum exceeds 2 T\n"
    "  --step N             scan step (settings 19, 20; default 1)\n"
    "  --scale-step S       scale step x1024 (setting 21; default 891)\n"
    "  --min-size A --max-size B  face sizes x1024 of the shorter side (51, 430)\n"
    "  --no-cascade         do not run the cascade pre-filter (setting 23 = 0)\n"
    "  --png DIR            write PNGs with boxes and yaw of the first images to DIR\n"
    "  --png-count N        how many (default 6)\n"
    "  --limit N            evaluate only the first N test lines and negatives\n"
    "  --threads N          evaluation threads (default 1, at most 4)\n"
    "  --data DIR           shared data folder\n";

// Inherits SearchSettings, so the same object goes straight to Detect, PlanFor and CascadeOnFace;
// the extra fields only steer this tool.
struct Options : SearchSettings {
    std::string data = datafolder::Default();
    bool evaluate = false;
    std::string png;
    // In evaluation this counts separately for test lines and negatives, so up to twice this many
    // PNGs are written.
    int pngCount = 6;
    // Zero means no limit; a positive value keeps only the first N entries of both the test list
    // and the negative list.
    int limit = 0;
    // main caps this at 4 after accepting any value from 1 up.
    int threads = 1;
    std::vector<std::string> inputs;
};

// ------------------------------------------------------------------ drawing

const char* kDigits[12] = {"111101101101111", "010110010010111", "111001111100111", "111001111001111",
                           "101101111001001", "111100111001111", "111100111101111", "111001001001001",
                           "111101111101111", "111101111001111", "000000111000000", "000000000000000"};

// Writes one RGB pixel and silently skips coordinates outside the image, so callers can draw boxes
// and text near the edges without checks.
void Put(imageio::Image& rgb, int x, int y, const std::uint8_t c[3]) {
    if (x < 0 || y < 0 || x >= rgb.width || y >= rgb.height) return;
    for (int k = 0; k < 3; ++k) rgb.row(y)[3 * x + k] = c[k];
}

// Renders with the 3x5 glyphs in kDigits, each set cell drawn as a scale-by-scale block; with
// scale 2, "-45" is 10 px tall and advances 24 px.
void Text(imageio::Image& rgb, int x, int y, const std::string& s, int scale, const std::uint8_t c[3]) {
    for (char ch : s) {
        // Digits map to glyphs 0-9 and '-' to 10; any other character maps to 11, the all-zero
        // glyph, so it only leaves a gap.
        const int d = ch == '-' ? 10 : (ch >= '0' && ch <= '9' ? ch - '0' : 11);
        for (int r = 0; r < 5; ++r)
            for (int q = 0; q < 3; ++q)
                if (kDigits[d][r * 3 + q] == '1')
                    for (int a = 0; a < scale; ++a)
                        for (int b = 0; b < scale; ++b) Put(rgb, x + q * scale + b, y + r * scale + a, c);
        // Advance is 4 cells: 3 of glyph plus 1 of spacing.
        x += 4 * scale;
    }
}

// Two-pixel frame with right and bottom inclusive; the second pass steps each edge one pixel
// inwards.
void Box(imageio::Image& rgb, const SPositionVEML& p, const std::uint8_t c[3]) {
    for (int t = 0; t < 2; ++t) {
        for (int x = p.left; x <= p.right; ++x) Put(rgb, x, p.top + t, c), Put(rgb, x, p.bottom - t, c);
        for (int y = p.top; y <= p.bottom; ++y) Put(rgb, p.left + t, y, c), Put(rgb, p.right - t, y, c);
    }
}

// Boxes in green, the reported yaw (90 - index) above each box and as a line
// from the box centre (to the left for positive yaw); annotated eyes in red.
void Draw(const std::string& path, const imageio::Image& grey, const Result& r, const double* eyes) {
    imageio::Image rgb = imageio::toRgb(grey);
    const std::uint8_t green[3] = {0, 255, 0}, red[3] = {255, 0, 0}, yellow[3] = {255, 255, 0};
    // Glyph scale grows by one per 160 px of the shorter side, never below 1; for 480x640 it is 3,
    // so digits are 15 px tall.
    const int scale = std::max(1, std::min(grey.width, grey.height) / 160);
    for (const Found& f : r.faces) {
        Box(rgb, f.box, green);
        const int reported = 90 - f.box.yawIndex;
        // Placed 6 scales above the box so the 5-scale-tall digits end one scale above the top
        // edge; clamped to row 0 for boxes at the image top.
        Text(rgb, f.box.left + 2, std::max(0, f.box.top - 6 * scale), std::to_string(reported), scale, yellow);
        const int cx = (f.box.left + f.box.right) / 2, cy = (f.box.top + f.box.bottom) / 2;
        // Length is the reported yaw over 180 times the box width, negated; for yaw 45 and width
        // 100 it is -25, so 25 pixels go leftwards. Yaw 0 draws no line.
        const int len = -reported * (f.box.right - f.box.left) / 180;
        // Steps one pixel at a time towards len, two rows thick; the loop stops before reaching
        // len.
        for (int t = 0; t != len; t += len > 0 ? 1 : -1) Put(rgb, cx + t, cy, yellow), Put(rgb, cx + t, cy + 1, yellow);
    }
    // Eyes are drawn as small red crosses with arms of 2 pixels; callers pass null for negatives
    // and plain inputs.
    if (eyes)
        for (int e = 0; e < 2; ++e)
            for (int d = -2; d <= 2; ++d) {
                Put(rgb, static_cast<int>(eyes[2 * e]) + d, static_cast<int>(eyes[2 * e + 1]), red);
                Put(rgb, static_cast<int>(eyes[2 * e]), static_cast<int>(eyes[2 * e + 1]) + d, red);
            }
    imageio::writePng(path, rgb);
}

// Workers claim indices from the shared atomic counter, so each index is taken at most once and
// faster threads take more. Each worker builds its own detector, so body must write only to the
// slot of its index.
void ParallelFor(int threads, int n, const std::function<void(int, CDetectVEMLInt&)>& body) {
    std::atomic<int> next{0};
    degrade::Workers(threads, [&] { next = n; }, [&] {
        CDetectVEMLInt det;
        for (int i = next++; i < n; i = next++) body(i, det);
    });
}


// The cascade is printed as on only when it is enabled and yaw estimation is off, the same rule
// Evaluate uses for cascadeRuns.
void PrintSettings(const Options& o) {
    std::printf("settings: %s, threshold %d (score sum > %d), scan step %d, scale step %d, face sizes %d..%d/1024, "
                "cascade %s\n",
                o.yaw ? "yaw estimation on" : "frontal only (every yaw index 90)", o.threshold, 2 * o.threshold,
                o.step, o.scaleStep, o.minSize, o.maxSize, o.cascade && !o.yaw ? "on" : "off");
    if (o.yaw)
        std::printf("yaw bounds %d..%d (engine yaw indices %d..%d)\n", o.minYaw, o.maxYaw, 90 - o.maxYaw, 90 - o.minYaw);
    std::printf("yaw: index 0..180, 90 frontal; the finder reports 90 - index. Index above 90 (reported yaw < 0) "
                "is the side of MTFL pose classes 1-2 (\"left\"), below 90 that of classes 4-5 (\"right\").\n");
}

// Scores every test face, then every negative, each in parallel into per-index slots, and prints
// the tables. Returns 1 when datafolder::Yields rejects either list's size.
int Evaluate(const Options& o) {
    auto tests = facedata::ReadMtfl(o.data, "testing.txt", "AFLW");
    auto negs = facedata::Negatives(o.data, true);
    if (o.limit > 0) {
        if (static_cast<int>(tests.size()) > o.limit) tests.resize(o.limit);
        if (static_cast<int>(negs.size()) > o.limit) negs.resize(o.limit);
    }
    if (!datafolder::Yields("facedetect", static_cast<long long>(tests.size()), "faces in faces/mtfl/testing.txt") ||
        !datafolder::Yields("facedetect", static_cast<long long>(negs.size()), "images in faces/negatives"))
        return 1;
    PrintSettings(o);
    // Per test line: pose class, whether a detection held the eyes, that detection's yaw index (-1
    // if none), scan time, and cascade counts.
    struct FaceScore {
        int pose = 0;
        bool found = false;
        int yaw = -1;
        double ms = 0;
        CascadeCount cascade;
    };
    // Cascade counting needs a frontal-only search, so it is skipped whenever yaw estimation is
    // on.
    const bool cascadeRuns = o.cascade && !o.yaw;
    std::vector<FaceScore> scores(tests.size());
    ParallelFor(o.threads, static_cast<int>(tests.size()), [&](int i, CDetectVEMLInt& det) {
        const auto& t = tests[i];
        // Read as one channel, the grey image that Detect scans and Draw converts to RGB.
        const imageio::Image img = imageio::read(t.path, 1);
        const Result r = Detect(det, o, img);
        FaceScore& s = scores[i];
        s.pose = t.pose;
        s.ms = r.ms;
        // FindFace walks the detections best first, so the recorded yaw belongs to the
        // highest-ranked detection holding both eyes.
        if (const Found* f = FindFace(r, t.eyes)) {
            s.found = true;
            s.yaw = f->box.yawIndex;
        }
        // Only pose classes 2-4 get the cascade count, matching the "classes 2-4" line printed
        // later.
        if (cascadeRuns && t.pose >= 2 && t.pose <= 4) s.cascade = CascadeOnFace(det.cascade(), o, img, t.eyes);
        if (!o.png.empty() && i < o.pngCount)
            Draw(o.png + "/aflw_" + std::filesystem::path(t.path).stem().string() + ".png", img, r, t.eyes);
    });
    // Every kept detection on a negative counts as false, so an image can add several.
    std::vector<int> falseCounts(negs.size());
    std::vector<double> negMs(negs.size());
    ParallelFor(o.threads, static_cast<int>(negs.size()), [&](int i, CDetectVEMLInt& det) {
        const imageio::Image img = imageio::read(negs[i], 1);
        const Result r = Detect(det, o, img);
        falseCounts[i] = static_cast<int>(r.faces.size());
        negMs[i] = r.ms;
        if (!o.png.empty() && i < o.pngCount)
            Draw(o.png + "/negative_" + std::filesystem::path(negs[i]).stem().string() + ".png", img, r, nullptr);
    });

    std::printf("\nAFLW testing lines (%zu faces): found = a detection holding both annotated eyes, side 1.5..4 eye "
                "distances\n",
                tests.size());
    std::printf("pose class  faces  found  recall   yaw index 75..104  index > 90  index < 90\n");
    // all and allFound cover classes 1-5; mid and midFound cover only classes 2-4.
    int all = 0, allFound = 0, mid = 0, midFound = 0;
    for (int c = 1; c <= 5; ++c) {
        int n = 0, f = 0, frontal = 0, above = 0, below = 0;
        for (const auto& s : scores) {
            if (s.pose != c) continue;
            ++n;
            if (!s.found) continue;
            ++f;
            // The frontal band is indices 75..104 inclusive. above and below exclude 90 itself, so
            // index 90 counts only as frontal.
            frontal += s.yaw >= 75 && s.yaw <= 104;
            above += s.yaw > 90;
            below += s.yaw < 90;
        }
        all += n, allFound += f;
        if (c >= 2 && c <= 4) mid += n, midFound += f;
        // Each ratio prints 0 when its denominator is zero, so empty classes or classes with no
        // found faces do not divide by zero.
        std::printf("%10d  %5d  %5d  %6.2f %%  %7.2f %%          %6.2f %%    %6.2f %%\n", c, n, f, n ? 100.0 * f / n : 0.0,
                    f ? 100.0 * frontal / f : 0.0, f ? 100.0 * above / f : 0.0, f ? 100.0 * below / f : 0.0);
    }
    if (cascadeRuns) {
        CascadeCount c;
        int faces = 0;
        for (const auto& s : scores) {
            c.windows += s.cascade.windows, c.contrast += s.cascade.contrast, c.kept += s.cascade.kept;
            // Counts test faces that had at least one window within the learned shift and scale
            // range; faces with none add nothing to the sums.
            faces += s.cascade.windows > 0;
        }
        std::printf("cascade on the windows placed on faces as the networks learn them, classes 2-4: %d windows of %d faces; the contrast stage keeps %.2f %%, "
                    "the whole cascade %.2f %% (stages 2-5 keep %.2f %% of what the contrast stage keeps)\n",
                    c.windows, faces, c.windows ? 100.0 * c.contrast / c.windows : 0.0,
                    c.windows ? 100.0 * c.kept / c.windows : 0.0, c.contrast ? 100.0 * c.kept / c.contrast : 0.0);
    }
    // Sum of false detections over all negatives, divided by the number of images below.
    int falseTotal = 0;
    for (int c : falseCounts) falseTotal += c;
    std::printf("classes 2-4: %d/%d = %.2f %%; all classes: %d/%d = %.2f %%\n", midFound, mid,
                mid ? 100.0 * midFound / mid : 0.0, allFound, all, all ? 100.0 * allFound / all : 0.0);
    std::printf("held-out negatives: %d false detections on %zu images = %.3f per image\n", falseTotal, negs.size(),
                negs.empty() ? 0.0 : double(falseTotal) / negs.size());
    std::vector<double> faceMs;
    // Times of every test face, found or not, feed the median.
    for (const auto& s : scores) faceMs.push_back(s.ms);
    std::printf("scan time per image (median): AFLW %.2f ms, negatives %.2f ms (%d thread%s)\n", facedata::Median(faceMs),
                facedata::Median(negMs), o.threads, o.threads == 1 ? "" : "s, each scan on one");
    return 0;
}


}  // namespace

// Options are read left to right, so a repeated option keeps its last value. Anything not starting
// with '-' is an input path.
int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&] { return degrade::OptionValue(argc, argv, i, kUsage); };
        // Numbers within their option's range, else the usage (exit 2).
        auto whole = [&](long long low, long long high) {
            return static_cast<int>(degrade::OptionWhole(argc, argv, i, kUsage, low, high));
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--evaluate") o.evaluate = true;
        else if (a == "--yaw") o.yaw = true;
        else if (a == "--min-yaw") o.minYaw = whole(-90, 90);
        else if (a == "--max-yaw") o.maxYaw = whole(-90, 90);
        else if (a == "--threshold") o.threshold = whole(INT_MIN, INT_MAX);
        else if (a == "--step") o.step = whole(1, INT_MAX);
        else if (a == "--scale-step") o.scaleStep = whole(INT_MIN, INT_MAX);
        else if (a == "--min-size") o.minSize = whole(INT_MIN, INT_MAX);
        else if (a == "--max-size") o.maxSize = whole(INT_MIN, INT_MAX);
        else if (a == "--no-cascade") o.cascade = false;
        else if (a == "--png") o.png = value();
        else if (a == "--png-count") o.pngCount = whole(0, INT_MAX);
        else if (a == "--limit") o.limit = whole(0, INT_MAX);
        else if (a == "--threads") o.threads = std::min(whole(1, INT_MAX), 4);
        else if (a == "--data") o.data = value();
        else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "unknown option %s\n%s", a.c_str(), kUsage);
            return 2;
        } else o.inputs.push_back(a);
    }
    // Exceptions from reading, writing or creating directories end the run with the message and
    // exit 1.
    try {
        // The PNG folder is created up front for both modes, before any image is read.
        if (!o.png.empty()) std::filesystem::create_directories(o.png);
        if (o.evaluate) {
            const auto parts = datafolder::Parts({datafolder::part::kTesting, datafolder::part::kNegatives});
            // Evaluation runs only when datafolder::Holds accepts the testing and negatives parts
            // of the data folder; otherwise the exit code is 1.
            return datafolder::Holds("facedetect", o.data, parts) ? Evaluate(o) : 1;
        }
        if (o.inputs.empty()) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        std::vector<std::string> files;
        // Expands the file and folder arguments into image paths; on failure the exit code is 1
        // and nothing is printed.
        if (!facedata::ImageFiles("facedetect", o.inputs, files)) return 1;
        PrintSettings(o);
        std::printf("# image left top right bottom yaw-index reported-yaw best-score score-sum\n");
        // One detector is reused for every image, one after another, in input order.
        CDetectVEMLInt det;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const imageio::Image img = imageio::read(files[i], 1);
            const Result r = Detect(det, o, img);
            for (const Found& f : r.faces)
                std::printf("%s %d %d %d %d %d %d %d %d\n", files[i].c_str(), f.box.left, f.box.top, f.box.right,
                            f.box.bottom, f.box.yawIndex, 90 - f.box.yawIndex, f.best, f.sum);
            // Images with no detection still get a line, so each input appears in the output.
            if (r.faces.empty()) std::printf("%s none\n", files[i].c_str());
            if (!o.png.empty() && static_cast<int>(i) < o.pngCount)
                Draw(o.png + "/" + std::filesystem::path(files[i]).stem().string() + ".png", img, r, nullptr);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "facedetect: %s\n", e.what());
        return 1;
    }
    return 0;
}
