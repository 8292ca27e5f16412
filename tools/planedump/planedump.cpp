// planedump: write planes of the extraction engine as PNG pictures.
//
//   planedump [options] IMAGE OUTDIR
//
// The grey image (TIFF, PNG, JPEG, GIF or PGM) becomes the engine's working
// image, plane 0 of level 0 (its sides cut to multiples of 4, as the engine's
// intake does). Every plane that then exists is written to
// OUTDIR/level<L>_plane<K>.png. Options:
//   --level L --plane K   write only that plane
//   --enlarge             show coarse levels at the working image's size
//   --stretch             spread each plane's values over 0..255 (for planes
//                         that hold small codes or classes)
//   --poison B            fill every new plane with byte B (0..255)
//   --list                print the planes that exist instead of writing them
//   --scale S             resample the image by S first (0.7 brings a 500-dpi
//                         image to the engine's working resolution)
//   --singular            run the singular-point chain and its core, write
//                         OUTDIR/singular.png (the working image with the block
//                         orientation as short strokes and the singular points:
//                         whorls red, cores green, deltas blue, the reference
//                         point yellow; the chain's merged candidates, kept or
//                         not, as small crosses) and print both lists
//   --features            run the singular-point chain, its core and feature
//                         stages 0..6, write OUTDIR/orientation.png (refined
//                         orientation as strokes, singular marks tinted),
//                         period.png (ridge period class per colour, legend)
//                         and quality.png (ridge quality as a heat tint)
//   --ridges              run the chain up to the thinning (feature stages
//                         0..9), write OUTDIR/area.png (background and
//                         unreliable areas tinted), ridgemap.png (the ridge
//                         map) and skeleton.png (the skeleton with its ridge
//                         ends, junctions and end-near-frame marks)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <algorithm>
#include <cmath>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/SingularPointList.h"
#include "fingerengine/extraction/stages/FeatureChain.h"
#include "fingerengine/extraction/stages/Votes.h"
#include "imageio/imageio.h"
#include "planedump/featurepictures.h"
#include "planedump/periodcheck.h"
#include "planedump/workingimage.h"

namespace {

struct Options {
    std::string image;
    std::string outDir;
    int level = -1;
    int key = -1;
    bool enlarge = false;
    bool stretch = false;
    bool list = false;
    bool singular = false;
    bool features = false;
    bool ridges = false;
    double scale = 1.0;
    int poison = -1;
};

void usage() {
    std::fprintf(stderr,
                 "usage: planedump [--level L --plane K] [--enlarge] [--stretch] [--poison B] [--list] [--scale S]\n"
                 "                 [--singular] [--features] [--ridges] IMAGE OUTDIR\n");
}

bool parse(int argc, char** argv, Options& o) {
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](int& out) {
            if (i + 1 >= argc) return false;
            out = std::atoi(argv[++i]);
            return true;
        };
        if (a == "--level") {
            if (!value(o.level)) return false;
        } else if (a == "--plane") {
            if (!value(o.key)) return false;
        } else if (a == "--poison") {
            if (!value(o.poison) || o.poison < 0 || o.poison > 255) return false;
        } else if (a == "--enlarge") {
            o.enlarge = true;
        } else if (a == "--stretch") {
            o.stretch = true;
        } else if (a == "--list") {
            o.list = true;
        } else if (a == "--singular") {
            o.singular = true;
        } else if (a == "--features") {
            o.features = true;
        } else if (a == "--ridges") {
            o.ridges = true;
        } else if (a == "--scale") {
            if (i + 1 >= argc) return false;
            o.scale = std::atof(argv[++i]);
            if (!(o.scale > 0.1 && o.scale <= 4.0)) return false;
        } else if (!a.empty() && a[0] == '-') {
            return false;
        } else if (positional == 0) {
            o.image = a;
            ++positional;
        } else if (positional == 1) {
            o.outDir = a;
            ++positional;
        } else {
            return false;
        }
    }
    return positional == 2 || (positional == 1 && o.list);
}

void setPixel(imageio::Image& img, int x, int y, const std::uint8_t rgb[3]) {
    if (x < 0 || y < 0 || x >= img.width || y >= img.height) return;
    std::memcpy(img.row(y) + 3 * x, rgb, 3);
}

