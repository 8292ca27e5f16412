#pragma once
// How overall type 1 takes one held-out photo in the two calls a host makes
// (pixels alone, or with the byte count of the file; HostCalls.h): the photo
// with its true eyes, and below it its copies whose light has gone (5 % and
// black), eyes that put its face wholly outside it, eyes on it that are not
// its face's, each defect of the measuring kit (and three strengths no fit
// sees: exposure x0.5, blur sigma 1 and 2) and its JPEG series. Every copy is
// measured once in each call; type 1 is then computed from the measured
// inputs for any table of net C, so that a table before a change and after it
// are compared on the very same measurements.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "OMRAFaceQuality.h"
#include "facequality/models/OverallNets.h"
#include "facequality/quality/QualityEvaluator.h"
#include "imageio/imageio.h"
#include "tools/degrade/Degrade.h"
#include "tools/degrade/Parallel.h"
#include "tools/degrade/PhotoSets.h"
#include "tools/overallrank/OffPhotoRanking.h"
#include "tools/overalltrain/HostCalls.h"
#include "tools/overalltrain/NetCStart.h"
#include "tools/overalltrain/OffPhotoEyes.h"
#include "tools/qualityrank/QualityKit.h"

namespace overallrank {

constexpr int kNetCInputs = 26;
using NetCInputs = std::array<float, kNetCInputs>;

// What a copy of the photo is, for the tallies.
enum class CallFamily { kTrue, kUnlit, kMissed, kWrong, kDegraded, kJpeg };

// One copy of the plan: what it is, its name and the copy (of the same call)
// it must score below (-1: none).
struct CallCopy {
    CallFamily family;
    std::string name;
    int below = -1;
    std::string group = {};  // of a degradation: the defect whose pairs it shares
};

// Which families a run measures besides the photo, the unlit copies and the
// eyes that miss the face or are wrong (always measured).
struct CallOptions {
    bool degradations = true;  // the kit's defects, the three unseen strengths and the JPEG series
};

// The defects of the measuring kit (light and heavy of each, a defect two
// metric lines share once) and three strengths no fit sees.
struct Defect {
    std::string light, heavy;  // kit names, or "" for the unseen ones below
    double exposure = -1.0, blurLight = 0.0, blurHeavy = 0.0;
};

inline std::vector<Defect> CallDefects() {
    std::vector<Defect> out;
    for (const qualitykit::Metric& m : qualitykit::Metrics())
        if (std::none_of(out.begin(), out.end(), [&](const Defect& d) { return d.light == m.light; }))
            out.push_back(Defect{m.light, m.heavy});
    Defect half;
    half.exposure = 0.5;
    out.push_back(half);
    Defect blur;
    blur.blurLight = 1.0;
    blur.blurHeavy = 2.0;
    out.push_back(blur);
    return out;
}

// The copies of one call, in their order (the same for every photo and for
// both calls): index 0 the photo with its true eyes.
inline std::vector<CallCopy> CallPlan(const CallOptions& options) {
    std::vector<CallCopy> plan;
    plan.push_back({CallFamily::kTrue, "true eyes"});
    for (const char* name : overalltrain::kUnlitNames) plan.push_back({CallFamily::kUnlit, name, 0});
    const float eyes[4] = {100.0f, 100.0f, 150.0f, 100.0f};
    for (const overalltrain::OffPhotoPlacement& p : overalltrain::OffPhotoPlacements(250, 250, eyes, false))
        plan.push_back({CallFamily::kMissed, p.name, 0});
    for (const overalltrain::OffPhotoPlacement& p : overalltrain::WrongEyePlacements(250, 250, eyes))
        plan.push_back({CallFamily::kWrong, p.name, 0});
    if (!options.degradations) return plan;
    for (const Defect& d : CallDefects()) {
        const int light = static_cast<int>(plan.size());
        if (!d.light.empty()) {
            const std::string group = d.light + " / " + d.heavy;
            plan.push_back({CallFamily::kDegraded, d.light, 0, group});
            plan.push_back({CallFamily::kDegraded, d.heavy, 0, group});
            plan.push_back({CallFamily::kDegraded, d.light + ">heavy", light, group});  // a pair, no copy
        } else if (d.exposure >= 0.0) {
            plan.push_back({CallFamily::kDegraded, "exposure x0.5 (unseen)", 0, "exposure x0.5 (unseen)"});
        } else {
            const std::string group = "blur sigma 1 / 2 (unseen)";
            plan.push_back({CallFamily::kDegraded, "blur sigma 1 (unseen)", 0, group});
            plan.push_back({CallFamily::kDegraded, "blur sigma 2 (unseen)", 0, group});
            plan.push_back({CallFamily::kDegraded, "blur sigma 1>2 (unseen)", light, group});
        }
    }
    const int capture = static_cast<int>(plan.size());
    plan.push_back({CallFamily::kJpeg, "capture, uncompressed", -1});  // ranked against nothing
    for (int c = 1; c < kCopies; ++c)
        plan.push_back({CallFamily::kJpeg, "jpeg " + std::to_string(kQualities[c]), capture + c - 1, "jpeg"});
    return plan;
}

// True for the entries of the plan that are pairs of two copies measured
// elsewhere (light above heavy), not copies of their own.
inline bool IsPairOnly(const CallCopy& c) { return c.name.find('>') != std::string::npos; }

// The measured inputs of one photo: per call (0 pixels alone, 1 with the
// file) and entry of the plan; a pair-only entry holds nothing.
struct CallRow {
    std::string name;
    int width = 0, height = 0;
    float eyeDistance = 0.0f;
    std::array<std::vector<NetCInputs>, 2> inputs;
    std::array<float, 2> builtIn{};  // type 1 of the true eyes by ComputeOverall, per call
};

// Net C's inputs after CheckQuality with every metric on, and type 1 by
// ComputeOverall when `typeOne` is given.
inline NetCInputs MeasureNetC(imageio::Image& image, const float eyes[4], int fileBytes, float* typeOne = nullptr) {
    FaceQuality q;
    qualitykit::Fill(q, image.pixels.data(), image.width, image.height, image.channels, eyes);
    q.m_imageFileSize = fileBytes;
    q.SetAllQualityMetrics(true);
    int code = q.CheckQuality();
    if (code == 0 && typeOne != nullptr) code = q.ComputeOverall(1, typeOne);
    if (code != 0) throw imageio::Error("FaceQuality returned code " + std::to_string(code));
    float cells[OMRA::QualityEvaluator::kMetrics];
    for (int i = 0; i < OMRA::QualityEvaluator::kMetrics; ++i) cells[i] = static_cast<float>(q.m_evaluator->results[i]);
    NetCInputs x{};
    OMRA::GatherOverallNetInputs(OMRA::kNetC, cells, x.data());
    return x;
}

// Measures one photo's copies of `plan` in both calls.
// The photo's file has `sourceBytes` (0: the file at its path).
inline CallRow MeasureCalls(const photosets::Photo& p, const imageio::Image& photo, int index,
                            const std::vector<CallCopy>& plan, int sourceBytes = 0) {
    CallRow row;
    row.name = p.path.substr(p.path.find_last_of('/') + 1);
    row.width = photo.width;
    row.height = photo.height;
    row.eyeDistance = std::hypot(p.eyes[2] - p.eyes[0], p.eyes[3] - p.eyes[1]);
    if (sourceBytes == 0) sourceBytes = overalltrain::SourceFileBytes(p.path);
    degrade::Context context;
    std::copy(p.eyes, p.eyes + 4, context.eyes);
    std::copy(p.nose, p.nose + 2, context.nose);
    context.hasNose = p.hasNose;
    context.index = index;
    context.seed = 20261216u + static_cast<unsigned>(index);

    // A made copy: pixels alone, and stored as JPEG 90 and read back.
    const auto made = [&](const imageio::Image& copy, const float* eyes) {
        imageio::Image a = copy, b = copy;
        row.inputs[0].push_back(MeasureNetC(a, eyes, 0));
        const int bytes = overalltrain::StoreAsJpeg(b);
        row.inputs[1].push_back(MeasureNetC(b, eyes, bytes));
    };
    // The photo's own pixels with other eyes: pixels alone, and with the source file's size.
    const auto own = [&](const float* eyes, float* builtIn = nullptr) {
        imageio::Image a = photo;
        row.inputs[0].push_back(MeasureNetC(a, eyes, 0, builtIn));
        a = photo;
        row.inputs[1].push_back(MeasureNetC(a, eyes, sourceBytes, builtIn != nullptr ? builtIn + 1 : nullptr));
    };
    const auto kit = [&](const std::string& name) {
        degrade::Planar planar{photo.width, photo.height, photo.channels, photo.pixels};
        degrade::Context moved = context;
        degrade::ApplyTo(*degrade::Find(name), planar, moved);
        imageio::Image copy;
        copy.width = planar.width;
        copy.height = planar.height;
        copy.channels = planar.channels;
        copy.pixels = std::move(planar.pixels);
        made(copy, moved.eyes);
    };
    const auto planar = [&](double exposure, double sigma) {
        degrade::Planar img{photo.width, photo.height, photo.channels, photo.pixels};
        if (exposure >= 0.0) degrade::Exposure(img, exposure);
        if (sigma > 0.0) degrade::Blur(img, sigma);
        imageio::Image copy = photo;
        copy.pixels = std::move(img.pixels);
        made(copy, p.eyes);
    };

    own(p.eyes, row.builtIn.data());
    for (double gain : overalltrain::kUnlitGains) made(overalltrain::Unlit(photo, gain), p.eyes);
    for (const overalltrain::OffPhotoPlacement& placed :
         overalltrain::OffPhotoPlacements(photo.width, photo.height, p.eyes, false))
        own(placed.eyes);
    for (const overalltrain::OffPhotoPlacement& placed :
         overalltrain::WrongEyePlacements(photo.width, photo.height, p.eyes))
        own(placed.eyes);
    std::size_t at = row.inputs[0].size();
    for (; at < plan.size(); ++at) {
        const CallCopy& c = plan[at];
        if (IsPairOnly(c)) {
            for (auto& call : row.inputs) call.emplace_back();
            continue;
        }
        if (c.family == CallFamily::kDegraded) {
            if (c.name == "exposure x0.5 (unseen)") planar(0.5, 0.0);
            else if (c.name == "blur sigma 1 (unseen)") planar(-1.0, 1.0);
            else if (c.name == "blur sigma 2 (unseen)") planar(-1.0, 2.0);
            else kit(c.name);
            continue;
        }
        // The JPEG series as overallrank ranks it: the uncompressed capture
        // with its W x H x C bytes, then each quality with its file's size.
        const int q = kQualities[at - static_cast<std::size_t>(std::find_if(plan.begin(), plan.end(), [](const CallCopy& k) {
                                                             return k.family == CallFamily::kJpeg;
                                                         }) - plan.begin())];
        imageio::Image copy = photo;
        const int bytes = q > 0 ? overalltrain::StoreAsJpeg(copy, q) : photo.width * photo.height * photo.channels;
        imageio::Image a = copy;
        row.inputs[0].push_back(MeasureNetC(a, p.eyes, 0));
        row.inputs[1].push_back(MeasureNetC(copy, p.eyes, bytes));
    }
    if (row.inputs[0].size() != plan.size() || row.inputs[1].size() != plan.size())
        throw std::logic_error("copies out of the plan's order");
    return row;
}

// The held-out photos of `set` (OffPhotoRanking.h), up to `limit`, of eyes
// `minEyes` to `maxEyes` px apart (0: any), or with `small` shrunk to small
// faces (those that cannot be are left out), measured on `jobs` threads.
inline std::vector<CallRow> MeasureCallRows(const std::string& data, const std::string& set, int limit,
                                            const std::vector<CallCopy>& plan, int jobs, float minEyes = 0.0f,
                                            float maxEyes = 0.0f, bool small = false) {
    std::vector<photosets::Photo> photos;
    for (const photosets::Photo& p : OffPhotoCandidates(data, set)) {
        if (static_cast<int>(photos.size()) >= limit) break;
        const float d = std::hypot(p.eyes[2] - p.eyes[0], p.eyes[3] - p.eyes[1]);
        if ((minEyes > 0.0f && d < minEyes) || (maxEyes > 0.0f && d > maxEyes)) continue;
        if (small && overalltrain::SmallFactor(p.eyes) == 0) continue;
        photos.push_back(p);
    }
    const int n = static_cast<int>(photos.size());
    std::vector<CallRow> rows(static_cast<std::size_t>(n));
    std::vector<std::string> failures(static_cast<std::size_t>(n));
    degrade::ForEach(n, jobs, [&](int i) {
        photosets::Photo p = photos[static_cast<std::size_t>(i)];
        try {
            imageio::Image photo = imageio::read(p.path, 3);
            int bytes = 0;
            if (small) {
                // Stored as JPEG 90: that file is then the photo's.
                overalltrain::Shrunk(photo, p.eyes, overalltrain::SmallFactor(p.eyes), p.hasNose ? p.nose : nullptr);
                bytes = overalltrain::StoreAsJpeg(photo);
            }
            rows[static_cast<std::size_t>(i)] = MeasureCalls(p, photo, i, plan, bytes);
        } catch (const std::exception& e) {
            failures[static_cast<std::size_t>(i)] = p.path + ": " + e.what();
        }
    });
    for (const std::string& f : failures)
        if (!f.empty()) throw imageio::Error(f);
    return rows;
}

// A table of net C: the built-in one (empty name), or read from a file that
// is either a generated OverallNetWeights.cpp (its kParamsC block) or the
// parameters alone as numbers (lines starting with '#' skipped), as
// tools/overalltrain/OverallNetCStart.txt keeps net C of the table before
// the missed face joined its fit; either read as overalltrain reads its start
// (ReadParameterLines).
inline std::vector<float> NetCTable(const std::string& file) {
    const int count = OMRA::OverallNetParamCount(kNetCInputs);
    if (file.empty()) return std::vector<float>(OMRA::kOverallNetParams[OMRA::kNetC], OMRA::kOverallNetParams[OMRA::kNetC] + count);
    std::ifstream in(file);
    if (!in) throw imageio::Error("cannot read " + file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t block = text.find("kParamsC[");
    if (block != std::string::npos) {
        const std::size_t open = text.find('{', block), close = text.find("};", block);
        if (open == std::string::npos || close == std::string::npos) throw imageio::Error(file + ": no kParamsC block");
        text = text.substr(open + 1, close - open - 1);
        std::string numbers;  // comments and the f suffixes out
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text.compare(i, 2, "//") == 0) {
                i = text.find('\n', i);
                if (i == std::string::npos) break;
            }
            numbers += text[i] == ',' || text[i] == 'f' ? ' ' : text[i];
        }
        text = numbers;
    }
    std::istringstream values(text);
    std::vector<float> out;
    std::string bad;
    if (!overalltrain::ReadParameterLines(values, out, bad) || static_cast<int>(out.size()) != count)
        throw imageio::Error(file + ": not the " + std::to_string(count) + " values of net C");
    return out;
}

