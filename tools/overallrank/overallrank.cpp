// Prints how the four overall scores rank JPEG copies of held-out face photos
// (see JpegRanking.h): per type, how often the heavier of two neighbouring
// copies scored lower, equal or higher, and the mean score of every copy.
// With --off-photo: how the four scores take eyes that put the face of a
// held-out photo wholly outside it (see OffPhotoRanking.h). With --calls: how
// type 1 takes a held-out photo and its copies in the two calls of a host,
// pixels alone and with the file's size, for net C's table before a change
// and after it (see CallRanking.h).
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/overallrank/CallRanking.h"

#include "tools/overallrank/JpegRanking.h"
#include "tools/overallrank/OffPhotoRanking.h"
#include "tools/overalltrain/NetCStart.h"
#include "datafolder.h"
#include "numbers.h"

namespace {

// Printed to stdout for --help and to stderr with exit code 2 for any argument main rejects.
// --list means two things: if it comes after --calls it selects the calls listing, and otherwise
// it selects the off-photo listing. With --calls, the second meaning is refused.
const char kUsage[] =
    "usage: overallrank [--data DIR] [--photos N] [--jobs J] [--no-file-size]\n"
    "       overallrank --off-photo [--set testing|net] [--size WxH] [--list] [--data DIR] [--photos N] [--jobs J]\n"
    "       overallrank --calls [--set testing|net] [--eyes MIN-MAX | --small] [--before FILE] [--after FILE]\n"
    "                   [--no-degradations] [--save FILE | --load FILE] [--data DIR] [--photos N] [--jobs J]\n"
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
    "                  the range over all placements)\n"
    "  --calls         instead, measure each held-out photo and its copies in both calls of a host,\n"
    "                  pixels alone and with a file's size (the source file's for the photo's own\n"
    "                  pixels, a JPEG of quality 90 of a made copy, read back), and print type 1 for\n"
    "                  net C's table before and after: the black and 5 %-light copies, eyes that\n"
    "                  miss the face or are not its own, and every degradation below the photo\n"
    "  --before FILE   with --calls: net C's table before (default\n"
    "                  tools/overalltrain/OverallNetCStart.txt of the source tree the program was\n"
    "                  built from, the table of the fit before the missed face joined it); a\n"
    "                  generated OverallNetWeights.cpp or 141 numbers\n"
    "  --after FILE    with --calls: net C's table after (default: the library's own)\n"
    "  --eyes MIN-MAX  with --calls: only photos whose eyes lie MIN to MAX px apart\n"
    "  --small         with --calls: each photo shrunk by the whole factor that puts its eyes 12 to\n"
    "                  20 px apart (blocks averaged) and stored as JPEG of quality 90, its file then\n"
    "  --no-degradations  with --calls: the photo, the unlit copies and the eyes alone\n"
    "  --list          with --calls (given after it): a line per photo and call where the table\n"
    "                  after leaves eyes that miss the face or are wrong, or the light gone, not\n"
    "                  below the true eyes, or a black frame above 2\n"
    "  --save FILE     with --calls: keep the measured inputs in FILE; --load FILE reads them\n"
    "                  instead of measuring (for comparing other tables)\n";

// What a set of held-out photos (--set) is read from.
const std::vector<std::string>& PartsOf(const std::string& set) {
    // Any name other than "net" maps to the testing parts. main accepts only "testing" or "net",
    // so no other name reaches this.
    return set == "net" ? datafolder::part::kNet : datafolder::part::kTesting;
}

// The --off-photo figures.
int OffPhoto(const std::string& data, const std::string& set, int photos, int width, int height, bool list,
             int jobs) {
    // Exits with 1 before any photo is read when datafolder::Holds reports that the folder lacks
    // the set's parts.
    if (!datafolder::Holds("overallrank", data, PartsOf(set))) return 1;
    overallrank::OffPhotoRanking r;
    try {
        // Only imageio::Error is caught here: its message goes to stderr and the result is exit
        // code 1. RankOffPhoto gathers each worker's failure and throws the first one only after
        // all threads finish.
        r = overallrank::RankOffPhoto(data, set, photos, width, height, jobs);
    } catch (const imageio::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    // The rows are empty when the set has no photos or when none matches --size, since
    // RankOffPhoto skips photos of any other size.
    if (r.rows.empty()) {
        std::fprintf(stderr, "no photos of set %s under %s/faces/mtfl\n", set.c_str(), data.c_str());
        return 1;
    }
    // The placement names come from r.placements, which are in the same order as each row's off
    // scores, so the column positions below line up with them.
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
            // Per photo, the type-1 range over all of its placements. A row with no placements
            // would print the 1e9/-1e9 starting values.
            float low = 1e9f, high = -1e9f;
            for (const auto& off : row.off) {
                low = std::min(low, off[1]);
                high = std::max(high, off[1]);
            }
            std::printf("%s %dx%d", row.name.c_str(), row.width, row.height);
            // Prints three groups of types 1 to 4 in turn: the true eyes, then the (5000,5000)
            // placement, then the (1e6,200) placement.
            for (const auto* v : {&row.truth, &row.off[far1], &row.off[far2]})
                std::printf(" | %.2f %.2f %.2f %.2f", (*v)[1], (*v)[2], (*v)[3], (*v)[4]);
            std::printf(" | %.2f-%.2f\n", low, high);
        }
    }
    std::printf("type  off-photo below true eyes  share      true-eye scores  off-photo scores\n");
    // The share is below over pairs in percent, and 0 when there are no pairs. For example, 1700
    // below of 1800 pairs prints 94.44 %.
    for (int t = 1; t <= 4; ++t)
        std::printf("%4d  %12d of %6d  %7.2f %%  %6.2f-%5.2f  %8.2f-%5.2f\n", t, r.below[t], r.pairs[t],
                    r.pairs[t] > 0 ? 100.0 * r.below[t] / r.pairs[t] : 0.0, r.trueLow[t], r.trueHigh[t],
                    r.offLow[t], r.offHigh[t]);
    return 0;
}

