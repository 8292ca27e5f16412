// singularscan: the singular-point chain over a whole image collection.
//
//   singularscan [--scale S | --dpi D] [--poison B] [--features] [--ridges] FOLDER...
//
// Every image file below each FOLDER that tools/imageio reads (TIFF, JPEG,
// PNG, GIF, PGM/PPM; in name order) is brought to the working resolution of
// 350 dpi, run through the singular-point
// chain and its core, and reported on one line: the candidates the chain
// found, the points the core kept, the pattern class. The images are taken to
// be 500 dpi, except in a folder of the FVC2002 DB2 set (a folder named DB2_*
// below one named fvc2002), which is 569 dpi; --dpi D gives the resolution of
// the folders that follow it, --scale S a plain factor instead. An image of D
// dpi is scaled by 350 over the resolution the engine reads back from the
// exports' bitmap of it (499 for 500), as the engine's intake scales it. A file that
// cannot be read, or whose size the engine does not take, is reported by name
// and skipped; a FOLDER that is missing or holds no image file stops the run
// before any scan (exit 1), naming it.
// With --poison every new plane is filled with byte B, and each image also
// runs with poison byte 255 - B: a difference in the lists (or, with
// --features, in the feature planes) is reported as a failure (a stage read a
// byte that no stage wrote).
// With --features the feature chain's stages 0..6 run too, and each image's
// line gives the share of blocks of ridge quality 32 or more whose ridge
// period class agrees within one class with the period read off the grey
// profile across the ridges, and the mean ridge quality; each folder ends
// with the lines "SET period agreement X.X %" and "SET mean ridge quality Q".
// With --ridges the chain runs on to the thinning (stages 7..9), and each
// image's line gives the share of level-1 pixels in the usable area and how
// many of the reference minutiae beside the image (NNN_k.iso, an ISO record,
// mapped to the working pixels with the folder's scale) lie in it; each folder
// ends with "SET usable area X.X %", "SET reference minutiae inside the
// usable area: N of M (X.X %)" and the largest number of thinning passes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/SingularPointList.h"
#include "fingerengine/extraction/stages/Votes.h"
#include "imageio/imageio.h"
#include "planedump/periodcheck.h"
#include "planedump/referenceminutiae.h"
#include "planedump/singularnames.h"
#include "planedump/workingimage.h"
#include "datafolder.h"
#include "numbers.h"