// Overall type 1 from net C's inputs, as ComputeOverall gives it.
inline float TypeOne(const std::vector<float>& table, const NetCInputs& x) {
    const float raw = 0.1f * OMRA::EvaluateOverallNet(table.data(), kNetCInputs, x.data());
    const float overall = std::clamp(raw, 0.0f, 1.0f);
    return overall > 0.0f ? overall * 10.0f : overall;
}

// Net C's floor, c - sum |u_j|, as type 1 gives it.
inline float TypeOneFloor(const std::vector<float>& table) {
    const float* u = table.data() + kNetCInputs * OMRA::kOverallHidden;
    float y = u[2 * OMRA::kOverallHidden];
    for (int j = 0; j < OMRA::kOverallHidden; ++j) y -= std::fabs(u[j]);
    const float overall = std::clamp(0.1f * y, 0.0f, 1.0f);
    return overall > 0.0f ? overall * 10.0f : overall;
}

// A worse copy is ordered below a better one when it scores lower, or equal
// where both sit at the net's floor (where nothing lower is left to give).
inline bool OrderedBelow(float worse, float better, float floor) {
    return worse < better || (worse == better && better <= floor + 1e-4f);
}

// Type 1 per call, entry of the plan and photo for one table (a pair-only
// entry gets NaN).
struct CallScores {
    std::array<std::vector<std::vector<float>>, 2> score;  // [call][entry][photo]
    float floor = 0.0f;
};

