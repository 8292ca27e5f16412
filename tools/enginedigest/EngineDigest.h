#pragma once
// Digests of everything the finger engine computes, so that work on its speed
// can be shown to change no result by a single byte:
//
//   image lines   for one finger image: a hash of every plane the engine holds
//                 at the end of each stage of both chains (in the order the
//                 stages ran), of the singular-point list the singular-point
//                 core leaves, and of the native payload with the holder's code;
//   score lines   for a set of records: a hash of the list of scores of every
//                 unordered pair (all against all, records in finger and
//                 impression order, the earlier record as gallery); for the
//                 native templates the exports make of a set's images, the
//                 lists a host gets from DY6T_LITEmatch: CCompar at each
//                 search speed and the fused score at the default speed.
//
// The golden file beside this header holds the digests of the FVC2002 sets
// (DB2 at 569 dpi, the others at 500) and of the suite's small selection
// (kSuiteImages, the pairs of kSuiteRecords). Header-only so that the tool and
// the suite test run the very same code.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/ExtractionHolder.h"
#include "fingerengine/extraction/stages/SingularChain.h"
#include "fingerengine/templates/DY5CTemplate.h"
#include "fingerengine/templates/matcher/NeighbourMatcher.h"
#include "imageio/imageio.h"
#include "planedump/extractimage.h"
#include "tools/matcheval/ComparEvaluation.h"
#include "tools/matcheval/MatchEvaluation.h"
#include "tools/matcheval/NativeEvaluation.h"

namespace enginedigest {

// The golden file, beside this header in the source tree (whose root the
// build names: __FILE__ may be relative under a compiler cache).
inline std::string goldenPath() { return std::string(SDK_SOURCE_DIR) + "/tools/enginedigest/golden-digests.txt"; }

// A 64-bit hash over byte runs, eight bytes a step (a change of any byte,
// also of a run's length, changes it with overwhelming likelihood).
class Hash {
public:
    void bytes(const void* data, std::size_t n) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        word(n);
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            word(w);
        }
        std::uint64_t tail = 0;
        for (std::size_t k = 0; i + k < n; ++k) tail |= std::uint64_t(p[i + k]) << (8 * k);
        word(tail);
    }
    void number(std::int64_t v) { word(static_cast<std::uint64_t>(v)); }
    std::uint64_t value() const {
        std::uint64_t z = h_;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }

private:
    void word(std::uint64_t w) {
        h_ ^= w * 0x9e3779b97f4a7c15ULL;
        h_ = (h_ << 29 | h_ >> 35) * 0xff51afd7ed558ccdULL;
    }
    std::uint64_t h_ = 0x6a09e667f3bcc908ULL;
};

// 48 bits of a digest in hex: ample to notice a change, short enough to keep
// the golden file small.
inline std::string hex(std::uint64_t v) {
    char s[13];
    std::snprintf(s, sizeof s, "%012llx", static_cast<unsigned long long>(v >> 16));
    return s;
}

// Every plane of the registry by level and key (slot order is not a result),
// with its size.
inline std::uint64_t planesDigest(const dy6t::Codex& e) {
    Hash h;
    for (int lv = 0; lv < dy6t::kLevelCount; ++lv) {
        std::vector<std::pair<int, const std::uint8_t*>> planes;
        for (int s = 0; s < e.planeLimit[lv] && s < dy6t::kMaxPlaneSlots; ++s)
            if (e.slot[lv][s].key >= 0 && e.slot[lv][s].pixels) planes.emplace_back(e.slot[lv][s].key, e.slot[lv][s].pixels);
        std::sort(planes.begin(), planes.end());
        for (const auto& p : planes) {
            h.number(lv);
            h.number(p.first);
            h.bytes(p.second, static_cast<std::size_t>(e.level[lv].size));
        }
    }
    return h.value();
}

// What one image gives: the digests in the order they were taken, each named
// by its stage's entry ("computeGradients", ..., "singularCore", "payload").
struct ImageDigest {
    std::vector<std::pair<std::string, std::uint64_t>> steps;
    std::shared_ptr<dy6t::DY5CTemplate> record;  // the extracted minutiae (null when extraction failed)

    std::string line() const;
};

// The steps of an extraction in the order they run: the stages of the
// singular-point chain, those of the feature chain, then the list and the
// payload. An image line holds only the digests when its steps are these;
// otherwise each digest is named ("STEP=HASH").
inline const std::vector<std::string>& stepOrder() {
    static const std::vector<std::string> order = [] {
        std::vector<std::string> o;
        for (const auto& s : dy6t::kSingularStages) o.push_back(s.method);
        for (const auto& s : dy6t::kFeatureStages) o.push_back(s.method);
        o.push_back("singularList");
        o.push_back("payload");
        return o;
    }();
    return order;
}

