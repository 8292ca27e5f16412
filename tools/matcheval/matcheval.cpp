// matcheval evaluate [folder...]   protocol and all-against-all of each set
//                                  (default: the four FVC2002 B sets)
// matcheval evaluate --images [folder...]
//                                  the same through the engine's exports, as
//                                  a host uses them, on native templates of
//                                  the NNN_k.tif images (DB2_* at 569 dpi,
//                                  else 500), in three columns: neighbour
//                                  matcher, CCompar and their fused score; a
//                                  failed image scores 0
// matcheval compare [--set FOLDER]... <a.iso> <b.iso>
//                                  raw score of a (gallery) against b (probe)
//                                  and the decision at the FMR 1 % threshold
//                                  of the evaluation sets
// matcheval rewrite <in.iso> <out.iso>
//                                  the record converted to the internal form
//                                  and written back as the engine writes ISO
//
// The data folder is $SDK_SHARED_DATA, else ../shared/data from the working
// folder (the project root, as the README runs it).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Dactyra6T.h"
#include "fingerengine/templates/TemplateTypes.h"
#include "imageio/imageio.h"
#include "tools/matcheval/MatchEvaluation.h"

namespace {

struct MatcherDeleter {
    void operator()(dy6t::NeighbourMatcher* m) const { dy6t::NeighbourMatcher::Destroy(m); }
};
using MatcherPtr = std::unique_ptr<dy6t::NeighbourMatcher, MatcherDeleter>;

const char kUsage[] =
    "usage: matcheval evaluate [--images] [SET_FOLDER...]\n"
    "       matcheval compare [--set SET_FOLDER]... A.iso B.iso\n"
    "       matcheval rewrite IN.iso OUT.iso\n"
    "       matcheval --help\n"
    "\n"
    "evaluate  scores the neighbour matcher on folders of ISO finger minutiae records named NNN_k.iso\n"
    "          (finger NNN, impression k): the customary protocol (every pair of impressions of a finger\n"
    "          genuine, first impressions of different fingers impostor) and all-against-all, with EER,\n"
    "          FNMR at FMR <= 1 % and score distributions. Default: the four FVC2002 B sets.\n"
    "          With --images: native templates of the folders' NNN_k.tif images made and compared\n"
    "          through the engine's exports, three columns (neighbour matcher, CCompar, fused score)\n"
    "          and one closing line per column: mean EER X.XX % (FVC method) COLUMN.\n"
    "compare   prints the raw score of A (gallery) against B (probe) and the decision at the threshold\n"
    "          where FMR <= 1 % on the all-against-all pairs of the evaluation sets (--set, default the\n"
    "          four FVC2002 B sets, pooled).\n"
    "rewrite   converts IN to the internal record and writes it back as the engine writes ISO records\n"
    "          (finger position, impression and image size of IN; 500 dpi, finger quality 50).\n"
    "\n"
    "Data folder: $SDK_SHARED_DATA, else ../shared/data from the working folder.\n";

int usage(FILE* to, int status) {
    std::fputs(kUsage, to);
    return status;
}

std::string dataRoot() {
    const char* env = std::getenv("SDK_SHARED_DATA");
    return env && *env ? std::string(env) : std::string("../shared/data");
}

std::vector<std::string> defaultSets() {
    std::vector<std::string> folders;
    for (const char* db : {"DB1_B", "DB2_B", "DB3_B", "DB4_B"})
        folders.push_back(dataRoot() + "/fingerprints/fvc2002/" + db);
    return folders;
}

MatcherPtr newMatcher() {
    MatcherPtr matcher(dy6t::NeighbourMatcher::Create());
    if (!matcher) std::fprintf(stderr, "matcheval: no memory for the matcher\n");
    return matcher;
}

// Native templates of a folder of NNN_k.tif images, made through the
// exports (bitmap, then extraction); a failed image leaves an empty template
// and is counted in `failed`. Each template is a block of exactly its type's
// buffer size.
struct NativeSet {
    std::string name;
    std::vector<std::vector<std::vector<std::uint8_t>>> fingers;
    std::string error;
    int failed = 0;
};

NativeSet extractSet(EngineHandle* h, const std::string& folder) {
    NativeSet set;
    const std::size_t slash = folder.find_last_of('/');
    set.name = slash == std::string::npos ? folder : folder.substr(slash + 1);
    const int dpi = set.name.rfind("DB2_", 0) == 0 ? 569 : 500;
    std::map<int, std::map<int, std::string>> files;
    for (const auto& image : matcheval::fingerImages(folder)) files[image.first.first][image.first.second] = image.second;
    if (files.empty()) set.error = "no finger images in " + folder;
    const int nativeSize = DY6T_LITEallocateTemplateFmt(nullptr, nullptr, DY6T_NATIVE);
    for (const auto& finger : files) {
        set.fingers.emplace_back();
        for (const auto& impression : finger.second) {
            std::vector<std::uint8_t> t(static_cast<std::size_t>(nativeSize), 0);
            int rc = DY6T_FAILED;
            try {
                const imageio::Image img = imageio::read(impression.second, 1);
                std::vector<std::uint8_t> dib(std::size_t((img.width + 3) / 4 * 4) * img.height + 1064);
                int dibSize = static_cast<int>(dib.size());
                unsigned char quality = 0;
                int size = 0;
                rc = DY6T_LITEformatDIB(img.pixels.data(), img.width, img.height, dpi, &dibSize,
                                        reinterpret_cast<GreyDib*>(dib.data()));
                if (rc == 0)
                    rc = DY6TprocessDIB(h, reinterpret_cast<const GreyDib*>(dib.data()), img.width, img.height, dpi,
                                        0, 0, DY6T_NATIVE, t.data(), &size, &quality);
            } catch (const std::exception&) {
            }
            if (rc != 0) {
                t.clear();
                ++set.failed;
            }
            set.fingers.back().push_back(std::move(t));
        }
    }
    return set;
}

// The three scores of a pair by DY6T_LITEmatch: the neighbour matcher's raw
// score, the CCompar (context) score and the fused score in hundredths; all
// 0 when a template is missing.
constexpr int kColumns = 3;
const char* const kColumnNames[kColumns] = {"neighbour matcher (raw score)", "CCompar (context score)",
                                            "fused (score of DY6T_LITEmatch, in hundredths)"};

struct ColumnScores {
    matcheval::Scores column[kColumns];
};

void addPair(EngineHandle* h, const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, bool genuine,
             ColumnScores* s) {
    int context = 0, raw = 0;
    float fused = 0;
    if (a.empty() || b.empty() ||
        DY6T_LITEmatch(h, a.data(), DY6T_NATIVE, b.data(), DY6T_NATIVE, &context, &raw, &fused) != 0)
        context = raw = 0, fused = 0;
    const int values[kColumns] = {raw, context, static_cast<int>(std::lround(double(fused) * 100))};
    for (int c = 0; c < kColumns; ++c) (genuine ? s->column[c].genuine : s->column[c].impostor).push_back(values[c]);
}

int evaluateImages(const std::vector<std::string>& folders) {
    EngineHandle* h = nullptr;
    if (DY6T_LITEinitSDK(&h) != 0) {
        std::fprintf(stderr, "matcheval: cannot create an engine handle\n");
        return 1;
    }
    std::printf("%s\n", matcheval::kEerRule);
    std::printf("Columns: %s; %s; %s.\n\n", kColumnNames[0], kColumnNames[1], kColumnNames[2]);
    int status = 0, sets = 0;
    double eerSum[kColumns] = {};
    ColumnScores pooled;
    for (const std::string& folder : folders) {
        const NativeSet set = extractSet(h, folder);
        if (!set.error.empty()) {
            std::fprintf(stderr, "matcheval: %s\n", set.error.c_str());
            status = 1;
            continue;
        }
        std::printf("%s: %d images failed to extract\n", set.name.c_str(), set.failed);
        ColumnScores protocol, all;
        matcheval::protocolPairs(set.fingers, [&](const auto& a, const auto& b, bool genuine) {
            addPair(h, a, b, genuine, &protocol);
        });
        matcheval::allPairs(set.fingers, [&](const auto& a, const auto& b, bool genuine) {
            addPair(h, a, b, genuine, &all);
        });
        for (int c = 0; c < kColumns; ++c) {
            const matcheval::ErrorRates r = matcheval::errorRates(protocol.column[c]);
            eerSum[c] += r.eer;
            const std::string label = set.name + " " + kColumnNames[c];
            std::printf("%s", matcheval::summary(label + " protocol", protocol.column[c], r).c_str());
            std::printf("%s", matcheval::summary(label + " all-against-all", all.column[c],
                                                 matcheval::errorRates(all.column[c])).c_str());
            matcheval::Scores& p = pooled.column[c];
            p.genuine.insert(p.genuine.end(), all.column[c].genuine.begin(), all.column[c].genuine.end());
            p.impostor.insert(p.impostor.end(), all.column[c].impostor.begin(), all.column[c].impostor.end());
        }
        std::printf("\n");
        ++sets;
    }
    DY6T_LITEcloseSDK(&h);
    if (sets == 0) return 1;
    for (int c = 0; c < kColumns; ++c)
        std::printf("%s", matcheval::summary(std::string("pooled all-against-all ") + kColumnNames[c],
                                             pooled.column[c], matcheval::errorRates(pooled.column[c])).c_str());
    for (int c = 0; c < kColumns; ++c)
        std::printf("mean EER %.2f %% (FVC method) %s\n", 100.0 * eerSum[c] / sets, kColumnNames[c]);
    return status;
}

int evaluate(const std::vector<std::string>& folders) {
    MatcherPtr matcher = newMatcher();
    if (!matcher) return 1;
    std::printf("%s\n", matcheval::kEerRule);
    int status = 0;
    matcheval::Scores pooled;
    int sets = 0;
    double eerSum = 0;
    for (const std::string& folder : folders) {
        const matcheval::RecordSet set = matcheval::loadSet(folder);
        if (!set.error.empty()) {
            std::fprintf(stderr, "matcheval: %s\n", set.error.c_str());
            status = 1;
            continue;
        }
        const matcheval::Scores protocol = matcheval::protocolScores(*matcher, set);
        const matcheval::Scores all = matcheval::allAgainstAllScores(*matcher, set);
        eerSum += matcheval::errorRates(protocol).eer;
        std::printf("%s", matcheval::summary(set.name + " protocol", protocol, matcheval::errorRates(protocol)).c_str());
        std::printf("%s", matcheval::distributions(protocol).c_str());
        std::printf("%s", matcheval::summary(set.name + " all-against-all", all, matcheval::errorRates(all)).c_str());
        std::printf("%s\n", matcheval::distributions(all).c_str());
        pooled.genuine.insert(pooled.genuine.end(), all.genuine.begin(), all.genuine.end());
        pooled.impostor.insert(pooled.impostor.end(), all.impostor.begin(), all.impostor.end());
        ++sets;
    }
    if (sets > 1) {
        std::printf("%s", matcheval::summary("pooled all-against-all", pooled, matcheval::errorRates(pooled)).c_str());
        std::printf("mean protocol EER over %d sets: %.2f %%\n", sets, 100.0 * eerSum / sets);
    }
    return status;
}

int compare(const std::string& a, const std::string& b, std::vector<std::string> sets) {
    auto ra = std::make_unique<dy6t::DY5CTemplate>();
    auto rb = std::make_unique<dy6t::DY5CTemplate>();
    std::string error;
    if (!matcheval::loadIsoRecord(a, *ra, &error) || !matcheval::loadIsoRecord(b, *rb, &error)) {
        std::fprintf(stderr, "matcheval: %s\n", error.c_str());
        return 1;
    }
    MatcherPtr matcher = newMatcher();
    if (!matcher) return 1;
    std::int32_t raw = 0;
    const int rc = dy6t::matchDY5CRecords(ra.get(), rb.get(), &raw, matcher.get());
    if (rc != dy6t::kMatchOk) {
        std::fprintf(stderr, "matcheval: the matcher refused the records (code %d)\n", rc);
        return 1;
    }

    // The threshold comes from the all-against-all pairs of the sets: their
    // impostor pairs are many enough to place FMR 1 % (the protocol's 45 are not).
    if (sets.empty()) sets = defaultSets();
    matcheval::Scores pooled;
    std::string names;
    for (const std::string& folder : sets) {
        const matcheval::RecordSet set = matcheval::loadSet(folder);
        if (!set.error.empty()) {
            std::printf("raw score %d (neighbour matcher: 0 = no common structure, higher = more alike, no upper bound)\n",
                        raw);
            std::fflush(stdout);
            std::fprintf(stderr, "matcheval: %s; no decision without the evaluation sets (set SDK_SHARED_DATA or give --set)\n",
                         set.error.c_str());
            return 1;
        }
        const matcheval::Scores all = matcheval::allAgainstAllScores(*matcher, set);
        pooled.genuine.insert(pooled.genuine.end(), all.genuine.begin(), all.genuine.end());
        pooled.impostor.insert(pooled.impostor.end(), all.impostor.begin(), all.impostor.end());
        names += (names.empty() ? "" : ", ") + set.name;
    }
    const matcheval::ErrorRates r = matcheval::errorRates(pooled);
    std::printf("raw score %d (neighbour matcher: 0 = no common structure, higher = more alike, no upper bound; "
                "on %s all-against-all genuine pairs average %.0f, impostor pairs %.0f)\n",
                raw, names.c_str(), r.genuineMean, r.impostorMean);
    std::printf("%s at FMR 1 %%: threshold %d (score >= threshold is a match; there FMR %.2f %%, FNMR %.2f %% over "
                "%zu impostor and %zu genuine pairs)\n",
                raw >= r.fnmrAt1Threshold ? "MATCH" : "NO MATCH", r.fnmrAt1Threshold, 100 * r.fmrAt1,
                100 * r.fnmrAt1, pooled.impostor.size(), pooled.genuine.size());
    return 0;
}

int rewrite(const std::string& in, const std::string& out) {
    auto check = std::make_unique<dy6t::DY5CTemplate>();
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!matcheval::loadIsoRecord(in, *check, &error, &bytes)) {
        std::fprintf(stderr, "matcheval: %s\n", error.c_str());
        return 1;
    }
    const int position = bytes[24], impression = bytes[25] & 0x0F;
    int width = 0, height = 0, size = 0;
    std::vector<std::uint8_t> pivot, record;
    const unsigned kDY5C = 7, kIsoRecord = 10;
    if (dy6t::convertTemplateType(bytes.data(), bytes.size(), kIsoRecord, nullptr, nullptr, nullptr, nullptr, kDY5C, 0,
                                  0, &width, &height, &pivot, &size) != 0 ||
        dy6t::convertTemplateType(pivot.data(), std::size_t(size), kDY5C, &position, &impression, &width, &height,
                                  kIsoRecord, 0, 0, nullptr, nullptr, &record, &size) != 0) {
        std::fprintf(stderr, "matcheval: cannot convert %s\n", in.c_str());
        return 1;
    }
    std::ofstream o(out, std::ios::binary);
    o.write(reinterpret_cast<const char*>(record.data()), size);
    if (!o) {
        std::fprintf(stderr, "matcheval: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage(stderr, 2);
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return usage(stdout, 0);
    const std::string command = argv[1];
    if (command == "evaluate") {
        std::vector<std::string> folders(argv + 2, argv + argc);
        const bool images = !folders.empty() && folders.front() == "--images";
        if (images) folders.erase(folders.begin());
        if (folders.empty()) folders = defaultSets();
        return images ? evaluateImages(folders) : evaluate(folders);
    }
    if (command == "compare") {
        std::vector<std::string> sets, records;
        for (int i = 2; i < argc; ++i) {
            if (std::strcmp(argv[i], "--set") == 0) {
                if (i + 1 == argc) return usage(stderr, 2);
                sets.push_back(argv[++i]);
            } else {
                records.push_back(argv[i]);
            }
        }
        if (records.size() != 2) return usage(stderr, 2);
        return compare(records[0], records[1], sets);
    }
    if (command == "rewrite" && argc == 4) return rewrite(argv[2], argv[3]);
    return usage(stderr, 2);
}