inline CallScores ScoreCalls(const std::vector<float>& table, const std::vector<CallCopy>& plan,
                             const std::vector<CallRow>& rows) {
    CallScores s;
    s.floor = TypeOneFloor(table);
    for (int call = 0; call < 2; ++call) {
        s.score[call].assign(plan.size(), std::vector<float>(rows.size(), std::nanf("")));
        for (std::size_t k = 0; k < plan.size(); ++k) {
            if (IsPairOnly(plan[k])) continue;
            for (std::size_t i = 0; i < rows.size(); ++i) s.score[call][k][i] = TypeOne(table, rows[i].inputs[call][k]);
        }
    }
    return s;
}

// The worse and better score of entry k for photo i in a call: a pair-only
// entry "light>heavy" is the heavy copy (the next entry back) below the light
// one (its `below`).
inline std::pair<float, float> PairOf(const CallScores& s, const std::vector<CallCopy>& plan, int call, std::size_t k,
                                      std::size_t i) {
    if (IsPairOnly(plan[k])) {
        const int light = plan[k].below;
        return {s.score[call][static_cast<std::size_t>(light + 1)][i], s.score[call][static_cast<std::size_t>(light)][i]};
    }
    return {s.score[call][k][i], s.score[call][static_cast<std::size_t>(plan[k].below)][i]};
}

