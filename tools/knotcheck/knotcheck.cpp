// Shows where the model-based measures put held-out photos on their fixed
// calibration curves: for each measure, clean photos against degraded copies
// (or against non-faces for the likeness measures), it prints the quartiles
// of the raw value beside the curve's knots, the median score (0..1) of each
// group and a text histogram of the raw values, then whether the clean median
// score is at least 0.5 and every other group's at most 0.5.
//
//   knotcheck [--data DIR] [--photos N] [--jobs J] [MEASURE...]
//
// Measures (all when none is named):
//   head-pose            subspace value of the head-pose metric (cell 21 at
//                        preset 3 and above); frontal MTFL testing lines
//                        against profile ones (head pose 1 and 5);
//   eyes                 eye-subspace value (cell 29); the held-out lfw fifth
//                        against its copies with one and both eyes hidden;
//   background-shadows   sqrt(L R) of the strip projections (cell 28); the
//                        held-out lfw fifth against its shadowed copies;
//   face-likeness        likeness of the canonical crop (cell 46); MTFL
//                        testing photos against non-faces given their eyes;
//   face-check-likeness  the face check's likeness on the photo (cell 21
//                        below preset 3); the same photos. Its "curve" is the
//                        fixed formula over the weighted feature similarity
//                        w: score (0.611 min(c, 0.7) + 0.614) c with
//                        c = 2.5 (w - 0.5), clamped to 0..1; w is recovered
//                        from the score and shown only where it is not
//                        clamped.
// Each metric runs as the evaluator runs it: on the evaluator's grey copy or
// the photo, with the evaluator's ordered integer eyes.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "facequality/quality/EvaluatorLifetime.h"
#include "facequality/quality/EvaluatorRunners.h"
#include "facequality/quality/FaceCheck.h"
#include "facequality/quality/PoseKnots.h"
#include "facequality/quality/QualityEvaluator.h"
#include "facequality/quality/TQualityBackgroundshadows.h"
#include "facequality/quality/TQualityEyes.h"
#include "facequality/quality/TQualityFaceLikeness.h"
#include "facequality/quality/TQualityPose.h"
#include "imageio/imageio.h"
#include "tools/degrade/Degrade.h"
#include "tools/degrade/Parallel.h"
#include "tools/degrade/PhotoSets.h"
#include "tools/posetrain/PoseRanking.h"
#include "tools/degrade/CommandLine.h"
#include "datafolder.h"

namespace {

struct Options {
    std::string data = datafolder::Default();
    int photos = 0;  // per group; 0: all
    int jobs = 4;
    std::vector<std::string> names;
};

void Usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: knotcheck [--data DIR] [--photos N] [--jobs J] [MEASURE...]\n"
                 "Measures: head-pose eyes background-shadows face-likeness face-check-likeness\n"
                 "(all when none is named). For each, on held-out photos, clean against\n"
                 "degraded copies (non-faces for the likeness measures): quartiles of the raw\n"
                 "value beside the curve's knots, the median score (0..1) of each group, a text\n"
                 "histogram, and whether the clean median is at least 0.5 and the others at\n"
                 "most 0.5. --photos limits each group to its first N photos. The data folder\n"
                 "is --data, else $SDK_SHARED_DATA, else the folder the build was configured\n"
                 "with.\n");
}

struct Value {
    float raw = 0.0f;
    float score = -1.0f;  // -1: not computable (left out)
};

// One photo as the measures get it: pixels and eyes as in the lists.
struct Photo {
    degrade::Planar image;
    float eyes[4];
};

// Raw value and score of one measure on one image, run as the evaluator runs
// its entry.
using MeasureFn = Value (*)(OMRA::QualityEvaluator& ev);

Value PoseValue(OMRA::QualityEvaluator& ev) {
    OMRA::TQualityPose m;
    m.SetImage(ev.image.data, ev.image.width, ev.image.height, ev.image.channels);
    m.SetEyes(static_cast<float>(ev.eyes[0]), static_cast<float>(ev.eyes[1]), static_cast<float>(ev.eyes[2]),
              static_cast<float>(ev.eyes[3]));
    m.flags = OMRA::TQualityPose::kSubspace;
    if (m.Compute(1) < 0.0f) return {};
    return {m.subspaceValue, m.subScores[0]};
}