// The working image with the block orientation (plane 32 of level 3) drawn as
// strokes and every singular point of the engine's list as a marked square
// with a stroke along its direction.
imageio::Image singularPicture(const dy6t::Codex& engine, const std::vector<std::uint8_t>& grey,
                               const std::vector<dy6t::EngineRecord>& candidates) {
    const dy6t::Level& L0 = engine.level[0];
    imageio::Image img;
    img.width = L0.width;
    img.height = L0.height;
    img.channels = 3;
    img.pixels.resize(static_cast<std::size_t>(img.width) * img.height * 3);
    for (int i = 0; i < L0.size; ++i) {
        const std::uint8_t v = static_cast<std::uint8_t>(64 + grey[i] / 2);
        img.pixels[3 * i] = img.pixels[3 * i + 1] = img.pixels[3 * i + 2] = v;
    }
    auto stroke = [&](double cx, double cy, double degrees, double half, const std::uint8_t rgb[3], bool oneSided) {
        const double t = degrees * 3.14159265358979 / 180.0;
        for (double s = oneSided ? 0 : -half; s <= half; s += 0.5)
            setPixel(img, static_cast<int>(std::lround(cx + s * std::cos(t))),
                     static_cast<int>(std::lround(cy + s * std::sin(t))), rgb);
    };
    static const std::uint8_t kStroke[3] = {0, 200, 255};
    const std::uint8_t* orientation = engine.planeIfExists(dy6t::plane::kBlockOrientation, 3);
    const dy6t::Level& L3 = engine.level[3];
    if (orientation)
        for (int y = 0; y < L3.height; ++y)
            for (int x = 0; x < L3.width; ++x)
                stroke(8 * x + 4, 8 * y + 4, orientation[y * L3.width + x], 3.5, kStroke, false);
    static const std::uint8_t kWhorlColour[3] = {255, 0, 0}, kCoreColour[3] = {0, 220, 0},
                              kDeltaColour[3] = {40, 40, 255}, kReferenceColour[3] = {255, 230, 0};
    auto colour = [&](int kind) {
        kind &= 0x7F;
        return kind == dy6t::kWhorl ? kWhorlColour
               : kind == dy6t::kCore ? kCoreColour
               : kind == dy6t::kDelta ? kDeltaColour
                                      : kReferenceColour;
    };
    for (const dy6t::EngineRecord& r : candidates)
        for (int d = -3; d <= 3; ++d) {
            setPixel(img, r.x + d, r.y, colour(r.kind));
            setPixel(img, r.x, r.y + d, colour(r.kind));
        }
    for (int i = 0; i < engine.singularCount; ++i) {
        const dy6t::EngineRecord& r = engine.singularPoints[i];
        const std::uint8_t* c = colour(r.kind);
        for (int d = -4; d <= 4; ++d) {
            setPixel(img, r.x + d, r.y - 4, c);
            setPixel(img, r.x + d, r.y + 4, c);
            setPixel(img, r.x - 4, r.y + d, c);
            setPixel(img, r.x + 4, r.y + d, c);
        }
        stroke(r.x, r.y, 2.0 * r.direction, 14, c, true);
    }
    return img;
}

// Loads the grey image as the working image; false (with a message) on failure.
bool loadWorkingImage(dy6t::Codex& engine, const imageio::Image& grey) {
    const int w = grey.width / 4 * 4, h = grey.height / 4 * 4;
    if (w < 64 || h < 64 || w > 1024 || h > 1024) {
        std::fprintf(stderr, "planedump: working size %d x %d is outside 64..1024\n", w, h);
        return false;
    }
    engine.setPlaneLimits(dy6t::CBase::kRunLimits);
    engine.layoutLevels(w, h);
    engine.setWindowToLevel(0);
    if (!engine.allocatePlaneBlock(true) || !engine.allocateDerivativeBuffers()) {
        std::fprintf(stderr, "planedump: out of memory\n");
        return false;
    }
    std::uint8_t* plane0 = engine.getOrCreatePlane(0, 0);
    for (int y = 0; y < h; ++y) std::memcpy(plane0 + y * w, grey.row(y), static_cast<std::size_t>(w));
    return true;
}

