// comparcheck: the CCompar matcher's decoder against the engine's writer.
//
//   comparcheck [--payloads DIR] [FOLDER...]
//
// Every image of each FOLDER (default: the four FVC2002 B sets of the data
// folder) is extracted into a native payload, which the matcher's unpacker
// reads back; positions, kinds, directions, quality bytes, singular points,
// every neighbour code, flag and index of the ridge relations and the mask
// are compared with what the engine wrote (its own template reader, and the
// relation section read bit by bit). The payload is also loaded as a gallery
// finger and its snapshot compared with a fresh decode. Prints one line per
// image with differences and a summary; exits 1 when any image differs.
// --payloads DIR also writes each payload (its stated size) to
// DIR/<set>_<image>, for example as fuzzing seeds.
//
// The data folder is $SDK_SHARED_DATA, else the folder the build was
// configured with. Images of a folder named DB2_* are 569 dpi, others 500 dpi.
// A FOLDER that is missing or holds no image stops the run before any
// extraction (exit 1), naming it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fingerengine/extraction/ExtractionHolder.h"
#include "fingerengine/templates/ccompar/CCompar.h"
#include "imageio/imageio.h"
#include "planedump/extractimage.h"
#include "planedump/relationscheck.h"
#include "datafolder.h"
#include "setresolution.h"

