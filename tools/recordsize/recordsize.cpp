// recordsize: what the finger records made from an image state of its size,
// and whether their minutiae and core lie on it, at resolutions other than the
// print's own.
//
//   recordsize check [--dpi D,D,...] [--source-dpi S] [SET_FOLDER...]
//   recordsize digest [--dpi D,D,...] [--source-dpi S] [SET_FOLDER...]
//   recordsize window [--dpi D,D,...] [--source-dpi S] [SET_FOLDER...]
//   recordsize pairs [--dpi D] [--source-dpi S] [SET_FOLDER...]
//
// Each set's prints are taken at S dpi, by default 569 for a folder named
// DB2_* and 500 for others (FVC2002's resolutions); the resolution each set
// is read at is printed before its prints are (on standard error for
// digest, whose standard output is for diff). A set that is missing or holds
// no .tif stops the run before any print is read (exit 1), naming it. check,
// window and pairs report their progress on standard error.
//
// check: every NNN_k.tif of each set (default: the four FVC2002 B sets) is
// resampled to each resolution D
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
// digest: every record type the engine writes (0..12), the card types (5,
// 6, 8, 9, 11, 12) also through DY6TprocessDIB and converted from the
// engine's records 2, 3 and 10, and every SDK format that can be made (101,
// 102, 103, 301, 302, 401, and 101, 102, 103, 301, 302 out of the container,
// and 102 and 103 converted from 101, 301 and 302) of each print resampled
// to each resolution D (default
// 500; lines of other resolutions name it), as it stands and cut to an odd
// size (the last column and row dropped), one line each: print, record,
// length, 64-bit FNV-1a hash of the bytes. Two runs' outputs compare with
// diff.
//
// window: the first impression of every finger of each set, resampled to
// each resolution D (default 500 and 700), is laid on white canvases larger
// than the raw-pixel extraction's window L: wide (1.4 L x 0.75 L), tall
// (0.75 L x 1.4 L), square (1.4 L x 1.4 L) and large (2.2 L x 2.2 L, past
// the limit of the pattern classifier that a container runs first), and,
// for the extraction's own variation, within it ((L - 1) x (L - 1)), at its
// top-left corner, its bottom-right corner, its top-right corner and at
// 40 % / 60 % of the free room. Each record that states an image (engine 2,
// 3, 4, 10; SDK 101, 301, 302, directly and out of a 401 container) of the
// canvas is checked two ways: its minutiae and core are exactly those of the
// canvas's native template converted to its type (the window's coordinates)
// moved by the window's offset at 500 dpi; and the offset that carries the
// minutiae of the same record of the print alone onto its own
// (estimateShift), and the core's move, are set against where the print
// lies on the stated image: its paste position x 500 / R (R the resolution
// the engine reads back; at 500 dpi, where the records state the image's own
// size, the position itself), and against where the engine's own scale of
// the window's content (500 / R read back: 500 / 499 at 500 dpi, where the
// stated image is the image's own pixels) puts the print. Per resolution and
// canvas, and per record. Exit 1 when a record fails (but containers of the
// large canvas, which the classifier refuses), is not exact, or the print
// lies outside the window. The estimated offset is a measure, not a check:
// pairing the minutiae of two extractions misses by more than 2 px on a few
// records that are exact all the same.
//
// pairs: genuine pairs of every finger of each set, impressions (1, 2), (3,
// 4), (5, 6) and (7, 8), at resolution D (default: the set's own), each
// impression as it is and laid on a canvas larger than the window L, within
// the SDK classifier's limit (the first on a wide one, 1.4 L x 0.75 L, the
// second on a square one, 1.4 L, at other places). Per record (engine 2, 3, 4, 10
// compared by DY6T_LITEmatch, SDK 101, 301, 302 and 401 by
// HvnVerifyFingerTemplate, all on the SDK's scale: engine score / 3.6) the
// pairs at or above the header's threshold of 1 % false matches (101 and
// engine 4 and 10: 4.02; 301, 302 and engine 2, 3: 3.82; 401: 6.466), padded
// and unpadded, and the pairs whose decision differs between the two.
//
// The data folder is $SDK_SHARED_DATA, else the build's data folder.
#include <algorithm>
#include <chrono>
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
#include "numbers.h"
#include "setresolution.h"

