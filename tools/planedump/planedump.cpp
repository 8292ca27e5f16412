// planedump: write planes of the extraction engine as PNG pictures.
//
//   planedump [options] IMAGE OUTDIR
//   planedump --list [IMAGE]
//
// The grey image (TIFF, PNG, JPEG, GIF or PGM) is brought to the engine's
// working resolution and contrast, as the engine's intake does, and becomes
// plane 0 of level 0; the singular-point chain then runs, and every plane it
// leaves is written to OUTDIR/level<L>_plane<K>_<name>.png (OUTDIR is created;
// the name says what the plane holds). Options:
//   --level L --plane K   write only the planes of level L, or of key K
//   --enlarge             show coarse levels at the working image's size
//   --stretch             spread each plane's values over 0..255 (for planes
//                         that hold small codes or classes)
//   --poison B            fill every new plane with byte B (0..255)
//   --list                print the planes instead of writing them; without
//                         IMAGE, the catalogue of every plane key
//   --dpi D               the image's resolution (default 500)
//   --scale S             resample the image by S instead (350 / D by default)
//   --singular            also run the singular-point core, write
//                         OUTDIR/singular.png (the working image with the block
//                         orientation as short strokes and the singular points:
//                         whorls red, cores green, deltas blue, the reference
//                         point yellow; the chain's merged candidates, kept or
//                         not, as small crosses) and print both lists
//   --features            run the singular-point core and feature stages 0..6,
//                         write OUTDIR/orientation.png (refined orientation as
//                         strokes, singular marks tinted), period.png (ridge
//                         period class per colour, legend) and quality.png
//                         (ridge quality as a heat tint)
//   --ridges              run the chain up to the thinning (feature stages
//                         0..9), write OUTDIR/area.png (background and
//                         unreliable areas tinted), ridgemap.png (the ridge
//                         map) and skeleton.png (the skeleton with its ridge
//                         ends, junctions and end-near-frame marks)
//   --minutiae            run the whole extraction instead (the image as a
//                         grey bitmap of --dpi, default 500, through the
//                         engine's intake, both chains and the template) and
//                         write OUTDIR/minutiae.png: the image at its own size
//                         with every extracted minutia (ridge ends green,
//                         junctions blue, a tick along the direction; an
//                         orange ring for quality bit 7, magenta for bit 6)
//                         and, when NNN_k.iso lies beside the image, the
//                         reference minutiae in red
//   --relations           run the whole extraction as --minutiae does, decode
//                         the payload with the CCompar matcher's decoder, write
//                         OUTDIR/relations.png (every decoded minutia, ridge
//                         ends green and junctions blue, with a line to each
//                         neighbour its ridge-relation slots name: yellow for
//                         a ridge-end neighbour, cyan for a junction),
//                         print the decoded head and how many slots hold a
//                         code
// The planes are written after everything asked for has run (the core
// releases most of the chain's planes; the feature stages add theirs).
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
#include "fingerengine/templates/ccompar/CCompar.h"
#include "imageio/imageio.h"
#include "planedump/extractimage.h"
#include "planedump/featurepictures.h"
#include "planedump/referenceminutiae.h"
#include "planedump/periodcheck.h"
#include "planedump/planecatalogue.h"
#include "planedump/singularnames.h"
#include "planedump/workingimage.h"
#include "numbers.h"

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
    bool minutiae = false;
    bool relations = false;
    int dpi = 500;
    bool help = false;
    double scale = planedump::scaleForDpi(500);
    bool scaleGiven = false;
    int poison = -1;
};

void usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: planedump [--level L] [--plane K] [--enlarge] [--stretch] [--poison B]\n"
                 "                 [--dpi D | --scale S] [--singular] [--features] [--ridges] [--minutiae]\n"
                 "                 IMAGE OUTDIR\n"
                 "       planedump --list [options] [IMAGE]\n"
                 "Runs the singular-point chain on a finger image brought to 350 dpi (--dpi gives its\n"
                 "resolution, default 500) and writes every plane it leaves as\n"
                 "OUTDIR/level<L>_plane<K>_<name>.png, or only those of --level L or --plane K.\n"
                 "--singular also writes OUTDIR/singular.png with the singular points and prints them;\n"
                 "--features runs feature stages 0..6 and writes orientation.png, period.png, quality.png;\n"
                 "--ridges runs feature stages 0..9 and writes area.png, ridgemap.png, skeleton.png.\n"
                 "--list prints the planes instead; without IMAGE it prints the catalogue of planes.\n"
                 "--minutiae extracts the whole template and writes minutiae.png; --relations decodes it with\n"
                 "the CCompar decoder and writes relations.png (links to each minutia's ridge-relation neighbours).\n");
}

