// recordsize: what the finger records made from an image state of its size,
// and whether their minutiae and core lie on it, at resolutions other than the
// print's own.
//
//   recordsize check [--dpi D,D,...] [SET_FOLDER...]
//   recordsize digest [SET_FOLDER...]
//
// check: every NNN_k.tif of each set (default: the four FVC2002 B sets; DB2_*
// taken at 569 dpi, the others at 500) is resampled to each resolution D
// (default 250 and 1000) and handed to the engine (DY6T_LITEprocess, types 2,
// 3, 4 and 10) and to the SDK (101, 301 and 302, made directly and converted
// out of a 401 container made from the image). Per resolution and record it
// counts the records whose stated width, height or resolution is not the
// image's size at 500 dpi (its own size when the resolution reads back as
// 499 or 500 dpi), the minutiae that lie off the stated image, and for the
// records with a core (engine type 3, SDK 302) the cores off the image, on
// its last row or column, and moved from where the record's centre puts them
// (the native template converted to type 3 with no size, which clamps
// nothing). Exit status 1 when any count but the last is not zero.
//
// digest: every record type the engine writes (0..12) and every SDK format
// that can be made (101, 102, 103, 301, 302, 401, and 101, 301, 302 out of
// the container) of each print at 500 dpi, as it stands and cut to an odd
// size (the last column and row dropped), one line each: print, record,
// length, 64-bit FNV-1a hash of the bytes. Two runs' outputs compare with
// diff.
//
// The data folder is $SDK_SHARED_DATA, else the build's data folder.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Dactyra6T.h"
#include "HvnDactyra6.h"
#include "imageio/imageio.h"
#include "recordsize/StatedRecords.h"
#include "datafolder.h"

namespace {

using recordsize::expectedSide;
using recordsize::resample;
using recordsize::Stated;

const char kUsage[] =
    "usage: recordsize check [--dpi D,D,...] [SET_FOLDER...]\n"
    "       recordsize digest [SET_FOLDER...]\n"
    "       recordsize --help\n"
    "\n"
    "check   resamples every NNN_k.tif of each set (default: the four FVC2002 B sets; DB2_* is at 569\n"
    "        dpi, the others at 500) to each resolution (default 250,1000), makes the engine's records\n"
    "        of types 2, 3, 4 and 10 and the SDK's 101, 301 and 302 (directly and out of a 401\n"
    "        container), and counts per resolution and record: stated size or resolution other than\n"
    "        the image's size at 500 dpi, minutiae off the stated image, cores off it, cores on its\n"
    "        last row or column, and cores moved from the record's centre. Exit 1 when any record\n"
    "        states a wrong size or has a minutia or core off its image.\n"
    "digest  one line per print at 500 dpi (as it is and cut to an odd size) and record (engine types\n"
    "        0..12, SDK 101, 102, 103, 301, 302, 401 and 101, 301, 302 out of the container): length\n"
    "        and FNV-1a hash of the bytes, to compare two builds with diff.\n"
    "The data folder is $SDK_SHARED_DATA, else the folder the build was\n"
    "configured with.\n";

using Bytes = std::vector<std::uint8_t>;

std::string dataRoot() {
    return datafolder::Default();
}

// The print cut to an odd size, its last column and row (and one more of
// each that is odd) dropped.
imageio::Image cutToOdd(const imageio::Image& g) {
    return recordsize::crop(g, g.width - 1 - (g.width % 2 == 0 ? 0 : 1), g.height - 1 - (g.height % 2 == 0 ? 0 : 1));
}

struct Engine {
    EngineHandle* h = nullptr;
    Engine() {
        if (DY6T_LITEinitSDK(&h) != 0) h = nullptr;
    }
    ~Engine() { DY6T_LITEcloseSDK(&h); }
    // The record's bytes, empty on failure.
    Bytes process(const imageio::Image& g, int dpi, unsigned type, int finger = 1, int impression = 0) {
        Bytes out(std::size_t(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, type)) + 1);
        int size = 0;
        unsigned char quality = 0;
        if (!h || DY6T_LITEprocess(h, g.pixels.data(), g.width, g.height, dpi, finger, impression, type, out.data(),
                                   &size, &quality) != 0)
            return {};
        out.resize(std::size_t(size));
        return out;
    }
};