namespace {

using recordsize::expectedSide;
using recordsize::resample;
using recordsize::Stated;

const char kUsage[] =
    "usage: recordsize check [--dpi D,D,...] [--source-dpi S] [SET_FOLDER...]\n"
    "       recordsize digest [--dpi D,D,...] [--source-dpi S] [SET_FOLDER...]\n"
    "       recordsize window [--dpi D,D,...] [--source-dpi S] [SET_FOLDER...]\n"
    "       recordsize pairs [--dpi D] [--source-dpi S] [SET_FOLDER...]\n"
    "       recordsize --help\n"
    "\n"
    "Sets default to the four FVC2002 B sets. --source-dpi S: the resolution every set's prints are\n"
    "read at, 101..1001 (default: 569 for a folder named DB2_*, as FVC2002's DB2 is, else 500); each\n"
    "set's is printed before its prints are read. --dpi: the resolutions the prints are resampled to.\n"
    "A set that is missing or holds no .tif stops the run (exit 1). check, window and pairs report\n"
    "their progress on standard error.\n"
    "\n"
    "check   resamples every NNN_k.tif of each set to each resolution (default 250,1000), makes the\n"
    "        engine's records of types 2, 3, 4 and 10 and the SDK's 101, 301 and 302 (directly and out\n"
    "        of a 401 container), and counts per resolution and record: stated size or resolution other\n"
    "        than the image's size at 500 dpi, minutiae off the stated image, cores off it, cores on its\n"
    "        last row or column, and cores moved from the record's centre. Exit 1 when any record\n"
    "        states a wrong size or has a minutia or core off its image.\n"
    "digest  one line per print resampled to each resolution (default 500; other than 500 named in\n"
    "        the line), as it is and cut to an odd size, and record (engine types 0..12, the cards 5, 6,\n"
    "        8, 9, 11, 12 also from the bitmap and converted from engine 2, 3, 10; SDK 101, 102, 103, 301,\n"
    "        302, 401, 101..302 out of the container, 102 and 103 from 101, 301, 302): length and FNV-1a\n"
    "        hash of the bytes, to compare two builds with diff.\n"
    "window  lays the first impression of every finger, resampled to each resolution (default\n"
    "        500,700), on white canvases larger than the engine's window (wide, tall, square, and a\n"
    "        large square past the SDK classifier's limit; four places each). Every record that states\n"
    "        the image (engine 2, 3, 4, 10; SDK 101, 301, 302, direct and out of a 401) is checked to be\n"
    "        exactly the native template's own record moved by the window's offset at 500 dpi, and the\n"
    "        offset estimated from its minutiae paired with the print alone's, and the core's move, are\n"
    "        set against where the print lies on the stated image (its position x 500 / resolution read\n"
    "        back; the position itself at 500 dpi), a measure printed beside the check. Exit 1 when a\n"
    "        record fails or is not exact, or the print lies outside the window.\n"
    "pairs   genuine pairs (1,2), (3,4), (5,6), (7,8) of every finger, at D dpi (default the set's\n"
    "        own), as they are and laid on canvases larger than the window: per record, the pairs at or\n"
    "        above the SDK header's 1 % thresholds, padded and unpadded.\n"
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
    // The same through DY6TprocessDIB, of the image's bitmap at `dpi`.
    Bytes processDib(const imageio::Image& g, int dpi, unsigned type, int finger = 1, int impression = 0) {
        Bytes dib(std::size_t((g.width + 3) / 4 * 4) * std::size_t(g.height) + 1064);
        int dibSize = static_cast<int>(dib.size());
        if (!h || DY6T_LITEformatDIB(g.pixels.data(), g.width, g.height, dpi, &dibSize,
                                     reinterpret_cast<GreyDib*>(dib.data())) != 0)
            return {};
        Bytes out(std::size_t(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, type)) + 1);
        int size = 0;
        unsigned char quality = 0;
        if (DY6TprocessDIB(h, reinterpret_cast<const GreyDib*>(dib.data()), g.width, g.height, dpi, finger,
                           impression, type, out.data(), &size, &quality) != 0)
            return {};
        out.resize(std::size_t(size));
        return out;
    }
    // A template of `from` (empty: none) converted to `to`, as it states
    // itself; empty on failure.
    static Bytes convert(const Bytes& src, unsigned from, unsigned to) {
        if (src.empty()) return {};
        Bytes in(std::size_t(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, from)), 0);
        std::copy(src.begin(), src.begin() + std::ptrdiff_t(std::min(src.size(), in.size())), in.begin());
        Bytes out(std::size_t(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, to)));
        int size = 0;
        if (DY6T_LITEconvertTemplate(in.data(), from, nullptr, nullptr, nullptr, nullptr, to, 0, 0, nullptr, nullptr,
                                     out.data(), &size) != 0)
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

