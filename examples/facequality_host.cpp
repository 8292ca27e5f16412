// Example host for libOMRAFaceQuality.so: loads the library as an application would and
// exercises its public interface.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "OMRAFaceQuality.h"
#include "host_common.h"
#include "imageio/imageio.h"
#include "qualityrank/QualityKit.h"

namespace {

// The codes OMRAFaceQuality.h lists for CheckQuality, ComputeOverall and the
// repairs.
const host::Status kQualityCodes[] = {
    {2, nullptr, "no evaluator"},
    {3, nullptr, "the output buffer pointer was not null on entry"},
    {4, nullptr,
     "invalid image fields: null pixels, a width, height or channel count below 1, more than 2^26 pixels, or a "
     "channel count the operation does not take"},
    {5, nullptr, "an eye coordinate that is not a number above 0"},
    {6, nullptr, "an argument outside what the operation takes: overall type, rectangle or colour result"},
    {7, nullptr, "a parameter that is not a number in its range"},
    {8, nullptr, "no image produced"},
    {-1, nullptr, "memory ran out"},
    {0xffff, nullptr, "any other failure"},
};

// Prints the synopsis and returns 2, the exit code for bad arguments; callers return its result
// directly, so a malformed command line always ends with 2.
int usage() {
    std::fprintf(stderr,
                 "usage: facequality_host version\n"
                 "       facequality_host assess <image> <eye1x> <eye1y> <eye2x> <eye2y>\n"
                 "       facequality_host indane <image> <eye1x> <eye1y> <eye2x> <eye2y> <out.png>\n"
                 "       facequality_host repair <name> <image> <eye1x> <eye1y> <eye2x> <eye2y> <out.png>\n");
    return 2;
}

// The FaceQuality object is made only to ask its version; an empty path from host::loadedLibrary
// means the library is not mapped into this process, which exits 1.
int version() {
    std::string path = host::loadedLibrary("libOMRAFaceQuality.so");
    if (path.empty()) {
        std::fprintf(stderr, "libOMRAFaceQuality.so is not loaded\n");
        return 1;
    }
    FaceQuality quality;
    std::printf("OMRAFaceQuality %s loaded from %s\n", quality.GetVersion(), path.c_str());
    return 0;
}

// -2: the measure is not built into the library; -1: it is, but this photo
// gives it nothing to measure.
void printScore(const char* name, float score) {
    // -2 is compared exactly; any other negative score counts as "not computable", and
    // non-negative scores print on the 0..10 scale.
    if (score == -2.0f) {
        std::printf("%-22s not computed (-2)\n", name);
    } else if (score < 0.0f) {
        std::printf("%-22s not computable (%g)\n", name, score);
    } else {
        std::printf("%-22s %.2f / 10\n", name, score);
    }
}

// Reads the photo named by argv[2] and hands it with the eyes of argv[3..6] to
// `quality`; returns 0, or the program's exit code on failure.
int loadPhoto(char** argv, imageio::Image& image, FaceQuality& quality, float eyes[4]) {
    // The four coordinates are parsed before the image is read, in the order eye1x, eye1y, eye2x,
    // eye2y; the first bad one prints the usage and yields exit code 2.
    for (int i = 0; i < 4; ++i) {
        if (!numbers::Coordinate(argv[3 + i], eyes[i])) {
            std::fprintf(stderr, "not a number: '%s'\n", argv[3 + i]);
            return usage();
        }
    }
    try {
        // host::kLibraryMaxPixels caps the pixel count at read time; a read error ends the command
        // with exit code 1.
        image = imageio::read(argv[2], 0, host::kLibraryMaxPixels);
    } catch (const imageio::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    // These fields point into image.pixels, so the caller's image must outlive every later call on
    // quality; that is why the caller owns image and not this function.
    quality.m_image = image.pixels.data();
    quality.m_width = image.width;
    quality.m_height = image.height;
    quality.m_channels = image.channels;
    quality.m_eye1X = eyes[0];
    quality.m_eye1Y = eyes[1];
    quality.m_eye2X = eyes[2];
    quality.m_eye2Y = eyes[3];
    return 0;
}

// Scores one photograph with its two eye centres (pixels).
int assess(int argc, char** argv) {
    // Seven arguments: program, command, image and the four eye coordinates.
    if (argc != 7) return usage();
    float eyes[4];
    imageio::Image image;
    FaceQuality quality;
    // A nonzero result is already the exit code (2 for a bad number, 1 for an unreadable image).
    if (const int failed = loadPhoto(argv, image, quality, eyes)) return failed;
    // The photo's own file: its byte count gives the compression ratio.
    quality.m_imagePath = argv[2];
    // Every metric is enabled before CheckQuality, and GetQualityScore is read only after it
    // returns 0.
    quality.SetAllQualityMetrics(true);
    const int code = quality.CheckQuality();
    if (code != 0) {
        std::fprintf(stderr, "CheckQuality failed with code %s\n", host::describe(code, kQualityCodes).c_str());
        return 1;
    }
    std::printf("%s: %d x %d, %d channel%s, eyes (%.1f, %.1f) and (%.1f, %.1f)\n", argv[2], image.width,
                image.height, image.channels, image.channels == 1 ? "" : "s", eyes[0], eyes[1], eyes[2], eyes[3]);
    // Each row names a metric by its category and a single-bit flag within that category; the row
    // order is the print order.
    static const struct {
        int category, flag;
        const char* name;
    } metrics[] = {
        {0, 0x1, "compression"},       {1, 0x1, "resolution"},      {1, 0x2, "dynamic range"},
        {1, 0x4, "scan artefacts"},    {1, 0x8, "interlacing"},     {1, 0x10, "sensor noise"},
        {2, 0x1, "face position"},     {2, 0x2, "face shape"},      {2, 0x4, "exposure"},
        {2, 0x8, "brightness"},        {2, 0x10, "sharpness"},      {2, 0x20, "motion blur"},
        {2, 0x40, "unnatural colour"}, {3, 0x1, "glasses"},         {3, 0x2, "glare"},
        {3, 0x4, "sunglasses"},        {3, 0x8, "eyes"},            {3, 0x10, "eye brightness"},
        {3, 0x20, "illumination"},     {3, 0x40, "hot spots"},      {3, 0x80, "facial shadows"},
        {3, 0x100, "background light"}, {3, 0x200, "backgr. shadows"}, {3, 0x400, "head pose"},
        {4, 0x1, "face likeness"},     {4, 0x2, "texture"},
    };
    for (const auto& m : metrics) printScore(m.name, quality.GetQualityScore(m.category, m.flag));
    static const char* const overallNames[] = {"overall (net)", "overall (mean)", "overall (net, short)",
                                               "overall (mean, short)"};
    // Types 1 to 4 index overallNames through type - 1; overall starts at -2, so a value left
    // unwritten prints as "not computed". A failing type stops the loop and exits 1, after the
    // per-metric scores have already printed.
    for (int type = 1; type <= 4; ++type) {
        float overall = -2.0f;
        const int oc = quality.ComputeOverall(type, &overall);
        if (oc != 0) {
            std::fprintf(stderr, "ComputeOverall(%d) failed with code %s\n", type,
                         host::describe(oc, kQualityCodes).c_str());
            return 1;
        }
        printScore(overallNames[type - 1], overall);
    }
    return 0;
}

// INDANE lighting correction of one photograph. out.png shows the original
// (left) beside the corrected image (right).
int indane(int argc, char** argv) {
    if (argc != 8) return usage();
    float eyes[4];
    imageio::Image image;
    FaceQuality quality;
    if (const int failed = loadPhoto(argv, image, quality, eyes)) return failed;
    // The output pointer must be null on entry; the library reports code 3 otherwise.
    unsigned char* corrected = nullptr;
    int width = 0, height = 0, channels = 0;
    const int code = quality.LightingCorrectionINDANE(corrected, width, height, channels, 1.0f, 1, 0.0f, 0.0f);
    if (code != 0) {
        std::fprintf(stderr, "LightingCorrectionINDANE failed with code %s\n",
                     host::describe(code, kQualityCodes).c_str());
        return 1;
    }

    // Mean grey level of each half, before and after.
    double before[2] = {0, 0}, after[2] = {0, 0};
    // Columns below width / 2 count toward the left half, for example columns 0..319 of a 640-wide
    // image, and the rest toward the right; both buffers are read with the same index.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                // Rows are packed and channels interleaved: with width 4 and 3 channels, pixel (x
                // 2, y 1), channel 0 sits at (1 * 4 + 2) * 3 = 18.
                const std::size_t i = (static_cast<std::size_t>(y) * width + x) * channels + c;
                before[x < width / 2 ? 0 : 1] += image.pixels[i];
                after[x < width / 2 ? 0 : 1] += corrected[i];
            }
    // Samples per half: for 640 x 480 RGB, 480 * 320 * 3 = 460800.
    const double n = static_cast<double>(height) * (width / 2) * channels;
    std::printf("%s: %d x %d, %d channel%s; mean of left half %.1f -> %.1f, right half %.1f -> %.1f\n", argv[2],
                width, height, channels, channels == 1 ? "" : "s", before[0] / n, after[0] / n, before[1] / n,
                after[1] / n);

    imageio::Image pair;
    // The canvas is twice as wide; each row gets the original at offset 0 and the corrected row at
    // offset rowBytes.
    pair.width = 2 * width;
    pair.height = height;
    pair.channels = channels;
    pair.pixels.resize(static_cast<std::size_t>(pair.width) * height * channels);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * channels;
    for (int y = 0; y < height; ++y) {
        std::memcpy(pair.row(y), image.row(y), rowBytes);
        std::memcpy(pair.row(y) + rowBytes, corrected + y * rowBytes, rowBytes);
    }
    // The library's buffer is released through the library once copied and before the write, so a
    // failed write does not leak it.
    quality.FreeOutputtedImageBuffer(corrected);
    try {
        imageio::writePng(argv[7], pair);
    } catch (const imageio::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("original and corrected side by side: %s\n", argv[7]);
    return 0;
}

// The public score of `metric` for the image in the fields of `quality`.
float metricScore(FaceQuality& quality, const qualitykit::Metric& metric) {
    // Disabling all metrics and enabling one makes CheckQuality compute just that one; a nonzero
    // code comes back as -1.
    quality.SetAllQualityMetrics(false);
    quality.SetQualityMetrics(metric.category, metric.flag, true);
    return quality.CheckQuality() == 0 ? quality.GetQualityScore(metric.category, metric.flag) : -1.0f;
}

// One repair export of the measuring kit (descreen, ...) on a photo: prints its
// code and its metric's score before and after; out.png shows the photo
// (left) beside the repaired one (right).
int repair(int argc, char** argv) {
    // Nine arguments: the repair name plus the same image, eye and output arguments as indane.
    if (argc != 9) return usage();
    // An unknown name, or a repair whose metric is not found, lists every known repair and exits
    // 2.
    const qualitykit::Repair* fix = qualitykit::FindRepair(argv[2]);
    const qualitykit::Metric* metric = fix != nullptr ? qualitykit::FindMetric(fix->metric) : nullptr;
    if (metric == nullptr) {
        std::fprintf(stderr, "unknown repair %s; known:", argv[2]);
        for (const qualitykit::Repair& r : qualitykit::Repairs()) std::fprintf(stderr, " %s", r.name);
        std::fprintf(stderr, "\n");
        return 2;
    }
    float eyes[4];
    imageio::Image image;
    FaceQuality quality;
    // Shifting argv by one makes loadPhoto read the image from argv[3] and the eyes from
    // argv[4..7].
    if (const int failed = loadPhoto(argv + 1, image, quality, eyes)) return failed;
    unsigned char* repaired = nullptr;
    imageio::Image out;
    const int code = fix->run(quality, repaired, out.width, out.height, out.channels);
    // Code 0 is printed as is; other codes go through the description table, and any failure exits
    // 1.
    std::printf("%s (%s) on %s: code %s\n", fix->name, fix->description, argv[3],
                code == 0 ? "0" : host::describe(code, kQualityCodes).c_str());
    if (code != 0) return 1;
    // The pixels are copied into out before the library buffer is freed, so out owns what quality
    // points at later.
    out.pixels.assign(repaired, repaired + static_cast<std::size_t>(out.width) * out.height * out.channels);
    quality.FreeOutputtedImageBuffer(repaired);

    // A cascade is judged on two metrics. Its lighting stage may shrink a
    // large face: the eyes are scaled with the image.
    const qualitykit::Metric* second = fix->metric2 != nullptr ? qualitykit::FindMetric(fix->metric2) : nullptr;
    // The before scores must run while quality still points at the original photo, that is, before
    // the fields are switched below.
    float before[2] = {metricScore(quality, *metric), second != nullptr ? metricScore(quality, *second) : 0.0f};
    // One factor from the widths scales both eye coordinates: a 1200-wide photo repaired to 600
    // gives f = 0.5, moving an eye at (400, 300) to (200, 150).
    const float f = static_cast<float>(out.width) / static_cast<float>(image.width);
    quality.m_image = out.pixels.data();
    quality.m_width = out.width;
    quality.m_height = out.height;
    quality.m_channels = out.channels;
    quality.m_eye1X *= f;
    quality.m_eye1Y *= f;
    quality.m_eye2X *= f;
    quality.m_eye2Y *= f;
    std::printf("%s score before %.2f, after %.2f (0..10)\n", metric->name, before[0], metricScore(quality, *metric));
    if (second != nullptr)
        std::printf("%s score before %.2f, after %.2f (0..10)\n", second->name, before[1],
                    metricScore(quality, *second));

    // The photo (left) and the result (right, top-aligned when smaller).
    const imageio::Image left = out.channels == 1 ? imageio::toGrey(image) : imageio::toRgb(image);
    // The canvas is as tall as the taller image and zero-filled, so rows below the shorter side
    // stay black.
    imageio::Image both;
    both.width = left.width + out.width;
    both.height = std::max(left.height, out.height);
    both.channels = out.channels;
    both.pixels.assign(static_cast<std::size_t>(both.width) * both.height * both.channels, 0);
    // The left photo was converted to out's channel count, so its row length in bytes uses
    // out.channels.
    const std::size_t half = static_cast<std::size_t>(left.width) * out.channels;
    for (int y = 0; y < left.height; ++y) std::memcpy(both.row(y), left.row(y), half);
    for (int y = 0; y < out.height; ++y)
        std::memcpy(both.row(y) + half, out.row(y), static_cast<std::size_t>(out.width) * out.channels);
    try {
        imageio::writePng(argv[8], both);
    } catch (const imageio::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("photo and repaired photo side by side: %s\n", argv[8]);
    return 0;
}

}  // namespace

// Exit codes: 0 on success, 1 when a step fails at run time, 2 for a bad or unknown command.
int main(int argc, char** argv) {
    if (argc < 2) return usage();
    if (std::strcmp(argv[1], "version") == 0) return version();
    if (std::strcmp(argv[1], "assess") == 0) return assess(argc, argv);
    if (std::strcmp(argv[1], "indane") == 0) return indane(argc, argv);
    if (std::strcmp(argv[1], "repair") == 0) return repair(argc, argv);
    return usage();
}