Value EyesValue(OMRA::QualityEvaluator& ev) {
    const unsigned char* grey = ev.GreyPixels();
    if (grey == nullptr) return {};
    OMRA::TQualityEyes m;
    m.SetImage(const_cast<unsigned char*>(grey), ev.image.width, ev.image.height, 1);
    m.SetEyes(static_cast<float>(ev.eyes[0]), static_cast<float>(ev.eyes[1]), static_cast<float>(ev.eyes[2]),
              static_cast<float>(ev.eyes[3]));
    m.flags = OMRA::TQualityEyes::kSubspace;
    m.mode = 1;
    if (m.CheckEyes() <= 0) return {};
    m.ComputeSubScores();
    return {m.measureValues[0], m.subScores[0]};
}

Value BackgroundValue(OMRA::QualityEvaluator& ev) {
    OMRA::TQualityBackgroundshadows m;
    if (!OMRA::GiveGreyInput(ev, 28, m)) return {};
    const float s = m.Compute(0);
    if (s < 0.0f) return {};
    return {std::sqrt(m.norms[0] * m.norms[1]), s};
}

Value LikenessValue(OMRA::QualityEvaluator& ev) {
    if (ev.image.channels != 1 && ev.image.channels != 3) return {};
    OMRA::TQualityFaceLikeness m;
    m.SetImage(ev.image.data, ev.image.width, ev.image.height, ev.image.channels);
    m.SetEyes(static_cast<float>(ev.eyes[0]), static_cast<float>(ev.eyes[1]), static_cast<float>(ev.eyes[2]),
              static_cast<float>(ev.eyes[3]));
    if (m.Compute(1) < 0.0f || m.secondResult < 0.0f) return {};
    return {m.secondResult, m.likenessValue};
}

// The face check's formula, score s from c = 2.5 (w - 0.5), and its inverse.
constexpr double kCheckBend = 0.7, kCheckA = 0.611, kCheckB = 0.614;
double CheckScoreOfW(double w) {
    const double c = 2.5 * (w - 0.5);
    return std::clamp((kCheckA * std::min(c, kCheckBend) + kCheckB) * c, 0.0, 1.0);
}
double CheckWOfScore(double s) {
    const double atBend = (kCheckA * kCheckBend + kCheckB) * kCheckBend;
    const double c = s <= atBend ? (-kCheckB + std::sqrt(kCheckB * kCheckB + 4.0 * kCheckA * s)) / (2.0 * kCheckA)
                                 : s / (kCheckA * kCheckBend + kCheckB);
    return 0.5 + c / 2.5;
}

Value FaceCheckValue(OMRA::QualityEvaluator& ev) {
    const unsigned char* grey = ev.GreyPixels();
    if (grey == nullptr) return {};
    OMRA::CFaceCheck check;
    const float s = check.Check(grey, ev.image.width, ev.image.height, ev.eyes[0], ev.eyes[1], ev.eyes[2], ev.eyes[3], 1);
    if (s < 0.0f) return {};
    // Clamped scores hide w: shown at the end knot they passed.
    const double w = s <= 0.0f ? 0.5 : s >= 1.0f ? CheckWOfScore(1.0) : CheckWOfScore(s);
    return {static_cast<float>(w), s};
}

struct Group {
    std::string name;
    std::vector<photosets::Photo> photos;
    const char* degradation = nullptr;  // applied to every photo; null: none
    bool nonFaces = false;              // the photos' eyes on non-face images
    bool clean = false;
};

struct Measure {
    const char* name;
    const char* raw;  // what the raw value is
    MeasureFn fn;
    std::vector<float> knotX, knotY;
    std::vector<Group> (*groups)(const Options& opt);
};

std::vector<photosets::Photo> Limited(std::vector<photosets::Photo> v, int n) {
    if (n > 0 && static_cast<int>(v.size()) > n) v.resize(static_cast<std::size_t>(n));
    return v;
}

std::vector<photosets::Photo> TestingPoses(const Options& opt, const std::set<int>& poses) {
    std::vector<photosets::Photo> out;
    for (const posetrain::PhotoLine& l : posetrain::TestingPhotos(opt.data, poses)) {
        photosets::Photo p;
        p.path = l.path;
        std::copy(l.eyes, l.eyes + 4, p.eyes);
        out.push_back(p);
    }
    return Limited(out, opt.photos);
}

