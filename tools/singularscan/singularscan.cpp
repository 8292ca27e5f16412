// singularscan: the singular-point chain over a whole image collection.
//
//   singularscan [--scale S] [--poison B] FOLDER...
//
// Every .tif, .png, .pgm or .bmp file below each FOLDER (in name order) is
// brought to the working resolution (default scale 0.7, for 500-dpi images),
// run through the singular-point chain and its core, and reported on one line:
// the candidates the chain found, the points the core kept, the pattern class.
// With --poison every new plane is filled with byte B, and each image also
// runs with poison byte 255 - B: a difference in the lists is reported as a
// failure (a stage read a byte that no stage wrote).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/SingularPointList.h"
#include "fingerengine/extraction/stages/Votes.h"
#include "imageio/imageio.h"
#include "planedump/workingimage.h"

namespace {

struct Result {
    int candidates = 0;
    std::vector<dy6t::EngineRecord> points;
    int patternClass = 0;
};

Result run(const imageio::Image& grey, int poison) {
    const int w = grey.width / 4 * 4, h = grey.height / 4 * 4;
    if (w < 64 || h < 64 || w > 1024 || h > 1024) throw -3;
    auto e = std::make_unique<dy6t::Codex>();
    e->setPoison(poison);
    e->setPlaneLimits(dy6t::CBase::kRunLimits);
    e->layoutLevels(w, h);
    e->setWindowToLevel(0);
    e->scanLetter = 'F';
    e->fingerCode = 1;
    if (!e->allocatePlaneBlock(true) || !e->allocateDerivativeBuffers()) throw -1;
    std::uint8_t* plane0 = e->getOrCreatePlane(0, 0);
    for (int y = 0; y < h; ++y) std::memcpy(plane0 + y * w, grey.row(y), static_cast<std::size_t>(w));
    planedump::stretchContrast(*e, plane0, w * h);
    Result r;
    int reference = 0;
    r.candidates = dy6t::collectSingularCandidates(*e, 1, &reference);
    e->singularPointCore(1);
    r.points.assign(e->singularPoints, e->singularPoints + e->singularCount);
    r.patternClass = e->patternClass;
    return r;
}

bool isImage(const std::filesystem::path& p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".tif" || ext == ".tiff" || ext == ".png" || ext == ".pgm" || ext == ".bmp";
}

}  // namespace

int main(int argc, char** argv) {
    double scale = 0.7;
    int poison = -1;
    std::vector<std::string> folders;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--scale" && i + 1 < argc) {
            scale = std::atof(argv[++i]);
        } else if (a == "--poison" && i + 1 < argc) {
            poison = std::atoi(argv[++i]) & 0xFF;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "usage: singularscan [--scale S] [--poison B] FOLDER...\n");
            return 2;
        } else {
            folders.push_back(a);
        }
    }
    if (folders.empty() || !(scale > 0.1 && scale <= 4.0)) {
        std::fprintf(stderr, "usage: singularscan [--scale S] [--poison B] FOLDER...\n");
        return 2;
    }
    std::vector<std::filesystem::path> files;
    for (const std::string& f : folders)
        for (const auto& entry : std::filesystem::recursive_directory_iterator(f))
            if (entry.is_regular_file() && isImage(entry.path())) files.push_back(entry.path());
    std::sort(files.begin(), files.end());

    int failures = 0, withPoints = 0, candidates = 0;
    std::map<int, int> classes;
    std::map<int, int> kinds;
    for (const auto& path : files) {
        try {
            imageio::Image grey = imageio::read(path.string(), 1);
            if (scale != 1.0) grey = planedump::resampled(grey, scale);
            const Result r = run(grey, poison);
            if (poison >= 0) {
                const Result other = run(grey, 255 - poison);
                if (other.points.size() != r.points.size() || other.patternClass != r.patternClass ||
                    std::memcmp(other.points.data(), r.points.data(), r.points.size() * sizeof(dy6t::EngineRecord))) {
                    std::printf("%s: results differ between poison bytes %d and %d\n", path.string().c_str(), poison,
                                255 - poison);
                    ++failures;
                }
            }
            std::printf("%s: %d candidates; class %d;", path.string().c_str(), r.candidates, r.patternClass);
            bool any = false;
            for (const dy6t::EngineRecord& p : r.points) {
                std::printf(" [kind %d (%d,%d) %d deg q%d]", p.kind, p.x, p.y, 2 * p.direction, p.quality);
                if (p.kind != dy6t::kReferencePoint) {
                    any = true;
                    ++kinds[p.kind];
                }
            }
            std::printf("\n");
            withPoints += any;
            candidates += r.candidates;
            ++classes[r.patternClass];
        } catch (int code) {
            std::printf("%s: FAILED with %d\n", path.string().c_str(), code);
            ++failures;
        } catch (const std::exception& ex) {
            std::printf("%s: FAILED: %s\n", path.string().c_str(), ex.what());
            ++failures;
        }
    }
    std::printf("\n%zu images, %d failed, %d with at least one singular point, %d candidates in all\n", files.size(),
                failures, withPoints, candidates);
    std::printf("kept: %d whorls, %d cores, %d deltas\n", kinds[dy6t::kWhorl], kinds[dy6t::kCore], kinds[dy6t::kDelta]);
    for (const auto& c : classes) std::printf("pattern class %4d: %d images\n", c.first, c.second);
    return failures ? 1 : 0;
}