bool parse(int argc, char** argv, Options& o) {
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto number = [&](double& out, double lo, double hi) {
            return i + 1 < argc && numbers::Real(argv[++i], lo, hi, out);
        };
        auto integer = [&](int& out, int lo, int hi) { return i + 1 < argc && numbers::Whole(argv[++i], lo, hi, out); };
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--level") {
            if (!integer(o.level, 0, dy6t::kLevelCount - 1)) return false;
        } else if (a == "--plane") {
            if (!integer(o.key, 0, 1023)) return false;
        } else if (a == "--poison") {
            if (!integer(o.poison, 0, 255)) return false;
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
        } else if (a == "--minutiae") {
            o.minutiae = true;
        } else if (a == "--relations") {
            o.relations = true;
        } else if (a == "--ridges") {
            o.ridges = true;
        } else if (a == "--dpi") {
            if (!integer(o.dpi, 100, 2000)) return false;
            o.scale = planedump::scaleForDpi(o.dpi);
        } else if (a == "--scale") {
            if (!number(o.scale, 0.1, 4.0) || !(o.scale > 0.1)) return false;
            o.scaleGiven = true;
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
    return o.help || positional == 2 || (o.list && positional <= 1);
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

// Writes (or lists) every plane that exists, within the --level and --plane
// choice; false when a file cannot be written or nothing matched.
bool writePlanes(const dy6t::Codex& engine, const Options& o) {
    int written = 0;
    for (int level = 0; level < dy6t::kLevelCount; ++level) {
        if (o.level >= 0 && level != o.level) continue;
        std::vector<const dy6t::PlaneSlot*> slots;
        for (int j = 0; j < engine.planeLimit[level]; ++j) {
            const dy6t::PlaneSlot& s = engine.slot[level][j];
            if (s.key >= 0 && s.pixels && (o.key < 0 || s.key == o.key)) slots.push_back(&s);
        }
        std::sort(slots.begin(), slots.end(),
                  [](const dy6t::PlaneSlot* a, const dy6t::PlaneSlot* b) { return a->key < b->key; });
        const dy6t::Level& L = engine.level[level];
        for (const dy6t::PlaneSlot* s : slots) {
            ++written;
            if (o.list) {
                std::printf("level %d plane %3d  %4d x %-4d %-26s %s\n", level, s->key, L.width, L.height,
                            planedump::planeName(s->key).c_str(), planedump::planeMeaning(s->key).c_str());
                continue;
            }
            const std::string path = o.outDir + "/level" + std::to_string(level) + "_plane" + std::to_string(s->key) +
                                     "_" + planedump::planeName(s->key) + ".png";
            try {
                imageio::writePng(path, planeImage(engine, level, s->pixels, o));
            } catch (const std::exception& ex) {
                std::fprintf(stderr, "planedump: %s\n", ex.what());
                return false;
            }
            std::printf("%s  %s\n", path.c_str(), planedump::planeMeaning(s->key).c_str());
        }
    }
    if (written == 0) std::fprintf(stderr, "planedump: no such plane\n");
    return written > 0;
}

// The singular-point core after the chain: prints the merged candidates, the
// final list and the pattern class, and draws OUTDIR/singular.png.
bool singularPoints(dy6t::Codex& engine, const Options& o, const std::vector<std::uint8_t>& working) {
    std::vector<dy6t::EngineRecord> candidates;
    try {
        int reference = 0;
        const int n = dy6t::collectSingularCandidates(engine, 1, &reference);
        candidates.assign(engine.singularPoints, engine.singularPoints + n);
        std::printf("%d candidates, contrast reference %d\n", n, reference);
        for (const dy6t::EngineRecord& r : candidates)
            std::printf("  candidate %-6s (kind %d) at (%4d, %4d) direction %3d degrees\n",
                        planedump::kindName(r.kind).c_str(), r.kind, r.x, r.y, 2 * r.direction);
        engine.singularPointCore(1);
    } catch (int code) {
        std::fprintf(stderr, "planedump: the singular-point chain failed with %d\n", code);
        return false;
    }
    std::printf("pattern class %d (%s), flags 0x%02X (%s)\n", engine.patternClass,
                planedump::patternClassName(engine.patternClass).c_str(), engine.patternFlags,
                planedump::patternFlagsName(engine.patternFlags).c_str());
    for (int i = 0; i < engine.singularCount; ++i) {
        const dy6t::EngineRecord& r = engine.singularPoints[i];
        std::printf("  %-15s (kind %2d) at (%4d, %4d) direction %3d degrees strength %3d quality %3d\n",
                    planedump::kindName(r.kind).c_str(), r.kind, r.x, r.y, 2 * r.direction, r.value, r.quality);
    }
    if (o.list) return true;
    const std::string path = o.outDir + "/singular.png";
    try {
        imageio::writePng(path, singularPicture(engine, working, candidates));
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "planedump: %s\n", ex.what());
        return false;
    }
    std::printf("%s  singular points on the block orientation\n", path.c_str());
    return true;
}

