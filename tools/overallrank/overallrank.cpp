// Prints how the four overall scores rank JPEG copies of held-out face photos
// (see JpegRanking.h): per type, how often the heavier of two neighbouring
// copies scored lower, equal or higher, and the mean score of every copy.
// With --off-photo: how the four scores take eyes that put the face of a
// held-out photo wholly outside it (see OffPhotoRanking.h).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/overallrank/JpegRanking.h"
#include "tools/overallrank/OffPhotoRanking.h"
#include "datafolder.h"

namespace {

const char kUsage[] =
    "usage: overallrank [--data DIR] [--photos N] [--jobs J] [--no-file-size]\n"
    "       overallrank --off-photo [--set testing|net] [--size WxH] [--list] [--data DIR] [--photos N] [--jobs J]\n"
    "  Ranks each MTFL testing photo (held out from training) uncompressed and as JPEG\n"
    "  of quality 90 75 50 30 15 5 by the four overall scores, and counts per type how\n"
    "  often the heavier of two neighbouring copies scores below the lighter one.\n"
    "  --data DIR      shared data folder (default: $SDK_SHARED_DATA, else the build's)\n"
    "  --photos N      photos to use (default 200)\n"
    "  --jobs J        threads scoring the photos (default 4)\n"
    "  --no-file-size  hand the copies over without their file sizes\n"
    "  --off-photo     instead, score each held-out photo with its true eyes and with eyes that put\n"
    "                  its face wholly outside it (its eye pair moved past each side and corner, and\n"
    "                  four pairs far away, among them (5000,5000)-(5100,5000) and\n"
    "                  (1e6,200)-(1e6+64,200)), no file given,\n"
    "                  and count per type how often the off-photo score falls below the true one\n"
    "  --set S         with --off-photo: testing (MTFL testing lines, default) or net (net_7876\n"
    "                  photos of the sources the overall networks' trainer holds out)\n"
    "  --size WxH      with --off-photo: only photos of that size\n"
    "  --list          with --off-photo: a line per photo (true eyes, the two far placements, and\n"
    "                  the range over all placements)\n";

// The --off-photo figures.
int OffPhoto(const std::string& data, const std::string& set, int photos, int width, int height, bool list,
             int jobs) {
    overallrank::OffPhotoRanking r;
    try {
        r = overallrank::RankOffPhoto(data, set, photos, width, height, jobs);
    } catch (const imageio::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    if (r.rows.empty()) {
        std::fprintf(stderr, "no photos of set %s under %s/faces/mtfl\n", set.c_str(), data.c_str());
        return 1;
    }
    std::printf("%zu held-out photos (%s), no file given; %zu placements of the eyes with the face wholly outside:",
                r.rows.size(),
                set == "testing" ? "MTFL testing lines" : "net_7876 photos of held-out sources", r.placements.size());
    for (const std::string& p : r.placements) std::printf(" %s;", p.c_str());
    std::printf("\n");
    if (list) {
        // The two far placements are the last of the list.
        const std::size_t far1 = r.placements.size() - 2, far2 = r.placements.size() - 1;
        std::printf("photo  size  types 1-4: true eyes | (5000,5000)-(5100,5000) | (1e6,200)-(1e6+64,200) | "
                    "type 1 over all placements\n");
        for (const overallrank::OffPhotoRow& row : r.rows) {
            float low = 1e9f, high = -1e9f;
            for (const auto& off : row.off) {
                low = std::min(low, off[1]);
                high = std::max(high, off[1]);
            }
            std::printf("%s %dx%d", row.name.c_str(), row.width, row.height);
            for (const auto* v : {&row.truth, &row.off[far1], &row.off[far2]})
                std::printf(" | %.2f %.2f %.2f %.2f", (*v)[1], (*v)[2], (*v)[3], (*v)[4]);
            std::printf(" | %.2f-%.2f\n", low, high);
        }
    }
    std::printf("type  off-photo below true eyes  share      true-eye scores  off-photo scores\n");
    for (int t = 1; t <= 4; ++t)
        std::printf("%4d  %12d of %6d  %7.2f %%  %6.2f-%5.2f  %8.2f-%5.2f\n", t, r.below[t], r.pairs[t],
                    r.pairs[t] > 0 ? 100.0 * r.below[t] / r.pairs[t] : 0.0, r.trueLow[t], r.trueHigh[t],
                    r.offLow[t], r.offHigh[t]);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string data = datafolder::Default();
    int photos = 200;
    int jobs = 4;
    bool withFileSize = true;
    bool offPhoto = false, list = false;
    std::string set = "testing";
    int width = 0, height = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--no-file-size") {
            withFileSize = false;
        } else if (a == "--off-photo") {
            offPhoto = true;
        } else if (a == "--list") {
            list = true;
        } else if (a == "--set" && i + 1 < argc) {
            set = argv[++i];
            if (set != "testing" && set != "net") {
                std::fputs(kUsage, stderr);
                return 2;
            }
        } else if (a == "--size" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width < 1 || height < 1) {
                std::fputs(kUsage, stderr);
                return 2;
            }
        } else if (a == "--data" && i + 1 < argc) {
            data = argv[++i];
        } else if (a == "--jobs" && i + 1 < argc) {
            char* end = nullptr;
            const long v = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || v < 1 || v > 64) {
                std::fputs(kUsage, stderr);
                return 2;
            }
            jobs = static_cast<int>(v);
        } else if (a == "--photos" && i + 1 < argc) {
            char* end = nullptr;
            const long v = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || v < 1 || v > 2995) {
                std::fputs(kUsage, stderr);
                return 2;
            }
            photos = static_cast<int>(v);
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (offPhoto) return OffPhoto(data, set, photos, width, height, list, jobs);
    if (list || set != "testing" || width > 0) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    overallrank::Ranking r;
    try {
        r = overallrank::RankJpegCopies(data, photos, withFileSize, jobs);
    } catch (const imageio::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    if (r.photos == 0) {
        std::fprintf(stderr, "no photos in %s/faces/mtfl/testing.txt\n", data.c_str());
        return 1;
    }
    std::printf("%d held-out photos (MTFL testing lines), %s; %d pairs of neighbouring copies per type\n",
                r.photos, withFileSize ? "file sizes given" : "no file sizes", r.type[1].pairs());
    std::printf("type  heavier lower  equal  higher  share lower   mean score: uncompressed");
    for (int c = 1; c < overallrank::kCopies; ++c) std::printf("  q%d", overallrank::kQualities[c]);
    std::printf("\n");
    for (int t = 1; t <= 4; ++t) {
        const overallrank::Tally& k = r.type[t];
        std::printf("%4d  %13d  %5d  %6d  %10.1f %%  ", t, k.lower, k.equal, k.higher, 100.0 * k.shareLower());
        for (int c = 0; c < overallrank::kCopies; ++c) std::printf(" %5.2f", r.meanScore[t][c]);
        std::printf("\n");
    }
    return 0;
}