// A set of prints: its folder, the resolution its prints are read at and
// their files in name order.
struct Set {
    std::string folder, name;
    int dpi = 0;
    bool dpiGiven = false;
    std::vector<std::filesystem::path> prints;
};

// The line that says at which resolution a set is read.
void sayResolution(std::FILE* to, const Set& set) {
    std::fprintf(to, "%s: read at %d dpi (%s)\n", set.name.c_str(), set.dpi,
                 datafolder::SetDpiOrigin(set.folder, set.dpiGiven, "--source-dpi").c_str());
    std::fflush(to);
}

// How far a long run has come, on standard error: its size first, then at
// most every 10 s and at its end.
class Progress {
public:
    Progress(const char* command, int total, const char* unit) : command_(command), unit_(unit), total_(total) {
        std::fprintf(stderr, "recordsize %s: %d %s\n", command_, total_, unit_);
    }
    void step(const std::string& what) {
        ++done_;
        const auto now = std::chrono::steady_clock::now();
        if (done_ < total_ && now - last_ < std::chrono::seconds(10)) return;
        last_ = now;
        std::fprintf(stderr, "recordsize %s: %d of %d %s begun (%s)\n", command_, done_, total_, unit_, what.c_str());
    }

private:
    const char* command_;
    const char* unit_;
    int total_, done_ = 0;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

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

int runCheck(const std::vector<int>& dpis, const std::vector<Set>& sets) {
    Engine engine;
    Sdk sdk;
    if (!engine.h || !sdk.creator) {
        std::fprintf(stderr, "recordsize: the engine or the SDK could not start\n");
        return 1;
    }
    const char* names[] = {"engine 2", "engine 3", "engine 4", "engine 10", "sdk 101", "sdk 301", "sdk 302",
                           "401->101", "401->301", "401->302"};
    std::map<int, std::map<std::string, Tally>> tallies;
    int total = 0;
    for (const Set& set : sets) total += int(set.prints.size());
    Progress progress("check", total, "prints");
    for (const Set& set : sets) {
        const int own = set.dpi;
        sayResolution(stdout, set);
        for (const auto& file : set.prints) {
            progress.step(set.name + "/" + file.stem().string());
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

int runDigest(const std::vector<int>& dpis, const std::vector<Set>& sets) {
    Engine engine;
    Sdk sdk;
    if (!engine.h || !sdk.creator) {
        std::fprintf(stderr, "recordsize: the engine or the SDK could not start\n");
        return 1;
    }
    for (const Set& set : sets) sayResolution(stderr, set);
    for (int dpi : dpis)
        for (const Set& set : sets) {
            const int own = set.dpi;
            for (const auto& file : set.prints) {
                const imageio::Image original = resample(imageio::read(file.string(), 1), own, dpi);
                const imageio::Image cut = cutToOdd(original);
                for (const imageio::Image* g : {&original, &cut}) {
                    const std::string name = set.name + "/" +
                                             file.stem().string() + "@" + std::to_string(g->width) + "x" +
                                             std::to_string(g->height) +
                                             (dpi == 500 ? "" : "@" + std::to_string(dpi) + "dpi");
                    auto line = [&](const std::string& kind, const Bytes& b) {
                        std::printf("%s %s %zu %016llx\n", name.c_str(), kind.c_str(), b.size(),
                                    static_cast<unsigned long long>(fnv(b)));
                    };
                    Bytes made[13];
                    for (unsigned type = 0; type <= 12; ++type) {
                        made[type] = engine.process(*g, dpi, type, 3, 1);
                        line("engine" + std::to_string(type), made[type]);
                    }
                    for (unsigned type : {5u, 6u, 8u, 9u, 11u, 12u}) {
                        line("dib" + std::to_string(type), engine.processDib(*g, dpi, type, 3, 1));
                        for (unsigned from : {2u, 3u, 10u})
                            line("engine" + std::to_string(from) + "->" + std::to_string(type),
                                 engine.convert(made[from], from, type));
                    }
                    const Bytes container = sdk.make(*g, dpi, HVN_FORMAT_CONTAINER, 3, 1);
                    Bytes direct[3];
                    const int stating[3] = {101, 301, 302};
                    for (int format : {101, 102, 103, 301, 302, 401}) {
                        const Bytes b = sdk.make(*g, dpi, format, 3, 1);
                        line("sdk" + std::to_string(format), b);
                        for (int k = 0; k < 3; ++k)
                            if (format == stating[k]) direct[k] = b;
                    }
                    for (int format : {101, 102, 103, 301, 302})
                        line("401->" + std::to_string(format), sdk.convert(HVN_FORMAT_CONTAINER, container, format));
                    for (int k = 0; k < 3; ++k)
                        for (int card : {102, 103})
                            line(std::to_string(stating[k]) + "->" + std::to_string(card),
                                 sdk.convert(stating[k], direct[k], card));
                }
            }
        }
    return 0;
}

// The records of one image that state it: engine 2, 3, 4, 10; SDK 101, 301,
// 302 made directly and out of a container.
constexpr int kStating = 10;
const char* const kStatingNames[kStating] = {"engine 2", "engine 3", "engine 4", "engine 10", "sdk 101",
                                             "sdk 301",  "sdk 302",  "401->101", "401->301",  "401->302"};
const std::size_t kStatingHead[kStating] = {0, 0, 12, 0, 12, 12, 12, 12, 12, 12};
const bool kStatingAnsi[kStating] = {true, true, false, false, false, true, true, false, true, true};
// The engine type each is written as.
const unsigned kStatingType[kStating] = {DY6T_ANSI378, DY6T_ANSI378_EXTENDED, DY6T_ISO_RECORD_WRAPPED,
                                         DY6T_ISO_RECORD, DY6T_ISO_RECORD, DY6T_ANSI378,
                                         DY6T_ANSI378_EXTENDED, DY6T_ISO_RECORD, DY6T_ANSI378,
                                         DY6T_ANSI378_EXTENDED};
bool outOfContainer(int k) { return k >= 7; }

struct Made {
    Bytes record[kStating];
    bool containerMade = false;
};

Made makeStating(Engine& engine, Sdk& sdk, const imageio::Image& g, int dpi) {
    Made m;
    const Bytes container = sdk.make(g, dpi, HVN_FORMAT_CONTAINER);
    m.containerMade = !container.empty();
    for (int k = 0; k < 4; ++k) m.record[k] = engine.process(g, dpi, kStatingType[k]);
    const int formats[] = {HVN_FORMAT_ISO, HVN_FORMAT_ANSI, HVN_FORMAT_ANSI_EXTENDED};
    for (int k = 0; k < 3; ++k) {
        m.record[4 + k] = sdk.make(g, dpi, formats[k]);
        m.record[7 + k] = sdk.convert(HVN_FORMAT_CONTAINER, container, formats[k]);
    }
    return m;
}

// Where a print pasted `pixels` into an image at `dpi` lies on the image the
// records state: at 500 dpi the image's own pixels, else pixels x 500 / R.
double trueOffset(int pixels, int dpi) {
    const int r = recordsize::readBack(dpi);
    return r == 499 || r == 500 ? pixels : pixels * 500.0 / r;
}

// Whether the SDK's pattern classifier, which a container runs first on the
// whole image (no window), takes an image of that size at `dpi`: each side
// at 350 dpi, the width first rounded up to a multiple of 4, truncated, at
// most 1024 pixels.
bool classifierTakes(int width, int height, int dpi) {
    const float s = 350.0f / static_cast<float>(dpi);
    return static_cast<int>(static_cast<float>((width + 3) / 4 * 4) * s) <= 1024 &&
           static_cast<int>(static_cast<float>(height) * s) <= 1024;
}

struct Canvas {
    const char* shape;
    int width, height;
};

// Larger than the window L on one side or both; the first three within the
// classifier's limit (so that containers are made of them), the fourth past
// it; the last within the window, extracted whole (no offset), for the
// variation of the extraction itself on a canvas.
std::vector<Canvas> canvasesAt(int dpi) {
    const int L = recordsize::windowLimit(dpi);
    return {{"wide", L * 14 / 10, L * 3 / 4},
            {"tall", L * 3 / 4, L * 14 / 10},
            {"square", L * 14 / 10, L * 14 / 10},
            {"large", L * 22 / 10, L * 22 / 10},
            {"within", L - 1, L - 1}};
}

// The places of a print on a canvas, as fractions of the free room: its
// corners top-left, bottom-right and top-right, and one inside.
constexpr double kPlaces[][2] = {{0, 0}, {1, 1}, {1, 0}, {0.4, 0.6}};

bool isFirstImpression(const std::filesystem::path& file) {
    const std::string stem = file.stem().string();
    return stem.size() > 2 && stem.compare(stem.size() - 2, 2, "_1") == 0;
}

std::vector<std::pair<int, int>> sorted(std::vector<std::pair<int, int>> v) {
    std::sort(v.begin(), v.end());
    return v;
}

struct WindowTally {
    int records = 0, failed = 0, refused = 0, inexact = 0, estimated = 0, paired = 0, within = 0,
        withinScale = 0, cores = 0;
    std::vector<double> offsets, residuals, coreMoves;
    void add(const WindowTally& o) {
        records += o.records;
        failed += o.failed;
        refused += o.refused;
        inexact += o.inexact;
        estimated += o.estimated;
        paired += o.paired;
        within += o.within;
        withinScale += o.withinScale;
        cores += o.cores;
        offsets.insert(offsets.end(), o.offsets.begin(), o.offsets.end());
        residuals.insert(residuals.end(), o.residuals.begin(), o.residuals.end());
        coreMoves.insert(coreMoves.end(), o.coreMoves.begin(), o.coreMoves.end());
    }
};

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(q * double(v.size())))];
}

void printTally(const std::string& label, const WindowTally& t) {
    std::printf("%-20s %7d %6d %7d %7d %6.1f %8.2f %8.2f %8.2f %7.1f%% %8.2f %7.1f%% %8.1f %8.1f\n", label.c_str(),
                t.records, t.failed, t.refused, t.inexact, t.estimated ? double(t.paired) / t.estimated : 0.0,
                quantile(t.offsets, 0.5), quantile(t.offsets, 0.99), quantile(t.offsets, 1.0),
                t.estimated ? 100.0 * t.within / t.estimated : 0.0, quantile(t.residuals, 1.0),
                t.estimated ? 100.0 * t.withinScale / t.estimated : 0.0, quantile(t.coreMoves, 0.5),
                quantile(t.coreMoves, 1.0));
}

int runWindow(const std::vector<int>& dpis, const std::vector<Set>& sets) {
    int total = 0;
    for (const Set& set : sets) total += int(std::count_if(set.prints.begin(), set.prints.end(), isFirstImpression));
    if (!datafolder::Yields("recordsize", total, "first impressions (NNN_1.tif) in the sets")) return 1;
    Engine engine;
    Sdk sdk;
    if (!engine.h || !sdk.creator) {
        std::fprintf(stderr, "recordsize: the engine or the SDK could not start\n");
        return 1;
    }
    std::map<std::string, WindowTally> byCanvas, byRecord;  // "dpi shape", record name
    int prints = 0, canvases = 0, noNative = 0, windowOff = 0;
    Progress progress("window", total, "first impressions");
    for (const Set& set : sets) {
        const int own = set.dpi;
        sayResolution(stdout, set);
        for (const auto& file : set.prints) {
            if (!isFirstImpression(file)) continue;
            ++prints;
            progress.step(set.name + "/" + file.stem().string());
            const imageio::Image original = imageio::read(file.string(), 1);
            for (int dpi : dpis) {
                const imageio::Image print = resample(original, own, dpi);
                const Made alone = makeStating(engine, sdk, print, dpi);
                Stated ref[kStating];
                for (int k = 0; k < kStating; ++k)
                    if (alone.record[k].size() >= kStatingHead[k] + 30)
                        ref[k] = recordsize::readStated(alone.record[k], kStatingHead[k], kStatingAnsi[k]);
                const int L = recordsize::windowLimit(dpi);
                const int r = recordsize::readBack(dpi);
                for (const Canvas& c : canvasesAt(dpi))
                    for (const auto& place : kPlaces) {
                        const int x = int(place[0] * (c.width - print.width));
                        const int y = int(place[1] * (c.height - print.height));
                        ++canvases;
                        const imageio::Image canvas = recordsize::pasted(print, c.width, c.height, x, y);
                        const Made on = makeStating(engine, sdk, canvas, dpi);
                        // The window the engine cut, from the native head.
                        const Bytes native = engine.process(canvas, dpi, DY6T_NATIVE);
                        if (native.size() < 8 + 21) {
                            ++noNative;
                            continue;
                        }
                        const int x0 = native[24] | native[25] << 8, y0 = native[26] | native[27] << 8;
                        // The print lies inside the window.
                        windowOff += x < x0 || y < y0 || (c.width >= L && x + print.width > x0 + L) ||
                                     (c.height >= L && y + print.height > y0 + L);
                        const int ex = recordsize::expectedOffset(x0, dpi), ey = recordsize::expectedOffset(y0, dpi);
                        const double tx = trueOffset(x, dpi), ty = trueOffset(y, dpi);
                        // Where the engine's own scale of the window (500 / R
                        // read back, also at 500 dpi) puts the print's corner.
                        const double sx = (x - x0) * 500.0 / r + ex, sy = (y - y0) * 500.0 / r + ey;
                        WindowTally here[kStating];
                        for (int k = 0; k < kStating; ++k) {
                            WindowTally& t = here[k];
                            ++t.records;
                            if (outOfContainer(k) && !classifierTakes(c.width, c.height, dpi) && !on.containerMade) {
                                ++t.refused;
                                continue;
                            }
                            if (on.record[k].size() < kStatingHead[k] + 30 || ref[k].minutiae.empty()) {
                                ++t.failed;
                                continue;
                            }
                            const Stated s =
                                recordsize::readStated(on.record[k], kStatingHead[k], kStatingAnsi[k]);
                            // Exactly the window's record moved by the window's offset at 500 dpi.
                            Bytes w(std::size_t(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, kStatingType[k])));
                            int size = 0;
                            int width = s.width, height = s.height;
                            Stated window;
                            if (DY6T_LITEconvertTemplate(native.data(), DY6T_NATIVE, nullptr, nullptr, &width,
                                                         &height, kStatingType[k], 0, 0, nullptr, nullptr, w.data(),
                                                         &size) == 0)
                                window = recordsize::readStated(w, kStatingType[k] == DY6T_ISO_RECORD_WRAPPED ? 12 : 0,
                                                                kStatingAnsi[k]);
                            for (auto& m : window.minutiae) m = {m.first + ex, m.second + ey};
                            t.inexact += sorted(window.minutiae) != sorted(s.minutiae) ||
                                         window.hasCore != s.hasCore ||
                                         (s.hasCore && (window.coreX + ex != s.coreX || window.coreY + ey != s.coreY));
                            // Against the record of the print alone.
                            const recordsize::Shift shift = recordsize::estimateShift(ref[k].minutiae, s.minutiae);
                            ++t.estimated;
                            t.paired += shift.pairs;
                            const double off =
                                shift.pairs ? std::max(std::abs(shift.dx - tx), std::abs(shift.dy - ty)) : 1e9;
                            const double residual =
                                shift.pairs ? std::max(std::abs(shift.dx - sx), std::abs(shift.dy - sy)) : 1e9;
                            t.offsets.push_back(off);
                            t.residuals.push_back(residual);
                            t.within += off <= 2;
                            t.withinScale += residual <= 2;
                            if (!s.hasCore || !ref[k].hasCore) continue;
                            ++t.cores;
                            t.coreMoves.push_back(std::max(std::abs(s.coreX - ref[k].coreX - tx),
                                                           std::abs(s.coreY - ref[k].coreY - ty)));
                        }
                        for (int k = 0; k < kStating; ++k) {
                            byCanvas[std::to_string(dpi) + " " + c.shape].add(here[k]);
                            if (std::string(c.shape) != "within") byRecord[kStatingNames[k]].add(here[k]);
                        }
                    }
            }
        }
    }
    std::printf("%d prints, %d canvases (%d without a native template, %d with the print outside the window)\n",
                prints, canvases, noNative, windowOff);
    std::printf(
        "inexact: records whose minutiae and core are not exactly the native template's own record (window\n"
        "coordinates) moved by the window's offset at 500 dpi. offset: the offset estimated from the minutiae\n"
        "paired with the print alone's record, against where the print lies on the stated image (median, 99th\n"
        "percentile, largest, share within 2 px); scale: the same against where the engine's own scale of the\n"
        "window's content (500 / R read back, 500 / 499 at 500 dpi) puts the print (largest, share within 2 px).\n"
        "core: its move from the print alone's core against where the print lies (median, largest); the core is\n"
        "the centre of the minutiae each extraction finds. refused: containers of images past the pattern\n"
        "classifier's limit (it has no window). within: canvases inside the window, extracted whole (offset\n"
        "0): what the extraction itself varies on a canvas. The rows per record and the last leave them out.\n");
    std::printf("%-20s %7s %6s %7s %7s %6s %8s %8s %8s %8s %8s %8s %8s %8s\n", "", "records", "failed", "refused",
                "inexact", "pairs", "offmed", "off99", "offmax", "off<=2", "scalemax", "scl<=2", "coremed",
                "coremax");
    WindowTally all;
    bool bad = noNative || windowOff;
    for (int dpi : dpis)
        for (const Canvas& c : canvasesAt(dpi)) {
            const WindowTally& t = byCanvas[std::to_string(dpi) + " " + c.shape];
            printTally(std::to_string(dpi) + " dpi " + c.shape, t);
            if (std::string(c.shape) != "within") all.add(t);
            bad = bad || t.failed || t.inexact;
        }
    for (const char* name : kStatingNames) printTally(name, byRecord[name]);
    printTally("all but within", all);
    return bad ? 1 : 0;
}

