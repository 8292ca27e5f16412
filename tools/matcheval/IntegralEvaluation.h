#pragma once
// The CCompar integral check on FVC-style sets: every image of a set is
// extracted into a native payload, and pairs are checked as the engine
// handle's integral exports would check them (the earlier impression listed
// with tag 1 on side B, the later one decoded as the probe on side A).
//
// Header-only so that the evaluation program and the tests run the very same
// code.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fingerengine/extraction/ExtractionHolder.h"
#include "fingerengine/templates/ccompar/CCompar.h"
#include "fingerengine/templates/ccompar/ComparPassDetail.h"
#include "imageio/imageio.h"
#include "planedump/extractimage.h"
#include "tools/degrade/Parallel.h"
#include "tools/matcheval/ComparEvaluation.h"

namespace matcheval {

struct IntegralImage {
    std::string name;  // NNN_k
    std::vector<std::uint8_t> payload;  // empty when the extraction failed
    dy6t::ComparFingerRecord record{};  // decoded head (tag 0)
    bool ok = false;
};

struct IntegralSet {
    std::string name;
    int dpi = 0;
    std::vector<std::vector<IntegralImage>> fingers;  // fingers[f][k]: impression k + 1 of finger f
    int failed = 0;
    std::string error;  // empty when loaded
};

// Extracts one image file into a payload and decodes its head.
inline IntegralImage extractIntegral(dy6t::ExtractionHolder& holder, dy6t::CCompar& m, const std::string& path,
                                     int dpi) {
    IntegralImage out;
    out.name = std::filesystem::path(path).stem().string();
    try {
        planedump::Extracted x = planedump::extractImage(holder, imageio::read(path, 1), dpi);
        if (x.code != 0) return out;
        out.payload = std::move(x.payload);
    } catch (const std::exception&) {
        return out;
    }
    out.ok = m.DecodeFingerHead(out.payload.data(), &out.record) == 0;
    if (!out.ok) out.payload.clear();
    return out;
}

// Every NNN_k.tif of a folder, grouped by finger, extracted by `threads`
// workers (each with its own engine and decoder).
inline IntegralSet loadIntegralSet(const std::string& folder, int threads = 1) {
    IntegralSet set;
    set.name = std::filesystem::path(folder).filename().string();
    const ImageFiles files = imageFiles(folder);
    if (files.empty()) {
        set.error = "no finger images in " + folder;
        return set;
    }
    std::vector<std::pair<IntegralImage*, std::string>> work;
    for (const auto& finger : files) {
        set.fingers.emplace_back(finger.second.size());
        std::size_t k = 0;
        for (const auto& impression : finger.second) work.emplace_back(&set.fingers.back()[k++], impression.second);
    }
    const int dpi = set.dpi = setDpi(folder);
    std::atomic<std::size_t> next{0};
    const auto worker = [&] {
        dy6t::ExtractionHolder holder;
        auto m = std::make_unique<dy6t::CCompar>();
        for (std::size_t i; (i = next++) < work.size();) *work[i].first = extractIntegral(holder, *m, work[i].second, dpi);
    };
    degrade::Workers(threads, [&] { next = work.size(); }, worker);
    for (const auto& w : work) set.failed += w.first->ok ? 0 : 1;
    return set;
}

// One pair checked on its own: `listed` as a one-record integral list (tag
// 1, side B) and `probe` as the decoded probe on side A. The number of
// hypotheses, or -1 when the configurations are incompatible (also when an
// image failed to extract).
inline int checkPair(dy6t::CCompar& m, const IntegralImage& listed, const IntegralImage& probe) {
    if (!listed.ok || !probe.ok) return -1;
    m.sideB.record = listed.record;
    m.sideB.record.tag = 1;
    m.sideA.record = probe.record;
    const int r = m.IntegralCompare();
    return r > 0 ? r : -1;
}

// Where hypothesis `h` carries a side-B point on side A (the matcher's own
// integer geometry).
inline dy6t::ComparPoint carry(const dy6t::ComparTables& t, const dy6t::AlignmentHypothesis& h, int x, int y) {
    const dy6t::compar::MovedPoint p = dy6t::compar::movePoint(t, x - h.sourceX, y - h.sourceY, h.destinationX,
                                                                 h.destinationY, h.rotation, h.scale);
    return {p.x, p.y};
}

struct IntegralPair {
    const IntegralImage* listed;
    const IntegralImage* probe;
};

// The customary protocol: every pair of impressions of a finger (genuine,
// the earlier one listed) and the first impressions of different fingers
// (impostor); with `all`, every pair of impressions of different fingers
// is an impostor pair. `genuine` may be null.
inline void integralPairs(const IntegralSet& set, bool all, std::vector<IntegralPair>* genuine,
                          std::vector<IntegralPair>* impostor) {
    for (const auto& finger : set.fingers)
        for (std::size_t i = 0; genuine && i < finger.size(); ++i)
            for (std::size_t j = i + 1; j < finger.size(); ++j) genuine->push_back({&finger[i], &finger[j]});
    for (std::size_t f = 0; f < set.fingers.size(); ++f)
        for (std::size_t g = f + 1; g < set.fingers.size(); ++g) {
            if (!all) {
                impostor->push_back({&set.fingers[f][0], &set.fingers[g][0]});
                continue;
            }
            for (const IntegralImage& a : set.fingers[f])
                for (const IntegralImage& b : set.fingers[g]) impostor->push_back({&a, &b});
        }
}

// Hypothesis counts of checked pairs: index 0 holds the incompatible ones.
struct IntegralCounts {
    int pairs = 0;
    int compatible = 0;
    int histogram[dy6t::kComparHypotheses + 1] = {};
    std::vector<std::string> rejected;  // "listed~probe" of incompatible pairs
    int rejectedByFlags = 0;  // of those, the pairs whose templates' classes share no bit
};

// Whether the pattern flags of two templates share a bit once every non-empty
// class field of the listed one is filled, as the check compares them before
// its rules reinterpret anything.
inline bool flagsShareABit(const dy6t::ComparFingerRecord& listed, const dy6t::ComparFingerRecord& probe) {
    int filled = listed.patternFlags;
    for (int shift = 0; shift < 8; shift += 2)
        if ((filled >> shift) & 3) filled |= 3 << shift;
    return (filled & probe.patternFlags) != 0;
}

inline IntegralCounts checkPairs(dy6t::CCompar& m, const std::vector<IntegralPair>& pairs) {
    IntegralCounts c;
    for (const IntegralPair& p : pairs) {
        const int r = checkPair(m, *p.listed, *p.probe);
        ++c.pairs;
        ++c.histogram[std::max(r, 0)];
        if (r > 0)
            ++c.compatible;
        else
            c.rejected.push_back(p.listed->name + "~" + p.probe->name);
        if (r <= 0 && p.listed->ok && p.probe->ok && !flagsShareABit(p.listed->record, p.probe->record))
            ++c.rejectedByFlags;
    }
    return c;
}

}  // namespace matcheval