namespace {

struct Result {
    int candidates = 0;
    std::vector<dy6t::EngineRecord> points;
    int patternClass = 0;
    // With the feature stages: their planes at levels 1..3, the period check
    // and the mean ridge quality of level 1.
    std::vector<std::uint8_t> featurePlanes;
    planedump::PeriodAgreement agreement;
    double meanQuality = 0;
    // With the ridge stages: usable level-1 pixels and reference minutiae in them.
    int pixels = 0;
    int usable = 0;
    int referenceInside = 0;
    int passes[2] = {};  // thinning passes before and after the clean-up
};

// The feature planes that must not depend on the poison byte (on the levels
// where they exist).
const int kFeatureKeys[] = {dy6t::plane::kRefinedOrientation, dy6t::plane::kDeviationSide, dy6t::plane::kDeviation,
                            dy6t::plane::kPeriodClass,        dy6t::plane::kPeriodFilterMean,
                            dy6t::plane::kOrientationDisagreement, dy6t::plane::kRidgeReliability,
                            dy6t::plane::kRidgeQuality};

// Thrown for an image the engine cannot take (its size); the chains' own
// failures are thrown as int codes.
struct Unusable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reference minutiae in working pixels (the image resampled by `scale`).
using Minutiae = std::vector<planedump::ReferenceMinutia>;

Result run(const imageio::Image& grey, int poison, bool features, bool ridges, const Minutiae& referenceMinutiae) {
    auto e = std::make_unique<dy6t::Codex>();
    e->setPoison(poison);
    try {
        planedump::loadWorkingImage(*e, grey);
    } catch (const std::runtime_error& ex) {
        throw Unusable(ex.what());
    }
    e->fingerCode = 1;
    Result r;
    int reference = 0;
    r.candidates = dy6t::collectSingularCandidates(*e, 1, &reference);
    e->singularPointCore(1);
    r.points.assign(e->singularPoints, e->singularPoints + e->singularCount);
    r.patternClass = e->patternClass;
    if (!features) return r;
    e->requireFeaturePlane(dy6t::plane::kPeriodFilterMean, 3, 1);
    for (int key : kFeatureKeys)
        for (int level = 1; level <= 3; ++level) {
            const std::uint8_t* p = e->planeIfExists(key, level);
            if (p) r.featurePlanes.insert(r.featurePlanes.end(), p, p + e->level[level].size);
        }
    r.agreement = planedump::periodAgreement(*e, 32);
    const std::uint8_t* quality = e->planeIfExists(dy6t::plane::kRidgeQuality, 1);
    double sum = 0;
    for (int i = 0; i < e->level[1].size; ++i) sum += quality[i];
    r.meanQuality = sum / e->level[1].size;
    if (!ridges) return r;
    e->requireFeaturePlane(dy6t::plane::kEndNearFrame, 1, 1);
    for (int key : {dy6t::plane::kRidgeMap, dy6t::plane::kRidgeMap2}) {
        const std::uint8_t* p = e->planeIfExists(key, 0);
        r.featurePlanes.insert(r.featurePlanes.end(), p, p + e->level[0].size);
    }
    for (int key : {dy6t::plane::kBlockFlags, dy6t::plane::kPixelClass, dy6t::plane::kSkeletonPresent,
                    dy6t::plane::kSmoothingBudget, dy6t::plane::kEndNearFrame})
        for (int level = 1; level <= 3; ++level)
            if (const std::uint8_t* p = e->planeIfExists(key, level))
                r.featurePlanes.insert(r.featurePlanes.end(), p, p + e->level[level].size);
    const dy6t::Level& L1 = e->level[1];
    const std::uint8_t* flags = e->planeIfExists(dy6t::plane::kBlockFlags, 1);
    r.passes[0] = e->skeleton.passes[0];
    r.passes[1] = e->skeleton.passes[1];
    r.pixels = L1.size;
    for (int i = 0; i < L1.size; ++i) r.usable += (flags[i] & dy6t::blockflag::kUsable) != 0;
    for (const planedump::ReferenceMinutia& m : referenceMinutiae) {
        const int x = static_cast<int>(std::floor(m.x)) >> 1, y = static_cast<int>(std::floor(m.y)) >> 1;
        if (m.x >= 0 && m.y >= 0 && x < L1.width && y < L1.height && (flags[y * L1.width + x] & dy6t::blockflag::kUsable))
            ++r.referenceInside;
    }
    return r;
}

// 569 for a folder of the FVC2002 DB2 set, else 500.
int defaultDpi(const std::filesystem::path& folder) {
    const std::filesystem::path p = folder.lexically_normal();
    std::string name = p.filename().string();
    if (name.empty()) name = p.parent_path().filename().string();
    const std::string parent = p.string();
    const bool fvc2002 = parent.find("fvc2002") != std::string::npos || parent.find("FVC2002") != std::string::npos;
    return fvc2002 && name.rfind("DB2", 0) == 0 ? 569 : 500;
}

std::string setName(const std::string& folder) {
    const std::filesystem::path p = std::filesystem::path(folder).lexically_normal();
    const std::string name = p.filename().string();
    return name.empty() ? p.parent_path().filename().string() : name;
}

}  // namespace

void usage(std::FILE* out = stderr) {
    std::fprintf(out,
                 "usage: singularscan [--scale S | --dpi D] [--poison B] [--features] [--ridges] FOLDER...\n"
                 "Runs the singular-point chain and its core (--features: and the feature stages 0..6;\n"
                 "--ridges: on to the thinning, with the usable area and the reference minutiae of the\n"
                 "NNN_k.iso records beside the images that lie in it) on every image file below each\n"
                 "FOLDER (TIFF, JPEG, PNG, GIF, PGM/PPM), brought to 350 dpi from D dpi (default 500,\n"
                 "FVC2002 DB2 folders 569) or resampled by S, and prints the points and pattern class\n"
                 "of each with a summary.\n");
}

