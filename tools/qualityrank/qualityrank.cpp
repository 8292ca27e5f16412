// Checks that quality metrics rank degraded photos below the originals, and
// that repairs raise the score of the photos they repair, on held-out photos.
//
//   qualityrank [--data DIR] [--photos N] [--jobs J] [--set SET] METRIC...
//     Scores every photo of the metric's set (or of SET), a lightly and a
//     heavily degraded copy through FaceQuality::CheckQuality and counts, per
//     photo, the pairs original > light, original > heavy and light > heavy
//     (a tie is wrong, a pair with a -1 is excluded; a comment line counts
//     the ties at 0). A metric with an unseen variant of its degradation
//     adds a line name/variant: the original against the variant. A set of pairs (yaleb) is not degraded: each of its
//     pairs counts once, ordered when its first photo scores above its
//     second. One line per metric:
//       name percent-ordered pairs excluded
//   qualityrank [--data DIR] [--jobs J] head-pose
//   qualityrank [--data DIR] [--jobs J] face-likeness
//     A comparison: every frontal photo against every profile one (see
//     tools/posetrain/PoseRanking.h), one line per photo set.
//   qualityrank [--data DIR] [--jobs J] glasses
//     A comparison by label: pairs of testing photos without and with
//     glasses (tools/qualityrank/LabelPairs.h), one line.
//   qualityrank [--data DIR] [--photos N] [--jobs J] [--overall-photos K] --all
//     Everything below in one table: every metric line, the comparisons,
//     illumination, facial shadows and brightness balance on Yale B, every
//     repair; then, per overall type (ComputeOverall 1..4, every metric on),
//     the share of pairs in which a metric line's light or heavy copy scores
//     below its photo, on the first K photos of each set:
//       overall-type-T percent-lower pairs
//   qualityrank [--data DIR] [--jobs J] [--overall-photos K] --overall
//     Only those overall lines, each followed by a comment line per
//     degradation (its share of copies scoring below their photo, per type).
//   qualityrank [--data DIR] [--photos N] [--jobs J] [--enlarge K] --repair REPAIR...
//     Runs the repair export on every heavy copy and scores it before and
//     after with its metric; a photo improved when the score rose. One line
//     per repair:
//       name percent-improved photos mean-before mean-after
//     A cascade repairs copies with all the defects of its list and is
//     judged on two metrics (improved: one score rose, none fell); its means
//     are given as first/second metric.
//
// Photos whose eyes are closer than the metric's minimum are first enlarged
// by the smallest whole factor that reaches it; --enlarge K then enlarges
// every photo K times (bilinear), before it is degraded: larger faces, whose
// repairs work with larger kernels.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "OMRAFaceQuality.h"
#include "imageio/imageio.h"
#include "tools/degrade/Degrade.h"
#include "tools/degrade/Parallel.h"
#include "tools/degrade/PhotoSets.h"
#include "tools/posetrain/PoseRanking.h"
#include "tools/qualityrank/LabelPairs.h"
#include "tools/qualityrank/QualityKit.h"
#include "tools/degrade/CommandLine.h"
#include "datafolder.h"

namespace {

struct Options {
    std::string data = datafolder::Default();
    int photos = 0;  // 0: the whole set
    int jobs = 4;
    bool repair = false;
    bool verbose = false;
    bool all = false;
    bool overallOnly = false;  // --overall: the overall lines of --all alone, per degradation too
    int overallPhotos = 200;  // photos of each set behind the overall-score lines of --all
    int enlarge = 1;  // whole factor every photo is enlarged by (after the metric's own)
    std::string set;  // overrides the metric's set
    std::vector<std::string> names;
};

// Progress of the long runs (--all, --overall) on standard error, which
// leaves the table on standard output as it is: a line as each step starts,
// and within a step a count of its photos at most every kEvery seconds.
class Progress {
public:
    static Progress& Get() {
        static Progress p;
        return p;
    }
    void Enable() { on_ = true; }
    void Step(const std::string& what) {
        if (!on_) return;
        std::lock_guard<std::mutex> lock(mutex_);
        step_ = what;
        last_ = Seconds();
        std::fprintf(stderr, "qualityrank: %s (%s)\n", what.c_str(), Clock(last_).c_str());
    }
    // One more photo of n done in the current step.
    void Photo(int done, int n) {
        if (!on_) return;
        std::lock_guard<std::mutex> lock(mutex_);
        const double now = Seconds();
        if (now - last_ < kEvery && done < n) return;
        last_ = now;
        std::fprintf(stderr, "qualityrank:   %s: %d of %d photos (%s)\n", step_.c_str(), done, n, Clock(now).c_str());
    }

private:
    static constexpr double kEvery = 30.0;
    double Seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }
    static std::string Clock(double s) {
        char text[32];
        std::snprintf(text, sizeof text, "%d:%02d elapsed", static_cast<int>(s) / 60, static_cast<int>(s) % 60);
        return text;
    }
    bool on_ = false;
    std::mutex mutex_;
    std::string step_;
    double last_ = 0.0;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// degrade::ForEach that counts its photos in the progress.
template <class F>
void ForEachPhoto(int n, int jobs, F&& body) {
    std::atomic<int> done{0};
    degrade::ForEach(n, jobs, [&](int i) {
        body(i);
        Progress::Get().Photo(++done, n);
    });
}

void Usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: qualityrank [--data DIR] [--photos N] [--jobs J] [--set SET] METRIC...\n"
                 "       qualityrank [--data DIR] [--jobs J] head-pose | glasses\n"
                 "       qualityrank [--data DIR] [--photos N] [--jobs J] face-likeness\n"
                 "       qualityrank [--data DIR] [--photos N] [--jobs J] [--enlarge K] --repair REPAIR...\n"
                 "       qualityrank [--data DIR] [--photos N] [--jobs J] [--overall-photos K] --all\n"
                 "       qualityrank [--data DIR] [--jobs J] [--overall-photos K] --overall\n"
                 "       qualityrank --list\n"
                 "Ranks held-out face photos against their light and heavy degraded copies\n"
                 "(line: name percent-ordered pairs excluded), or runs repairs on the heavy\n"
                 "copies (line: name percent-improved photos mean-before mean-after).\n"
                 "--set ranks another photo set; a set of pairs (yaleb) ranks its pairs.\n"
                 "The data folder is --data, else $SDK_SHARED_DATA, else the folder the build\n"
                 "was configured with.\n"
                 "--all prints the whole table: every metric and comparison, the lighting\n"
                 "metrics on Yale B, every repair, and per overall type the share of degraded\n"
                 "copies scoring below their photo (first K photos of each set, default 200);\n"
                 "--overall prints those overall lines alone, with a share per degradation.\n"
                 "--photos limits the set to its first N photos, --jobs sets the threads,\n"
                 "--enlarge enlarges every photo K times before it is degraded,\n"
                 "--verbose prints every photo's scores to standard error.\n"
                 "--all and --overall show their progress on standard error.\n");
}

