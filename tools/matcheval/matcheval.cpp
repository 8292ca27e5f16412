// matcheval evaluate [folder...]   protocol and all-against-all of each set
//                                  (default: the four FVC2002 B sets)
// matcheval evaluate --images [--dpi D] [--format F] [folder...]
//                                  the same through the engine's exports, as
//                                  a host uses them, on native templates of
//                                  the NNN_k.tif images (DB2_* at 569 dpi,
//                                  else 500; --dpi D for all), in three
//                                  columns: neighbour matcher, CCompar and
//                                  their fused score; a failed image scores
//                                  0. --format F: the templates converted to
//                                  the SDK format F as the SDK makes them
//                                  (neighbour matcher and score only)
// matcheval evaluate --images --matcher ccompar [--speed S] [--dpi D] [folder...]
//                                  the CCompar matcher alone on the engine's
//                                  native payloads of the images, through
//                                  the context's holder at search speed S (0)
// matcheval pairs [--speed S] [--dpi D] <image1> <image2> <out.png>
//                                  CCompar of image2 against image1, the
//                                  pairs it found drawn between the two
// matcheval compare [--set FOLDER]... <a.iso> <b.iso>
//                                  raw score of a (gallery) against b (probe)
//                                  and the decision at the FMR 1 % threshold
//                                  of the evaluation sets
// matcheval rewrite <in.iso> <out.iso>
//                                  the record converted to the internal form
//                                  and written back as the engine writes ISO
// matcheval integral [SET...]      the CCompar integral check (singular points
//                                  only) on every pair of each set of images
// matcheval integral --draw IMAGE1 IMAGE2 OUT.png
//                                  one check drawn: both images, their points,
//                                  and IMAGE1's points moved onto IMAGE2
//
// The data folder is $SDK_SHARED_DATA, else the folder the build was
// configured with.
#include <algorithm>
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
#include "fingerengine/templates/ImageSizeAt500.h"
#include "fingerengine/templates/TemplateTypes.h"
#include "fingerengine/templates/ccompar/CCompar.h"
#include "imageio/imageio.h"
#include "tools/matcheval/ComparEvaluation.h"
#include "tools/matcheval/MatchEvaluation.h"
#include "tools/matcheval/IntegralEvaluation.h"
#include "tools/matcheval/NativeEvaluation.h"
#include "datafolder.h"
#include "numbers.h"

