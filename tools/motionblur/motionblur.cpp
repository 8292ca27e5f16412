// Prints what the motion-blur metric finds in a face photo: its score and the
// direction and length of the smear, which the library keeps inside (the
// motion-blur removal reads them).
//   motionblur [--type T] IMAGE x1 y1 x2 y2
#include <cstdio>
#include <cstring>
#include <string>

#include "facequality/capture/TQualityMotionBlur.h"
#include "imageio/imageio.h"
#include "numbers.h"

namespace {

void Usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: motionblur [--type T] IMAGE x1 y1 x2 y2\n"
                 "Prints the motion-blur score (0..10), the smear's angle (degrees from +x\n"
                 "towards +y, rows downwards) and its length, in the 300 x 360 face frame\n"
                 "(eyes 120 px apart) and in image pixels. T: 1 face frame from the eyes\n"
                 "(the default, as CheckQuality runs it), 2 the same without the token\n"
                 "shortcut, 3 the frame's two diagonal quadrants.\n");
}

}  // namespace

int main(int argc, char** argv) {
    int type = OMRA::TQualityMotionBlur::kInTokenFrame;
    int i = 1;
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
        Usage(stdout);
        return 0;
    }
    // --type is taken only as the first argument, and argc > 2 makes sure its value exists; the
    // image path then moves from argv[1] to argv[3].
    if (argc > 2 && std::strcmp(argv[1], "--type") == 0) {
        if (!numbers::WholeOption("motionblur", "--type", argv[2], 1, 3, type)) {
            Usage(stderr);
            return 2;
        }
        i = 3;
    }
    // Exactly five arguments must remain after the options: the image and the four eye
    // coordinates.
    if (argc - i != 5 || type < 1 || type > 3) {
        Usage(stderr);
        return 2;
    }
    float eyes[4];
    for (int k = 0; k < 4; ++k) {
        // Coordinates are taken as given, nan and inf included; only text that is not a number, or
        // one too large for a float, is refused.
        if (!numbers::CoordinateArgument("motionblur", argv[i + 1 + k], eyes[k])) {
            Usage(stderr);
            return 2;
        }
    }
    imageio::Image image;
    try {
        image = imageio::read(argv[i]);
    } catch (const imageio::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    OMRA::TQualityMotionBlur metric;
    metric.SetImage(image.pixels.data(), image.width, image.height, image.channels);
    metric.SetEyes(eyes[0], eyes[1], eyes[2], eyes[3]);
    const float score = metric.Compute(type);
    // A negative score or an unusable estimate is reported on standard output and still exits 0.
    if (score < 0.0f || metric.estimate.usable == 0) {
        std::printf("%s: motion blur not computable (eyes %g, %g and %g, %g)\n", argv[i], eyes[0], eyes[1], eyes[2],
                    eyes[3]);
        return 0;
    }
    const OMRA::MotionBlurEstimate& e = metric.estimate;
    // Converts frame pixels to image pixels: eyes twice the frame's eye distance apart give a
    // factor of 2, so a 5 px smear prints as 10 image px.
    const float toImage = metric.eyeDistance / static_cast<float>(OMRA::TQualityMotionBlur::kFrameEyeDistance);
    // Folds the angle into 0..180, so -30 becomes 150 and 200 becomes 20.
    float angle = std::fmod(e.angle, 180.0f);
    if (angle < 0.0f) angle += 180.0f;
    // The score is printed times ten, on the 0..10 scale the usage text gives.
    std::printf("%s: motion blur %.2f / 10, angle %.0f degrees, length %.1f frame px (%.1f image px), "
                "confidence %.2f\n",
                argv[i], 10.0f * score, angle, e.length, e.length * toImage, e.confidence);
    return 0;
}