inline std::string ImageDigest::line() const {
    bool plain = steps.size() == stepOrder().size();
    for (std::size_t i = 0; plain && i < steps.size(); ++i) plain = steps[i].first == stepOrder()[i];
    std::string out;
    for (const auto& s : steps) out += " " + (plain ? "" : s.first + "=") + hex(s.second);
    return out.empty() ? out : out.substr(1);
}

// The name of the first step whose digest differs between two image lines, or
// "" when none does.
inline std::string firstDifference(const std::string& want, const std::string& got) {
    const auto named = [](const std::string& line) {
        std::vector<std::string> out;
        std::istringstream in(line);
        std::string token;
        while (in >> token) {
            const std::size_t k = out.size();
            out.push_back(token.find('=') != std::string::npos || k >= stepOrder().size() ? token
                                                                                         : stepOrder()[k] + "=" + token);
        }
        return out;
    };
    const auto a = named(want), b = named(got);
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        if (i < a.size() && i < b.size() && a[i] == b[i]) continue;
        const std::string& t = i < a.size() ? a[i] : b[i];
        return t.substr(0, t.find('='));
    }
    return "";
}

// Extracts `grey` at `dpi` with the holder's engine watched after every stage.
inline ImageDigest digestImage(dy6t::ExtractionHolder& holder, const imageio::Image& grey, int dpi) {
    ImageDigest d;
    dy6t::Codex& e = holder.engine();
    e.afterStage = [](dy6t::Codex& engine, const dy6t::StageEntry& stage, void* context) {
        static_cast<ImageDigest*>(context)->steps.emplace_back(stage.method, planesDigest(engine));
    };
    e.afterStageContext = &d;
    const planedump::Extracted x = planedump::extractImage(holder, grey, dpi);
    e.afterStage = nullptr;
    e.afterStageContext = nullptr;
    // The singular-point list the core leaves (the payload carries only what
    // the template keeps of it).
    Hash sp;
    sp.number(e.singularCount);
    sp.bytes(e.singularPoints, sizeof(dy6t::EngineRecord) * static_cast<std::size_t>(std::max(0, e.singularCount)));
    sp.number(e.patternClass);
    sp.number(e.patternFlags);
    d.steps.emplace_back("singularList", sp.value());
    Hash pay;
    pay.number(x.code);
    pay.bytes(x.payload.data(), x.payload.size());
    d.steps.emplace_back("payload", pay.value());
    if (x.code == 0 && x.contents) {
        d.record = std::make_shared<dy6t::DY5CTemplate>();
        dy6t::clearDY5C(*d.record);
        std::vector<dy6t::RawMinutia> raw(static_cast<std::size_t>(x.contents->minutiaCount));
        std::memcpy(raw.data(), x.contents->minutiae, raw.size() * sizeof(dy6t::RawMinutia));
        int size = 0;
        dy6t::rawMinutiaeToDY5C(raw.data(), static_cast<int>(raw.size()), d.record.get(), &size);
    }
    return d;
}

// A record of a set, named "SET/NNN_k".
struct NamedRecord {
    std::string name;
    std::shared_ptr<const dy6t::DY5CTemplate> record;  // null: the pair scores are those of a missing record
};

// A matcher's score of a pair as the digest sees it: every number the call
// returns that may not change.
using PairScorer = std::function<std::vector<std::int64_t>(const dy6t::DY5CTemplate* gallery,
                                                           const dy6t::DY5CTemplate* probe)>;

// The neighbour matcher through its two-record entry: code and raw score (a
// missing record gives code 1 and score 0, as no call is made).
inline PairScorer neighbourScorer() {
    struct Deleter {
        void operator()(dy6t::NeighbourMatcher* m) const { dy6t::NeighbourMatcher::Destroy(m); }
    };
    std::shared_ptr<dy6t::NeighbourMatcher> m(dy6t::NeighbourMatcher::Create(), Deleter());
    return [m](const dy6t::DY5CTemplate* a, const dy6t::DY5CTemplate* b) -> std::vector<std::int64_t> {
        if (!a || !b) return {1, 0};
        std::int32_t raw = 0;
        const int code = dy6t::matchDY5CRecords(a, b, &raw, m.get());
        return {code, raw};
    };
}

