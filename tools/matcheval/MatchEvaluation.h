#pragma once
// Evaluation of the neighbour matcher on sets of minutiae records: the
// customary protocol of a set of 10 fingers x 8 impressions (genuine = every
// pair of impressions of one finger, 280; impostor = the first impressions
// of different fingers, 45) and all-against-all, with the equal error rate,
// the false non-match rate at 1 % false matches and score distributions.
// Every rate uses one rule (kEerRule below).
//
// Header-only so that the evaluation program and the test that guards the
// measured figures run the very same code.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fingerengine/templates/DY5CTemplate.h"
#include "fingerengine/templates/IsoRecord.h"
#include "fingerengine/templates/matcher/NeighbourMatcher.h"

namespace matcheval {

// Reads one ISO finger minutiae record file into an internal record (and
// its bytes into `bytes` when given). False when the file cannot be read or
// the reader refuses it.
inline bool loadIsoRecord(const std::string& path, dy6t::DY5CTemplate& out, std::string* error = nullptr,
                          std::vector<std::uint8_t>* bytes = nullptr) {
    // A folder opens as a stream on this platform but fails (and throws) when read.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        if (error) *error = (std::filesystem::is_directory(path, ec) ? "a folder, not a record file: " : "cannot open ") + path;
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open " + path;
        return false;
    }
    std::vector<std::uint8_t> local;
    std::vector<std::uint8_t>& data = bytes ? *bytes : local;
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    int size = 0;
    dy6t::clearDY5C(out);
    const int rc = dy6t::readIsoFamily(data.data(), data.size(), dy6t::kIsoModeRecord, &out, &size);
    if (rc != 0) {
        if (error) *error = "ISO reader refused " + path + " (code " + std::to_string(rc) + ")";
        return false;
    }
    return true;
}

// The records of one set: fingers[f][k] is impression k + 1 of finger f.
struct RecordSet {
    std::string name;
    std::vector<int> fingerIds;
    std::vector<std::vector<std::shared_ptr<dy6t::DY5CTemplate>>> fingers;
    std::string error;  // empty when loaded
};

// Loads every "NNN_k.iso" of a folder; a set must hold the same number of
// impressions for every finger.
inline RecordSet loadSet(const std::string& folder) {
    RecordSet set;
    const std::size_t slash = folder.find_last_of('/');
    set.name = slash == std::string::npos ? folder : folder.substr(slash + 1);
    std::map<int, std::map<int, std::string>> files;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            int finger = 0, impression = 0;
            char tail[8] = {};
            if (std::sscanf(e->d_name, "%d_%d.%7s", &finger, &impression, tail) == 3 && std::string(tail) == "iso")
                files[finger][impression] = folder + "/" + e->d_name;
        }
        closedir(d);
    } else {
        set.error = "cannot read folder " + folder;
        return set;
    }
    if (files.empty()) set.error = "no ISO records in " + folder;
    for (const auto& finger : files) {
        set.fingerIds.push_back(finger.first);
        set.fingers.emplace_back();
        for (const auto& impression : finger.second) {
            auto record = std::make_shared<dy6t::DY5CTemplate>();
            std::string error;
            if (!loadIsoRecord(impression.second, *record, &error)) {
                set.error = error;
                return set;
            }
            set.fingers.back().push_back(record);
        }
        if (set.fingers.back().size() != set.fingers.front().size()) set.error = "uneven impressions in " + folder;
    }
    return set;
}

// Raw score of gallery `a` against probe `b`; -1 when the matcher refuses.
inline int score(dy6t::NeighbourMatcher& m, const dy6t::DY5CTemplate& a, const dy6t::DY5CTemplate& b) {
    std::int32_t raw = 0;
    if (dy6t::matchDY5CRecords(&a, &b, &raw, &m) != dy6t::kMatchOk) return -1;
    return raw;
}

// The same where a record may be missing (an image that failed to
// extract): such a pair scores 0.
inline int scoreOrZero(dy6t::NeighbourMatcher& m, const dy6t::DY5CTemplate* a, const dy6t::DY5CTemplate* b) {
    return a && b ? score(m, *a, *b) : 0;
}

struct Scores {
    std::vector<int> genuine;
    std::vector<int> impostor;
};

// The customary protocol over fingers[f][k] (impression k of finger f):
// visit(a, b, genuine) for every pair of impressions of one finger and for
// the first impressions of different fingers, each pair once, the earlier
// item first.
template <class Item, class Visit>
void protocolPairs(const std::vector<std::vector<Item>>& fingers, Visit visit) {
    for (const auto& finger : fingers)
        for (std::size_t i = 0; i < finger.size(); ++i)
            for (std::size_t j = i + 1; j < finger.size(); ++j) visit(finger[i], finger[j], true);
    for (std::size_t f = 0; f < fingers.size(); ++f)
        for (std::size_t g = f + 1; g < fingers.size(); ++g) visit(fingers[f][0], fingers[g][0], false);
}