std::vector<photosets::Photo> SetPhotos(const Options& opt, const char* set) {
    return photosets::Read(opt.data, *photosets::Find(set), opt.photos);
}

std::vector<Group> PoseGroups(const Options& opt) {
    return {{"frontal", TestingPoses(opt, {3}), nullptr, false, true},
            {"profile", TestingPoses(opt, {1, 5}), nullptr, false, false}};
}

std::vector<Group> DegradedGroups(const Options& opt, const char* set, const char* light, const char* heavy) {
    const std::vector<photosets::Photo> photos = SetPhotos(opt, set);
    return {{"clean", photos, nullptr, false, true}, {light, photos, light, false, false}, {heavy, photos, heavy, false, false}};
}

std::vector<Group> EyesGroups(const Options& opt) {
    return DegradedGroups(opt, "margin", "eyes-hidden-light", "eyes-hidden-heavy");
}

std::vector<Group> BackgroundGroups(const Options& opt) {
    return DegradedGroups(opt, "margin", "background-shadow-light", "background-shadow-heavy");
}

std::vector<Group> LikenessGroups(const Options& opt) {
    const std::vector<photosets::Photo> photos = SetPhotos(opt, "testing");
    return {{"faces", photos, nullptr, false, true}, {"non-faces", photos, nullptr, true, false}};
}

template <class T>
std::vector<float> Copied(const T* v, int n) {
    return std::vector<float>(v, v + n);
}

std::vector<Measure> Measures() {
    std::vector<Measure> m;
    m.push_back({"head-pose", "subspace value", PoseValue, Copied(OMRA::kPoseSubspaceX, 5),
                 Copied(OMRA::kPoseSubspaceY, 5), PoseGroups});
    {
        OMRA::TQualityEyes e;
        m.push_back({"eyes", "eye-subspace value", EyesValue, Copied(e.mappers[0].x, e.mappers[0].count),
                     Copied(e.mappers[0].y, e.mappers[0].count), EyesGroups});
    }
    {
        OMRA::TQualityBackgroundshadows b;
        m.push_back({"background-shadows", "sqrt(L R)", BackgroundValue, Copied(b.curve.x, b.curve.count),
                     Copied(b.curve.y, b.curve.count), BackgroundGroups});
    }
    {
        OMRA::TQualityFaceLikeness l;
        m.push_back({"face-likeness", "crop likeness", LikenessValue, Copied(l.mappers[1].x, l.mappers[1].count),
                     Copied(l.mappers[1].y, l.mappers[1].count), LikenessGroups});
    }
    {
        // The formula's points: score 0, 0.5, the bend and 1.
        std::vector<float> x, y;
        for (double s : {0.0, 0.5, (kCheckA * kCheckBend + kCheckB) * kCheckBend, 1.0}) {
            x.push_back(static_cast<float>(CheckWOfScore(s)));
            y.push_back(static_cast<float>(CheckScoreOfW(CheckWOfScore(s))));
        }
        m.push_back({"face-check-likeness", "weighted feature similarity w", FaceCheckValue, x, y, LikenessGroups});
    }
    return m;
}

double Quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const double at = q * static_cast<double>(v.size() - 1);
    const std::size_t i = static_cast<std::size_t>(at);
    const double f = at - static_cast<double>(i);
    return i + 1 < v.size() ? v[i] * (1.0 - f) + v[i + 1] * f : v[i];
}

std::vector<std::string> NonFaceFiles(const std::string& data) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(data + "/faces/negatives", ec))
        if (imageio::hasImageExtension(e.path().string())) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// Values of one group, in photo order.