// The scorers whose all-against-all lists are digested, by name.
inline std::vector<std::pair<std::string, PairScorer>> scorers() {
    return {{"neighbour", neighbourScorer()}};
}

// An engine handle of the exports at search `speed`, angle 180 degrees and
// displacement 10 mm: the settings a handle takes when none are stored, set
// here so that stored ones cannot change the digests.
class ExportHandle {
public:
    explicit ExportHandle(int speed) {
        const SearchParams params{180, 10, speed};
        if (DY6T_LITEinitSDK(&h_) != 0 || DY6T_LITEsetSearchParams(h_, &params) != 0) close();
    }
    ~ExportHandle() { close(); }
    ExportHandle(const ExportHandle&) = delete;
    ExportHandle& operator=(const ExportHandle&) = delete;
    EngineHandle* get() const { return h_; }

private:
    void close() {
        if (h_) DY6T_LITEcloseSDK(&h_);
        h_ = nullptr;
    }
    EngineHandle* h_ = nullptr;
};

// The search speeds whose CCompar lists are digested; the fused list is the
// one of the default speed 0.
constexpr int kSearchSpeeds = 3;

// The score lines of native templates (empty: the image failed) through
// DY6T_LITEmatch, every unordered pair (i < j, i as gallery):
// "LIST ccompar.speedS" (code and context score) and "LIST fused" (code and
// the fused score's bits).
inline std::vector<std::pair<std::string, std::string>> exportScoreLines(
    const std::string& list, const std::vector<std::vector<std::uint8_t>>& natives) {
    const std::size_t pairs = natives.empty() ? 0 : natives.size() * (natives.size() - 1) / 2;
    std::vector<std::pair<std::string, std::string>> out;
    Hash fused;
    for (int speed = 0; speed < kSearchSpeeds; ++speed) {
        const ExportHandle h(speed);
        Hash compar;
        for (std::size_t i = 0; i < natives.size(); ++i)
            for (std::size_t j = i + 1; j < natives.size(); ++j) {
                const matcheval::ExportScores s =
                    h.get() ? matcheval::exportMatch(h.get(), natives[i], natives[j]) : matcheval::ExportScores{-2};
                compar.number(s.code);
                compar.number(s.context);
                if (speed != 0) continue;
                std::uint32_t bits = 0;
                std::memcpy(&bits, &s.fused, sizeof bits);
                fused.number(s.code);
                fused.number(bits);
            }
        out.emplace_back(list + " ccompar.speed" + std::to_string(speed),
                         hex(compar.value()) + " " + std::to_string(pairs));
    }
    out.emplace_back(list + " fused", hex(fused.value()) + " " + std::to_string(pairs));
    return out;
}

// Every unordered pair of `records` (i < j, i as gallery) scored and hashed.
inline std::uint64_t scoresDigest(const std::vector<NamedRecord>& records, const PairScorer& scorer) {
    Hash h;
    for (std::size_t i = 0; i < records.size(); ++i)
        for (std::size_t j = i + 1; j < records.size(); ++j)
            for (std::int64_t v : scorer(records[i].record.get(), records[j].record.get())) h.number(v);
    return h.value();
}

// The finger images of a set folder ("NNN_k.tif"), in finger and impression order.
inline std::vector<std::pair<std::string, std::string>> setImages(const std::string& folder) {
    const std::size_t slash = folder.find_last_of('/');
    const std::string set = slash == std::string::npos ? folder : folder.substr(slash + 1);
    std::vector<std::pair<std::string, std::string>> out;  // (SET/NNN_k, path)
    for (const auto& finger : matcheval::imageFiles(folder))
        for (const auto& image : finger.second)
            out.emplace_back(set + "/" + std::filesystem::path(image.second).stem().string(), image.second);
    return out;
}

// The reference (ISO) records of a set folder in the same order; a record the
// reader refuses stays null.
inline std::vector<NamedRecord> setIsoRecords(const std::string& folder) {
    std::vector<NamedRecord> out;
    for (const auto& image : setImages(folder)) {
        auto r = std::make_shared<dy6t::DY5CTemplate>();
        const std::string path = image.second.substr(0, image.second.size() - 4) + ".iso";
        out.push_back({image.first, matcheval::loadIsoRecord(path, *r) ? r : nullptr});
    }
    return out;
}

