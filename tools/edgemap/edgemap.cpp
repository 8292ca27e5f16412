// edgemap IMAGE OUTDIR [--iir]
//
// Runs the kernel edge detector (or with --iir the recursive one) on the whole
// photo, taken to grey by the studio-range luma the sharpness metric uses, and
// writes into OUTDIR (created when missing):
//   gradscale.png  the smallest scale whose gradient is reliable, per pixel
//   curvscale.png  the same for gradient and second derivative
//                  (scales 1, 2, 4, 8, 16 as 255, 204, 153, 102, 51; none 0)
//   edges.png      the edge pixels (255)
//   widths.png     the edge pixels by measured width: 255 - 7.5 x width, so
//                  sharp edges are bright and unmeasured ones (32) dim
// and prints one line: noise, meanBlur, edgeDensity and edgeCount.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "facequality/quality/ExportGuard.h"
#include "facequality/toolkit/EdgeDetector.h"
#include "facequality/toolkit/ImageOps.h"
#include "imageio/imageio.h"

namespace {

using Detector = OMRA::TEdgeDetectorLSC<unsigned char, float, 6>;

const char kUsage[] =
    "usage: edgemap IMAGE OUTDIR [--iir]\n"
    "  Writes the scale maps (gradscale.png, curvscale.png), the edge map (edges.png)\n"
    "  and the edge-width map (widths.png) of IMAGE into OUTDIR, and prints the\n"
    "  detector's noise, meanBlur, edgeDensity and edgeCount. --iir uses the\n"
    "  recursive-filter detector instead of the kernel one.\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// A scale map value int(2 s) as a grey level; 64 (no scale) is black.
std::uint8_t ScaleGrey(int v) {
    if (v <= 0 || v >= 64) return 0;
    const int step = static_cast<int>(std::lround(std::log2(v / 2.0)));
    return static_cast<std::uint8_t>(255 - 51 * step);
}

void Write(const std::string& path, const Detector& d, std::uint8_t (*grey)(const Detector&, int)) {
    imageio::Image out;
    out.width = d.blurMap.width;
    out.height = d.blurMap.height;
    out.channels = 1;
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
    for (std::size_t i = 0; i < out.pixels.size(); ++i) out.pixels[i] = grey(d, static_cast<int>(i));
    imageio::writePng(path, out);
}

bool IsEdge(const Detector& d, int i) { return d.curvScaleMap.data[i].value != 64 && d.selEdge.data[i] > 0.0f; }

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc != 3 && argc != 4) return usage();
    const bool iir = argc == 4 && std::strcmp(argv[3], "--iir") == 0;
    if (argc == 4 && !iir) return usage();
    try {
        // The face library's own limit: a larger photo is refused before it
        // is decoded.
        const imageio::Image photo = imageio::read(argv[1], 3, static_cast<std::uint64_t>(OMRA::kMaxImagePixels));
        OMRA::ImagePlainT<unsigned char> view;
        view.Wrap(const_cast<std::uint8_t*>(photo.pixels.data()), photo.width, photo.height, 3);
        OMRA::ImageT<OMRA::ColorRGB<OMRA::GREY8>> colour;
        colour.FromInterleaved(view);
        OMRA::ImageT<unsigned char> grey;
        grey = colour;

        OMRA::TEdgeDetectorLSC<unsigned char, float, 6> kernel;
        OMRA::TEdgeDetectorLSC_IIR<unsigned char, float, 6> recursive;
        Detector& d = iir ? static_cast<Detector&>(recursive) : kernel;
        d.SetSource(&grey);
        d.Detect(0);

        const std::filesystem::path dir(argv[2]);
        std::filesystem::create_directories(dir);
        Write((dir / "gradscale.png").string(), d,
              [](const Detector& det, int i) { return ScaleGrey(det.gradScaleMap.data[i].value); });
        Write((dir / "curvscale.png").string(), d,
              [](const Detector& det, int i) { return ScaleGrey(det.curvScaleMap.data[i].value); });
        Write((dir / "edges.png").string(), d,
              [](const Detector& det, int i) { return static_cast<std::uint8_t>(IsEdge(det, i) ? 255 : 0); });
        Write((dir / "widths.png").string(), d, [](const Detector& det, int i) {
            if (!IsEdge(det, i)) return static_cast<std::uint8_t>(0);
            const float w = std::fmin(std::fmax(det.blurMap.data[i], 0.0f), 32.0f);
            return static_cast<std::uint8_t>(std::lround(255.0f - 7.5f * w));
        });
        std::printf("noise %.3f meanBlur %.3f edgeDensity %.4f edgeCount %d\n", d.noise, d.meanBlur, d.edgeDensity,
                    d.edgeCount);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "edgemap: %s\n", e.what());
        return 1;
    } catch (int code) {
        std::fprintf(stderr, "edgemap: library error %d\n", code);
        return 1;
    }
    return 0;
}