// The --calls figures.
struct CallsArgs {
    // An empty after, save or load means the option was not given. before starts as
    // NetCStartFile(), and --before replaces it.
    std::string data, set = "testing", before = overalltrain::NetCStartFile(), after, save, load;
    int photos = 200, jobs = 4;
    float minEyes = 0.0f, maxEyes = 0.0f;
    bool degradations = true, small = false, list = false;
};

// The vector is taken by value, so sorting leaves the caller's column in its order, and an empty
// one gives NaN. Other ranks round to the nearest index, so q 0 gives the minimum and q 1 the
// maximum. For example, with n 5 and q 0.5, 0.5*4+0.5 is 2.5, which becomes index 2, the middle
// value. With n 4 and q 0.25, 1.25 becomes index 1. The min keeps a q above 1 inside the vector.
float Quantile(std::vector<float> v, double q) {
    if (v.empty()) return std::nanf("");
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    // The median of an even count is the mean of its two middle values.
    if (q == 0.5 && n % 2 == 0) return 0.5f * (v[n / 2 - 1] + v[n / 2]);
    return v[std::min(n - 1, static_cast<std::size_t>(q * static_cast<double>(n - 1) + 0.5))];
}

// The steps run in order: build the plan, read both tables, measure the rows or load them,
// optionally save them, score the same rows under both tables, check the library table against
// ComputeOverall, then print the figures. Returns 1 on a read or measure failure, on no rows or on
// a mismatch.
int Calls(const CallsArgs& a) {
    using namespace overallrank;
    CallOptions options;
    options.degradations = a.degradations;
    const std::vector<CallCopy> plan = CallPlan(options);
    std::vector<CallRow> rows;
    std::vector<float> before, after;
    try {
        before = NetCTable(a.before);
        after = NetCTable(a.after);
        // The data folder is checked only when measuring; a --load run reads nothing from it.
        if (a.load.empty() && !datafolder::Holds("overallrank", a.data, PartsOf(a.set))) return 1;
        // LoadCallRows gets the plan's size, so loaded rows are read against the current plan,
        // which --no-degradations changes.
        rows = a.load.empty() ? MeasureCallRows(a.data, a.set, a.photos, plan, a.jobs, a.minEyes, a.maxEyes, a.small)
                              : LoadCallRows(a.load, plan.size());
        // Saves whatever rows were just obtained. main refuses --save together with --load.
        if (!a.save.empty()) SaveCallRows(a.save, rows, plan.size());
    } catch (const imageio::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    if (rows.empty()) {
        std::fprintf(stderr, "no photos of set %s under %s/faces/mtfl\n", a.set.c_str(), a.data.c_str());
        return 1;
    }
    const std::size_t n = rows.size();
    // Both tables score the very same rows, so every before -> after difference below comes from
    // the tables alone. Entry 0 of the plan is used throughout as the photo with its true eyes.
    const CallScores sb = ScoreCalls(before, plan, rows), sa = ScoreCalls(after, plan, rows);
    // The library's own table must give what ComputeOverall gave.
    if (a.after.empty() && a.load.empty())
        for (std::size_t i = 0; i < n; ++i)
            for (int call = 0; call < 2; ++call)
                if (sa.score[call][0][i] != rows[i].builtIn[call]) {
                    // The comparison is exact, with no tolerance. The check runs only for freshly
                    // measured rows under the library's table, because builtIn was recorded by
                    // ComputeOverall when the rows were measured. The first mismatch ends the run
                    // with 1.
                    std::fprintf(stderr, "%s: type 1 from the inputs %.9g, ComputeOverall %.9g\n", rows[i].name.c_str(),
                                 sa.score[call][0][i], rows[i].builtIn[call]);
                    return 1;
                }
    // The eye distance range over all rows, for the header line.
    float dLow = 1e9f, dHigh = -1e9f;
    for (const CallRow& r : rows) {
        dLow = std::min(dLow, r.eyeDistance);
        dHigh = std::max(dHigh, r.eyeDistance);
    }
    std::printf("%zu held-out photos (%s), eyes %.1f-%.1f px apart; type 1 before (%s) -> after (%s); net C's floor "
                "%.2f -> %.2f\n",
                n, a.set == "testing" ? "MTFL testing lines" : "net_7876 photos of held-out sources", dLow, dHigh,
                a.before.c_str(), a.after.empty() ? "the library's table" : a.after.c_str(), sb.floor, sa.floor);
    // A linear search of the plan by copy name. A missing name throws std::logic_error, which
    // Calls does not catch, so every name used below must be in the plan.
    const auto find = [&plan](const std::string& name) {
        for (std::size_t k = 0; k < plan.size(); ++k)
            if (plan[k].name == name) return k;
        throw std::logic_error("no copy \"" + name + "\" in the plan");
    };
    // The auto return type gives a copy of the column, so Quantile sorts its own vector.
    const auto column = [&](const CallScores& s, int call, std::size_t k) { return s.score[call][k]; };
    // Photos whose entry k is not ordered below the true eyes.
    const auto notBelow = [&](const CallScores& s, int call, std::size_t k) {
        // Counts the photos for which OrderedBelow rejects the pair that PairOf gives for entry k,
        // judged against that table's floor.
        std::size_t c = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const auto [worse, better] = PairOf(s, plan, call, k, i);
            c += OrderedBelow(worse, better, s.floor) ? 0 : 1;
        }
        return c;
    };
    // Call 0 is the host's call with pixels alone, and call 1 is the call with the file's size.
    // Every cell shows the table before -> after.
    std::printf("\n%-52s %-22s %s\n", "case (type 1, before -> after)", "pixels alone", "with the file's size");
    // Prints one quantile of one plan entry's scores under both tables for each call: q 1.0 gives
    // the highest and q 0.5 the median.
    const auto level = [&](const char* label, const char* entry, double q) {
        std::printf("%-52s", label);
        for (int call = 0; call < 2; ++call) {
            char cell[40];
            std::snprintf(cell, sizeof cell, "%.2f -> %.2f", Quantile(column(sb, call, find(entry)), q),
                          Quantile(column(sa, call, find(entry)), q));
            std::printf(" %-22s", cell);
        }
        std::printf("\n");
    };
    // A row of placements counted together: each placement of each photo
    // that is not below the true eyes counts once.
    const auto count = [&](const char* label, std::initializer_list<const char*> entries) {
        // The total is taken over all listed entries. For example, 200 photos and two entries
        // print "of 400".
        std::printf("%-52s", label);
        for (int call = 0; call < 2; ++call) {
            std::size_t before = 0, after = 0;
            for (const char* entry : entries) {
                before += notBelow(sb, call, find(entry));
                after += notBelow(sa, call, find(entry));
            }
            char cell[48];
            std::snprintf(cell, sizeof cell, "%zu -> %zu of %zu", before, after, n * entries.size());
            std::printf(" %-22s", cell);
        }
        std::printf("\n");
    };
    // A black frame's scores, given as its highest and its median.
    level("the photo black (every pixel 0): highest", "black", 1.0);
    level("the photo black: median", "black", 0.5);
    level("the photo at 5 % of its light: median", "exposure x0.05", 0.5);
    level("the photo at 5 % of its light: highest", "exposure x0.05", 1.0);
    // The two single-eye placements share one count, so a photo can add up to 2.
    count("either eye at x = W + 10: at or above the true eyes", {"first eye at x = W + 10", "second eye at x = W + 10"});
    count("eyes spanning x = 1 to W - 1, 2 heights: at or above", {"eyes spanning x = 1 to W - 1",
                                                                   "eyes spanning x = 1 to W - 1 half-way down"});
    count("eyes far outside (5000,5000)-(5100,5000): at or above", {"far (5000,5000)-(5100,5000)"});

    // Every family's share, per call.
    std::printf("\nshare ordered below the photo with its true eyes (pairs per call), before -> after\n");
    std::printf("%-52s %-22s %s\n", "family", "pixels alone", "with the file's size");
    // A line per family or defect; '<' marks a loss of more than 2 points in a call.
    std::size_t losses = 0;
    // Returns nothing. It prints one line and, when mark is set, adds 1 to losses if after falls
    // more than 2 points below before in either call. For example, entry shares of 0.90 and 0.80
    // average to 85.0 %. An after value of 82.5 % is a loss, while 83.5 % is not.
    const auto share = [&](const std::string& label, const std::vector<std::size_t>& entries, bool mark) {
        std::string line;
        bool lost = false;
        for (int call = 0; call < 2; ++call) {
            double b = 0.0, f = 0.0;
            for (std::size_t k : entries) {
                b += OrderedShare(sb, plan, call, k);
                f += OrderedShare(sa, plan, call, k);
            }
            b *= 100.0 / static_cast<double>(entries.size());
            f *= 100.0 / static_cast<double>(entries.size());
            lost = lost || f < b - 2.0;
            char cell[48];
            std::snprintf(cell, sizeof cell, "%.1f -> %.1f %% (%zu)", b, f, entries.size() * n);
            char padded[56];
            std::snprintf(padded, sizeof padded, " %-22s", cell);
            line += padded;
        }
        losses += mark && lost ? 1 : 0;
        std::printf("%-52s%s%s\n", label.c_str(), line.c_str(), mark && lost ? "  <" : "");
    };
    // Only entries with a below of 0 or more take part in the shares. A family with no such
    // entries prints no lines.
    for (CallFamily family : {CallFamily::kMissed, CallFamily::kWrong, CallFamily::kUnlit, CallFamily::kDegraded,
                              CallFamily::kJpeg}) {
        std::vector<std::size_t> entries;
        for (std::size_t k = 0; k < plan.size(); ++k)
            if (plan[k].family == family && plan[k].below >= 0) entries.push_back(k);
        if (entries.empty()) continue;
        // The array is indexed by the family's integer value, so its order must follow
        // CallFamily's values, with slot 0 unused.
        const char* names[] = {"", "the light gone", "the face missed (wholly outside)", "wrong eyes on the photo",
                               "degradations", "JPEG series (neighbouring copies)"};
        share(std::string(names[static_cast<int>(family)]) + ", all", entries, false);
        // Consecutive entries with the same non-empty group form one run. A run of more than one
        // entry prints a subtotal line and then its members indented by four. A lone entry, or one
        // with no group, is printed once, indented by two.
        for (std::size_t at = 0; at < entries.size();) {
            const std::string& group = plan[entries[at]].group;
            std::vector<std::size_t> members;
            while (at < entries.size() && !group.empty() && plan[entries[at]].group == group) members.push_back(entries[at++]);
            // Only the degradation and JPEG families are marked. The mark falls either on a run's
            // subtotal or on a lone entry, so each is counted once in losses.
            const bool degradation = family == CallFamily::kDegraded || family == CallFamily::kJpeg;
            if (members.size() > 1) share("  " + group, members, degradation);
            if (members.empty()) members.push_back(entries[at++]);
            for (std::size_t k : members)
                share((members.size() > 1 ? "    " : "  ") + plan[k].name, {k}, degradation && members.size() == 1);
        }
    }
    // The number of lines that carried the '<' mark above.
    std::printf("degradation families ordering over 2 points fewer pairs than before in a call (<): %zu\n", losses);
    // Where the copies without a usable face, or without light, land.
    for (CallFamily family : {CallFamily::kMissed, CallFamily::kWrong, CallFamily::kUnlit}) {
        const char* names[] = {"", "the light gone", "the face missed", "wrong eyes"};
        std::printf("type 1 of %s:", names[static_cast<int>(family)]);
        // This takes in every entry of the family, including those with a negative below. It pools
        // all of them and all photos into one minimum-to-maximum range per table, which is NaN if
        // the family has none.
        for (int call = 0; call < 2; ++call) {
            std::vector<float> b, f;
            for (std::size_t k = 0; k < plan.size(); ++k)
                if (plan[k].family == family) {
                    b.insert(b.end(), sb.score[call][k].begin(), sb.score[call][k].end());
                    f.insert(f.end(), sa.score[call][k].begin(), sa.score[call][k].end());
                }
            std::printf(" %s %.2f-%.2f -> %.2f-%.2f", call == 0 ? "pixels alone" : "; with the file's size",
                        Quantile(b, 0.0), Quantile(b, 1.0), Quantile(f, 0.0), Quantile(f, 1.0));
        }
        std::printf("\n");
    }

    // Only the table after is examined here, and only for the light gone, missed face and wrong
    // eye families.
    if (a.list) {
        // A line per photo and call where the table after leaves a copy with
        // the face missed, wrong eyes or the light gone not below the true
        // eyes, or a black frame above 2.
        std::printf("\nphotos where type 1 after misses (call: true eyes; copy score)\n");
        for (std::size_t i = 0; i < n; ++i)
            for (int call = 0; call < 2; ++call) {
                std::string misses;
                // Starts at 1 so the true-eye entry is not compared with itself.
                for (std::size_t k = 1; k < plan.size(); ++k) {
                    const CallFamily f = plan[k].family;
                    if (f != CallFamily::kMissed && f != CallFamily::kWrong && f != CallFamily::kUnlit) continue;
                    const float v = sa.score[call][k][i];
                    // A black copy is listed when it is not ordered below the true eyes or when it
                    // scores above 2, even if it is ordered below.
                    if (OrderedBelow(v, sa.score[call][0][i], sa.floor) && !(plan[k].name == "black" && v > 2.0f))
                        continue;
                    char part[96];
                    std::snprintf(part, sizeof part, "; %s %.2f", plan[k].name.c_str(), v);
                    misses += part;
                }
                if (!misses.empty())
                    std::printf("  %s %dx%d eyes %.1f px apart, %s: %.2f%s\n", rows[i].name.c_str(), rows[i].width,
                                rows[i].height, rows[i].eyeDistance, call == 0 ? "pixels alone" : "with the file",
                                sa.score[call][0][i], misses.c_str());
            }
    }

    // What a host with a threshold on type 1 meets.
    std::printf("\ntype 1 with the true eyes\n");
    // For each photo, the true-eye score after minus before, shown as its range and median.
    for (int call = 0; call < 2; ++call) {
        std::vector<float> moved;
        for (std::size_t i = 0; i < n; ++i) moved.push_back(sa.score[call][0][i] - sb.score[call][0][i]);
        std::printf("  %s: before %.2f-%.2f, after %.2f-%.2f; moved by %+.2f to %+.2f (median %+.2f)\n",
                    call == 0 ? "pixels alone" : "with the file's size", Quantile(column(sb, call, 0), 0.0),
                    Quantile(column(sb, call, 0), 1.0), Quantile(column(sa, call, 0), 0.0),
                    Quantile(column(sa, call, 0), 1.0), Quantile(moved, 0.0), Quantile(moved, 1.0), Quantile(moved, 0.5));
    }
    // The gap between the two calls on the same photo under each table: call 1 minus call 0. Its
    // median size is taken from the absolute values, so differences of opposite sign do not
    // cancel.
    for (const CallScores* s : {&sb, &sa}) {
        std::vector<float> apart;
        for (std::size_t i = 0; i < n; ++i) apart.push_back(s->score[1][0][i] - s->score[0][0][i]);
        std::vector<float> size = apart;
        for (float& v : size) v = std::fabs(v);
        std::printf("  %s: with the file minus pixels alone %+.2f to %+.2f on the same photo (median |difference| "
                    "%.2f)\n",
                    s == &sb ? "before" : "after", Quantile(apart, 0.0), Quantile(apart, 1.0), Quantile(size, 0.5));
    }
    return 0;
}

}  // namespace