// Every unordered pair of items of the set.
template <class Item, class Visit>
void allPairs(const std::vector<std::vector<Item>>& fingers, Visit visit) {
    std::vector<std::pair<std::size_t, const Item*>> all;
    for (std::size_t f = 0; f < fingers.size(); ++f)
        for (const auto& r : fingers[f]) all.push_back({f, &r});
    for (std::size_t i = 0; i < all.size(); ++i)
        for (std::size_t j = i + 1; j < all.size(); ++j)
            visit(*all[i].second, *all[j].second, all[i].first == all[j].first);
}

// The protocol's and all-against-all scores of any set with score(gallery,
// probe) for one pair.
template <class Item, class ScoreFn>
Scores protocolScoresOf(const std::vector<std::vector<Item>>& fingers, ScoreFn score) {
    Scores s;
    protocolPairs(fingers, [&](const Item& a, const Item& b, bool genuine) {
        (genuine ? s.genuine : s.impostor).push_back(score(a, b));
    });
    return s;
}

template <class Item, class ScoreFn>
Scores allAgainstAllScoresOf(const std::vector<std::vector<Item>>& fingers, ScoreFn score) {
    Scores s;
    allPairs(fingers, [&](const Item& a, const Item& b, bool genuine) {
        (genuine ? s.genuine : s.impostor).push_back(score(a, b));
    });
    return s;
}

// The customary protocol. Each pair is matched once, the earlier record as
// gallery.
inline Scores protocolScores(dy6t::NeighbourMatcher& m, const RecordSet& set) {
    Scores s;
    protocolPairs(set.fingers, [&](const auto& a, const auto& b, bool genuine) {
        (genuine ? s.genuine : s.impostor).push_back(scoreOrZero(m, a.get(), b.get()));
    });
    return s;
}

// Every unordered pair of records of the set.
inline Scores allAgainstAllScores(dy6t::NeighbourMatcher& m, const RecordSet& set) {
    Scores s;
    allPairs(set.fingers, [&](const auto& a, const auto& b, bool genuine) {
        (genuine ? s.genuine : s.impostor).push_back(scoreOrZero(m, a.get(), b.get()));
    });
    return s;
}

struct ErrorRates {
    // Equal error rate by the FVC method: the mean of the two ends of the
    // interval where FMR and FNMR cross (see kEerRule).
    double eer = 1.0;
    double eerLow = 1.0, eerHigh = 1.0;  // the interval's ends
    int eerThresholdLow = 0;             // t1: the largest threshold with FNMR <= FMR
    int eerThresholdHigh = 0;            // t2: the smallest threshold with FNMR >= FMR
    double fnmrAt1 = 1.0;                // false non-match rate at a false match rate of at most 1 %
    double fmrAt1 = 1.0;                 // the false match rate there
    int fnmrAt1Threshold = 0;            // the smallest threshold whose FMR is at most 1 %
    double genuineMean = 0, impostorMean = 0;
};

// How the equal error rate is computed, as the tool prints it.
inline const char* const kEerRule =
    "A pair is a match when its score is >= the threshold t; FMR(t) = share of impostor scores >= t, FNMR(t) = share "
    "of genuine scores < t.\n"
    "EER (FVC method): t1 = the largest t with FNMR(t) <= FMR(t), t2 = the smallest t with FNMR(t) >= FMR(t); the "
    "interval where the curves cross is [FNMR(t1), FMR(t1)] when FNMR(t1) + FMR(t1) <= FNMR(t2) + FMR(t2), else "
    "[FMR(t2), FNMR(t2)], and the EER is the mean of its two ends.\n"
    "FNMR at FMR <= 1 %: at the smallest t whose FMR(t) is at most 1 %.\n";

inline double mean(const std::vector<int>& v) {
    if (v.empty()) return 0;
    double sum = 0;
    for (int x : v) sum += x;
    return sum / static_cast<double>(v.size());
}