void List() {
    std::printf("metrics (public category, flag; degradations; set):\n");
    for (const qualitykit::Metric& m : qualitykit::Metrics())
        std::printf("  %-16s (%d, 0x%x)  %s / %s  %s\n", m.name, m.category, m.flag, m.light, m.heavy, m.set);
    std::printf("repairs (metric):\n");
    for (const qualitykit::Repair& r : qualitykit::Repairs())
        std::printf("  %-16s %s: %s\n", r.name, r.metric, r.description);
    std::printf("comparisons (photos of two kinds):\n");
    for (const qualitykit::Comparison& c : qualitykit::Comparisons()) std::printf("  %-16s %s\n", c.name, c.description);
}

degrade::Planar ToPlanar(imageio::Image&& img) {
    return degrade::Planar{img.width, img.height, img.channels, std::move(img.pixels)};
}

// Bilinear enlargement by a whole factor about pixel centres.
degrade::Planar Enlarge(const degrade::Planar& src, int k) {
    degrade::Planar out{src.width * k, src.height * k, src.channels, {}};
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * out.channels);
    const int C = src.channels;
    for (int y = 0; y < out.height; ++y) {
        const double sy = std::clamp((y + 0.5) / k - 0.5, 0.0, src.height - 1.0);
        const int y0 = static_cast<int>(sy), y1 = std::min(y0 + 1, src.height - 1);
        const double fy = sy - y0;
        for (int x = 0; x < out.width; ++x) {
            const double sx = std::clamp((x + 0.5) / k - 0.5, 0.0, src.width - 1.0);
            const int x0 = static_cast<int>(sx), x1 = std::min(x0 + 1, src.width - 1);
            const double fx = sx - x0;
            for (int c = 0; c < C; ++c) {
                const auto at = [&](int xx, int yy) {
                    return static_cast<double>(src.pixels[(static_cast<std::size_t>(yy) * src.width + xx) * C + c]);
                };
                const double v = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x1, y0)) +
                                 fy * ((1 - fx) * at(x0, y1) + fx * at(x1, y1));
                out.pixels[(static_cast<std::size_t>(y) * out.width + x) * C + c] = degrade::ClampByte(v);
            }
        }
    }
    return out;
}

// A photo ready for one metric: enlarged when its eyes are too close, and
// then by the --enlarge factor.
struct Prepared {
    degrade::Planar image;
    degrade::Context ctx;
    bool ok = false;
};

Prepared Prepare(const photosets::Photo& photo, int index, int minEyeDistance, int enlarge) {
    Prepared p;
    try {
        p.image = ToPlanar(imageio::read(photo.path));
    } catch (const imageio::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return p;
    }
    std::copy(photo.eyes, photo.eyes + 4, p.ctx.eyes);
    std::copy(photo.nose, photo.nose + 2, p.ctx.nose);
    p.ctx.hasNose = photo.hasNose;
    p.ctx.index = index;
    p.ctx.seed = static_cast<std::uint32_t>(20260101 + index);
    const double d = p.ctx.EyeDistance();
    if (!(d > 0.0)) return p;
    const int k = (d < minEyeDistance ? static_cast<int>(std::ceil(minEyeDistance / d)) : 1) * enlarge;
    if (k > 1) {
        p.image = Enlarge(p.image, k);
        for (float& e : p.ctx.eyes) e = (e + 0.5f) * static_cast<float>(k) - 0.5f;
        for (float& e : p.ctx.nose) e = (e + 0.5f) * static_cast<float>(k) - 0.5f;
    }
    p.ok = true;
    return p;
}