namespace {

// Lets the unique_ptr release the matcher through NeighbourMatcher::Destroy, the counterpart of
// Create, rather than through delete.
struct MatcherDeleter {
    void operator()(dy6t::NeighbourMatcher* m) const { dy6t::NeighbourMatcher::Destroy(m); }
};
using MatcherPtr = std::unique_ptr<dy6t::NeighbourMatcher, MatcherDeleter>;

// Printed by usage(): to stdout with status 0 for --help or -h, and to stderr with status 2 for
// any command line that main rejects.
const char kUsage[] =
    "usage: matcheval evaluate [SET_FOLDER...]\n"
    "       matcheval evaluate --images [--dpi D] [--format F] [SET_FOLDER...]\n"
    "       matcheval evaluate --images --matcher ccompar [--speed S] [--dpi D] [SET_FOLDER...]\n"
    "       matcheval pairs [--speed S] [--dpi D] IMAGE1 IMAGE2 OUT.png\n"
    "       matcheval compare [--set SET_FOLDER]... A.iso B.iso\n"
    "       matcheval rewrite IN.iso OUT.iso\n"
    "       matcheval integral [SET_FOLDER...]\n"
    "       matcheval integral --draw IMAGE1 IMAGE2 OUT.png\n"
    "       matcheval --help\n"
    "\n"
    "evaluate  scores the neighbour matcher on folders of ISO finger minutiae records named NNN_k.iso\n"
    "          (finger NNN, impression k): the customary protocol (every pair of impressions of a finger\n"
    "          genuine, first impressions of different fingers impostor) and all-against-all, with EER,\n"
    "          FNMR at FMR <= 1 % and score distributions. Default: the four FVC2002 B sets.\n"
    "          With --images: native templates of the folders' NNN_k.tif images made and compared\n"
    "          through the engine's exports, three columns (neighbour matcher, CCompar, fused score)\n"
    "          and one closing line per column: mean EER X.XX % (FVC method) COLUMN. Images are taken at\n"
    "          569 dpi in folders named DB2_*, else 500 (--dpi D: D for every set); each set's line names\n"
    "          the resolution and the one the engine reads back from the exports' bitmap (499 for 500).\n"
    "          --format F (101, 102, 103, 301 or 302): each native template converted to the SDK format F\n"
    "          as the SDK's template creation does, then compared through DY6T_LITEmatch (neighbour matcher\n"
    "          and its doubled score); closes with the SDK verification score at FMR 1 % (score / 3.6).\n"
    "          With --images --matcher ccompar: the CCompar matcher alone on the engine's payloads of the\n"
    "          images, each gallery loaded as finger 1 through the context's holder and each probe matched\n"
    "          at search speed S (0, 1 or 2; default 0), angle 180, displacement 196 pixels; scores 0..160.\n"
    "pairs     extracts both images, matches IMAGE2 (probe) against IMAGE1 (gallery) with the CCompar\n"
    "          matcher, prints the score and writes OUT.png: both images side by side with every minutia\n"
    "          and a line for each pair of the result (at most 100).\n"
    "compare   prints the raw score of A (gallery) against B (probe) and the decision at the threshold\n"
    "          where FMR <= 1 % on the all-against-all pairs of the evaluation sets (--set, default the\n"
    "          four FVC2002 B sets, pooled).\n"
    "rewrite   converts IN to the internal record and writes it back as the engine writes ISO records\n"
    "          (finger position, impression and image size of IN; 500 dpi, finger quality 50).\n"
    "integral  extracts every image NNN_k.tif of each set (default: the four FVC2002 B sets; DB2_* at 569 dpi,\n"
    "          others 500) and runs the CCompar integral check (singular points, reference points and pattern\n"
    "          flags only) on each pair as the integral exports would: the earlier impression listed with\n"
    "          tag 1, the later one the probe on side A. Per set: the share of genuine pairs found compatible\n"
    "          (customary 280), of impostor pairs rejected (customary 45, and all-against-all), the\n"
    "          hypothesis counts, and the genuine pairs rejected (with how many of them the templates'\n"
    "          pattern classes alone rule out).\n"
    "          --draw writes OUT.png: IMAGE1 (listed, side B) and IMAGE2 (probe, side A) at 350 dpi, enlarged\n"
    "          twice, side by side with their singular points (whorl circle, core circle with its direction, delta square\n"
    "          with its direction, reference point cross; red on IMAGE1, green on IMAGE2), the first\n"
    "          hypothesis's source and destination as yellow crosses, and IMAGE1's points moved by it drawn\n"
    "          in blue onto IMAGE2; the check's hypotheses are printed.\n"
    "\n"
    "Data folder: $SDK_SHARED_DATA, else the folder the build was configured with.\n";

// Returns `status` so that a caller can print the help and give its exit code in a single return
// statement.
int usage(FILE* to, int status) {
    std::fputs(kUsage, to);
    return status;
}

// Read anew each time a default set's path is built, so every default folder uses the root that
// datafolder::Default gives at that moment.
std::string dataRoot() {
    return datafolder::Default();
}

// The four FVC2002 B folders under <root>/fingerprints/fvc2002. They are used by evaluate, compare
// and integral when no folder is given. Whether they exist is not checked here; setsHold in main
// checks them, and for compare loadSet reports it.
std::vector<std::string> defaultSets() {
    std::vector<std::string> folders;
    for (const char* db : {"DB1_B", "DB2_B", "DB3_B", "DB4_B"})
        folders.push_back(dataRoot() + "/fingerprints/fvc2002/" + db);
    return folders;
}

// Create may return null. The message is printed here, so a caller only has to test the pointer
// and return 1.
MatcherPtr newMatcher() {
    MatcherPtr matcher(dy6t::NeighbourMatcher::Create());
    if (!matcher) std::fprintf(stderr, "matcheval: no memory for the matcher\n");
    return matcher;
}

// The three scores of a pair by DY6T_LITEmatch: the neighbour matcher's raw
// score, the CCompar (context) score and the fused score in hundredths; all
// 0 when a template is missing.
constexpr int kColumns = 3;
// The index order matches the order in which addPair stores values: 0 raw, 1 context, 2 fused.
// evaluateImages relies on index 2 being the fused column when it derives the SDK verification
// score.
const char* const kColumnNames[kColumns] = {"neighbour matcher (raw score)", "CCompar (context score)",
                                            "fused (score of DY6T_LITEmatch, in hundredths)"};

// One genuine list and one impostor list per column. addPair fills all three columns for every
// pair, so every column holds the same number of scores.
struct ColumnScores {
    matcheval::Scores column[kColumns];
};

// Scores one pair through exportMatch and files the three values under genuine or impostor. A
// failed image is never dropped: its pair still counts, with every score 0.
void addPair(EngineHandle* h, const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int type,
             bool genuine, ColumnScores* s) {
    matcheval::ExportScores r = matcheval::exportMatch(h, a, b, type);
    // Any nonzero code resets all three scores to 0. That includes -1, which exportMatch returns
    // when a template is empty and no call is made. An engine refusal therefore counts as a
    // non-match instead of leaving partial scores.
    if (r.code != 0) r = matcheval::ExportScores();
    // The fused float becomes an integer in hundredths, rounded to nearest. For example, fused
    // 0.4567 gives 45.67, which rounds to 46, so the threshold of the fused column is also in
    // hundredths.
    const int values[kColumns] = {r.raw, r.context, static_cast<int>(std::lround(double(r.fused) * 100))};
    for (int c = 0; c < kColumns; ++c) (genuine ? s->column[c].genuine : s->column[c].impostor).push_back(values[c]);
}

// The engine template type behind an SDK format the SDK converts native
// templates to; -1 for other codes.
int engineTypeOfSdkFormat(int format) {
    // main also uses this to validate --format: any code that maps to -1 is rejected after the
    // 101..302 range check.
    switch (format) {
    case 101: return DY6T_ISO_RECORD;
    case 102: return DY6T_ISO_CARD_NORMAL;
    case 103: return DY6T_ISO_CARD_COMPACT;
    case 301: return DY6T_ANSI378;
    case 302: return DY6T_ANSI378_EXTENDED;
    default: return -1;
    }
}

// Every template of the set converted to engine type `type` as the SDK's
// template creation converts its native templates (the finger and
// impression they were extracted with, 0, and the image's size at 500 dpi);
// a failed conversion leaves an empty template.
void convertSet(matcheval::NativeSet* set, int type) {
    // The buffer size for the target type, queried with null pointers in the same way
    // nativeTemplate queries the native size. Every output buffer is allocated at this size.
    const int capacity = DY6T_LITEallocateTemplateFmt(nullptr, nullptr, static_cast<unsigned>(type));
    for (std::size_t f = 0; f < set->fingers.size(); ++f)
        for (std::size_t k = 0; k < set->fingers[f].size(); ++k) {
            std::vector<std::uint8_t>& t = set->fingers[f][k];
            // Templates whose extraction failed stay empty, so addPair still scores their pairs 0
            // after the conversion.
            if (t.empty()) continue;
            std::vector<std::uint8_t> out(static_cast<std::size_t>(capacity), 0);
            // Finger and impression are passed by pointer, starting at 0. `size` receives the
            // length the conversion reports.
            int size = 0, finger = 0, impression = 0;
            // Width and height are recomputed from the image's pixel size by statedSide, at the
            // resolution readBackDpi gives for the set. Per the usage text, that is the resolution
            // the engine reads back from the bitmap, 499 for 500.
            int width = dy6t::statedSide(set->sizes[f][k].first, dy6t::readBackDpi(set->dpi));
            int height = dy6t::statedSide(set->sizes[f][k].second, dy6t::readBackDpi(set->dpi));
            // A nonzero code clears the output, so the slot ends up empty and scores 0, like a
            // failed extraction.
            if (DY6T_LITEconvertTemplate(t.data(), DY6T_NATIVE, &finger, &impression, &width, &height,
                                         static_cast<unsigned>(type), 0, 0, nullptr, nullptr, out.data(), &size) != 0)
                out.clear();
            // Replaces the native template in place. After this the set holds only templates of
            // `type`, which is why evaluateImages passes the same `type` to addPair.
            t = std::move(out);
        }
}

// Whether any image of a set gave a template: a set of none has no pair to
// score, and its figures would be rates of nothing (an EER of 100 %).
template <class Set>
bool extractedAny(const Set& set, const std::string& folder) {
    // Counts every image slot, including failed ones, which hold empty templates. The function
    // works for any set type that has `fingers` and `failed`: NativeSet, PayloadSet and
    // IntegralSet.
    std::size_t images = 0;
    for (const auto& finger : set.fingers) images += finger.size();
    // More slots than failures means at least one template exists. For example, 80 images with 80
    // failed returns false, while 80 images with 79 failed returns true.
    if (images > static_cast<std::size_t>(set.failed)) return true;
    std::fprintf(stderr, "matcheval: no image of %s extracted: nothing measured\n", folder.c_str());
    return false;
}

// `format` 0: native templates; else the SDK format's templates (the
// CCompar column then stays out: only native pairs reach it).
int evaluateImages(const std::vector<std::string>& folders, int dpi, int format) {
    // A single engine handle serves the extraction and the matching of every set. It is closed
    // once, after the last set, and the pooled figures afterwards use only the scores already
    // stored.
    EngineHandle* h = nullptr;
    if (DY6T_LITEinitSDK(&h) != 0) {
        std::fprintf(stderr, "matcheval: cannot create an engine handle\n");
        return 1;
    }
    // The same type goes to convertSet and to every exportMatch call, so both templates of a pair
    // are always declared with one type.
    const int type = format ? engineTypeOfSdkFormat(format) : DY6T_NATIVE;
    std::vector<int> columns = {0, 1, 2};
    // With a format, the CCompar column is left out of every printout. addPair still stores it,
    // but only native pairs give it a score.
    if (format) columns = {0, 2};
    std::printf("%s\n", matcheval::kEerRule);
    if (format)
        std::printf("Templates: SDK format %d (engine type %d), converted from the native templates.\n", format,
                    type);
    std::printf("Columns:");
    for (std::size_t i = 0; i < columns.size(); ++i)
        std::printf("%s %s", i ? ";" : "", kColumnNames[columns[i]]);
    std::printf(".\n\n");
    // `status` becomes 1 when any set is skipped, though the others are still scored. `sets`
    // counts only the sets that were scored and is the divisor of the mean EER.
    int status = 0, sets = 0;
    double eerSum[kColumns] = {};
    ColumnScores pooled;
    for (const std::string& folder : folders) {
        // A `dpi` of 0 keeps each set's own resolution, which setDpi chooses from the folder name.
        matcheval::NativeSet set = matcheval::extractNativeSet(h, folder, dpi);
        // The error is set when the folder holds no finger images. Such a set is skipped before
        // any scoring.
        if (!set.error.empty()) {
            std::fprintf(stderr, "matcheval: %s\n", set.error.c_str());
            status = 1;
            continue;
        }
        if (!extractedAny(set, folder)) {
            status = 1;
            continue;
        }
        // Conversion runs after extractedAny, so `failed` counts only extraction failures.
        // Conversion failures show only as pairs scored 0.
        if (format) convertSet(&set, type);
        std::printf("%s: %s, %d images failed to extract\n", set.name.c_str(), matcheval::dpiText(set.dpi).c_str(),
                    set.failed);
        ColumnScores protocol, all;
        // The protocol pairs feed the per-set EER used for the mean. The all-against-all pairs
        // below feed the per-set summary and the pooled figures.
        matcheval::protocolPairs(set.fingers, [&](const auto& a, const auto& b, bool genuine) {
            addPair(h, a, b, type, genuine, &protocol);
        });
        matcheval::allPairs(set.fingers, [&](const auto& a, const auto& b, bool genuine) {
            addPair(h, a, b, type, genuine, &all);
        });
        // Only the reported columns are summarised and pooled. The mean EER sums the protocol EER
        // per column, while the pooled lists take the all-against-all scores.
        for (int c : columns) {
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
    // The handle is closed before the pooled summary, because nothing after this point calls the
    // engine.
    DY6T_LITEcloseSDK(&h);
    // With no set scored there is nothing to pool, and the mean below would divide by zero, so the
    // function returns 1 first.
    if (sets == 0) return 1;
    for (int c : columns)
        std::printf("%s", matcheval::summary(std::string("pooled all-against-all ") + kColumnNames[c],
                                             pooled.column[c], matcheval::errorRates(pooled.column[c])).c_str());
    for (int c : columns)
        std::printf("mean EER %.2f %% (FVC method) %s\n", 100.0 * eerSum[c] / sets, kColumnNames[c]);
    // The SDK's verification score is the engine's score divided by 3.6.
    const matcheval::ErrorRates fused = matcheval::errorRates(pooled.column[2]);
    // The temporary string built for the format lives until the end of this full expression, so
    // its c_str() pointer is still valid while printf reads it.
    std::printf("SDK verification score at FMR <= 1 %% (pooled all-against-all, %s): %.2f (engine score %.2f)\n",
                format ? ("format " + std::to_string(format) + " pairs").c_str() : "native pairs",
                fused.fnmrAt1Threshold / 100.0 / 3.6, fused.fnmrAt1Threshold / 100.0);
    return status;
}

// Scores ISO record sets with one neighbour matcher, reused for every set. Protocol and
// all-against-all summaries are printed with their score distributions.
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
        // Both scorings use the same loaded set. The protocol EER goes to the mean, and the
        // all-against-all scores go to the pool.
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
    // The pooled line and the mean appear only with two or more scored sets. A single set already
    // shows its own figures.
    if (sets > 1) {
        std::printf("%s", matcheval::summary("pooled all-against-all", pooled, matcheval::errorRates(pooled)).c_str());
        std::printf("mean protocol EER over %d sets: %.2f %%\n", sets, 100.0 * eerSum / sets);
    }
    return status;
}

// The CCompar matcher on the images' native payloads: protocol and
// all-against-all per set, and the mean of the sets' rates.
int evaluateCompar(const std::vector<std::string>& folders, int speed, int dpi) {
    // Unlike the other modes, there is no handle to open here. extractPayloadSet and ComparScorer
    // do the engine work per set.
    std::printf("%s", matcheval::kEerRule);
    std::printf("CCompar matcher, search speed %d, angle 180, displacement 196 px; scores 0..160\n\n", speed);
    int status = 0, sets = 0;
    double eerSum = 0, fnmrSum = 0, allEerSum = 0, allFnmrSum = 0;
    for (const std::string& folder : folders) {
        // A `dpi` of 0 keeps the resolution setDpi chooses for the folder.
        const matcheval::PayloadSet set = matcheval::extractPayloadSet(folder, 0, dpi);
        if (!set.error.empty()) {
            std::fprintf(stderr, "matcheval: %s\n", set.error.c_str());
            status = 1;
            continue;
        }
        if (!extractedAny(set, folder)) {
            status = 1;
            continue;
        }
        std::printf("%s: %s, %d images failed to extract\n", set.name.c_str(), matcheval::dpiText(set.dpi).c_str(),
                    set.failed);
        // A new scorer for each set, at the requested search speed. The lambda below holds it by
        // reference, so it must outlive both scorings.
        matcheval::ComparScorer scorer(speed);
        const auto score = [&scorer](const matcheval::Payload& g, const matcheval::Payload& p) { return scorer(g, p); };
        const matcheval::Scores protocol = matcheval::protocolScoresOf(set.fingers, score);
        const matcheval::Scores all = matcheval::allAgainstAllScoresOf(set.fingers, score);
        // Both rate sets are computed once and reused for the sums and the summaries. The four
        // sums give the means printed after the loop.
        const matcheval::ErrorRates rp = matcheval::errorRates(protocol), ra = matcheval::errorRates(all);
        eerSum += rp.eer;
        fnmrSum += rp.fnmrAt1;
        allEerSum += ra.eer;
        allFnmrSum += ra.fnmrAt1;
        ++sets;
        std::printf("%s", matcheval::summary(set.name + " protocol", protocol, rp).c_str());
        // comparEdges gives the histogram edges for the CCompar score range of 0..160, instead of
        // the default edges that evaluate uses.
        std::printf("%s", matcheval::distributions(protocol, matcheval::comparEdges()).c_str());
        std::printf("%s", matcheval::summary(set.name + " all-against-all", all, ra).c_str());
        std::printf("%s\n", matcheval::distributions(all, matcheval::comparEdges()).c_str());
        // Flushed after each set, so its results appear before the next set's extraction starts.
        std::fflush(stdout);
    }
    // Means are printed only when at least one set was scored, which keeps the divisor nonzero.
    if (sets > 0)
        std::printf("mean over %d sets: protocol EER %.2f %%, FNMR at FMR<=1 %% %.2f %%; all-against-all EER %.2f %%, "
                    "FNMR at FMR<=1 %% %.2f %%\n",
                    sets, 100 * eerSum / sets, 100 * fnmrSum / sets, 100 * allEerSum / sets, 100 * allFnmrSum / sets);
    return status;
}

// Draws a line of colour c into an RGB image, clipped to it.
void drawLine(imageio::Image& im, int x0, int y0, int x1, int y1, const std::uint8_t c[3]) {
    // Integer line stepping in the manner of Bresenham. dy is kept negative and err tracks the
    // error along both axes. For example, from (0,0) to (3,1) it plots (0,0), (1,0), (2,1) and
    // (3,1).
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0), sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
        // Each point is clipped on its own, so a line that runs partly off the canvas still draws
        // its visible part. The image is written as three bytes per pixel.
        if (x0 >= 0 && y0 >= 0 && x0 < im.width && y0 < im.height) std::memcpy(im.row(y0) + 3 * x0, c, 3);
        // The end test comes after plotting, so both endpoints are drawn, and a zero-length line
        // draws exactly one point.
        if (x0 == x1 && y0 == y1) break;
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

// The outline of a square with sides of 2r+1 pixels centred on (x, y), drawn as four clipped
// lines.
void drawSquare(imageio::Image& im, int x, int y, int r, const std::uint8_t c[3]) {
    drawLine(im, x - r, y - r, x + r, y - r, c);
    drawLine(im, x + r, y - r, x + r, y + r, c);
    drawLine(im, x + r, y + r, x - r, y + r, c);
    drawLine(im, x - r, y + r, x - r, y - r, c);
}

// The minutiae of a payload in the order the matcher indexes them.
std::vector<std::pair<int, int>> minutiaPositions(const matcheval::Payload& payload) {
    std::vector<std::pair<int, int>> out;
    auto contents = std::make_unique<dy6t::EngineTemplateContents>();
    // The payload's bytes after the first 21 are parsed as an engine template. A parse failure
    // returns no positions, and pairs then draws no minutiae and skips every pair.
    if (dy6t::readEngineTemplate(payload.data() + 21, payload.size() - 21, contents.get()) != 0) return out;
    for (int i = 0; i < contents->minutiaCount; ++i) out.push_back({contents->minutiae[i].x, contents->minutiae[i].y});
    return out;
}

int pairs(const std::string& galleryImage, const std::string& probeImage, const std::string& out, int speed,
          int dpi) {
    // One holder extracts both images in turn. Each extracted payload is stored before the next
    // extraction.
    dy6t::ExtractionHolder holder;
    imageio::Image images[2];
    matcheval::Payload payloads[2];
    const std::string paths[2] = {galleryImage, probeImage};
    for (int i = 0; i < 2; ++i) {
        try {
            images[i] = imageio::read(paths[i], 1);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "matcheval: %s\n", e.what());
            return 1;
        }
        // Per image, setDpi picks 569 for DB2_* paths and 500 otherwise, unless --dpi gives a
        // value.
        const int imageDpi = matcheval::setDpi(paths[i], dpi);
        std::printf("%s: %s\n", paths[i].c_str(), matcheval::dpiText(imageDpi).c_str());
        payloads[i] = matcheval::extractPayload(holder, paths[i], imageDpi);
        if (payloads[i].empty()) {
            std::fprintf(stderr, "matcheval: the engine refused %s\n", paths[i].c_str());
            return 1;
        }
    }
    auto matcher = std::make_unique<dy6t::CCompar>();
    // Speeds 0 and 1 share search mode 1. They differ only in the fifth argument of MatchFinger
    // below: 160 for speed 0, 0 otherwise.
    matcher->searchMode = speed == 2 ? 2 : 1;
    // The gallery payload is in slot 0 and every other slot is null, through aggregate
    // initialisation. A nonzero code from LoadFingers means the gallery was refused.
    const void* gallery[dy6t::kComparGallerySlots] = {payloads[0].data()};
    if (const int rc = matcher->LoadFingers(gallery)) {
        std::fprintf(stderr, "matcheval: the matcher refused %s (code %d)\n", paths[0].c_str(), rc);
        return 1;
    }
    dy6t::ComparMatchResult result{};
    // Matches the probe against finger 1 with a 196-pixel displacement and an angle of 180, as the
    // usage text states. A negative code is a refusal; otherwise the code is the score.
    const int rc = matcher->MatchFinger(1, payloads[1].data(), 196, 180, speed == 0 ? 160 : 0, 0, &result);
    if (rc < 0) {
        std::fprintf(stderr, "matcheval: the matcher refused %s (code %d)\n", paths[1].c_str(), rc);
        return 1;
    }

    // Gallery left, probe right; minutiae in yellow, each pair's line in a
    // colour of its own.
    const auto at = [&](int i) { return minutiaPositions(payloads[i]); };
    // Positions are indexed in the order the matcher numbers minutiae, so result.pairs indices can
    // select them directly.
    const std::vector<std::pair<int, int>> minutiae[2] = {at(0), at(1)};
    imageio::Image pic;
    // The canvas is as wide as both images together and as tall as the taller one. It starts
    // white, so the shorter image leaves white space below it.
    pic.width = images[0].width + images[1].width;
    pic.height = std::max(images[0].height, images[1].height);
    pic.channels = 3;
    pic.pixels.assign(std::size_t(pic.width) * pic.height * 3, 255);
    // `left` advances by each image's width after its panel. memset copies the grey value into all
    // three channels.
    for (int i = 0, left = 0; i < 2; left += images[i].width, ++i)
        for (int y = 0; y < images[i].height; ++y)
            for (int x = 0; x < images[i].width; ++x)
                std::memset(pic.row(y) + 3 * (left + x), images[i].row(y)[x], 3);
    const std::uint8_t yellow[3] = {230, 200, 0};
    for (int i = 0, left = 0; i < 2; left += images[i].width, ++i)
        for (const auto& m : minutiae[i]) drawSquare(pic, left + m.first, m.second, 3, yellow);
    int drawn = 0;
    for (int k = 0; k < result.pairCount; ++k) {
        const int g = result.pairs[k][0], p = result.pairs[k][1];
        // A pair whose index falls outside either minutia list is skipped and not counted in
        // `drawn`.
        if (g >= int(minutiae[0].size()) || p >= int(minutiae[1].size())) continue;
        // A colour derived from k. For example, k = 0 gives (60, 0, 255) and k = 1 gives (157, 53,
        // 184), so neighbouring pairs differ in colour.
        const std::uint8_t c[3] = {std::uint8_t(60 + (k * 97) % 196), std::uint8_t((k * 53) % 160),
                                   std::uint8_t(255 - (k * 71) % 196)};
        drawLine(pic, minutiae[0][g].first, minutiae[0][g].second, images[0].width + minutiae[1][p].first,
                 minutiae[1][p].second, c);
        drawSquare(pic, minutiae[0][g].first, minutiae[0][g].second, 4, c);
        drawSquare(pic, images[0].width + minutiae[1][p].first, minutiae[1][p].second, 4, c);
        ++drawn;
    }
    try {
        imageio::writePng(out, pic);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "matcheval: %s\n", e.what());
        return 1;
    }
    // The printed score is capped at 160, the top of the range given in the usage text.
    std::printf("score %d (0..160, search speed %d); %d pairs drawn of %zu gallery and %zu probe minutiae; %s\n",
                std::min(rc, 160), speed, drawn, minutiae[0].size(), minutiae[1].size(), out.c_str());
    return 0;
}

