// Writes a degraded copy of a face photo as PNG:
//   degrade [--index N] [--seed S] [--nose X Y] KIND IMAGE x1 y1 x2 y2 OUT.png
// KIND is a name from `degrade --list`; the eyes set the scale of the defects
// that follow the face's size, --index the photo's place in a set for those
// that vary from photo to photo (the smear direction), --nose the nose tip
// for the hot spots.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "imageio/imageio.h"
#include "tools/degrade/Degrade.h"
#include "numbers.h"

namespace {

void Usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: degrade [--index N] [--seed S] [--nose X Y] KIND IMAGE x1 y1 x2 y2 OUT.png\n"
                 "       degrade --list\n"
                 "Writes IMAGE with the defect KIND at its fixed strength to OUT.png.\n"
                 "x1 y1 x2 y2 are the eye centres (pixels); --index is the photo's place\n"
                 "in a set (the smear's direction cycles with it), --seed seeds noise,\n"
                 "--nose places a hot spot on the nose tip (else 0.6 eye distances below the eyes).\n");
}

}  // namespace

int main(int argc, char** argv) {
    degrade::Context ctx;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
        const std::string a = argv[i];
        if (a == "--help") {
            Usage(stdout);
            return 0;
        }
        if (a == "--list") {
            for (const degrade::Degradation& d : degrade::Degradations()) std::printf("%-15s %s\n", d.name, d.description);
            return 0;
        }
        if (a == "--nose" && i + 2 < argc && numbers::Coordinate(argv[i + 1], ctx.nose[0]) &&
            numbers::Coordinate(argv[i + 2], ctx.nose[1])) {
            ctx.hasNose = true;
            i += 2;
            continue;
        }
        long long v = 0;
        if ((a == "--index" || a == "--seed") && i + 1 < argc &&
            numbers::Whole(argv[i + 1], 0, a == "--index" ? INT_MAX : UINT32_MAX, v)) {
            if (a == "--index") ctx.index = static_cast<int>(v);
            else ctx.seed = static_cast<std::uint32_t>(v);
            ++i;
            continue;
        }
        Usage(stderr);
        return 2;
    }
    if (argc - i != 7) {
        Usage(stderr);
        return 2;
    }
    const degrade::Degradation* kind = degrade::Find(argv[i]);
    if (kind == nullptr) {
        std::fprintf(stderr, "unknown degradation %s (degrade --list names them)\n", argv[i]);
        return 2;
    }
    for (int k = 0; k < 4; ++k) {
        if (!numbers::CoordinateArgument("degrade", argv[i + 2 + k], ctx.eyes[k])) {
            Usage(stderr);
            return 2;
        }
    }
    try {
        const imageio::Image src = imageio::read(argv[i + 1]);
        degrade::Planar p{src.width, src.height, src.channels, src.pixels};
        degrade::ApplyTo(*kind, p, ctx);
        imageio::Image out;
        out.width = p.width;
        out.height = p.height;
        out.channels = p.channels;
        out.pixels = std::move(p.pixels);
        imageio::writePng(argv[i + 6], out);
    } catch (const imageio::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("%s: %s -> %s\n", kind->name, argv[i + 1], argv[i + 6]);
    // A shrunk or cropped copy has its eyes elsewhere.
    if (kind->reframe != nullptr)
        std::printf("eyes in the copy: %.2f %.2f %.2f %.2f\n", ctx.eyes[0], ctx.eyes[1], ctx.eyes[2], ctx.eyes[3]);
    return 0;
}