// The SDK header's scores at which 1 % of impostor pairs match.
constexpr double kIsoThreshold = 4.02, kAnsiThreshold = 3.82, kContainerThreshold = 6.466;

int runPairs(int dpiGiven, const std::vector<Set>& sets) {
    // The impressions of each finger of each set.
    std::vector<std::map<std::string, std::vector<std::filesystem::path>>> fingersOf(sets.size());
    int pairs = 0;
    for (std::size_t s = 0; s < sets.size(); ++s) {
        for (const auto& file : sets[s].prints) {
            const std::string stem = file.stem().string();
            fingersOf[s][stem.substr(0, stem.find('_'))].push_back(file);
        }
        for (const auto& finger : fingersOf[s]) pairs += int(finger.second.size() / 2);
    }
    if (!datafolder::Yields("recordsize", pairs, "pairs of impressions of a finger (NNN_k.tif) in the sets")) return 1;
    Engine engine;
    Sdk sdk;
    HvnHandle verify = nullptr;
    if (!engine.h || !sdk.creator || HvnCreateVerifyFingerHandle(&verify, 0) != HVN_SUCCESS) {
        std::fprintf(stderr, "recordsize: the engine or the SDK could not start\n");
        return 1;
    }
    struct Kind {
        const char* name;
        int engineType;  // -1: an SDK format
        int format;
        double threshold;
    } kinds[] = {{"engine 2", DY6T_ANSI378, 0, kAnsiThreshold},
                 {"engine 3", DY6T_ANSI378_EXTENDED, 0, kAnsiThreshold},
                 {"engine 4", DY6T_ISO_RECORD_WRAPPED, 0, kIsoThreshold},
                 {"engine 10", DY6T_ISO_RECORD, 0, kIsoThreshold},
                 {"sdk 101", -1, HVN_FORMAT_ISO, kIsoThreshold},
                 {"sdk 301", -1, HVN_FORMAT_ANSI, kAnsiThreshold},
                 {"sdk 302", -1, HVN_FORMAT_ANSI_EXTENDED, kAnsiThreshold},
                 {"sdk 401", -1, HVN_FORMAT_CONTAINER, kContainerThreshold}};
    constexpr int kKinds = sizeof kinds / sizeof kinds[0];
    auto make = [&](const Kind& k, const imageio::Image& g, int dpi) {
        return k.engineType >= 0 ? engine.process(g, dpi, unsigned(k.engineType)) : sdk.make(g, dpi, k.format);
    };
    // The SDK's verification score of a pair; -1 when a template is missing
    // or the comparison fails.
    auto score = [&](const Kind& k, const Bytes& a, const Bytes& b) -> double {
        if (a.empty() || b.empty()) return -1;
        if (k.engineType >= 0) {
            Bytes ta(std::size_t(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, unsigned(k.engineType))), 0),
                tb = ta;
            std::copy(a.begin(), a.end(), ta.begin());
            std::copy(b.begin(), b.end(), tb.begin());
            int context = 0, raw = 0;
            float f = 0;
            if (DY6T_LITEmatch(engine.h, ta.data(), unsigned(k.engineType), tb.data(), unsigned(k.engineType),
                               &context, &raw, &f) != 0)
                return -1;
            return f / 3.6;
        }
        Bytes ta = Sdk::buffer(), tb = Sdk::buffer();
        std::copy(a.begin(), a.end(), ta.begin());
        std::copy(b.begin(), b.end(), tb.begin());
        float f = 0;
        if (HvnVerifyFingerTemplate(verify, k.format, tb.data(), k.format, ta.data(), &f) != HVN_SUCCESS) return -1;
        return f;
    };
    int total = 0, passPadded[kKinds] = {}, passPlain[kKinds] = {}, differ[kKinds] = {}, failed[kKinds] = {};
    double sumPadded[kKinds] = {};
    Progress progress("pairs", pairs, "pairs");
    for (std::size_t s = 0; s < sets.size(); ++s) {
        const Set& set = sets[s];
        const int own = set.dpi;
        const int dpi = dpiGiven ? dpiGiven : own;
        sayResolution(stdout, set);
        const auto& fingers = fingersOf[s];
        const int L = recordsize::windowLimit(dpi);
        for (const auto& [name, files] : fingers)
            for (std::size_t i = 0; i + 1 < files.size(); i += 2) {
                progress.step(set.name + "/" + files[i].stem().string());
                const imageio::Image a = resample(imageio::read(files[i].string(), 1), own, dpi);
                const imageio::Image b = resample(imageio::read(files[i + 1].string(), 1), own, dpi);
                // Within the limit of the pattern classifier a container runs first.
                const int wa = L * 14 / 10, ha = L * 3 / 4, sb = L * 14 / 10;
                const imageio::Image pa = recordsize::pasted(a, wa, ha, (wa - a.width) * 7 / 10, (ha - a.height) / 3);
                const imageio::Image pb =
                    recordsize::pasted(b, sb, sb, (sb - b.width) / 5, (sb - b.height) * 9 / 10);
                ++total;
                for (int k = 0; k < kKinds; ++k) {
                    const double plain = score(kinds[k], make(kinds[k], a, dpi), make(kinds[k], b, dpi));
                    const double padded = score(kinds[k], make(kinds[k], pa, dpi), make(kinds[k], pb, dpi));
                    failed[k] += plain < 0 || padded < 0;
                    const bool p1 = plain >= kinds[k].threshold, p2 = padded >= kinds[k].threshold;
                    passPlain[k] += p1;
                    passPadded[k] += p2;
                    differ[k] += p1 != p2;
                    sumPadded[k] += padded;
                }
            }
    }
    HvnDestroyVerifyFingerHandle(verify);
    std::printf("%d genuine pairs; passing the SDK header's 1 %% threshold (score = engine score / 3.6)\n", total);
    std::printf("(paddedsum: the sum of the padded pairs' scores, to compare two builds)\n");
    std::printf("%-10s %9s %7s %7s %15s %6s %12s\n", "record", "threshold", "padded", "plain", "decisiondiffers",
                "failed", "paddedsum");
    for (int k = 0; k < kKinds; ++k)
        std::printf("%-10s %9.3f %7d %7d %15d %6d %12.4f\n", kinds[k].name, kinds[k].threshold, passPadded[k],
                    passPlain[k], differ[k], failed[k], sumPadded[k]);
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
    std::vector<int> dpis = command == "window" ? std::vector<int>{500, 700} : std::vector<int>{250, 1000};
    if (command == "digest") dpis = {500};
    if (command == "pairs") dpis = {0};
    std::vector<std::string> sets;
    int sourceDpi = 0;  // --source-dpi: every set's resolution
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--source-dpi" && i + 1 < args.size()) {
            if (!numbers::WholeOption("recordsize", "--source-dpi", args[++i].c_str(), 101, 1001, sourceDpi)) {
                std::fputs(kUsage, stderr);
                return 2;
            }
        } else if (args[i] == "--dpi" && i + 1 < args.size() &&
            (command == "check" || command == "digest" || command == "window" || command == "pairs")) {
            dpis.clear();
            std::string list = args[++i];
            for (std::size_t at = 0; at <= list.size();) {
                const std::size_t comma = std::min(list.find(',', at), list.size());
                int d = 0;
                if (!numbers::Whole(list.substr(at, comma - at).c_str(), 101, 1001, d)) {
                    std::fprintf(stderr, "recordsize: --dpi takes resolutions of 101..1001 dpi, not '%s'\n%s",
                                 list.c_str(), kUsage);
                    return 2;
                }
                dpis.push_back(d);
                at = comma + 1;
            }
        } else if (args[i].rfind("--", 0) == 0) {
            std::fprintf(stderr, "recordsize: unknown option %s\n%s", args[i].c_str(), kUsage);
            return 2;
        } else {
            sets.push_back(args[i]);
        }
    }
    if (command != "check" && command != "digest" && command != "window" && command != "pairs") {
        std::fprintf(stderr, "recordsize: unknown command %s\n%s", command.c_str(), kUsage);
        return 2;
    }
    if (command == "pairs" && dpis.size() != 1) {
        std::fprintf(stderr, "recordsize: pairs takes one resolution\n");
        return 2;
    }
    if (sets.empty()) sets = defaultSets();
    // Every set is there and holds prints before any is read.
    std::vector<Set> read;
    for (const std::string& folder : sets) {
        Set set;
        set.folder = folder;
        set.name = datafolder::SetName(folder);
        set.dpiGiven = sourceDpi > 0;
        set.dpi = set.dpiGiven ? sourceDpi : datafolder::SetDpi(folder);
        set.prints = datafolder::SetFiles("recordsize", folder, ".tif prints", datafolder::WithExtension(".tif"));
        if (set.prints.empty()) return 1;
        read.push_back(std::move(set));
    }
    try {
        if (command == "check") return runCheck(dpis, read);
        if (command == "digest") return runDigest(dpis, read);
        if (command == "window") return runWindow(dpis, read);
        return runPairs(dpis[0], read);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "recordsize: %s\n", e.what());
        return 1;
    }
}
