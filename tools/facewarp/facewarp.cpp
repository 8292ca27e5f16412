// facewarp <image> <eye1x> <eye1y> <eye2x> <eye2y> <out.png> [grey|colour]
//
// Places the evaluator's canonical face frame (custom layout: eye distance
// 90, half an eye distance beside each eye, 1.2 above and 1.6 below the eye
// line; 180 x 252 with the eyes at (45, 108) and (134, 108)) on the photo by
// the two eye centres and writes the resampled frame: the luma frame by
// default, or the colour frame. Outside the photo the luma frame is grey 127.
#include <cstdio>
#include <cstring>
#include <string>

#include "facequality/quality/CanonicalFace.h"
#include "facequality/toolkit/CanonicalWarp.h"
#include "imageio/imageio.h"
#include "numbers.h"

namespace {

int usage(std::FILE* out, int status) {
    std::fprintf(out,
                 "usage: facewarp <image> <eye1x> <eye1y> <eye2x> <eye2y> <out.png> [grey|colour]\n"
                 "Writes the canonical face frame (180 x 252, eyes at (45, 108) and (134, 108)) placed on\n"
                 "the photo by its two eye centres, as a grey (default) or colour PNG.\n");
    return status;
}
int usage() { return usage(stderr, 2); }

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
        return usage(stdout, 0);
    if (argc != 7 && argc != 8) return usage();
    float e[4];
    for (int i = 0; i < 4; ++i)
        if (!numbers::CoordinateArgument("facewarp", argv[2 + i], e[i])) return usage();
    const bool colour = argc == 8 && std::strcmp(argv[7], "colour") == 0;
    if (argc == 8 && !colour && std::strcmp(argv[7], "grey") != 0) return usage();
    try {
        const imageio::Image photo = imageio::read(argv[1], 3);
        OMRA::ImageT<OMRA::ColorRGB<OMRA::GREY8>> src;
        src.Create(1, photo.width, photo.height);
        std::memcpy(src.data, photo.pixels.data(), photo.pixels.size());

        OMRA::CanonicalFace frame(90, OMRA::CanonicalFace::kCustomLayout);
        frame.interpolation = 1;
        if (!frame.SetEyes(e[0], e[1], e[2], e[3])) {
            std::fprintf(stderr, "facewarp: the two eyes coincide; no frame can be placed\n");
            return 1;
        }
        imageio::Image out;
        out.width = frame.width;
        out.height = frame.height;
        if (colour) {
            OMRA::ImageT<OMRA::ColorRGB<OMRA::GREY8>> face;
            OMRA::WarpToCanonicalFaceRGB(face, frame, src);
            out.channels = 3;
            out.pixels.assign(reinterpret_cast<const std::uint8_t*>(face.data),
                              reinterpret_cast<const std::uint8_t*>(face.data) + 3 * face.count);
        } else {
            OMRA::ImageT<unsigned char> face;
            OMRA::WarpToCanonicalFaceLuma(src, frame, face, 2);
            out.channels = 1;
            out.pixels.assign(face.data, face.data + face.count);
        }
        imageio::writePng(argv[6], out);
        std::printf("facewarp: %s -> %s (%d x %d, eyes at (%g, %g) and (%g, %g))\n", argv[1], argv[6], frame.width,
                    frame.height, frame.eyeXLeft, frame.eyeYLeft, frame.eyeXRight, frame.eyeYRight);
    } catch (const imageio::Error& err) {
        std::fprintf(stderr, "facewarp: %s\n", err.what());
        return 1;
    } catch (int code) {
        std::fprintf(stderr, "facewarp: allocation failure (%d)\n", code);
        return 1;
    }
    return 0;
}
