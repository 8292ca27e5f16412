// minutiaeval: extracted minutiae against the reference minutiae of a set.
//
//   minutiaeval [--dpi D] SET...
//
// Every NNN_k.tif of each SET folder is written as a grey bitmap of the set's
// resolution (569 dpi for a folder named DB2_*, else 500, printed as each set
// starts; --dpi D for all) as
// the engine's exports write it, and extracted by the engine's holder (intake,
// both chains, template). The engine reads the bitmap's resolution back as
// R (499 for 500, 568 for 569) and scales by it: extracted 500-dpi coordinates
// are compared in image pixels (times R / 500)
// with the minutiae of NNN_k.iso mapped by x * W / frame width, y * H / frame
// height; reference directions are mapped by scaling their direction vector
// by the same factors. Per set it prints the failures, the median minutia
// counts (extracted, reference), the share of reference minutiae with an
// extracted one within 8 px (and also within 22.5 degrees) and the share of
// extracted minutiae within 8 px of a reference one, then one summary line
//   SET found8=0.xx counts=EXTRACTED/REFERENCE dpi=D
// A SET that is missing or holds no .tif stops the run before any
// extraction (exit 1), naming the folder.
// The direction convention of the records (the extracted direction runs from
// +x towards +y, rows down) is taken as the one of four candidates that
// agrees best over all sets and printed.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fingerengine/extraction/ExtractionHolder.h"
#include "imageio/imageio.h"
#include "planedump/extractimage.h"
#include "planedump/referenceminutiae.h"
#include "datafolder.h"
#include "numbers.h"
#include "setresolution.h"

namespace fs = std::filesystem;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadius = 8.0;
constexpr double kAngle = 22.5;

struct Point {
    double x, y, direction;  // image pixels; degrees from +x towards +y
};

// The four readings of a record's angle byte: counter-clockwise with y up or
// clockwise with rows down, each as it stands or turned by 180 degrees.
double referenceDirection(double angle, int convention) {
    double a = (convention & 1) ? angle : -angle;
    if (convention & 2) a += 180.0;
    return a;
}

double angleGap(double a, double b) {
    double d = std::fmod(std::fabs(a - b), 360.0);
    return d > 180.0 ? 360.0 - d : d;
}

struct SetFigures {
    std::string name;
    int dpi = 0;
    int images = 0, failures = 0;
    std::vector<int> extracted, reference;
    long refTotal = 0, found = 0, foundAngle[4] = {}, extTotal = 0, near = 0;
};

double median(std::vector<int> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

const char kUsage[] =
    "usage: minutiaeval [--dpi D] SET...\n"
    "Extracts every .tif of each SET and compares the minutiae with the .iso beside it;\n"
    "ends with one line per set: SET found8=0.xx counts=EXTRACTED/REFERENCE dpi=D\n"
    "  --dpi D  the resolution of every set, 101..1001 (default: 569 for a folder named\n"
    "           DB2_*, as FVC2002's DB2 is, else 500; each set's is printed as it starts)\n";

}  // namespace