// Feature stages 0..6 after the core (run here unless --singular ran it):
// prints the period classes, the mean ridge quality and the period agreement,
// and draws the three feature pictures.
bool featurePictures(dy6t::Codex& engine, const Options& o, const std::vector<std::uint8_t>& working) {
    try {
        if (!o.singular) engine.singularPointCore(1);
        engine.requireFeaturePlane(dy6t::plane::kPeriodFilterMean, 3, 1);
    } catch (int code) {
        std::fprintf(stderr, "planedump: the feature chain failed with %d\n", code);
        return false;
    }
    const dy6t::Level& L1 = engine.level[1];
    const std::uint8_t* period = engine.planeIfExists(dy6t::plane::kPeriodClass, 1);
    const std::uint8_t* quality = engine.planeIfExists(dy6t::plane::kRidgeQuality, 1);
    int classes[13] = {};
    double q = 0;
    for (int i = 0; i < L1.size; ++i) {
        ++classes[std::min<int>(period[i], 12)];
        q += quality[i];
    }
    std::printf("period classes at level 1:");
    for (int k = 3; k <= 12; ++k) std::printf(" %d:%d", k, classes[k]);
    const planedump::PeriodAgreement agreement = planedump::periodAgreement(engine, 32);
    std::printf("\nmean ridge quality %.1f; period agreement %.1f %% of %d blocks of quality 32 or more\n",
                q / L1.size, 100.0 * agreement.share(), agreement.blocks);
    if (o.list) return true;
    try {
        for (const std::string& path : planedump::writeFeaturePictures(engine, working, o.outDir))
            std::printf("%s\n", path.c_str());
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "planedump: %s\n", ex.what());
        return false;
    }
    return true;
}

// Feature stages 0..9 (the core is run here unless an earlier option ran it):
// prints the usable area, the thinning passes and the skeleton counts, and
// draws the usable area, the ridge map and the skeleton.
bool ridgePictures(dy6t::Codex& engine, const Options& o, const std::vector<std::uint8_t>& working) {
    std::vector<std::uint8_t> ridgeMap;
    try {
        if (!o.singular && !o.features) engine.singularPointCore(1);
        engine.requireFeaturePlane(dy6t::plane::kSmoothingBudget, 1, 1);
        // The thinning works on the ridge map in place: keep the map to draw it.
        const std::uint8_t* map = engine.planeIfExists(dy6t::plane::kRidgeMap, 0);
        ridgeMap.assign(map, map + engine.level[0].size);
        engine.requireFeaturePlane(dy6t::plane::kEndNearFrame, 1, 1);
    } catch (int code) {
        std::fprintf(stderr, "planedump: the feature chain failed with %d\n", code);
        return false;
    }
    const planedump::RidgeSummary r = planedump::ridgeSummary(engine);
    std::printf("usable area %d of %d level-1 pixels (%.1f %%); thinning passes %d + %d\n", r.usable, r.pixels,
                100.0 * r.usable / r.pixels, engine.skeleton.passes[0], engine.skeleton.passes[1]);
    std::printf("skeleton: %d pixels, %d ridge ends, %d junctions; end-near-frame marks 8: %d, 4: %d, 2: %d\n",
                r.skeletonPixels, r.ends, r.junctions, r.marks[8], r.marks[4], r.marks[2]);
    if (o.list) return true;
    try {
        for (const std::string& path : planedump::writeRidgePictures(engine, working, ridgeMap, o.outDir))
            std::printf("%s\n", path.c_str());
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "planedump: %s\n", ex.what());
        return false;
    }
    return true;
}

