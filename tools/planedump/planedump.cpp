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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fingerengine/extraction/Codex.h"
#include "imageio/imageio.h"

namespace {

struct Options {
    std::string image;
    std::string outDir;
    int level = -1;
    int key = -1;
    bool enlarge = false;
    bool stretch = false;
    bool list = false;
    int poison = -1;
};

void usage() {
    std::fprintf(stderr,
                 "usage: planedump [--level L --plane K] [--enlarge] [--stretch] [--poison B] [--list] IMAGE OUTDIR\n");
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
    auto engine = std::make_unique<dy6t::Codex>();
    engine->setPoison(o.poison);
    if (!loadWorkingImage(*engine, grey)) return 1;

    // The stage chains run here once they exist; asking for a plane that a
    // chain makes (requireFeaturePlane) runs the stages before it.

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