// A degraded copy with its eyes (moved when the copy is shrunk or cropped).
struct Copy {
    degrade::Planar image;
    degrade::Context ctx;
};

Copy Degraded(const Prepared& p, const char* name) {
    Copy copy{p.image, p.ctx};
    degrade::ApplyTo(*degrade::Find(name), copy.image, copy.ctx);
    return copy;
}

void Fill(FaceQuality& q, degrade::Planar& img, const float eyes[4]) {
    qualitykit::Fill(q, img.pixels.data(), img.width, img.height, img.channels, eyes);
}

// The metric's public score 0..10, or -1 when it could not be computed.
float Score(const qualitykit::Metric& m, degrade::Planar& img, const float eyes[4]) {
    FaceQuality q;
    Fill(q, img, eyes);
    q.SetQualityMetrics(m.category, m.flag, true);
    if (q.CheckQuality() != 0) return -1.0f;
    const float s = q.GetQualityScore(m.category, m.flag);
    return s < 0.0f ? -1.0f : s;
}

std::vector<photosets::Photo> PhotosOf(const Options& opt, const char* setName) {
    const photosets::PhotoSet* set = photosets::Find(setName);
    if (set == nullptr) {
        std::fprintf(stderr, "unknown photo set %s\n", setName);
        std::exit(1);
    }
    std::vector<photosets::Photo> photos = photosets::Read(opt.data, *set, opt.photos);
    if (photos.empty()) {
        std::fprintf(stderr, "no photos in set %s under %s\n", setName, opt.data.c_str());
        std::exit(1);
    }
    return photos;
}

// A figure of no case (every photo unreadable or left out) is never printed
// as a share of 0 pairs: the run stops naming it (exit 1).
void Require(long long cases, const std::string& what) {
    if (!datafolder::Yields("qualityrank", cases, what)) std::exit(1);
}

// Head pose's figures (MTFL and UMIST), each of some pairs.
std::vector<posetrain::RankFigure> HeadPoseFigures(const Options& opt) {
    std::vector<posetrain::RankFigure> figures = posetrain::HeadPoseRanks(opt.data, opt.jobs);
    for (const posetrain::RankFigure& f : figures) Require(f.pairs, "pairs for " + f.name);
    return figures;
}

// Each pair of a paired set: ordered when the photo it names scores above it.
void RankPairs(const Options& opt, const qualitykit::Metric& m, const std::vector<photosets::Photo>& photos) {
    const int n = static_cast<int>(photos.size());
    std::vector<float> score(static_cast<std::size_t>(n), -1.0f);
    ForEachPhoto(n, opt.jobs, [&](int i) {
        Prepared p = Prepare(photos[static_cast<std::size_t>(i)], i, m.minEyeDistance, opt.enlarge);
        if (p.ok) score[static_cast<std::size_t>(i)] = Score(m, p.image, p.ctx.eyes);
        if (opt.verbose)
            std::fprintf(stderr, "%s %s %.3f\n", m.name, photos[static_cast<std::size_t>(i)].path.c_str(),
                         score[static_cast<std::size_t>(i)]);
    });
    long ordered = 0, counted = 0, excluded = 0;
    for (int i = 0; i < n; ++i) {
        const int j = photos[static_cast<std::size_t>(i)].pairWith;
        if (j < 0) continue;
        const float better = score[static_cast<std::size_t>(j)], worse = score[static_cast<std::size_t>(i)];
        if (better < 0.0f || worse < 0.0f) {
            ++excluded;
            continue;
        }
        ++counted;
        if (better > worse) ++ordered;
    }
    Require(counted, std::string("pairs for ") + m.name);
    std::printf("%s %.2f %ld %ld\n", m.name, counted > 0 ? 100.0 * ordered / counted : 0.0, counted, excluded);
    std::fflush(stdout);
}