std::vector<Value> Run(const Options& opt, const Measure& m, const Group& g, const std::vector<std::string>& nonFaces) {
    const int n = static_cast<int>(g.photos.size());
    std::vector<Value> out(static_cast<std::size_t>(n));
    degrade::ForEach(n, opt.jobs, [&](int i) {
        const photosets::Photo& p = g.photos[static_cast<std::size_t>(i)];
        degrade::Planar img;
        degrade::Context ctx;
        std::copy(p.eyes, p.eyes + 4, ctx.eyes);
        ctx.index = i;
        ctx.seed = static_cast<std::uint32_t>(20260101 + i);
        try {
            imageio::Image im = imageio::read(p.path);
            img = degrade::Planar{im.width, im.height, im.channels, std::move(im.pixels)};
            if (g.nonFaces) {
                if (nonFaces.empty()) return;
                imageio::Image nf =
                    imageio::read(nonFaces[static_cast<std::size_t>(i) % nonFaces.size()], img.channels == 1 ? 1 : 3);
                img = degrade::Resized(degrade::Planar{nf.width, nf.height, nf.channels, std::move(nf.pixels)},
                                       img.width, img.height);
            }
        } catch (const imageio::Error& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return;
        }
        if (g.degradation != nullptr) degrade::ApplyTo(*degrade::Find(g.degradation), img, ctx);
        OMRA::QualityEvaluator* ev = OMRA::CreateEvaluator();
        ev->SetImage(img.pixels.data(), img.width, img.height, img.channels);
        ev->SetEyes(ctx.eyes[0], ctx.eyes[1], ctx.eyes[2], ctx.eyes[3]);
        try {
            out[static_cast<std::size_t>(i)] = m.fn(*ev);
        } catch (...) {
            out[static_cast<std::size_t>(i)] = Value{};
        }
        OMRA::DestroyEvaluator(ev);
    });
    return out;
}

constexpr int kBins = 40;

// One row per group: the share of its raw values in each of kBins bins from
// lo to hi as a character from ' ' (none) to '#' (the group's fullest bin).
void Histogram(const std::vector<Group>& groups, const std::vector<std::vector<double>>& raws,
               const std::vector<float>& knots, std::size_t nameWidth) {
    double lo = 1e30, hi = -1e30;
    for (const auto& r : raws)
        for (double v : r) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    for (float k : knots) {
        lo = std::min(lo, static_cast<double>(k));
        hi = std::max(hi, static_cast<double>(k));
    }
    if (!(hi > lo)) hi = lo + 1.0;
    const auto bin = [&](double v) { return std::clamp(static_cast<int>((v - lo) / (hi - lo) * kBins), 0, kBins - 1); };
    static const char kShades[] = " .:-=+*%#";
    std::printf("  histogram of the raw value, %d bins from %.4g to %.4g:\n", kBins, lo, hi);
    std::string axis(kBins, '-');
    for (float k : knots) axis[static_cast<std::size_t>(bin(k))] = '|';
    std::printf("    %-*s [%s]\n", static_cast<int>(nameWidth), "knots", axis.c_str());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        std::vector<int> count(kBins, 0);
        for (double v : raws[g]) ++count[static_cast<std::size_t>(bin(v))];
        const int top = std::max(1, *std::max_element(count.begin(), count.end()));
        std::string row(kBins, ' ');
        for (int b = 0; b < kBins; ++b)
            if (count[static_cast<std::size_t>(b)] > 0)
                row[static_cast<std::size_t>(b)] = kShades[1 + (count[static_cast<std::size_t>(b)] * 7 + top - 1) / top];
        std::printf("    %-*s [%s]\n", static_cast<int>(nameWidth), groups[g].name.c_str(), row.c_str());
    }
}