// The share of photos in which entry k is ordered below its better copy.
inline double OrderedShare(const CallScores& s, const std::vector<CallCopy>& plan, int call, std::size_t k) {
    std::size_t n = 0, ordered = 0;
    for (std::size_t i = 0; i < s.score[call][0].size(); ++i) {
        const auto [worse, better] = PairOf(s, plan, call, k, i);
        ++n;
        ordered += OrderedBelow(worse, better, s.floor) ? 1 : 0;
    }
    return n > 0 ? static_cast<double>(ordered) / static_cast<double>(n) : 0.0;
}

// Measured inputs kept in a file, so that tables can be compared without
// measuring again: a text line "overallrank calls 1 photos N entries E", then
// per photo its name, size and eye distance on a line and its inputs as text.
inline void SaveCallRows(const std::string& file, const std::vector<CallRow>& rows, std::size_t entries) {
    std::ofstream out(file);
    out << "overallrank calls 1 photos " << rows.size() << " entries " << entries << "\n";
    char v[32];
    for (const CallRow& r : rows) {
        out << r.name << ' ' << r.width << ' ' << r.height << ' ' << r.eyeDistance << ' ' << r.builtIn[0] << ' '
            << r.builtIn[1] << '\n';
        for (const auto& call : r.inputs)
            for (const NetCInputs& x : call) {
                for (float f : x) {
                    std::snprintf(v, sizeof v, " %.9g", f);
                    out << v;
                }
                out << '\n';
            }
    }
    if (!out) throw imageio::Error("cannot write " + file);
}

inline std::vector<CallRow> LoadCallRows(const std::string& file, std::size_t entries) {
    std::ifstream in(file);
    std::string word[4];
    std::size_t photos = 0, count = 0;
    std::string tag;
    if (!(in >> word[0] >> word[1] >> word[2] >> word[3] >> photos >> tag >> count) || word[0] != "overallrank" ||
        word[1] != "calls" || word[2] != "1" || count != entries)
        throw imageio::Error(file + ": not measured for this plan");
    std::vector<CallRow> rows(photos);
    for (CallRow& r : rows) {
        in >> r.name >> r.width >> r.height >> r.eyeDistance >> r.builtIn[0] >> r.builtIn[1];
        for (auto& call : r.inputs) {
            call.resize(entries);
            for (NetCInputs& x : call)
                for (float& f : x) in >> f;
        }
    }
    if (!in) throw imageio::Error(file + " is cut short");
    return rows;
}

}  // namespace overallrank