struct Sdk {
    HvnHandle creator = nullptr;
    Sdk() {
        if (HvnCreateFingerTemplateCreatorHandle(&creator, 0) != HVN_SUCCESS) creator = nullptr;
    }
    ~Sdk() { HvnDestroyFingerTemplateCreatorHandle(creator); }
    static Bytes buffer() { return Bytes(16486, 0); }
    Bytes make(const imageio::Image& g, int dpi, int format, int finger = 1, int impression = 0) {
        HvnHandle image = nullptr;
        if (HvnCreateImageObject(&image, g.pixels.data(), g.width, -g.height, 8, g.width, nullptr) != HVN_SUCCESS)
            return {};
        Bytes out = buffer();
        std::int32_t size = 0;
        const SdkStatus s = HvnCreateFingerTemplate(creator, image, dpi, finger, impression, format, out.data(), &size);
        HvnReleaseImageObject(image);
        if (s != HVN_SUCCESS) return {};
        out.resize(std::size_t(size));
        return out;
    }
    Bytes convert(int from, const Bytes& src, int to) {
        if (src.empty()) return {};
        Bytes in = buffer(), out = buffer();
        std::copy(src.begin(), src.end(), in.begin());
        std::int32_t size = 0;
        if (HvnConvertFingerTemplate(creator, from, in.data(), to, out.data(), &size) != HVN_SUCCESS) return {};
        out.resize(std::size_t(size));
        return out;
    }
};

std::vector<std::string> defaultSets() {
    std::vector<std::string> sets;
    for (const char* s : {"DB1_B", "DB2_B", "DB3_B", "DB4_B"})
        sets.push_back(dataRoot() + "/fingerprints/fvc2002/" + s);
    return sets;
}

std::vector<std::filesystem::path> printsOf(const std::string& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().extension() == ".tif") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

int ownDpi(const std::string& folder) {
    return std::filesystem::path(folder).filename().string().rfind("DB2", 0) == 0 ? 569 : 500;
}

struct Tally {
    int records = 0, failed = 0, wrongSize = 0, wrongResolution = 0, minutiae = 0, minutiaeOff = 0,
        recordsOff = 0, cores = 0, coresOff = 0, coresOnEdge = 0, coresMoved = 0, largestMove = 0;
};

void count(Tally* t, const Stated& r, int width, int height, int dpi, const Stated* centre) {
    ++t->records;
    if (r.width != expectedSide(width, dpi) || r.height != expectedSide(height, dpi)) ++t->wrongSize;
    if (r.pixelsPerCm != 197) ++t->wrongResolution;
    int off = 0;
    for (const auto& m : r.minutiae) off += m.first >= r.width || m.second >= r.height;
    t->minutiae += int(r.minutiae.size());
    t->minutiaeOff += off;
    t->recordsOff += off > 0;
    if (!r.hasCore) return;
    ++t->cores;
    t->coresOff += r.coreX >= r.width || r.coreY >= r.height;
    t->coresOnEdge += r.coreX == r.width - 1 || r.coreY == r.height - 1;
    if (centre && centre->hasCore) {
        const int move = std::max(std::abs(centre->coreX - r.coreX), std::abs(centre->coreY - r.coreY));
        t->coresMoved += move > 0;
        t->largestMove = std::max(t->largestMove, move);
    }
}

int runCheck(const std::vector<int>& dpis, const std::vector<std::string>& sets) {
    Engine engine;
    Sdk sdk;
    if (!engine.h || !sdk.creator) {
        std::fprintf(stderr, "recordsize: the engine or the SDK could not start\n");
        return 2;
    }
    const char* names[] = {"engine 2", "engine 3", "engine 4", "engine 10", "sdk 101", "sdk 301", "sdk 302",
                           "401->101", "401->301", "401->302"};
    std::map<int, std::map<std::string, Tally>> tallies;
    for (const std::string& set : sets) {
        const int own = ownDpi(set);
        for (const auto& file : printsOf(set)) {
            const imageio::Image original = imageio::read(file.string(), 1);
            for (int dpi : dpis) {
                const imageio::Image g = resample(original, own, dpi);
                // Where the record's centre puts the core: type 3 with no size clamps nothing.
                const Bytes native = engine.process(g, dpi, DY6T_NATIVE);
                Stated centre;
                if (!native.empty()) {
                    Bytes free(7710, 0);
                    int size = 0;
                    if (DY6T_LITEconvertTemplate(native.data(), DY6T_NATIVE, nullptr, nullptr, nullptr, nullptr,
                                                 DY6T_ANSI378_EXTENDED, 0, 0, nullptr, nullptr, free.data(),
                                                 &size) == 0)
                        centre = recordsize::readAnsi(free);
                }
                const Bytes container = sdk.make(g, dpi, HVN_FORMAT_CONTAINER);
                const Bytes made[] = {engine.process(g, dpi, DY6T_ANSI378),
                                      engine.process(g, dpi, DY6T_ANSI378_EXTENDED),
                                      engine.process(g, dpi, DY6T_ISO_RECORD_WRAPPED),
                                      engine.process(g, dpi, DY6T_ISO_RECORD),
                                      sdk.make(g, dpi, HVN_FORMAT_ISO),
                                      sdk.make(g, dpi, HVN_FORMAT_ANSI),
                                      sdk.make(g, dpi, HVN_FORMAT_ANSI_EXTENDED),
                                      sdk.convert(HVN_FORMAT_CONTAINER, container, HVN_FORMAT_ISO),
                                      sdk.convert(HVN_FORMAT_CONTAINER, container, HVN_FORMAT_ANSI),
                                      sdk.convert(HVN_FORMAT_CONTAINER, container, HVN_FORMAT_ANSI_EXTENDED)};
                const std::size_t skip[] = {0, 0, 12, 0, 12, 12, 12, 12, 12, 12};
                const bool ansi[] = {true, true, false, false, false, true, true, false, true, true};
                for (int k = 0; k < 10; ++k) {
                    Tally& t = tallies[dpi][names[k]];
                    if (made[k].size() < skip[k] + 30) {
                        ++t.failed;
                        continue;
                    }
                    count(&t, recordsize::readStated(made[k], skip[k], ansi[k]), g.width, g.height, dpi, &centre);
                }
            }
        }
    }
    bool bad = false;
    std::printf("%5s %-10s %7s %6s %9s %8s %9s %11s %7s %5s %6s %7s %7s %8s\n", "dpi", "record", "records", "failed",
                "wrongsize", "wrongres", "minutiae", "minutiaeoff", "recsoff", "cores", "coroff", "coredge",
                "cormove", "maxmove");
    for (const auto& [dpi, byName] : tallies)
        for (const char* name : names) {
            const auto it = byName.find(name);
            if (it == byName.end()) continue;
            const Tally& t = it->second;
            std::printf("%5d %-10s %7d %6d %9d %8d %9d %11d %7d %5d %6d %7d %7d %8d\n", dpi, name, t.records,
                        t.failed, t.wrongSize, t.wrongResolution, t.minutiae, t.minutiaeOff, t.recordsOff, t.cores,
                        t.coresOff, t.coresOnEdge, t.coresMoved, t.largestMove);
            bad = bad || t.wrongSize || t.wrongResolution || t.minutiaeOff || t.coresOff;
        }
    return bad ? 1 : 0;
}