inline ErrorRates errorRates(const Scores& s) {
    ErrorRates r;
    r.genuineMean = mean(s.genuine);
    r.impostorMean = mean(s.impostor);
    if (s.genuine.empty() || s.impostor.empty()) return r;
    // FMR and FNMR change only at a score, so the scores and one step past the
    // highest are every threshold that matters.
    std::vector<int> thresholds(s.genuine);
    thresholds.insert(thresholds.end(), s.impostor.begin(), s.impostor.end());
    std::sort(thresholds.begin(), thresholds.end());
    thresholds.erase(std::unique(thresholds.begin(), thresholds.end()), thresholds.end());
    thresholds.push_back(thresholds.back() + 1);
    const auto rate = [](const std::vector<int>& v, int t, bool below) {
        std::size_t n = 0;
        for (int x : v) n += below ? (x < t) : (x >= t);
        return static_cast<double>(n) / static_cast<double>(v.size());
    };
    // At the lowest threshold FNMR = 0, past the highest FMR = 0: t1 and t2 exist.
    double fmr1 = 1, fnmr1 = 0, fmr2 = 0, fnmr2 = 1;
    bool haveT2 = false, fnmrSet = false;
    for (int t : thresholds) {
        const double fmr = rate(s.impostor, t, false);
        const double fnmr = rate(s.genuine, t, true);
        if (fnmr <= fmr) {
            r.eerThresholdLow = t;
            fmr1 = fmr;
            fnmr1 = fnmr;
        }
        if (!haveT2 && fnmr >= fmr) {
            r.eerThresholdHigh = t;
            fmr2 = fmr;
            fnmr2 = fnmr;
            haveT2 = true;
        }
        if (!fnmrSet && fmr <= 0.01) {
            r.fnmrAt1 = fnmr;
            r.fmrAt1 = fmr;
            r.fnmrAt1Threshold = t;
            fnmrSet = true;
        }
    }
    if (fnmr1 + fmr1 <= fnmr2 + fmr2) {
        r.eerLow = fnmr1;
        r.eerHigh = fmr1;
    } else {
        r.eerLow = fmr2;
        r.eerHigh = fnmr2;
    }
    r.eer = (r.eerLow + r.eerHigh) / 2;
    return r;
}

// Both score distributions: quantiles and counts in bins starting at
// `edges` (by default of growing width: the neighbour matcher's raw scores
// span five orders of magnitude).
inline std::string distributions(const Scores& s, const std::vector<int>& edges = {0, 1, 100, 250, 500, 1000, 2500,
                                                                                    5000, 10000, 25000, 50000}) {
    const int bins = static_cast<int>(edges.size());
    const auto quantiles = [](std::vector<int> v) {
        std::string out;
        if (v.empty()) return out;
        std::sort(v.begin(), v.end());
        char part[32];
        for (double q : {0.0, 0.05, 0.25, 0.5, 0.75, 0.95, 1.0}) {
            std::snprintf(part, sizeof part, " %d", v[static_cast<std::size_t>(q * double(v.size() - 1) + 0.5)]);
            out += part;
        }
        return out;
    };
    std::string out = "  quantiles 0/5/25/50/75/95/100 %: genuine" + quantiles(s.genuine) + "; impostor" +
                      quantiles(s.impostor) + "\n  score           genuine  impostor\n";
    char line[96];
    for (int b = 0; b < bins; ++b) {
        const auto inBin = [&](int x) { return x >= edges[b] && (b + 1 == bins || x < edges[b + 1]); };
        const long g = std::count_if(s.genuine.begin(), s.genuine.end(), inBin);
        const long i = std::count_if(s.impostor.begin(), s.impostor.end(), inBin);
        if (b + 1 == bins)
            std::snprintf(line, sizeof line, "  %6d and more  %7ld  %8ld\n", edges[b], g, i);
        else
            std::snprintf(line, sizeof line, "  %6d-%-8d  %7ld  %8ld\n", edges[b], edges[b + 1] - 1, g, i);
        out += line;
    }
    return out;
}

// The summary line of one evaluation.
inline std::string summary(const std::string& label, const Scores& s, const ErrorRates& r) {
    char line[320];
    std::snprintf(line, sizeof line,
                  "%s: %zu genuine, %zu impostor; EER %.2f %% (interval %.2f-%.2f %%, t1 %d, t2 %d); "
                  "FNMR at FMR<=1 %% %.2f %% (threshold %d, FMR %.2f %%); mean genuine %.1f, mean impostor %.1f\n",
                  label.c_str(), s.genuine.size(), s.impostor.size(), 100 * r.eer, 100 * r.eerLow, 100 * r.eerHigh,
                  r.eerThresholdLow, r.eerThresholdHigh, 100 * r.fnmrAt1, r.fnmrAt1Threshold, 100 * r.fmrAt1,
                  r.genuineMean, r.impostorMean);
    return line;
}

}  // namespace matcheval