// Parses all arguments in one pass, then picks one of three modes: --calls, --off-photo or the
// JPEG ranking. Each mode rejects only some of the other modes' options.
int main(int argc, char** argv) {
    std::string data = datafolder::Default();
    int photos = 200;
    int jobs = 4;
    bool withFileSize = true;
    bool offPhoto = false, list = false, calls = false;
    CallsArgs callsArgs;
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
        } else if (a == "--calls") {
            calls = true;
        } else if (a == "--no-degradations") {
            callsArgs.degradations = false;
        } else if (a == "--small") {
            callsArgs.small = true;
        } else if (a == "--list" && calls) {
            callsArgs.list = true;
        } else if ((a == "--before" || a == "--after" || a == "--save" || a == "--load") && i + 1 < argc) {
            (a == "--before" ? callsArgs.before : a == "--after" ? callsArgs.after : a == "--save" ? callsArgs.save
                                                                                                  : callsArgs.load) =
                argv[++i];
        } else if (a == "--eyes" && i + 1 < argc) {
            // Splits at the first '-', so "12-20" gives 12 and 20. Each bound must be a number
            // from 0 to 1e6, and MAX must be at least MIN.
            const std::string v = argv[++i];
            const std::size_t dash = v.find('-');
            if (dash == std::string::npos ||
                !numbers::Real(v.substr(0, dash).c_str(), 0.0, 1e6, callsArgs.minEyes) ||
                !numbers::Real(v.substr(dash + 1).c_str(), 0.0, 1e6, callsArgs.maxEyes) ||
                !(callsArgs.maxEyes >= callsArgs.minEyes)) {
                std::fputs(kUsage, stderr);
                return 2;
            }
        } else if (a == "--list") {
            list = true;
        } else if (a == "--set" && i + 1 < argc) {
            // Any name other than testing or net gets the usage text with code 2.
            set = argv[++i];
            if (set != "testing" && set != "net") {
                std::fputs(kUsage, stderr);
                return 2;
            }
        } else if (a == "--size" && i + 1 < argc) {
            // Splits at the first 'x', so "640x480" gives a width of 640 and a height of 480. Both
            // must be whole numbers of at least 1.
            const std::string v = argv[++i];
            const std::size_t x = v.find('x');
            if (x == std::string::npos || !numbers::Whole(v.substr(0, x).c_str(), 1, INT_MAX, width) ||
                !numbers::Whole(v.substr(x + 1).c_str(), 1, INT_MAX, height)) {
                std::fputs(kUsage, stderr);
                return 2;
            }
        } else if (a == "--data" && i + 1 < argc) {
            data = argv[++i];
        } else if (a == "--jobs" && i + 1 < argc) {
            // Jobs are limited to 1 to 64 threads.
            if (!numbers::WholeOption("overallrank", "--jobs", argv[++i], 1, 64, jobs)) {
                std::fputs(kUsage, stderr);
                return 2;
            }
        } else if (a == "--photos" && i + 1 < argc) {
            // Photos are limited to 1 to 2995.
            if (!numbers::WholeOption("overallrank", "--photos", argv[++i], 1, 2995, photos)) {
                std::fputs(kUsage, stderr);
                return 2;
            }
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (calls) {
        // Calls mode refuses --off-photo, an --list given before --calls, --size, and --save
        // together with --load. It ignores --no-file-size.
        if (offPhoto || list || width > 0 || (!callsArgs.save.empty() && !callsArgs.load.empty())) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        callsArgs.data = data;
        callsArgs.set = set;
        callsArgs.photos = photos;
        callsArgs.jobs = jobs;
        return Calls(callsArgs);
    }
    // Off-photo mode uses no calls option, so --before, --small and similar options are accepted
    // and have no effect here.
    if (offPhoto) return OffPhoto(data, set, photos, width, height, list, jobs);
    // The JPEG ranking refuses --list, --size and a set other than testing. The calls-only options
    // are ignored here as well.
    if (list || set != "testing" || width > 0) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Only the testing parts are needed here.
    if (!datafolder::Holds("overallrank", data, datafolder::part::kTesting)) return 1;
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
    // Every photo adds kCopies - 1 neighbouring pairs to each type, so 200 photos give 1200 pairs.
    // Type 1's count equals every type's.
    std::printf("%d held-out photos (MTFL testing lines), %s; %d pairs of neighbouring copies per type\n",
                r.photos, withFileSize ? "file sizes given" : "no file sizes", r.type[1].pairs());
    // One mean column per copy, named after kQualities.
    std::printf("type  heavier lower  equal  higher  share lower   mean score: uncompressed");
    for (int c = 1; c < overallrank::kCopies; ++c) std::printf("  q%d", overallrank::kQualities[c]);
    std::printf("\n");
    for (int t = 1; t <= 4; ++t) {
        const overallrank::Tally& k = r.type[t];
        // shareLower is 0 when a type has no pairs. For example, 1080 lower of 1200 pairs prints
        // 90.0 %.
        std::printf("%4d  %13d  %5d  %6d  %10.1f %%  ", t, k.lower, k.equal, k.higher, 100.0 * k.shareLower());
        for (int c = 0; c < overallrank::kCopies; ++c) std::printf(" %5.2f", r.meanScore[t][c]);
        std::printf("\n");
    }
    return 0;
}