namespace {

const char kUsage[] =
    "usage: comparcheck [--payloads DIR] [FOLDER...]\n"
    "Extracts every image of each FOLDER (default: the FVC2002 B sets of the data folder) and checks that\n"
    "the CCompar matcher's decoder reads back exactly what the engine wrote; the gallery snapshot of\n"
    "each payload must restore to a fresh decode. Exits 1 on any difference. --payloads DIR writes\n"
    "each payload to DIR/<set>_<image>.\n"
    "Data folder: $SDK_SHARED_DATA, else the folder the build was configured with.\n";

std::string dataRoot() {
    return datafolder::Default();
}

// Differences between a side restored from slot 0 and side B freshly decoded.
int snapshotDifferences(dy6t::CCompar& m, const std::uint8_t* payload) {
    const void* gallery[dy6t::kComparGallerySlots] = {payload};
    if (m.LoadFingers(gallery) != 0) return 1;
    dy6t::ComparFingerRecord r;
    if (m.DecodeFingerHead(payload, &r) != 0 || m.DecodeMinutiae(payload, &r, dy6t::ComparSideId::B) != 0) return 1;
    m.sideB.record = r;
    m.ComputeDensity();
    const float density = m.density;
    m.RestoreSlot(0, dy6t::ComparSideId::A);
    const dy6t::ComparSide& a = m.sideA;
    const dy6t::ComparSide& b = m.sideB;
    const std::size_t n = std::size_t(r.minutiaCount), s = n * dy6t::kComparSlots;
    int d = 0;
    d += std::memcmp(&a.record, &b.record, sizeof a.record) != 0;
    d += a.maskWidth != b.maskWidth || a.maskHeight != b.maskHeight ||
         std::memcmp(a.mask, b.mask, std::size_t(a.maskWidth) * std::size_t(a.maskHeight)) != 0;
    d += std::memcmp(a.x, b.x, 2 * n) != 0 || std::memcmp(a.y, b.y, 2 * n) != 0 ||
         std::memcmp(a.angle, b.angle, 2 * n) != 0;
    d += std::memcmp(a.quality, b.quality, n) != 0 || std::memcmp(a.type, b.type, n) != 0 ||
         std::memcmp(a.usedSlots, b.usedSlots, n) != 0 || std::memcmp(a.nearSingular, b.nearSingular, n) != 0;
    d += std::memcmp(a.code, b.code, s) != 0 || std::memcmp(a.neighbour, b.neighbour, s) != 0 ||
         std::memcmp(a.flag, b.flag, s) != 0 || std::memcmp(a.distance, b.distance, 2 * s) != 0;
    d += std::memcmp(a.present, b.present, 4 * dy6t::kComparBitSetPairs * n) != 0 ||
         std::memcmp(a.filtered, b.filtered, 4 * dy6t::kComparBitSetPairs * n) != 0;
    m.RestoreSlot(0, dy6t::ComparSideId::B);
    d += m.density != density;
    return d;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> folders;
    std::string payloadDir;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--payloads" && i + 1 < argc) {
            payloadDir = argv[++i];
            continue;
        }
        if (!a.empty() && a[0] == '-') {
            std::fputs(kUsage, stderr);
            return 2;
        }
        folders.push_back(a);
    }
    if (folders.empty())
        for (const char* db : {"DB1_B", "DB2_B", "DB3_B", "DB4_B"})
            folders.push_back(dataRoot() + "/fingerprints/fvc2002/" + db);

    dy6t::ExtractionHolder holder;
    auto matcher = std::make_unique<dy6t::CCompar>();
    auto unpacker = std::make_unique<dy6t::ComparTemplateUnpacker>();
    std::vector<std::uint8_t> mask(dy6t::kComparMaskCells);
    int images = 0, failed = 0, differing = 0;
    long differences = 0, minutiae = 0, links = 0;
    // Every folder is there and holds images before any is extracted.
    std::vector<std::vector<std::filesystem::path>> filesOf;
    for (const std::string& folder : folders) {
        filesOf.push_back(datafolder::SetFiles("comparcheck", folder, "images (.tif, .png, .pgm, .jpg, .gif)",
                                               [](const std::filesystem::path& p) {
                                                   const std::string ext = p.extension().string();
                                                   return ext == ".tif" || ext == ".png" || ext == ".pgm" ||
                                                          ext == ".jpg" || ext == ".gif";
                                               }));
        if (filesOf.back().empty()) return 1;
    }
    for (std::size_t at = 0; at < folders.size(); ++at) {
        const std::string& folder = folders[at];
        const std::vector<std::filesystem::path>& files = filesOf[at];
        const int dpi = datafolder::SetDpi(folder);
        std::printf("%s: %d dpi (the engine reads %d)\n", folder.c_str(), dpi, planedump::readBackDpi(dpi));
        for (const auto& file : files) {
            ++images;
            imageio::Image grey;
            try {
                grey = imageio::read(file.string(), 1);
            } catch (const std::exception& ex) {
                std::printf("%s: cannot read: %s\n", file.string().c_str(), ex.what());
                ++failed;
                continue;
            }
            const planedump::Extracted x = planedump::extractImage(holder, grey, dpi);
            if (x.code != 0) {
                std::printf("%s: extraction failed with %d\n", file.string().c_str(), x.code);
                ++failed;
                continue;
            }
            if (!payloadDir.empty()) {
                const std::uint8_t* p = x.payload.data();
                const std::size_t size = p[0] | p[1] << 8 | p[2] << 16 | std::size_t(p[3]) << 24;
                std::error_code made;
                std::filesystem::create_directories(payloadDir, made);
                const std::string set = datafolder::SetName(folder);
                const std::string out = payloadDir + "/" + set + "_" + file.stem().string();
                std::FILE* f = std::fopen(out.c_str(), "wb");
                if (!f || std::fwrite(p, 1, std::min(size, x.payload.size()), f) != std::min(size, x.payload.size())) {
                    std::fprintf(stderr, "comparcheck: cannot write %s\n", out.c_str());
                    if (f) std::fclose(f);
                    return 1;
                }
                std::fclose(f);
            }
            const int rc = unpacker->Unpack(mask.data(), x.payload.data() + 21);
            std::string notes;
            int d = rc == 0 ? planedump::relationDifferences(*unpacker, mask.data(), x.payload.data(), &notes) : 1;
            if (rc != 0) notes = "the unpacker refuses the payload with " + std::to_string(rc) + "\n";
            const int s = snapshotDifferences(*matcher, x.payload.data());
            if (s) notes += "the restored snapshot differs from a fresh decode\n";
            d += s;
            if (rc == 0) {
                minutiae += unpacker->minutiaCount;
                for (int i = 0; i < unpacker->minutiaCount; ++i)
                    for (int k = 0; k < dy6t::kComparSlots; ++k) links += unpacker->minutiae[i].neighbourCode[k] != 0;
            }
            if (d) {
                ++differing;
                differences += d;
                std::printf("%s: %d differences\n%s", file.string().c_str(), d, notes.c_str());
            }
        }
    }
    std::printf("%d payloads (%d not extracted): %ld minutiae, %ld neighbour links; %d with differences, %ld "
                "differences in all\n",
                images, failed, minutiae, links, differing, differences);
    return failed || differing ? 1 : 0;
}