imageio::Image planeImage(const dy6t::Codex& engine, int level, const std::uint8_t* pixels, const Options& o) {
    const dy6t::Level& L = engine.level[level];
    int lo = 0, hi = 255;
    if (o.stretch) {
        lo = 255;
        hi = 0;
        for (int i = 0; i < L.size; ++i) {
            lo = pixels[i] < lo ? pixels[i] : lo;
            hi = pixels[i] > hi ? pixels[i] : hi;
        }
        if (hi <= lo) hi = lo + 1;
    }
    const int factor = o.enlarge ? L.scale : 1;
    imageio::Image out;
    out.width = o.enlarge ? engine.level[0].width : L.width;
    out.height = o.enlarge ? engine.level[0].height : L.height;
    out.channels = 1;
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const int sx = x / factor < L.width ? x / factor : L.width - 1;
            const int sy = y / factor < L.height ? y / factor : L.height - 1;
            const int v = pixels[sy * L.width + sx];
            out.row(y)[x] = static_cast<std::uint8_t>(o.stretch ? (v - lo) * 255 / (hi - lo) : v);
        }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        usage();
        return 2;
    }
    imageio::Image grey;
    try {
        grey = imageio::read(o.image, 1);
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "planedump: %s\n", ex.what());
        return 1;
    }
    if (o.scale != 1.0) grey = planedump::resampled(grey, o.scale);
    if (!o.list) {
        std::error_code ec;
        std::filesystem::create_directories(o.outDir, ec);  // a failure shows when the first file is written
    }
    auto engine = std::make_unique<dy6t::Codex>();
    engine->setPoison(o.poison);
    if (!loadWorkingImage(*engine, grey)) return 1;

    if (o.singular) {
        std::uint8_t* plane0 = engine->getOrCreatePlane(0, 0);
        planedump::stretchContrast(*engine, plane0, engine->level[0].size);
        const std::vector<std::uint8_t> working(plane0, plane0 + engine->level[0].size);
        engine->scanLetter = 'F';
        std::vector<dy6t::EngineRecord> candidates;
        try {
            int reference = 0;
            const int n = dy6t::collectSingularCandidates(*engine, 1, &reference);
            candidates.assign(engine->singularPoints, engine->singularPoints + n);
            std::printf("%d candidates, contrast reference %d\n", n, reference);
            for (const dy6t::EngineRecord& r : candidates)
                std::printf("  candidate kind %d at (%4d, %4d) direction %3d degrees\n", r.kind, r.x, r.y,
                            2 * r.direction);
            engine->singularPointCore(1);
        } catch (int code) {
            std::fprintf(stderr, "planedump: the singular-point chain failed with %d\n", code);
            return 1;
        }
        std::printf("pattern class %d, flags 0x%02X\n", engine->patternClass, engine->patternFlags);
        for (int i = 0; i < engine->singularCount; ++i) {
            const dy6t::EngineRecord& r = engine->singularPoints[i];
            std::printf("  kind %3d at (%4d, %4d) direction %3d degrees strength %3d quality %3d\n", r.kind, r.x, r.y,
                        2 * r.direction, r.value, r.quality);
        }
        if (!o.list) {
            const std::string path = o.outDir + "/singular.png";
            try {
                imageio::writePng(path, singularPicture(*engine, working, candidates));
            } catch (const std::exception& ex) {
                std::fprintf(stderr, "planedump: %s\n", ex.what());
                return 1;
            }
            std::printf("%s\n", path.c_str());
        }
    }

    if (o.features) {
        std::uint8_t* plane0 = engine->getOrCreatePlane(0, 0);
        if (!o.singular) planedump::stretchContrast(*engine, plane0, engine->level[0].size);
        const std::vector<std::uint8_t> working(plane0, plane0 + engine->level[0].size);
        engine->scanLetter = 'F';
        try {
            if (!o.singular) engine->singularPointCore(1);
            engine->requireFeaturePlane(dy6t::plane::kPeriodFilterMean, 3, 1);
        } catch (int code) {
            std::fprintf(stderr, "planedump: the feature chain failed with %d\n", code);
            return 1;
        }
        const dy6t::Level& L1 = engine->level[1];
        const std::uint8_t* period = engine->planeIfExists(dy6t::plane::kPeriodClass, 1);
        const std::uint8_t* quality = engine->planeIfExists(dy6t::plane::kRidgeQuality, 1);
        int classes[13] = {};
        double q = 0;
        for (int i = 0; i < L1.size; ++i) {
            ++classes[std::min<int>(period[i], 12)];
            q += quality[i];
        }
        std::printf("period classes at level 1:");
        for (int k = 3; k <= 12; ++k) std::printf(" %d:%d", k, classes[k]);
        const planedump::PeriodAgreement agreement = planedump::periodAgreement(*engine, 32);
        std::printf("\nmean ridge quality %.1f; period agreement %.1f %% of %d blocks of quality 32 or more\n",
                    q / L1.size, 100.0 * agreement.share(), agreement.blocks);
        if (!o.list) {
            try {
                for (const std::string& path : planedump::writeFeaturePictures(*engine, working, o.outDir))
                    std::printf("%s\n", path.c_str());
            } catch (const std::exception& ex) {
                std::fprintf(stderr, "planedump: %s\n", ex.what());
                return 1;
            }
        }
    }

    if (o.ridges) {
        std::uint8_t* plane0 = engine->getOrCreatePlane(0, 0);
        const bool fresh = !o.singular && !o.features;
        if (fresh) planedump::stretchContrast(*engine, plane0, engine->level[0].size);
        const std::vector<std::uint8_t> working(plane0, plane0 + engine->level[0].size);
        engine->scanLetter = 'F';
        std::vector<std::uint8_t> ridgeMap;
        try {
            if (fresh) engine->singularPointCore(1);
            engine->requireFeaturePlane(dy6t::plane::kSmoothingBudget, 1, 1);
            const std::uint8_t* map = engine->planeIfExists(dy6t::plane::kRidgeMap, 0);
            ridgeMap.assign(map, map + engine->level[0].size);
            engine->requireFeaturePlane(dy6t::plane::kEndNearFrame, 1, 1);
        } catch (int code) {
            std::fprintf(stderr, "planedump: the feature chain failed with %d\n", code);
            return 1;
        }
        const planedump::RidgeSummary r = planedump::ridgeSummary(*engine);
        std::printf("usable area %d of %d level-1 pixels (%.1f %%); thinning passes %d + %d\n", r.usable, r.pixels,
                    100.0 * r.usable / r.pixels, engine->skeleton.passes[0], engine->skeleton.passes[1]);
        std::printf("skeleton: %d pixels, %d ridge ends, %d junctions; end-near-frame marks 8: %d, 4: %d, 2: %d\n",
                    r.skeletonPixels, r.ends, r.junctions, r.marks[8], r.marks[4], r.marks[2]);
        if (!o.list) {
            try {
                for (const std::string& path : planedump::writeRidgePictures(*engine, working, ridgeMap, o.outDir))
                    std::printf("%s\n", path.c_str());
            } catch (const std::exception& ex) {
                std::fprintf(stderr, "planedump: %s\n", ex.what());
                return 1;
            }
        }
    }

    int written = 0;
    for (int level = 0; level < dy6t::kLevelCount; ++level) {
        if (o.level >= 0 && level != o.level) continue;
        for (int j = 0; j < engine->planeLimit[level]; ++j) {
            const dy6t::PlaneSlot& s = engine->slot[level][j];
            if (s.key < 0 || !s.pixels) continue;
            if (o.key >= 0 && s.key != o.key) continue;
            const dy6t::Level& L = engine->level[level];
            if (o.list) {
                std::printf("level %d plane %3d  %4d x %-4d tag %d\n", level, s.key, L.width, L.height, s.tag);
                ++written;
                continue;
            }
            const std::string path =
                o.outDir + "/level" + std::to_string(level) + "_plane" + std::to_string(s.key) + ".png";
            try {
                imageio::writePng(path, planeImage(*engine, level, s.pixels, o));
            } catch (const std::exception& ex) {
                std::fprintf(stderr, "planedump: %s\n", ex.what());
                return 1;
            }
            std::printf("%s\n", path.c_str());
            ++written;
        }
    }
    if (written == 0) {
        std::fprintf(stderr, "planedump: no such plane\n");
        return 1;
    }
    return 0;
}