// The suite's selection: three images of each set, the reference records of
// the first three fingers of DB1_B and DB3_B (pairs within each set), and the
// native templates of the images of the first three fingers of DB1_B.
inline const std::vector<std::string>& suiteImages() {
    static const std::vector<std::string> names = {"DB1_B/101_1", "DB1_B/106_4", "DB1_B/110_8", "DB2_B/103_4",
                                                   "DB2_B/105_2", "DB2_B/109_1", "DB3_B/102_6", "DB3_B/103_1",
                                                   "DB3_B/108_3", "DB4_B/101_1", "DB4_B/105_1", "DB4_B/107_7"};
    return names;
}
inline const std::vector<std::string>& suiteRecordSets() {
    static const std::vector<std::string> sets = {"DB1_B", "DB3_B"};
    return sets;
}
constexpr int kSuiteFingers = 3;

// The score lines of one list of records: "LIST SCORER" -> "HASH PAIRS".
inline std::vector<std::pair<std::string, std::string>> scoreLines(const std::string& list,
                                                                   const std::vector<NamedRecord>& records) {
    const std::size_t pairs = records.empty() ? 0 : records.size() * (records.size() - 1) / 2;
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& s : scorers())
        out.emplace_back(list + " " + s.first, hex(scoresDigest(records, s.second)) + " " + std::to_string(pairs));
    return out;
}

// The suite's score lines, from the FVC2002 folder `fvc` (ending in '/').
inline std::vector<std::pair<std::string, std::string>> suiteScoreLines(dy6t::ExtractionHolder& holder,
                                                                        const std::string& fvc) {
    std::vector<NamedRecord> extracted;
    std::vector<std::vector<std::uint8_t>> natives;
    const ExportHandle exports(0);
    for (const std::string& name : suiteImages()) {
        const ImageDigest d = digestImage(holder, imageio::read(fvc + name + ".tif", 1),
                                          matcheval::setDpi(name));
        extracted.push_back({name, d.record});
        natives.push_back(matcheval::nativeTemplate(exports.get(), fvc + name + ".tif", matcheval::setDpi(name)));
    }
    auto out = scoreLines("suite.images", extracted);
    for (auto& line : exportScoreLines("suite.images", natives)) out.push_back(std::move(line));
    for (const std::string& set : suiteRecordSets()) {
        auto records = setIsoRecords(fvc + set);
        records.resize(std::min(records.size(), std::size_t(kSuiteFingers) * 8));
        for (auto& line : scoreLines("suite.iso." + set, records)) out.push_back(std::move(line));
    }
    // The suite's images are of different fingers; genuine pairs for the
    // exports' lists come from the first fingers of the first set.
    const std::string set = suiteRecordSets().front();
    auto images = setImages(fvc + set);
    images.resize(std::min(images.size(), std::size_t(kSuiteFingers) * 8));
    natives.clear();
    for (const auto& image : images)
        natives.push_back(matcheval::nativeTemplate(exports.get(), image.second, matcheval::setDpi(set)));
    for (auto& line : exportScoreLines("suite.images." + set, natives)) out.push_back(std::move(line));
    return out;
}

// The golden file: "image NAME STEP=HASH..." and "scores LIST SCORER HASH COUNT"
// lines, '#' comments.
struct Golden {
    std::map<std::string, std::string> images;  // NAME -> steps
    std::map<std::string, std::string> scores;  // "LIST SCORER" -> "HASH COUNT"
    std::vector<std::string> comments;
};

inline bool readGolden(const std::string& path, Golden& g) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (line[0] == '#') {
            g.comments.push_back(line);
            continue;
        }
        std::istringstream s(line);
        std::string kind, name;
        s >> kind >> name;
        std::string rest;
        std::getline(s, rest);
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        if (kind == "image") {
            g.images[name] = rest;
        } else if (kind == "scores") {
            std::istringstream r(rest);
            std::string scorer, value;
            r >> scorer;
            std::getline(r, value);
            if (!value.empty() && value[0] == ' ') value.erase(0, 1);
            g.scores[name + " " + scorer] = value;
        }
    }
    return true;
}

inline bool writeGolden(const std::string& path, const Golden& g) {
    std::ofstream out(path);
    if (!out) return false;
    for (const auto& c : g.comments) out << c << "\n";
    for (const auto& i : g.images) out << "image " << i.first << " " << i.second << "\n";
    for (const auto& s : g.scores) {
        const std::size_t space = s.first.find(' ');
        out << "scores " << s.first.substr(0, space) << " " << s.first.substr(space + 1) << " " << s.second << "\n";
    }
    return bool(out);
}

}  // namespace enginedigest