void Rank(const Options& opt, const qualitykit::Metric& m) {
    const std::vector<photosets::Photo> photos = PhotosOf(opt, opt.set.empty() ? m.set : opt.set.c_str());
    if (photosets::IsPaired(photos)) {
        RankPairs(opt, m, photos);
        return;
    }
    const int n = static_cast<int>(photos.size());
    std::vector<int> ordered(static_cast<std::size_t>(n), 0), counted(static_cast<std::size_t>(n), 0),
        excluded(static_cast<std::size_t>(n), 0), floorTies(static_cast<std::size_t>(n), 0);
    // Original against the unseen variant: 1 ordered, 0 not, -1 excluded.
    std::vector<int> variantOrdered(static_cast<std::size_t>(n), -1);
    ForEachPhoto(n, opt.jobs, [&](int i) {
        Prepared p = Prepare(photos[static_cast<std::size_t>(i)], i, m.minEyeDistance, opt.enlarge);
        if (!p.ok) {
            excluded[static_cast<std::size_t>(i)] = 3;
            return;
        }
        Copy light = Degraded(p, m.light), heavy = Degraded(p, m.heavy);
        const float s[3] = {Score(m, p.image, p.ctx.eyes), Score(m, light.image, light.ctx.eyes),
                            Score(m, heavy.image, heavy.ctx.eyes)};
        // A gated metric counts a pair only where its gate holds for both images.
        const qualitykit::Gate* gate = qualitykit::FindGate(m.name);
        bool open[3] = {true, true, true};
        if (gate != nullptr) {
            Copy* copies[3] = {nullptr, &light, &heavy};
            for (int k = 0; k < 3; ++k) {
                FaceQuality q;
                if (copies[k] == nullptr) {
                    Fill(q, p.image, p.ctx.eyes);
                } else {
                    Fill(q, copies[k]->image, copies[k]->ctx.eyes);
                }
                open[k] = gate->holds(q);
            }
        }
        if (opt.verbose)
            std::fprintf(stderr, "%s %s %.3f %.3f %.3f%s\n", m.name, photos[static_cast<std::size_t>(i)].path.c_str(),
                         s[0], s[1], s[2], gate == nullptr ? "" : open[0] && open[1] && open[2] ? " gate open" : " gate shut");
        if (m.variant != nullptr) {
            Copy variant = Degraded(p, m.variant);
            const float v = Score(m, variant.image, variant.ctx.eyes);
            if (s[0] >= 0.0f && v >= 0.0f) variantOrdered[static_cast<std::size_t>(i)] = s[0] > v ? 1 : 0;
        }
        const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
        for (const auto& pr : pairs) {
            if (s[pr[0]] < 0.0f || s[pr[1]] < 0.0f || !open[pr[0]] || !open[pr[1]]) {
                ++excluded[static_cast<std::size_t>(i)];
                continue;
            }
            ++counted[static_cast<std::size_t>(i)];
            if (s[pr[0]] > s[pr[1]]) ++ordered[static_cast<std::size_t>(i)];
            if (s[pr[0]] == 0.0f && s[pr[1]] == 0.0f) ++floorTies[static_cast<std::size_t>(i)];
        }
    });
    long o = 0, c = 0, x = 0, t = 0;
    for (int i = 0; i < n; ++i) {
        o += ordered[static_cast<std::size_t>(i)];
        c += counted[static_cast<std::size_t>(i)];
        x += excluded[static_cast<std::size_t>(i)];
        t += floorTies[static_cast<std::size_t>(i)];
    }
    Require(c, std::string("pairs for ") + m.name);
    std::printf("%s %.2f %ld %ld\n", m.name, c > 0 ? 100.0 * o / c : 0.0, c, x);
    // Pairs that cannot be ordered because both photos already score 0.
    if (t > 0) std::printf("#   %s: %ld of the %ld pairs not ordered are ties at 0\n", m.name, t, c - o);
    if (m.variant != nullptr) {
        long vo = 0, vc = 0, vx = 0;
        for (int r : variantOrdered) {
            if (r < 0) {
                ++vx;
            } else {
                ++vc;
                vo += r;
            }
        }
        std::printf("%s/%s %.2f %ld %ld\n", m.name, m.variant, vc > 0 ? 100.0 * vo / vc : 0.0, vc, vx);
    }
    std::fflush(stdout);
}

