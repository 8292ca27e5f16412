// Example host for libOMRAFaceQuality.so: loads the library as an application would and
// exercises its public interface.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "OMRAFaceQuality.h"
#include "host_common.h"
#include "imageio/imageio.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: facequality_host version\n"
                 "       facequality_host assess <image> <eye1x> <eye1y> <eye2x> <eye2y>\n");
    return 2;
}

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

bool parseFloat(const char* text, float& value) {
    char* end = nullptr;
    value = std::strtof(text, &end);
    return end != text && *end == '\0';
}

void printScore(const char* name, float score) {
    if (score == -2.0f) {
        std::printf("%-16s not computed\n", name);
    } else if (score < 0.0f) {
        std::printf("%-16s not computable\n", name);
    } else {
        std::printf("%-16s %.2f / 10\n", name, score);
    }
}

// Scores one photograph with its two eye centres (pixels).
int assess(int argc, char** argv) {
    if (argc != 7) return usage();
    float eyes[4];
    for (int i = 0; i < 4; ++i) {
        if (!parseFloat(argv[3 + i], eyes[i])) {
            std::fprintf(stderr, "not a number: %s\n", argv[3 + i]);
            return 2;
        }
    }
    imageio::Image image;
    try {
        image = imageio::read(argv[2]);
    } catch (const imageio::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }

    FaceQuality quality;
    quality.m_image = image.pixels.data();
    quality.m_width = image.width;
    quality.m_height = image.height;
    quality.m_channels = image.channels;
    quality.m_eye1X = eyes[0];
    quality.m_eye1Y = eyes[1];
    quality.m_eye2X = eyes[2];
    quality.m_eye2Y = eyes[3];
    quality.SetQualityMetrics(2, 0x1 | 0x2, true);  // face position, face shape
    const int code = quality.CheckQuality();
    if (code != 0) {
        std::fprintf(stderr, "CheckQuality failed with code %d\n", code);
        return 1;
    }
    std::printf("%s: %d x %d, %d channel%s, eyes (%.1f, %.1f) and (%.1f, %.1f)\n", argv[2], image.width,
                image.height, image.channels, image.channels == 1 ? "" : "s", eyes[0], eyes[1], eyes[2], eyes[3]);
    printScore("face position", quality.GetQualityScore(2, 0x1));
    printScore("face shape", quality.GetQualityScore(2, 0x2));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    if (std::strcmp(argv[1], "version") == 0) return version();
    if (std::strcmp(argv[1], "assess") == 0) return assess(argc, argv);
    return usage();
}