int compare(const std::string& a, const std::string& b, std::vector<std::string> sets) {
    auto ra = std::make_unique<dy6t::DY5CTemplate>();
    auto rb = std::make_unique<dy6t::DY5CTemplate>();
    std::string error;
    // The second load is skipped when the first fails, so `error` always holds the message of the
    // record that failed.
    if (!matcheval::loadIsoRecord(a, *ra, &error) || !matcheval::loadIsoRecord(b, *rb, &error)) {
        std::fprintf(stderr, "matcheval: %s\n", error.c_str());
        return 1;
    }
    MatcherPtr matcher = newMatcher();
    if (!matcher) return 1;
    std::int32_t raw = 0;
    // Record a is the gallery and b the probe. Any code other than kMatchOk stops the command
    // before the sets are loaded.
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
            // The score is still printed before giving up, so a missing set costs only the
            // decision. stdout is flushed so the score appears before the error on stderr.
            std::printf("raw score %d (neighbour matcher: 0 = no common structure, higher = more alike, no upper bound)\n",
                        raw);
            std::fflush(stdout);
            std::fprintf(stderr, "matcheval: %s; no decision without the evaluation sets (set SDK_SHARED_DATA or give --set)\n",
                         set.error.c_str());
            return 1;
        }
        // The same matcher instance scores the sets. Only their all-against-all pairs are pooled,
        // across every set.
        const matcheval::Scores all = matcheval::allAgainstAllScores(*matcher, set);
        pooled.genuine.insert(pooled.genuine.end(), all.genuine.begin(), all.genuine.end());
        pooled.impostor.insert(pooled.impostor.end(), all.impostor.begin(), all.impostor.end());
        names += (names.empty() ? "" : ", ") + set.name;
    }
    const matcheval::ErrorRates r = matcheval::errorRates(pooled);
    std::printf("raw score %d (neighbour matcher: 0 = no common structure, higher = more alike, no upper bound; "
                "on %s all-against-all genuine pairs average %.0f, impostor pairs %.0f)\n",
                raw, names.c_str(), r.genuineMean, r.impostorMean);
    // A match means raw is at or above the threshold. For example, a threshold of 40 with a raw
    // score of 52 prints MATCH.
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
    // Loading the record into `check` validates it. `bytes` receives the file's raw bytes, which
    // the conversions below read.
    if (!matcheval::loadIsoRecord(in, *check, &error, &bytes)) {
        std::fprintf(stderr, "matcheval: %s\n", error.c_str());
        return 1;
    }
    // Position and impression are read from bytes 24 and 25 of the input, keeping only the low
    // four bits of byte 25. They are restored in the second conversion.
    const int position = bytes[24], impression = bytes[25] & 0x0F;
    int width = 0, height = 0, size = 0;
    std::vector<std::uint8_t> pivot, record;
    const unsigned kDY5C = 7, kIsoRecord = 10;
    // The order matters. The first call converts ISO to the pivot and fills width and height, and
    // the second call converts the pivot back to ISO with those sizes and the saved position and
    // impression.
    if (dy6t::convertTemplateType(bytes.data(), bytes.size(), kIsoRecord, nullptr, nullptr, nullptr, nullptr, kDY5C, 0,
                                  0, &width, &height, &pivot, &size) != 0 ||
        dy6t::convertTemplateType(pivot.data(), std::size_t(size), kDY5C, &position, &impression, &width, &height,
                                  kIsoRecord, 0, 0, nullptr, nullptr, &record, &size) != 0) {
        std::fprintf(stderr, "matcheval: cannot convert %s\n", in.c_str());
        return 1;
    }
    // Exactly `size` bytes of `record` are written. A failed open or write leaves the stream in a
    // failed state, which the test below catches.
    std::ofstream o(out, std::ios::binary);
    o.write(reinterpret_cast<const char*>(record.data()), size);
    if (!o) {
        std::fprintf(stderr, "matcheval: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}

// ---- the integral check ----

std::string percent(int part, int whole) {
    char text[32];
    // A whole of 0 prints 0.0 % instead of dividing by zero. For example, 7 of 280 prints "2.5 %".
    std::snprintf(text, sizeof text, "%.1f %%", whole ? 100.0 * part / whole : 0.0);
    return text;
}

std::string histogram(const matcheval::IntegralCounts& c) {
    std::string out;
    // Covers 0 through kComparHypotheses inclusive. Bucket 0 is labelled "none" and empty buckets
    // are left out, so counts {0: 3, 2: 5} print " none:3 2:5".
    for (int n = 0; n <= dy6t::kComparHypotheses; ++n)
        if (c.histogram[n]) out += " " + std::string(n ? std::to_string(n) : "none") + ":" + std::to_string(c.histogram[n]);
    return out;
}

int integral(const std::vector<std::string>& folders) {
    // One CCompar checks every pair of every set.
    auto m = std::make_unique<dy6t::CCompar>();
    int status = 0;
    int genuineAll = 0, genuineFound = 0, impostorAll = 0, impostorRejected = 0;
    for (const std::string& folder : folders) {
        const matcheval::IntegralSet set = matcheval::loadIntegralSet(folder, 4);
        if (!set.error.empty()) {
            std::fprintf(stderr, "matcheval: %s\n", set.error.c_str());
            status = 1;
            continue;
        }
        if (!extractedAny(set, folder)) {
            status = 1;
            continue;
        }
        std::vector<matcheval::IntegralPair> genuine, customary, impostor;
        // The genuine pairs and the customary impostor pairs come from one call. The
        // all-against-all impostor pairs come from the second call, with its first output unused.
        matcheval::integralPairs(set, false, &genuine, &customary);
        matcheval::integralPairs(set, true, nullptr, &impostor);
        // Each list is checked separately with the same matcher. The customary impostor counts are
        // printed but not added to the totals.
        const matcheval::IntegralCounts g = matcheval::checkPairs(*m, genuine);
        const matcheval::IntegralCounts i45 = matcheval::checkPairs(*m, customary);
        const matcheval::IntegralCounts all = matcheval::checkPairs(*m, impostor);
        std::printf("%s: %s, %d images failed to extract\n", set.name.c_str(), matcheval::dpiText(set.dpi).c_str(),
                    set.failed);
        std::printf("%s genuine: %d of %d compatible (%s); hypotheses%s\n", set.name.c_str(), g.compatible, g.pairs,
                    percent(g.compatible, g.pairs).c_str(), histogram(g).c_str());
        std::printf("%s impostor (customary): %d of %d rejected (%s); hypotheses%s\n", set.name.c_str(),
                    i45.pairs - i45.compatible, i45.pairs, percent(i45.pairs - i45.compatible, i45.pairs).c_str(),
                    histogram(i45).c_str());
        std::printf("%s impostor (all-against-all): %d of %d rejected (%s); hypotheses%s\n", set.name.c_str(),
                    all.pairs - all.compatible, all.pairs, percent(all.pairs - all.compatible, all.pairs).c_str(),
                    histogram(all).c_str());
        // Of the rejected genuine pairs, the number whose templates' pattern classes share no bit.
        std::printf("%s genuine pairs rejected whose templates' pattern classes share no bit: %d of %d\n",
                    set.name.c_str(), g.rejectedByFlags, g.pairs - g.compatible);
        std::printf("%s genuine pairs rejected (listed~probe):", set.name.c_str());
        for (const std::string& r : g.rejected) std::printf(" %s", r.c_str());
        std::printf("\n\n");
        // The totals use the genuine pairs and the all-against-all impostor pairs only, matching
        // the closing line.
        genuineAll += g.pairs;
        genuineFound += g.compatible;
        impostorAll += all.pairs;
        impostorRejected += all.pairs - all.compatible;
    }
    // The closing line appears only when more than one folder was given, including the four
    // default folders.
    if (folders.size() > 1)
        std::printf("all sets: genuine %s compatible, all-against-all impostor %s rejected\n",
                    percent(genuineFound, genuineAll).c_str(), percent(impostorRejected, impostorAll).c_str());
    return status;
}

// A point of a singular-point configuration for the picture.
void plot(imageio::Image& img, int x, int y, const std::uint8_t c[3]) {
    // Points off the canvas are dropped, so marks near a panel's edge are cut off instead of
    // wrapping into the next row.
    if (x < 0 || y < 0 || x >= img.width || y >= img.height) return;
    std::copy(c, c + 3, img.row(y) + 3 * x);
}

void ring(imageio::Image& img, int x, int y, int r, const std::uint8_t c[3]) {
    // Plots 120 separate points, one every 3 degrees, without joining them.
    for (int a = 0; a < 360; a += 3) {
        const double t = a * 3.14159265358979323846 / 180;
        plot(img, x + int(std::lround(r * std::cos(t))), y + int(std::lround(r * std::sin(t))), c);
    }
}

// The angle is in degrees. Because image y grows downward, a positive angle turns clockwise on
// screen.
void stroke(imageio::Image& img, int x, int y, int angle, int length, const std::uint8_t c[3]) {
    const double t = angle * 3.14159265358979323846 / 180;
    for (int s = 0; s <= length; ++s)
        plot(img, x + int(std::lround(s * std::cos(t))), y + int(std::lround(s * std::sin(t))), c);
}

// An X of two diagonals through (x, y), each 2r+1 pixels long.
void cross(imageio::Image& img, int x, int y, int r, const std::uint8_t c[3]) {
    for (int s = -r; s <= r; ++s) {
        plot(img, x + s, y + s, c);
        plot(img, x + s, y - s, c);
    }
}

// The whorl, cores, deltas and reference point of a record, each moved by
// `place` (offset of the panel, and for side B on side A the hypothesis).
template <typename Place>
void drawConfiguration(imageio::Image& img, const dy6t::ComparFingerRecord& r, int turn, Place place,
                       const std::uint8_t c[3]) {
    // A whorl is marked as two concentric rings, of radii 12 and 8, at whorlX, whorlY.
    for (int i = 0; i < r.whorlCount; ++i) {
        const dy6t::ComparPoint p = place(r.whorlX, r.whorlY);
        ring(img, p.x, p.y, 12, c);
        ring(img, p.x, p.y, 8, c);
    }
    for (int i = 0; i < r.coreCount; ++i) {
        const dy6t::ComparPoint p = place(r.cores[i].x, r.cores[i].y);
        ring(img, p.x, p.y, 9, c);
        // The direction stroke adds `turn`, so when a record is moved by a hypothesis its
        // directions rotate by the hypothesis's rotation.
        stroke(img, p.x, p.y, r.cores[i].angle + turn, 26, c);
    }
    for (int i = 0; i < r.deltaCount; ++i) {
        const dy6t::ComparPoint p = place(r.deltas[i].x, r.deltas[i].y);
        // The outline of a 17-pixel square around each delta, followed by its direction stroke.
        for (int s = -8; s <= 8; ++s) {
            plot(img, p.x + s, p.y - 8, c);
            plot(img, p.x + s, p.y + 8, c);
            plot(img, p.x - 8, p.y + s, c);
            plot(img, p.x + 8, p.y + s, c);
        }
        stroke(img, p.x, p.y, r.deltas[i].angle + turn, 26, c);
    }
    // The reference point's cross is drawn whatever the counts of whorls, cores and deltas are.
    const dy6t::ComparPoint p = place(r.refX, r.refY);
    cross(img, p.x, p.y, 7, c);
}

std::string describeRecord(const dy6t::ComparFingerRecord& r) {
    char text[160];
    // The fixed fields go through a 160-byte buffer, and snprintf truncates if they do not fit.
    // The lists of singular points are appended to the std::string without any limit.
    std::snprintf(text, sizeof text, "ridge period %d, pattern flags 0x%02x, reference (%d, %d) angle %d",
                  r.ridgePeriod, unsigned(r.patternFlags), r.refX, r.refY, r.refAngle);
    std::string out = text;
    if (r.whorlCount) out += "; whorl (" + std::to_string(r.whorlX) + ", " + std::to_string(r.whorlY) + ")";
    for (int i = 0; i < r.coreCount; ++i)
        out += "; core (" + std::to_string(r.cores[i].x) + ", " + std::to_string(r.cores[i].y) + ") " +
               std::to_string(r.cores[i].angle) + " deg";
    for (int i = 0; i < r.deltaCount; ++i)
        out += "; delta (" + std::to_string(r.deltas[i].x) + ", " + std::to_string(r.deltas[i].y) + ") " +
               std::to_string(r.deltas[i].angle) + " deg";
    return out;
}

int drawIntegral(const std::string& listedPath, const std::string& probePath, const std::string& out) {
    auto m = std::make_unique<dy6t::CCompar>();
    dy6t::ExtractionHolder holder;
    matcheval::IntegralImage images[2];
    imageio::Image panels[2];
    const std::string paths[2] = {listedPath, probePath};
    for (int s = 0; s < 2; ++s) {
        // Each image uses the resolution setDpi gives its path, with no override. A failed
        // extraction or head stops the command before any drawing.
        images[s] = matcheval::extractIntegral(holder, *m, paths[s], matcheval::setDpi(paths[s]));
        if (!images[s].ok) {
            std::fprintf(stderr, "matcheval: %s: the extraction or its head failed\n", paths[s].c_str());
            return 1;
        }
        // The working image (350 dpi) the points are measured on.
        panels[s].width = holder.currentWidth();
        panels[s].height = holder.currentHeight();
        panels[s].channels = 1;
        panels[s].pixels.assign(holder.currentImage(),
                                holder.currentImage() + std::size_t(panels[s].width) * panels[s].height);
    }
    // A negative result means incompatible. A positive result leaves the hypotheses in
    // m->hypotheses, and only then are they printed and drawn.
    const int r = matcheval::checkPair(*m, images[0], images[1]);
    std::printf("IMAGE1 (listed, side B): %s\n", describeRecord(images[0].record).c_str());
    std::printf("IMAGE2 (probe, side A): %s\n", describeRecord(images[1].record).c_str());
    if (r < 0) std::printf("incompatible: no hypothesis\n");
    for (int i = 0; r > 0 && i < m->hypothesisCount; ++i) {
        const dy6t::AlignmentHypothesis& h = m->hypotheses[i];
        std::printf("hypothesis %d: (%d, %d) -> (%d, %d), rotation %d, scale %.3f, windows %d px, %d deg\n", i,
                    h.sourceX, h.sourceY, h.destinationX, h.destinationY, h.rotation, double(h.scale),
                    h.displacementWindow, h.angleWindow);
    }

    // Both working images enlarged twice and lightened, so that the marks
    // stand out; side A's panel to the right.
    constexpr int kZoom = 2;
    // Side A's panel starts after the zoomed width of side B plus a 12-pixel gap.
    const int gap = 12, offset = kZoom * panels[0].width + gap;
    imageio::Image img;
    img.width = offset + kZoom * panels[1].width;
    img.height = kZoom * std::max(panels[0].height, panels[1].height);
    img.channels = 3;
    img.pixels.assign(std::size_t(img.width) * img.height * 3, 255);
    for (int s = 0; s < 2; ++s)
        for (int y = 0; y < kZoom * panels[s].height; ++y)
            for (int x = 0; x < kZoom * panels[s].width; ++x) {
                // Maps grey values 0..255 onto 96..255, so black ridges become mid grey. For
                // example, 128 becomes 96 + 79 = 175.
                const std::uint8_t v = static_cast<std::uint8_t>(96 + panels[s].row(y / kZoom)[x / kZoom] * 159 / 255);
                std::uint8_t* p = img.row(y) + 3 * (x + (s ? offset : 0));
                p[0] = p[1] = p[2] = v;
            }
    // onB and onA map working-image coordinates into the zoomed left and right panels.
    const auto onB = [](dy6t::ComparPoint p) { return dy6t::ComparPoint{kZoom * p.x, kZoom * p.y}; };
    const auto onA = [offset](dy6t::ComparPoint p) { return dy6t::ComparPoint{offset + kZoom * p.x, kZoom * p.y}; };
    const std::uint8_t red[3] = {230, 0, 0}, green[3] = {0, 160, 0}, blue[3] = {0, 60, 255}, yellow[3] = {240, 190, 0};
    // The yellow crosses come first, so the configurations drawn afterwards lie on top of them.
    if (r > 0) {
        const dy6t::AlignmentHypothesis& h = m->hypotheses[0];
        const dy6t::ComparPoint source = onB({h.sourceX, h.sourceY}), destination = onA({h.destinationX, h.destinationY});
        cross(img, source.x, source.y, 14, yellow);
        cross(img, destination.x, destination.y, 14, yellow);
    }
    drawConfiguration(img, images[0].record, 0, [&](int x, int y) { return onB({x, y}); }, red);
    drawConfiguration(img, images[1].record, 0, [&](int x, int y) { return onA({x, y}); }, green);
    if (r > 0) {
        const dy6t::AlignmentHypothesis& h = m->hypotheses[0];
        // Side B's points are carried through the first hypothesis into side A's coordinates, then
        // placed on the right panel. Their directions are turned by its rotation.
        drawConfiguration(img, images[0].record, h.rotation,
                          [&](int x, int y) { return onA(matcheval::carry(m->tables, h, x, y)); }, blue);
    }
    try {
        imageio::writePng(out, img);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "matcheval: %s\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace

// Every set is there and holds files of `extension` (".iso", ".tif"),
// checked before any is read; else false, after naming the set.
bool setsHold(const std::vector<std::string>& sets, const char* extension, const char* what) {
    // Stops at the first set without matching files, so no set is read until every one is known to
    // hold files.
    for (const std::string& set : sets)
        if (datafolder::SetFiles("matcheval", set, what, datafolder::WithExtension(extension)).empty()) return false;
    return true;
}

int main(int argc, char** argv) {
    // With no command at all, the help goes to stderr with status 2.
    if (argc < 2) return usage(stderr, 2);
    // --help or -h anywhere on the line wins over every other argument.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return usage(stdout, 0);
    const std::string command = argv[1];
    if (command == "evaluate" || command == "pairs") {
        std::vector<std::string> rest;
        bool images = false, compar = false;
        int speed = 0, dpi = 0, format = 0;
        // evaluate and pairs share one option parser. The checks after the loop reject the options
        // that the chosen mode does not take.
        for (int i = 2; i < argc; ++i) {
            const std::string a = argv[i];
            if (a == "--images") {
                images = true;
            } else if (a == "--dpi" || a == "--format") {
                if (i + 1 == argc) return usage(stderr, 2);
                int v = 0;
                // --dpi must lie in 100..1000 and --format in 101..302. The next line then narrows
                // --format to the five codes engineTypeOfSdkFormat maps.
                if (a == "--dpi" ? !numbers::WholeOption("matcheval", "--dpi", argv[++i], 100, 1000, v)
                                 : !numbers::WholeOption("matcheval", "--format", argv[++i], 101, 302, v))
                    return usage(stderr, 2);
                if (a == "--format" && engineTypeOfSdkFormat(v) < 0) return usage(stderr, 2);
                (a == "--dpi" ? dpi : format) = v;
            } else if (a == "--matcher" || a == "--speed") {
                if (i + 1 == argc) return usage(stderr, 2);
                const std::string v = argv[++i];
                if (a == "--matcher" && v != "ccompar") return usage(stderr, 2);
                if (a == "--matcher") compar = true;
                // --speed accepts only the single digits 0, 1 or 2.
                if (a == "--speed" && (v.size() != 1 || v[0] < '0' || v[0] > '2')) return usage(stderr, 2);
                if (a == "--speed") speed = v[0] - '0';
            } else {
                rest.push_back(a);
            }
        }
        // pairs rejects --format. --images and --matcher are accepted for pairs but not used.
        if (command == "pairs")
            return rest.size() == 3 && !format ? pairs(rest[0], rest[1], rest[2], speed, dpi) : usage(stderr, 2);
        // --matcher, --dpi and --format take effect only with --images, so without it they are
        // usage errors.
        if ((compar || dpi || format) && !images) return usage(stderr, 2);
        if (compar && format) return usage(stderr, 2);
        if (rest.empty()) rest = defaultSets();
        // Image modes need .tif files and the record mode needs .iso files, and this is checked
        // before any extraction.
        if (!(images ? setsHold(rest, ".tif", ".tif prints") : setsHold(rest, ".iso", ".iso records"))) return 1;
        if (compar) return evaluateCompar(rest, speed, dpi);
        return images ? evaluateImages(rest, dpi, format) : evaluate(rest);
    }
    if (command == "compare") {
        std::vector<std::string> sets, records;
        for (int i = 2; i < argc; ++i) {
            // --set may repeat, and every folder given is pooled.
            if (std::strcmp(argv[i], "--set") == 0) {
                if (i + 1 == argc) return usage(stderr, 2);
                sets.push_back(argv[++i]);
            } else {
                records.push_back(argv[i]);
            }
        }
        if (records.size() != 2) return usage(stderr, 2);
        // With no --set, the list is empty and this check passes. compare then falls back to the
        // default sets.
        if (!setsHold(sets, ".iso", ".iso records")) return 1;
        return compare(records[0], records[1], sets);
    }
    // rewrite needs exactly two paths; any other count falls through to the usage error.
    if (command == "rewrite" && argc == 4) return rewrite(argv[2], argv[3]);
    if (command == "integral") {
        // --draw must come right after integral and be followed by exactly three paths.
        if (argc >= 3 && std::strcmp(argv[2], "--draw") == 0)
            return argc == 6 ? drawIntegral(argv[3], argv[4], argv[5]) : usage(stderr, 2);
        // Every other argument is taken as a set folder.
        std::vector<std::string> folders(argv + 2, argv + argc);
        if (folders.empty()) folders = defaultSets();
        if (!setsHold(folders, ".tif", ".tif prints")) return 1;
        return integral(folders);
    }
    return usage(stderr, 2);
}