void drawDot(imageio::Image& img, int x, int y, const std::uint8_t c[3]) {
    if (x < 0 || y < 0 || x >= img.width || y >= img.height) return;
    std::uint8_t* p = img.row(y) + 3 * x;
    p[0] = c[0];
    p[1] = c[1];
    p[2] = c[2];
}

// A square of side 2r + 1 around (x, y) with a tick of `tick` pixels along
// `direction` (degrees from +x towards +y).
void drawMinutia(imageio::Image& img, double x, double y, double direction, int r, int tick, const std::uint8_t c[3]) {
    const int cx = static_cast<int>(std::lround(x)), cy = static_cast<int>(std::lround(y));
    for (int k = -r; k <= r; ++k) {
        drawDot(img, cx + k, cy - r, c);
        drawDot(img, cx + k, cy + r, c);
        drawDot(img, cx - r, cy + k, c);
        drawDot(img, cx + r, cy + k, c);
    }
    const double a = direction * 3.14159265358979323846 / 180.0;
    for (int t = 0; t <= tick; ++t)
        drawDot(img, static_cast<int>(std::lround(x + t * std::cos(a))), static_cast<int>(std::lround(y + t * std::sin(a))), c);
}

// The grey image as RGB, for marks in colour.
imageio::Image colourOf(const imageio::Image& grey) {
    imageio::Image img;
    img.width = grey.width;
    img.height = grey.height;
    img.channels = 3;
    img.pixels.resize(std::size_t(img.width) * img.height * 3);
    for (std::size_t i = 0; i < grey.pixels.size(); ++i)
        img.pixels[3 * i] = img.pixels[3 * i + 1] = img.pixels[3 * i + 2] = grey.pixels[i];
    return img;
}

// Writes OUTDIR/name and prints its path; 0, or 1 when it cannot be written.
int writePicture(const Options& o, const imageio::Image& img, const char* name) {
    std::error_code failed;
    std::filesystem::create_directories(o.outDir, failed);
    const std::string path = (std::filesystem::path(o.outDir) / name).string();
    try {
        imageio::writePng(path, img);
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "planedump: %s\n", ex.what());
        return 1;
    }
    std::printf("%s\n", path.c_str());
    return 0;
}