int main(int argc, char** argv) {
    int forcedDpi = 0;
    std::vector<std::string> sets;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--dpi" && i + 1 < argc) {
            if (!numbers::WholeOption("minutiaeval", "--dpi", argv[++i], 101, 1001, forcedDpi)) {
                std::fputs(kUsage, stderr);
                return 2;
            }
            continue;
        }
        if (a.rfind("-", 0) == 0) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        sets.push_back(a);
    }
    if (sets.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Every set is there and holds prints before any is extracted.
    std::vector<std::vector<fs::path>> imagesOf;
    for (const std::string& set : sets) {
        imagesOf.push_back(datafolder::SetFiles("minutiaeval", set, ".tif prints", datafolder::WithExtension(".tif")));
        if (imagesOf.back().empty()) return 1;
        // Without the records beside the prints nothing is compared.
        const bool withRecord = std::any_of(imagesOf.back().begin(), imagesOf.back().end(), [](fs::path p) {
            std::error_code e;
            return fs::exists(p.replace_extension(".iso"), e);
        });
        if (!withRecord) {
            std::fprintf(stderr, "minutiaeval: %s holds no .iso record beside its prints\n", set.c_str());
            return 1;
        }
    }
    dy6t::ExtractionHolder holder;
    std::vector<SetFigures> all;
    for (std::size_t s = 0; s < sets.size(); ++s) {
        const std::string& set = sets[s];
        SetFigures f;
        f.name = datafolder::SetName(set);
        const int dpi = f.dpi = forcedDpi > 0 ? forcedDpi : datafolder::SetDpi(set);
        std::printf("%s: read at %d dpi (%s)\n", f.name.c_str(), dpi,
                    datafolder::SetDpiOrigin(set, forcedDpi > 0, "--dpi").c_str());
        std::fflush(stdout);
        const double imageScale = planedump::readBackDpi(dpi) / 500.0;
        for (const fs::path& path : imagesOf[s]) {
            ++f.images;
            imageio::Image grey;
            try {
                grey = imageio::read(path.string(), 1);
            } catch (const std::exception&) {
                ++f.failures;
                continue;
            }
            const planedump::Extracted x = planedump::extractImage(holder, grey, dpi);
            if (x.code != 0 || !x.contents) {
                std::printf("%s: extraction failed with %d\n", path.filename().c_str(), x.code);
                ++f.failures;
                continue;
            }
            std::vector<planedump::ReferenceMinutia> ref;
            fs::path iso = path;
            iso.replace_extension(".iso");
            planedump::readReferenceMinutiae(iso.string(), grey.width, grey.height, ref);
            const dy6t::EngineTemplateContents& t = *x.contents;
            std::vector<Point> ext;
            for (int i = 0; i < t.minutiaCount; ++i)
                ext.push_back({t.minutiae[i].x * imageScale, t.minutiae[i].y * imageScale,
                               2.0 * t.minutiae[i].direction});
            f.extracted.push_back(static_cast<int>(ext.size()));
            f.reference.push_back(static_cast<int>(ref.size()));
            const double sx = double(grey.width) / 300.0, sy = double(grey.height) / 400.0;
            for (const auto& r : ref) {
                ++f.refTotal;
                bool found = false, foundAngle[4] = {};
                for (const Point& p : ext) {
                    if (std::hypot(p.x - r.x, p.y - r.y) > kRadius) continue;
                    found = true;
                    for (int c = 0; c < 4; ++c) {
                        const double a = referenceDirection(r.angle, c) * kPi / 180.0;
                        const double d = std::atan2(std::sin(a) * sy, std::cos(a) * sx) * 180.0 / kPi;
                        if (angleGap(d, p.direction) <= kAngle) foundAngle[c] = true;
                    }
                }
                f.found += found;
                for (int c = 0; c < 4; ++c) f.foundAngle[c] += foundAngle[c];
            }
            for (const Point& p : ext) {
                ++f.extTotal;
                for (const auto& r : ref)
                    if (std::hypot(p.x - r.x, p.y - r.y) <= kRadius) {
                        ++f.near;
                        break;
                    }
            }
        }
        all.push_back(f);
    }
    for (std::size_t s = 0; s < all.size(); ++s)
        if (!datafolder::Yields("minutiaeval", all[s].refTotal, "reference minutiae read in " + sets[s])) return 1;
    long agree[4] = {};
    for (const SetFigures& f : all)
        for (int c = 0; c < 4; ++c) agree[c] += f.foundAngle[c];
    const int best = int(std::max_element(agree, agree + 4) - agree);
    const char* names[4] = {"counter-clockwise, y up", "clockwise, rows down", "counter-clockwise, y up, turned 180",
                            "clockwise, rows down, turned 180"};
    std::printf("reference direction convention: %s\n", names[best]);
    int failed = 0;
    for (const SetFigures& f : all) {
        failed += f.failures;
        const double r = f.refTotal ? double(f.refTotal) : 1.0, e = f.extTotal ? double(f.extTotal) : 1.0;
        std::printf("%s: %d dpi (the engine reads %d); %d images, %d failed; median minutiae %.1f extracted, "
                    "%.1f reference; reference found within 8 px %.3f, within 8 px and 22.5 degrees %.3f; "
                    "extracted near a reference %.3f\n",
                    f.name.c_str(), f.dpi, planedump::readBackDpi(f.dpi), f.images, f.failures, median(f.extracted),
                    median(f.reference), f.found / r, f.foundAngle[best] / r, f.near / e);
    }
    for (const SetFigures& f : all)
        std::printf("%s found8=%.2f counts=%g/%g dpi=%d\n", f.name.c_str(),
                    f.refTotal ? double(f.found) / f.refTotal : 0.0, median(f.extracted), median(f.reference), f.dpi);
    return failed == 0 ? 0 : 1;
}