struct Folder {
    std::string path;
    double scale;  // 0: from the folder's resolution
    int dpi;       // 0: the folder's default
};

int main(int argc, char** argv) {
    double scale = 0;
    int dpi = 0;
    int poison = -1;
    bool features = false;
    bool ridges = false;
    std::vector<Folder> folders;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--scale" && i + 1 < argc) {
            dpi = 0;
            if (!numbers::RealOption("singularscan", "--scale", argv[++i], 0.1, 4.0, scale) || !(scale > 0.1)) {
                usage();
                return 2;
            }
        } else if (a == "--dpi" && i + 1 < argc) {
            scale = 0;
            if (!numbers::WholeOption("singularscan", "--dpi", argv[++i], 100, 1000, dpi)) {
                usage();
                return 2;
            }
        } else if (a == "--poison" && i + 1 < argc) {
            if (!numbers::WholeOption("singularscan", "--poison", argv[++i], 0, 255, poison)) {
                usage();
                return 2;
            }
        } else if (a == "--features") {
            features = true;
        } else if (a == "--ridges") {
            features = ridges = true;
        } else if (!a.empty() && a[0] == '-') {
            usage();
            return 2;
        } else {
            folders.push_back({a, scale, dpi});
        }
    }
    if (folders.empty()) {
        usage();
        return 2;
    }

    int failures = 0, skipped = 0, withPoints = 0, candidates = 0, images = 0;
    std::map<int, int> classes;
    std::map<int, int> kinds;
    // Every folder is there and holds images before any is scanned.
    std::vector<std::vector<std::filesystem::path>> filesOf;
    for (const Folder& folder : folders) {
        filesOf.push_back(datafolder::SetFiles(
            "singularscan", folder.path, "image files (TIFF, JPEG, PNG, GIF, PGM/PPM)",
            [](const std::filesystem::path& p) { return imageio::hasImageExtension(p.string()); }, true));
        if (filesOf.back().empty()) return 1;
    }
    for (std::size_t at = 0; at < folders.size(); ++at) {
        const Folder& folder = folders[at];
        const std::vector<std::filesystem::path>& files = filesOf[at];
        const int folderDpi = folder.dpi ? folder.dpi : defaultDpi(folder.path);
        const double folderScale = folder.scale ? folder.scale : planedump::scaleForDpi(folderDpi);
        if (folder.scale)
            std::printf("%s: scale %.4f\n", folder.path.c_str(), folderScale);
        else
            std::printf("%s: %d dpi (the engine reads %d, scale %.4f)\n", folder.path.c_str(), folderDpi,
                        planedump::readBackDpi(folderDpi), folderScale);
        planedump::PeriodAgreement setAgreement;
        double setQuality = 0;
        int setImages = 0;
        long setPixels = 0, setUsable = 0, setInside = 0, setReference = 0;
        int setPasses[2] = {};
        for (const auto& path : files) {
            ++images;
            try {
                imageio::Image grey = imageio::read(path.string(), 1);
                Minutiae reference;
                bool haveReference = false;
                if (ridges) {
                    std::filesystem::path iso = path;
                    iso.replace_extension(".iso");
                    haveReference = planedump::readReferenceMinutiae(iso.string(), grey.width, grey.height, reference);
                    for (planedump::ReferenceMinutia& m : reference) {
                        m.x = (m.x + 0.5) * folderScale - 0.5;
                        m.y = (m.y + 0.5) * folderScale - 0.5;
                    }
                }
                if (folderScale != 1.0) grey = planedump::resampled(grey, folderScale);
                const Result r = run(grey, poison, features, ridges, reference);
                if (poison >= 0) {
                    const Result other = run(grey, 255 - poison, features, ridges, reference);
                    if (other.points.size() != r.points.size() || other.patternClass != r.patternClass ||
                        std::memcmp(other.points.data(), r.points.data(),
                                    r.points.size() * sizeof(dy6t::EngineRecord)) ||
                        other.featurePlanes != r.featurePlanes) {
                        std::printf("%s: results differ between poison bytes %d and %d\n", path.string().c_str(),
                                    poison, 255 - poison);
                        ++failures;
                    }
                }
                std::printf("%s: %d candidates; class %d (%s);", path.string().c_str(), r.candidates, r.patternClass,
                            planedump::patternClassName(r.patternClass).c_str());
                bool any = false;
                for (const dy6t::EngineRecord& p : r.points) {
                    std::printf(" [%s (%d,%d) %d deg q%d]", planedump::kindName(p.kind).c_str(), p.x, p.y,
                                2 * p.direction, p.quality);
                    if (p.kind != dy6t::kReferencePoint) {
                        any = true;
                        ++kinds[p.kind];
                    }
                }
                if (features) {
                    std::printf(" period agreement %.1f %% of %d blocks; mean ridge quality %.1f",
                                100.0 * r.agreement.share(), r.agreement.blocks, r.meanQuality);
                    setAgreement.blocks += r.agreement.blocks;
                    setAgreement.agreeing += r.agreement.agreeing;
                    setQuality += r.meanQuality;
                    ++setImages;
                }
                if (ridges) {
                    std::printf("; usable area %.1f %%", 100.0 * r.usable / r.pixels);
                    if (haveReference)
                        std::printf(", %d of %zu reference minutiae inside", r.referenceInside, reference.size());
                    setPixels += r.pixels;
                    setUsable += r.usable;
                    setInside += r.referenceInside;
                    setReference += static_cast<long>(reference.size());
                    for (int k = 0; k < 2; ++k) setPasses[k] = std::max(setPasses[k], r.passes[k]);
                }
                std::printf("\n");
                withPoints += any;
                candidates += r.candidates;
                ++classes[r.patternClass];
            } catch (const imageio::Error& ex) {
                std::printf("%s: skipped, cannot read it (%s)\n", path.string().c_str(), ex.what());
                ++skipped;
            } catch (const Unusable& ex) {
                std::printf("%s: skipped, %s\n", path.string().c_str(), ex.what());
                ++skipped;
            } catch (int code) {
                std::printf("%s: FAILED with %d\n", path.string().c_str(), code);
                ++failures;
            } catch (const std::exception& ex) {
                std::printf("%s: FAILED: %s\n", path.string().c_str(), ex.what());
                ++failures;
            }
        }
        if (features) {
            const std::string set = setName(folder.path);
            if (folder.scale)
                std::printf("%s at scale %.4f:", set.c_str(), folderScale);
            else
                std::printf("%s at %d dpi (scale %.4f):", set.c_str(), folderDpi, folderScale);
            std::printf(" %d images, %d of %d blocks of ridge quality 32 or more agree\n", setImages,
                        setAgreement.agreeing, setAgreement.blocks);
            std::printf("%s period agreement %.1f %%\n", set.c_str(), 100.0 * setAgreement.share());
            std::printf("%s mean ridge quality %.1f\n", set.c_str(), setImages ? setQuality / setImages : 0.0);
        }
        if (ridges) {
            const std::string set = setName(folder.path);
            std::printf("%s usable area %.1f %%\n", set.c_str(), setPixels ? 100.0 * setUsable / setPixels : 0.0);
            std::printf("%s reference minutiae inside the usable area: %ld of %ld (%.1f %%)\n", set.c_str(), setInside,
                        setReference, setReference ? 100.0 * setInside / setReference : 0.0);
            std::printf("%s thinning passes: at most %d before and %d after the clean-up\n", set.c_str(), setPasses[0],
                        setPasses[1]);
        }
    }
    std::printf("\n%d images, %d skipped, %d failed, %d with at least one singular point, %d candidates in all\n",
                images, skipped, failures, withPoints, candidates);
    std::printf("kept: %d whorls, %d cores, %d deltas\n", kinds[dy6t::kWhorl], kinds[dy6t::kCore], kinds[dy6t::kDelta]);
    for (const auto& c : classes)
        std::printf("pattern class %4d (%s): %d images\n", c.first, planedump::patternClassName(c.first).c_str(),
                    c.second);
    if (images == 0 || skipped == images) {
        std::fprintf(stderr, "singularscan: no image could be read\n");
        return 1;
    }
    return failures ? 1 : 0;
}