// --minutiae: the whole extraction and its minutiae over the image.
int minutiaePicture(const Options& o, const imageio::Image& grey) {
    dy6t::ExtractionHolder holder;
    const planedump::Extracted x = planedump::extractImage(holder, grey, o.dpi);
    if (x.code != 0 || !x.contents) {
        std::fprintf(stderr, "planedump: %s: extraction failed with %d\n", o.image.c_str(), x.code);
        return 1;
    }
    imageio::Image img = colourOf(grey);
    std::vector<planedump::ReferenceMinutia> ref;
    std::filesystem::path iso = o.image;
    iso.replace_extension(".iso");
    planedump::readReferenceMinutiae(iso.string(), grey.width, grey.height, ref);
    const std::uint8_t red[3] = {230, 0, 0}, green[3] = {0, 190, 0}, blue[3] = {0, 80, 255},
                       orange[3] = {255, 150, 0}, magenta[3] = {220, 0, 220};
    // Reference directions: counter-clockwise with y up, the direction vector
    // scaled from the records' 300 x 400 frame.
    for (const auto& r : ref) {
        const double a = -r.angle * 3.14159265358979323846 / 180.0;
        const double d = std::atan2(std::sin(a) * grey.height / 400.0, std::cos(a) * grey.width / 300.0);
        drawMinutia(img, r.x, r.y, d * 180.0 / 3.14159265358979323846, 5, 12, red);
    }
    const dy6t::EngineTemplateContents& t = *x.contents;
    int ends = 0, flagged7 = 0, flagged6 = 0;
    for (int i = 0; i < t.minutiaCount; ++i) {
        const dy6t::EngineRecord& m = t.minutiae[i];
        const double px = m.x * o.dpi / 500.0, py = m.y * o.dpi / 500.0;
        ends += m.kind != 0;
        drawMinutia(img, px, py, 2.0 * m.direction, 2, 10, m.kind ? green : blue);
        if (m.quality & 0x80) {
            drawMinutia(img, px, py, 0, 4, 0, orange);
            ++flagged7;
        }
        if (m.quality & 0x40) {
            drawMinutia(img, px, py, 0, 6, 0, magenta);
            ++flagged6;
        }
    }
    std::printf("%d minutiae (%d ridge ends, %d junctions; bit 7 on %d, bit 6 on %d), %zu reference; "
                "image quality %d, ridge spacing %d\n",
                t.minutiaCount, ends, t.minutiaCount - ends, flagged7, flagged6, ref.size(), t.imageQuality,
                t.ridgeSpacing);
    return writePicture(o, img, "minutiae.png");
}

// A straight line of dots between two points.
void drawLine(imageio::Image& img, double x0, double y0, double x1, double y1, const std::uint8_t c[3]) {
    const int steps = std::max(1, static_cast<int>(std::ceil(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0)))));
    for (int t = 0; t <= steps; ++t)
        drawDot(img, static_cast<int>(std::lround(x0 + (x1 - x0) * t / steps)),
                static_cast<int>(std::lround(y0 + (y1 - y0) * t / steps)), c);
}