// Face likeness on faces of the testing lines against non-faces with the same
// eyes, and against the same photo with the eyes moved down 0.6 eye
// distances (a face in the wrong place).
void FaceLikenessRanks(const Options& opt) {
    const qualitykit::Metric m{"face-likeness", 4, 0x1, 5, "", "", "testing"};
    const std::vector<photosets::Photo> photos = PhotosOf(opt, m.set);
    std::vector<std::string> negatives;
    for (const auto& e : std::filesystem::directory_iterator(opt.data + "/faces/negatives"))
        if (imageio::hasImageExtension(e.path().string())) negatives.push_back(e.path().string());
    std::sort(negatives.begin(), negatives.end());
    if (negatives.empty()) {
        std::fprintf(stderr, "no non-face photos under %s/faces/negatives\n", opt.data.c_str());
        std::exit(1);
    }
    const int n = static_cast<int>(photos.size());
    // Per photo: score of the face, of the non-face, of the face with the eyes moved down.
    std::vector<std::array<float, 3>> s(static_cast<std::size_t>(n), {-1.0f, -1.0f, -1.0f});
    ForEachPhoto(n, opt.jobs, [&](int i) {
        Prepared p = Prepare(photos[static_cast<std::size_t>(i)], i, m.minEyeDistance, opt.enlarge);
        if (!p.ok) return;
        auto& r = s[static_cast<std::size_t>(i)];
        r[0] = Score(m, p.image, p.ctx.eyes);
        try {
            // The non-face in the photo's size and form.
            degrade::Planar nonFace = degrade::Resized(
                ToPlanar(imageio::read(negatives[static_cast<std::size_t>(i) % negatives.size()], p.image.channels == 1 ? 1 : 3)),
                p.image.width, p.image.height);
            r[1] = Score(m, nonFace, p.ctx.eyes);
        } catch (const imageio::Error& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
        const float down = static_cast<float>(0.6 * p.ctx.EyeDistance());
        const float moved[4] = {p.ctx.eyes[0], p.ctx.eyes[1] + down, p.ctx.eyes[2], p.ctx.eyes[3] + down};
        r[2] = Score(m, p.image, moved);
        if (opt.verbose)
            std::fprintf(stderr, "face-likeness %s %.3f %.3f %.3f\n", photos[static_cast<std::size_t>(i)].path.c_str(),
                         r[0], r[1], r[2]);
    });
    const char* names[2] = {"face-likeness/testing-vs-nonface", "face-likeness/testing-vs-eyes-down"};
    for (int k = 1; k <= 2; ++k) {
        long o = 0, c = 0, x = 0;
        for (const auto& r : s) {
            if (r[0] < 0.0f || r[static_cast<std::size_t>(k)] < 0.0f) {
                ++x;
                continue;
            }
            ++c;
            o += r[0] > r[static_cast<std::size_t>(k)];
        }
        Require(c, std::string("pairs for ") + names[k - 1]);
        std::printf("%s %.2f %ld %ld\n", names[k - 1], c > 0 ? 100.0 * o / c : 0.0, c, x);
    }
    std::fflush(stdout);
}

// A cascade on copies with several defects, judged on two metrics: a photo
// improved when at least one score rose and none fell. A result of another
// size (the lighting stage shrinks faces whose eyes are more than 120 apart)
// is scored with the eyes scaled alike.
void RunCascadeRepair(const Options& opt, const qualitykit::Repair& r) {
    // One metric: the first is scored twice.
    const qualitykit::Metric* m[2] = {qualitykit::FindMetric(r.metric),
                                      qualitykit::FindMetric(r.metric2 != nullptr ? r.metric2 : r.metric)};
    if (m[0] == nullptr || m[1] == nullptr || r.degradations == nullptr) {
        std::fprintf(stderr, "repair %s names an unknown metric\n", r.name);
        std::exit(1);
    }
    std::vector<std::string> kinds;
    for (std::string rest = r.degradations;;) {
        const std::size_t plus = rest.find('+');
        kinds.push_back(rest.substr(0, plus));
        if (plus == std::string::npos) break;
        rest = rest.substr(plus + 1);
    }
    const std::vector<photosets::Photo> photos = PhotosOf(opt, opt.set.empty() ? m[0]->set : opt.set.c_str());
    const int n = static_cast<int>(photos.size());
    const int minEye = std::max(m[0]->minEyeDistance, m[1]->minEyeDistance);
    // Per photo: the two scores before and after; -2: no repaired image.
    std::vector<std::array<float, 4>> s(static_cast<std::size_t>(n), {-1.0f, -1.0f, -1.0f, -1.0f});
    ForEachPhoto(n, opt.jobs, [&](int i) {
        auto& row = s[static_cast<std::size_t>(i)];
        Prepared p = Prepare(photos[static_cast<std::size_t>(i)], i, minEye, opt.enlarge);
        if (!p.ok) return;
        degrade::Planar copy = p.image;
        for (const std::string& k : kinds) degrade::Find(k)->apply(copy, p.ctx);
        row[0] = Score(*m[0], copy, p.ctx.eyes);
        row[1] = Score(*m[1], copy, p.ctx.eyes);
        FaceQuality q;
        Fill(q, copy, p.ctx.eyes);
        unsigned char* out = nullptr;
        int w = 0, h = 0, c = 0;
        if (r.run(q, out, w, h, c) != 0) {
            row[2] = row[3] = -2.0f;
            return;
        }
        degrade::Planar repaired{w, h, c, std::vector<std::uint8_t>(out, out + static_cast<std::size_t>(w) * h * c)};
        q.FreeOutputtedImageBuffer(out);
        const float f = static_cast<float>(w) / static_cast<float>(copy.width);
        float eyes[4];
        for (int k = 0; k < 4; ++k) eyes[k] = p.ctx.eyes[k] * f;
        row[2] = Score(*m[0], repaired, eyes);
        row[3] = Score(*m[1], repaired, eyes);
        if (opt.verbose)
            std::fprintf(stderr, "%s %s %.3f %.3f -> %.3f %.3f\n", r.name, photos[static_cast<std::size_t>(i)].path.c_str(),
                         row[0], row[1], row[2], row[3]);
    });
    int improved = 0, failures = 0, both = 0;
    double before[2] = {0.0, 0.0}, after[2] = {0.0, 0.0};
    for (const auto& row : s) {
        if (row[2] == -2.0f) ++failures;
        if (row[0] < 0.0f || row[1] < 0.0f || row[2] < 0.0f || row[3] < 0.0f) continue;
        ++both;
        for (int k = 0; k < 2; ++k) {
            before[k] += row[static_cast<std::size_t>(k)];
            after[k] += row[static_cast<std::size_t>(k + 2)];
        }
        const bool rose = row[2] > row[0] || row[3] > row[1];
        const bool fell = row[2] < row[0] || row[3] < row[1];
        if (rose && !fell) ++improved;
    }
    if (failures > 0) std::fprintf(stderr, "%s: %d photos gave no repaired image\n", r.name, failures);
    Require(both, std::string("photos scored before and after ") + r.name);
    const double k = both > 0 ? 1.0 / both : 0.0;
    if (r.metric2 != nullptr)
        std::printf("%s %.2f %d %.3f/%.3f %.3f/%.3f\n", r.name, n > 0 ? 100.0 * improved / n : 0.0, n, before[0] * k,
                    before[1] * k, after[0] * k, after[1] * k);
    else
        std::printf("%s %.2f %d %.3f %.3f\n", r.name, n > 0 ? 100.0 * improved / n : 0.0, n, before[0] * k,
                    after[0] * k);
    std::fflush(stdout);
}

void RunRepair(const Options& opt, const qualitykit::Repair& r) {
    if (r.metric2 != nullptr || r.degradations != nullptr) return RunCascadeRepair(opt, r);
    const qualitykit::Metric* m = qualitykit::FindMetric(r.metric);
    if (m == nullptr) {
        std::fprintf(stderr, "repair %s names an unknown metric %s\n", r.name, r.metric);
        std::exit(1);
    }
    const std::vector<photosets::Photo> photos = PhotosOf(opt, opt.set.empty() ? m->set : opt.set.c_str());
    const int n = static_cast<int>(photos.size());
    std::vector<float> before(static_cast<std::size_t>(n), -1.0f), after(static_cast<std::size_t>(n), -1.0f);
    std::vector<int> failed(static_cast<std::size_t>(n), 0);
    // A set of pairs is repaired as it is, on the photos that should score
    // lower than their pair; other sets on their heavy copies.
    const bool paired = photosets::IsPaired(photos);
    std::vector<char> counted(static_cast<std::size_t>(n), 1);
    ForEachPhoto(n, opt.jobs, [&](int i) {
        if (paired && photos[static_cast<std::size_t>(i)].pairWith < 0) {
            counted[static_cast<std::size_t>(i)] = 0;
            return;
        }
        Prepared p = Prepare(photos[static_cast<std::size_t>(i)], i, m->minEyeDistance, opt.enlarge);
        if (!p.ok) {
            failed[static_cast<std::size_t>(i)] = 1;
            return;
        }
        Copy heavyCopy = paired ? Copy{p.image, p.ctx} : Degraded(p, m->heavy);
        degrade::Planar& heavy = heavyCopy.image;
        const float* eyes = heavyCopy.ctx.eyes;
        before[static_cast<std::size_t>(i)] = Score(*m, heavy, eyes);
        FaceQuality q;
        Fill(q, heavy, eyes);
        unsigned char* out = nullptr;
        int w = 0, h = 0, c = 0;
        const int code = r.run(q, out, w, h, c);
        if (code != 0) {
            failed[static_cast<std::size_t>(i)] = code;
            return;
        }
        degrade::Planar repaired{w, h, c, std::vector<std::uint8_t>(out, out + static_cast<std::size_t>(w) * h * c)};
        q.FreeOutputtedImageBuffer(out);
        after[static_cast<std::size_t>(i)] = Score(*m, repaired, eyes);
        if (opt.verbose)
            std::fprintf(stderr, "%s %s %.3f %.3f\n", r.name, photos[static_cast<std::size_t>(i)].path.c_str(),
                         before[static_cast<std::size_t>(i)], after[static_cast<std::size_t>(i)]);
    });
    int improved = 0, failures = 0, both = 0, repaired = 0;
    double sumBefore = 0.0, sumAfter = 0.0;
    for (int i = 0; i < n; ++i) {
        if (counted[static_cast<std::size_t>(i)] == 0) continue;
        ++repaired;
        const float b = before[static_cast<std::size_t>(i)], a = after[static_cast<std::size_t>(i)];
        if (failed[static_cast<std::size_t>(i)] != 0) ++failures;
        if (b >= 0.0f && a >= 0.0f) {
            ++both;
            sumBefore += b;
            sumAfter += a;
            if (a > b) ++improved;
        }
    }
    if (failures > 0) std::fprintf(stderr, "%s: %d photos gave no repaired image\n", r.name, failures);
    Require(both, std::string("photos scored before and after ") + r.name);
    std::printf("%s %.2f %d %.3f %.3f\n", r.name, repaired > 0 ? 100.0 * improved / repaired : 0.0, repaired,
                both > 0 ? sumBefore / both : 0.0,
                both > 0 ? sumAfter / both : 0.0);
    std::fflush(stdout);
}

// For each overall type, the share of pairs (a photo of a metric row's set,
// its light or heavy copy) in which the copy scores below the photo. The
// first opt.overallPhotos photos of each set; every metric on. With
// opt.overallOnly each line is followed by the share of every degradation.
void OverallRanks(const Options& opt) {
    constexpr int kOverallMinEyeDistance = 15;
    std::vector<std::string> sets;
    for (const qualitykit::Metric& m : qualitykit::Metrics())
        if (std::find(sets.begin(), sets.end(), m.set) == sets.end()) sets.push_back(m.set);
    struct Tally {
        std::string kind;
        long lower[4] = {0, 0, 0, 0}, counted[4] = {0, 0, 0, 0};
    };
    Tally total;
    std::vector<Tally> byKind;  // in first-seen order
    for (const std::string& setName : sets) {
        std::vector<const char*> kinds;
        for (const qualitykit::Metric& m : qualitykit::Metrics()) {
            if (setName != m.set) continue;
            for (const char* k : {m.light, m.heavy})
                if (std::none_of(kinds.begin(), kinds.end(), [&](const char* x) { return std::string(x) == k; }))
                    kinds.push_back(k);
        }
        Progress::Get().Step("overall scores, set " + setName);
        Options limited = opt;
        limited.photos = opt.overallPhotos;
        const std::vector<photosets::Photo> photos = PhotosOf(limited, setName.c_str());
        const int n = static_cast<int>(photos.size());
        // Per photo and copy (0: the photo itself), the four overall scores.
        std::vector<std::vector<std::array<float, 4>>> scores(static_cast<std::size_t>(n));
        ForEachPhoto(n, opt.jobs, [&](int i) {
            auto& row = scores[static_cast<std::size_t>(i)];
            row.assign(kinds.size() + 1, {-1.0f, -1.0f, -1.0f, -1.0f});
            Prepared p = Prepare(photos[static_cast<std::size_t>(i)], i, kOverallMinEyeDistance, opt.enlarge);
            if (!p.ok) return;
            const auto overall = [](degrade::Planar& img, const float eyes[4], std::array<float, 4>& out) {
                FaceQuality q;
                Fill(q, img, eyes);
                q.SetAllQualityMetrics(true);
                q.SetContinuosGlassesFlag(true);
                if (q.CheckQuality() != 0) return;
                for (int t = 0; t < 4; ++t) {
                    float v = -1.0f;
                    if (q.ComputeOverall(t + 1, &v) == 0 && v >= 0.0f) out[static_cast<std::size_t>(t)] = v;
                }
            };
            overall(p.image, p.ctx.eyes, row[0]);
            for (std::size_t k = 0; k < kinds.size(); ++k) {
                Copy c = Degraded(p, kinds[k]);
                overall(c.image, c.ctx.eyes, row[k + 1]);
            }
        });
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            auto it = std::find_if(byKind.begin(), byKind.end(), [&](const Tally& x) { return x.kind == kinds[k]; });
            if (it == byKind.end()) it = byKind.insert(byKind.end(), Tally{kinds[k]});
            for (const auto& row : scores) {
                if (row.empty()) continue;
                for (int t = 0; t < 4; ++t) {
                    const float a = row[0][static_cast<std::size_t>(t)], b = row[k + 1][static_cast<std::size_t>(t)];
                    if (a < 0.0f || b < 0.0f) continue;
                    for (Tally* tally : {&total, &*it}) {
                        ++tally->counted[t];
                        if (b < a) ++tally->lower[t];
                    }
                }
            }
        }
    }
    const auto share = [](const Tally& x, int t) { return x.counted[t] > 0 ? 100.0 * x.lower[t] / x.counted[t] : 0.0; };
    for (int t = 0; t < 4; ++t) Require(total.counted[t], "scored copies for overall type " + std::to_string(t + 1));
    for (int t = 0; t < 4; ++t) {
        std::printf("overall-type-%d %.2f %ld\n", t + 1, share(total, t), total.counted[t]);
        if (!opt.overallOnly) continue;
        for (const Tally& k : byKind) std::printf("#   overall-type-%d %s %.2f %ld\n", t + 1, k.kind.c_str(), share(k, t), k.counted[t]);
    }
    std::fflush(stdout);
}