// Prints the measure's block: 1 when its median is on its side in every
// group, 0 when not; -1 (after naming it) when a group has no value at all,
// and then no figures.
int Check(const Options& opt, const Measure& m, const std::vector<std::string>& nonFaces) {
    const std::vector<Group> groups = m.groups(opt);
    std::vector<std::vector<Value>> values;
    for (const Group& g : groups) {
        values.push_back(Run(opt, m, g, nonFaces));
        const long long scored = std::count_if(values.back().begin(), values.back().end(),
                                               [](const Value& x) { return x.score >= 0.0f; });
        if (!datafolder::Yields("knotcheck", scored, std::string("values of ") + m.name + "'s group " + g.name))
            return -1;
    }
    std::printf("%s: %s; curve knots (raw -> score):", m.name, m.raw);
    for (std::size_t k = 0; k < m.knotX.size(); ++k) std::printf(" %.4g -> %.3g%s", m.knotX[k], m.knotY[k], k + 1 < m.knotX.size() ? "," : "");
    std::printf("\n");
    std::size_t width = 5;
    for (const Group& g : groups) width = std::max(width, g.name.size());
    std::printf("  %-*s %6s %6s %10s %10s %10s %12s\n", static_cast<int>(width), "group", "photos", "left", "q1", "median",
                "q3", "median-score");
    std::vector<std::vector<double>> raws;
    bool onSide = true;
    std::string verdict;
    for (std::size_t at = 0; at < groups.size(); ++at) {
        const Group& g = groups[at];
        const std::vector<Value>& v = values[at];
        std::vector<double> raw, score;
        for (const Value& x : v)
            if (x.score >= 0.0f) {
                raw.push_back(x.raw);
                score.push_back(x.score);
            }
        raws.push_back(raw);
        const double med = Quantile(score, 0.5);
        std::printf("  %-*s %6zu %6zu %10.4g %10.4g %10.4g %12.3f\n", static_cast<int>(width), g.name.c_str(), raw.size(),
                    v.size() - raw.size(), Quantile(raw, 0.25), Quantile(raw, 0.5), Quantile(raw, 0.75), med);
        const bool good = g.clean ? med >= 0.5 : med <= 0.5;
        onSide = onSide && good && !raw.empty();
        char line[200];
        std::snprintf(line, sizeof line, "  %s median score %.3f %s 0.5: %s\n", g.name.c_str(), med, g.clean ? ">=" : "<=",
                      good ? "met" : "NOT met");
        verdict += line;
    }
    Histogram(groups, raws, m.knotX, width);
    std::fputs(verdict.c_str(), stdout);
    std::printf("\n");
    std::fflush(stdout);
    return onSide ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help") {
            Usage(stdout);
            return 0;
        }
        if (a == "--data" && i + 1 < argc) {
            opt.data = argv[++i];
        } else if ((a == "--photos" || a == "--jobs") && i + 1 < argc) {
            if (!degrade::ParseCount(argv[++i], a == "--photos" ? opt.photos : opt.jobs) || opt.jobs < 1) {
                Usage(stderr);
                return 2;
            }
        } else if (!a.empty() && a[0] == '-') {
            Usage(stderr);
            return 2;
        } else {
            opt.names.push_back(a);
        }
    }
    const std::vector<Measure> measures = Measures();
    for (const std::string& n : opt.names)
        if (std::none_of(measures.begin(), measures.end(), [&](const Measure& m) { return n == m.name; })) {
            std::fprintf(stderr, "unknown measure %s\n", n.c_str());
            Usage(stderr);
            return 2;
        }
    // Head pose reads the testing lines, eyes and background shadows the
    // training lines' held-out fifth, the likeness measures the testing lines
    // and non-faces.
    std::vector<std::string> parts;
    for (const Measure& m : measures) {
        if (!opt.names.empty() && std::find(opt.names.begin(), opt.names.end(), m.name) == opt.names.end()) continue;
        const std::string name = m.name;
        const std::vector<std::string>& more =
            name == "head-pose" ? datafolder::part::kTesting
            : name == "eyes" || name == "background-shadows"
                ? datafolder::part::kTraining
                : datafolder::Parts({datafolder::part::kTesting, datafolder::part::kNegatives});
        parts = datafolder::Parts({parts, more});
    }
    if (!datafolder::Holds("knotcheck", opt.data, parts)) return 1;
    const std::vector<std::string> nonFaces = NonFaceFiles(opt.data);
    // Without the photos every median would read 0: no figures at all.
    for (const Measure& m : measures) {
        if (!opt.names.empty() && std::find(opt.names.begin(), opt.names.end(), m.name) == opt.names.end()) continue;
        for (const Group& g : m.groups(opt))
            if (g.photos.empty() || (g.nonFaces && nonFaces.empty())) {
                std::fprintf(stderr, "knotcheck: no photos for %s's group %s under %s (--data or SDK_SHARED_DATA names "
                             "the data folder)\n", m.name, g.name.c_str(), opt.data.c_str());
                return 1;
            }
    }
    int wrong = 0;
    for (const Measure& m : measures) {
        if (!opt.names.empty() && std::find(opt.names.begin(), opt.names.end(), m.name) == opt.names.end()) continue;
        const int onSide = Check(opt, m, nonFaces);
        if (onSide < 0) return 1;
        if (onSide == 0) ++wrong;
    }
    std::printf("%d measure%s with a median on the wrong side of 0.5\n", wrong, wrong == 1 ? "" : "s");
    return 0;
}