// --relations: the payload through the CCompar decoder, each minutia linked
// to the neighbours its ridge-relation slots name.
int relationsPicture(const Options& o, const imageio::Image& grey) {
    dy6t::ExtractionHolder holder;
    const planedump::Extracted x = planedump::extractImage(holder, grey, o.dpi);
    if (x.code != 0 || !x.contents) {
        std::fprintf(stderr, "planedump: %s: extraction failed with %d\n", o.image.c_str(), x.code);
        return 1;
    }
    auto m = std::make_unique<dy6t::CCompar>();
    dy6t::ComparFingerRecord& r = m->sideA.record;
    int rc = m->DecodeFingerHead(x.payload.data(), &r);
    if (rc == 0) rc = m->DecodeMinutiae(x.payload.data(), &r, dy6t::ComparSideId::A);
    if (rc != 0) {
        std::fprintf(stderr, "planedump: %s: the CCompar decoder refuses the payload with %d\n", o.image.c_str(), rc);
        return 1;
    }
    const dy6t::ComparSide& s = m->sideA;
    imageio::Image img = colourOf(grey);
    const std::uint8_t green[3] = {0, 190, 0}, blue[3] = {0, 80, 255}, yellow[3] = {240, 200, 0},
                       cyan[3] = {0, 200, 220};
    const double k = o.dpi / 500.0;
    int links = 0;
    for (int i = 0; i < r.minutiaCount; ++i)
        for (int j = 0; j < dy6t::kComparSlots; ++j) {
            if (s.code[i][j] == 0) continue;
            const int n = s.neighbour[i][j];
            drawLine(img, s.x[i] * k, s.y[i] * k, s.x[n] * k, s.y[n] * k, (s.code[i][j] & 8) ? yellow : cyan);
            ++links;
        }
    // How full the neighbour slots are: the matcher's fast pass needs eight
    // coded slots among the first 32 of both minutiae of a pair.
    int full = 0, codedEnds = 0, codedJunctions = 0, ends = 0;
    for (int i = 0; i < r.minutiaCount; ++i) {
        int coded = 0, first32 = 0;
        for (int j = 0; j < dy6t::kComparSlots; ++j)
            if (s.code[i][j] != 0) {
                ++coded;
                if (j < 32) ++first32;
            }
        (s.type[i] == 1 ? codedEnds : codedJunctions) += coded;
        ends += s.type[i] == 1;
        full += first32 >= 8;
    }
    for (int i = 0; i < r.minutiaCount; ++i)
        drawMinutia(img, s.x[i] * k, s.y[i] * k, s.angle[i], 2, 10, s.type[i] == 1 ? green : blue);
    std::printf("decoded head: %dx%d, format %c, quality %d, ridge period %d, pattern flags 0x%02x\n", r.width,
                r.height, char(r.formatLetter), r.quality, r.ridgePeriod, r.patternFlags);
    std::printf("singular points: %d whorl, %d cores, %d deltas; reference point (%d, %d), reference angle %d\n",
                r.whorlCount, r.coreCount, r.deltaCount, r.refX, r.refY, r.refAngle);
    if (r.whorlCount) std::printf("  whorl (%d, %d) period %d quality %d\n", r.whorlX, r.whorlY, r.whorlPeriod, r.whorlQuality);
    for (int i = 0; i < r.coreCount; ++i)
        std::printf("  core (%d, %d) angle %d period %d quality %d\n", r.cores[i].x, r.cores[i].y, r.cores[i].angle,
                    r.cores[i].period, r.cores[i].quality);
    for (int i = 0; i < r.deltaCount; ++i)
        std::printf("  delta (%d, %d) angle %d period %d quality %d\n", r.deltas[i].x, r.deltas[i].y,
                    r.deltas[i].angle, r.deltas[i].period, r.deltas[i].quality);
    std::printf("%d minutiae, centroid (%d, %d), %d neighbour links, mask %dx%d\n", r.minutiaCount, r.centroidX,
                r.centroidY, links, s.maskWidth, s.maskHeight);
    const int junctions = r.minutiaCount - ends;
    std::printf("coded slots per minutia: %.2f (ridge ends %.2f, junctions %.2f); %d minutiae with 8 or more in "
                "slots 0..31\n",
                r.minutiaCount ? double(links) / r.minutiaCount : 0.0, ends ? double(codedEnds) / ends : 0.0,
                junctions ? double(codedJunctions) / junctions : 0.0, full);
    return writePicture(o, img, "relations.png");
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        usage(stderr);
        return 2;
    }
    if (o.help) {
        usage(stdout);
        return 0;
    }
    if (o.list && o.image.empty()) {
        planedump::printCatalogue(stdout);
        return 0;
    }
    imageio::Image grey;
    try {
        grey = imageio::read(o.image, 1);
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "planedump: %s\n", ex.what());
        return 1;
    }
    std::printf("%s: %d dpi (the engine reads %d)", o.image.c_str(), o.dpi, planedump::readBackDpi(o.dpi));
    if (!o.minutiae && !o.relations) std::printf(", %s %.4f", o.scaleGiven ? "scale" : "working scale", o.scale);
    std::printf("\n");
    if (o.minutiae) return minutiaePicture(o, grey);
    if (o.relations) return relationsPicture(o, grey);
    if (o.scale != 1.0) grey = planedump::resampled(grey, o.scale);
    auto engine = std::make_unique<dy6t::Codex>();
    engine->setPoison(o.poison);
    try {
        planedump::loadWorkingImage(*engine, grey);
        engine->buildOrientationPyramid(1);
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "planedump: %s: %s\n", o.image.c_str(), ex.what());
        return 1;
    } catch (int code) {
        std::fprintf(stderr, "planedump: the singular-point chain failed with %d\n", code);
        return 1;
    }
    if (!o.list) {
        std::error_code failed;
        std::filesystem::create_directories(o.outDir, failed);
        if (failed) {
            std::fprintf(stderr, "planedump: cannot create %s: %s\n", o.outDir.c_str(), failed.message().c_str());
            return 1;
        }
    }
    std::uint8_t* plane0 = engine->getOrCreatePlane(0, 0);
    const std::vector<std::uint8_t> working(plane0, plane0 + engine->level[0].size);
    if (o.singular && !singularPoints(*engine, o, working)) return 1;
    if (o.features && !featurePictures(*engine, o, working)) return 1;
    if (o.ridges && !ridgePictures(*engine, o, working)) return 1;
    return writePlanes(*engine, o) ? 0 : 1;
}
