// Prints how the four overall scores rank JPEG copies of held-out face photos
// (see JpegRanking.h): per type, how often the heavier of two neighbouring
// copies scored lower, equal or higher, and the mean score of every copy.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/overallrank/JpegRanking.h"

namespace {

const char kUsage[] =
    "usage: overallrank [--data DIR] [--photos N] [--jobs J] [--no-file-size]\n"
    "  Ranks each MTFL testing photo (held out from training) uncompressed and as JPEG\n"
    "  of quality 90 75 50 30 15 5 by the four overall scores, and counts per type how\n"
    "  often the heavier of two neighbouring copies scores below the lighter one.\n"
    "  --data DIR      shared data folder (default: $SDK_SHARED_DATA, else ../shared/data)\n"
    "  --photos N      photos to use (default 200)\n"
    "  --jobs J        threads scoring the photos (default 4)\n"
    "  --no-file-size  hand the copies over without their file sizes\n";

}  // namespace

int main(int argc, char** argv) {
    const char* env = std::getenv("SDK_SHARED_DATA");
    std::string data = env != nullptr && *env != '\0' ? env : "../shared/data";
    int photos = 200;
    int jobs = 4;
    bool withFileSize = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--no-file-size") {
            withFileSize = false;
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