// Metrics ranked on the pairs of Yale B in --all: those that judge light.
constexpr const char* kYaleBMetrics[] = {"illumination", "facial-shadows", "brightness-balance"};

// The whole table: every metric row and comparison, the lighting metrics on
// Yale B, every repair, and the overall scores' shares.
void RunAll(Options opt) {
    std::printf("# metric percent-ordered pairs excluded\n");
    std::fflush(stdout);
    for (const qualitykit::Metric& m : qualitykit::Metrics()) {
        Progress::Get().Step(std::string("metric ") + m.name);
        Rank(opt, m);
    }
    Progress::Get().Step("glasses (labelled pairs)");
    const qualitykit::LabelFigure f = qualitykit::RankLabelPairs(qualitykit::kGlassesPairs, opt.data, opt.jobs, opt.verbose);
    Require(f.counted, "labelled pairs for glasses");
    std::printf("glasses %.2f %ld %ld\n", f.counted > 0 ? 100.0 * f.ordered / f.counted : 0.0, f.counted, f.excluded);
    Progress::Get().Step("head pose");
    for (const posetrain::RankFigure& r : HeadPoseFigures(opt)) std::printf("%s\n", r.Line().c_str());
    std::fflush(stdout);
    Progress::Get().Step("face likeness");
    FaceLikenessRanks(opt);
    std::printf("# on Yale B: metric percent-ordered pairs excluded\n");
    std::fflush(stdout);
    {
        Options yale = opt;
        yale.set = "yaleb";
        for (const char* name : kYaleBMetrics) {
            Progress::Get().Step(std::string("Yale B, metric ") + name);
            Rank(yale, *qualitykit::FindMetric(name));
        }
    }
    std::printf("# repair percent-improved photos mean-before mean-after\n");
    std::fflush(stdout);
    for (const qualitykit::Repair& r : qualitykit::Repairs()) {
        Progress::Get().Step(std::string("repair ") + r.name);
        RunRepair(opt, r);
    }
    std::printf("# overall type: percent of degraded copies scoring below their photo, pairs (first %d photos "
                "of each set)\n",
                opt.overallPhotos);
    std::fflush(stdout);
    OverallRanks(opt);
}