std::uint64_t fnv(const Bytes& b) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint8_t c : b) h = (h ^ c) * 1099511628211ull;
    return h;
}

int runDigest(const std::vector<std::string>& sets) {
    Engine engine;
    Sdk sdk;
    if (!engine.h || !sdk.creator) {
        std::fprintf(stderr, "recordsize: the engine or the SDK could not start\n");
        return 2;
    }
    for (const std::string& set : sets) {
        const int own = ownDpi(set);
        for (const auto& file : printsOf(set)) {
            const imageio::Image original = resample(imageio::read(file.string(), 1), own, 500);
            const imageio::Image cut = cutToOdd(original);
            for (const imageio::Image* g : {&original, &cut}) {
                const std::string name = std::filesystem::path(set).filename().string() + "/" +
                                         file.stem().string() + "@" + std::to_string(g->width) + "x" +
                                         std::to_string(g->height);
                auto line = [&](const std::string& kind, const Bytes& b) {
                    std::printf("%s %s %zu %016llx\n", name.c_str(), kind.c_str(), b.size(),
                                static_cast<unsigned long long>(fnv(b)));
                };
                for (unsigned type = 0; type <= 12; ++type)
                    line("engine" + std::to_string(type), engine.process(*g, 500, type, 3, 1));
                const Bytes container = sdk.make(*g, 500, HVN_FORMAT_CONTAINER, 3, 1);
                for (int format : {101, 102, 103, 301, 302, 401})
                    line("sdk" + std::to_string(format), sdk.make(*g, 500, format, 3, 1));
                for (int format : {101, 301, 302})
                    line("401->" + std::to_string(format), sdk.convert(HVN_FORMAT_CONTAINER, container, format));
            }
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        std::fputs(kUsage, args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    const std::string command = args[0];
    std::vector<int> dpis = {250, 1000};
    std::vector<std::string> sets;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--dpi" && i + 1 < args.size() && command == "check") {
            dpis.clear();
            std::string list = args[++i];
            for (std::size_t at = 0; at <= list.size();) {
                const std::size_t comma = std::min(list.find(',', at), list.size());
                char* end = nullptr;
                const long d = std::strtol(list.substr(at, comma - at).c_str(), &end, 10);
                if (!end || *end || d < 101 || d > 1001) {
                    std::fprintf(stderr, "recordsize: --dpi takes resolutions of 101..1001 dpi\n");
                    return 2;
                }
                dpis.push_back(int(d));
                at = comma + 1;
            }
        } else if (args[i].rfind("--", 0) == 0) {
            std::fprintf(stderr, "recordsize: unknown option %s\n%s", args[i].c_str(), kUsage);
            return 2;
        } else {
            sets.push_back(args[i]);
        }
    }
    if (sets.empty()) sets = defaultSets();
    try {
        if (command == "check") return runCheck(dpis, sets);
        if (command == "digest") return runDigest(sets);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "recordsize: %s\n", e.what());
        return 2;
    }
    std::fprintf(stderr, "recordsize: unknown command %s\n%s", command.c_str(), kUsage);
    return 2;
}