// The parts of the data folder a photo set is read from.
std::vector<std::string> SetParts(const std::string& set) {
    if (set == "testing" || set == "glasses") return datafolder::part::kTesting;
    if (set == "margin") return datafolder::part::kTraining;
    if (set == "yaleb") return datafolder::part::kYaleB;
    return {};
}

// Everything the run opt asks for reads, so that a missing part stops it
// before any work rather than after minutes of it, or with figures of
// nothing.
std::vector<std::string> PartsRead(const Options& opt) {
    namespace part = datafolder::part;
    if (opt.all)
        return datafolder::Parts({part::kTesting, part::kTraining, part::kYaleB, part::kUmist, part::kNegatives});
    std::vector<std::string> parts;
    const auto add = [&](const std::vector<std::string>& more) { parts = datafolder::Parts({parts, more}); };
    if (opt.overallOnly) {
        for (const qualitykit::Metric& m : qualitykit::Metrics()) add(SetParts(m.set));
        return parts;
    }
    for (const std::string& name : opt.names) {
        const qualitykit::Metric* m = qualitykit::FindMetric(name);
        if (opt.repair) {
            const qualitykit::Repair* r = qualitykit::FindRepair(name);
            m = r != nullptr ? qualitykit::FindMetric(r->metric) : nullptr;
        }
        if (!opt.repair && name == qualitykit::kGlassesPairs.name) {
            add(part::kTesting);
        } else if (!opt.repair && name == "face-likeness") {
            add(datafolder::Parts({part::kTesting, part::kNegatives}));
        } else if (!opt.repair && qualitykit::FindComparison(name) != nullptr) {
            add(datafolder::Parts({part::kTesting, part::kUmist}));
        } else if (m != nullptr) {
            add(SetParts(opt.set.empty() ? m->set : opt.set));
        }
    }
    return parts;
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
        if (a == "--list") {
            List();
            return 0;
        }
        if (a == "--repair") {
            opt.repair = true;
        } else if (a == "--all") {
            opt.all = true;
        } else if (a == "--overall") {
            opt.overallOnly = true;
        } else if (a == "--overall-photos" && i + 1 < argc) {
            if (!degrade::ParseCount(argv[++i], opt.overallPhotos) || opt.overallPhotos == 0) {
                Usage(stderr);
                return 2;
            }
        } else if (a == "--enlarge" && i + 1 < argc) {
            if (!degrade::ParseCount(argv[++i], opt.enlarge) || opt.enlarge == 0) {
                Usage(stderr);
                return 2;
            }
        } else if (a == "--verbose") {
            opt.verbose = true;
        } else if (a == "--data" && i + 1 < argc) {
            opt.data = argv[++i];
        } else if (a == "--set" && i + 1 < argc) {
            opt.set = argv[++i];
        } else if ((a == "--photos" || a == "--jobs") && i + 1 < argc) {
            if (!degrade::ParseCount(argv[++i], a == "--photos" ? opt.photos : opt.jobs)) {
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
    if (opt.overallOnly) {
        if (opt.all || !opt.names.empty() || opt.repair || !opt.set.empty()) {
            Usage(stderr);
            return 2;
        }
        if (!datafolder::Holds("qualityrank", opt.data, PartsRead(opt))) return 1;
        std::printf("# overall type: percent of degraded copies scoring below their photo, pairs (first %d photos "
                    "of each set)\n",
                    opt.overallPhotos);
        std::fflush(stdout);
        Progress::Get().Enable();
        OverallRanks(opt);
        Progress::Get().Step("done");
        return 0;
    }
    if (opt.all) {
        if (!opt.names.empty() || opt.repair || !opt.set.empty()) {
            Usage(stderr);
            return 2;
        }
        if (!datafolder::Holds("qualityrank", opt.data, PartsRead(opt))) return 1;
        Progress::Get().Enable();
        RunAll(opt);
        Progress::Get().Step("done");
        return 0;
    }
    if (opt.names.empty()) {
        Usage(stderr);
        return 2;
    }
    for (const std::string& name : opt.names) {
        if (opt.repair ? qualitykit::FindRepair(name) == nullptr
                       : qualitykit::FindMetric(name) == nullptr && qualitykit::FindComparison(name) == nullptr) {
            std::fprintf(stderr, "unknown %s %s (qualityrank --list names them)\n", opt.repair ? "repair" : "metric",
                         name.c_str());
            return 2;
        }
    }
    if (!datafolder::Holds("qualityrank", opt.data, PartsRead(opt))) return 1;
    if (opt.repair) {
        std::printf("# repair percent-improved photos mean-before mean-after\n");
        for (const std::string& name : opt.names) RunRepair(opt, *qualitykit::FindRepair(name));
    } else {
        std::printf("# metric percent-ordered pairs excluded\n");
        for (const std::string& name : opt.names) {
            if (name == qualitykit::kGlassesPairs.name) {
                const qualitykit::LabelFigure f =
                    qualitykit::RankLabelPairs(qualitykit::kGlassesPairs, opt.data, opt.jobs, opt.verbose);
                Require(f.counted, "labelled pairs for glasses");
                std::printf("%s %.2f %ld %ld\n", name.c_str(), f.counted > 0 ? 100.0 * f.ordered / f.counted : 0.0,
                            f.counted, f.excluded);
                std::fflush(stdout);
                continue;
            }
            if (name == "face-likeness") {
                FaceLikenessRanks(opt);
                continue;
            }
            if (qualitykit::FindComparison(name) != nullptr) {
                for (const posetrain::RankFigure& f : HeadPoseFigures(opt))
                    std::printf("%s\n", f.Line().c_str());
                std::fflush(stdout);
                continue;
            }
            Rank(opt, *qualitykit::FindMetric(name));
        }
    }
    return 0;
}
