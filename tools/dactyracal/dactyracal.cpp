// dactyracal [--data DIR] [--out FILE]
//
// Calibrates the stand-in fingerprint library's quality estimate and pattern
// confidence on the four FVC2002 B sets and prints what they are worth.
// Fingers 101-105 of every set calibrate; fingers 106-110 are only measured.
//
// Quality: five engine measures (image quality, which sums the ridge quality
// map, usable area, minutia count, their mean ridge quality, the share marked
// near the frame or facing another) are standardised and weighted
// by least squares so that the weighted sum predicts how well an impression
// matches the other impressions of its finger (the rank of its mean genuine
// score among the set's genuine scores). Scores are the engine's fused score
// of two native templates (DY6T_LITEmatch), which the SDK's verification
// divides by 3.6; figures print them times 100.
// The levels cut the calibration impressions' sums at 10, 20, 40 and 70 %.
//
// Pattern: the confidence of a class is the share of calibration impressions
// with evidence in the same bin (five bins of equal count) whose class agrees
// with the class most impressions of their finger got, made non-decreasing.
//
// Deterministic: the same data gives the same table. With --out the table is
// written as C++ source (platform/dactyra/DactyraCalibration.cpp).
#include <algorithm>
#include <array>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Dactyra6T.h"
#include "imageio/imageio.h"
#include "fingerengine/extraction/ExtractionHolder.h"
#include "fingerengine/extraction/ProcessImage.h"
#include "platform/dactyra/FingerMeasures.h"
#include "tools/matcheval/MatchEvaluation.h"
#include "datafolder.h"

namespace {

constexpr const char* kUsage =
    "usage: dactyracal [--data DIR] [--list] [--out FILE]\n"
    "Calibrates the quality levels and pattern confidences of the stand-in fingerprint library on\n"
    "fingers 101-105 of the FVC2002 B sets and measures them on fingers 106-110: mean genuine score\n"
    "per quality level, FNMR at FMR 1 % with and without the worst-quality tenth, pattern agreement.\n"
    "DIR defaults to $SDK_SHARED_DATA, else the folder the build was configured with.\n"
    "--out writes the calibration table; --list prints every impression's measures, level, class\n"
    "and confidence.\n";

constexpr int kFingers = 10, kImpressions = 8, kCalibrationFingers = 5;
const char* const kSets[] = {"DB1_B", "DB2_B", "DB3_B", "DB4_B"};

struct Impression {
    int set = 0, finger = 0, impression = 0;
    dactyra::FingerMeasures m;
    std::vector<std::uint8_t> native;  // empty when the engine's extraction failed
    double meanGenuineRank = 0;
    double score = 0;  // quality score (weighted sum)
    int level = 5;
    double value = 0;
    bool calibration() const { return finger < kCalibrationFingers; }
    bool ok() const { return m.code == 0; }
};

struct Pair {
    int a, b;
    int score;
    bool genuine;
};

struct Engine {
    EngineHandle* h = nullptr;
    Engine() { DY6T_LITEinitSDK(&h); }
    ~Engine() { DY6T_LITEcloseSDK(&h); }
};

// The fused score times 100, rounded; 0 when either extraction failed.
int fusedScore(Engine& e, const Impression& a, const Impression& b) {
    if (a.native.empty() || b.native.empty()) return 0;
    int context = 0, matcher = 0;
    float fused = 0;
    DY6T_LITEmatch(e.h, a.native.data(), DY6T_NATIVE, b.native.data(), DY6T_NATIVE, &context, &matcher, &fused);
    return static_cast<int>(std::lround(100.0 * fused));
}

// Solves A x = b (n x n, symmetric positive definite) by Gaussian elimination.
std::vector<double> solve(std::vector<std::vector<double>> A, std::vector<double> b) {
    const std::size_t n = b.size();
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t p = i;
        for (std::size_t r = i + 1; r < n; ++r)
            if (std::fabs(A[r][i]) > std::fabs(A[p][i])) p = r;
        std::swap(A[i], A[p]);
        std::swap(b[i], b[p]);
        for (std::size_t r = i + 1; r < n; ++r) {
            const double f = A[r][i] / A[i][i];
            for (std::size_t c = i; c < n; ++c) A[r][c] -= f * A[i][c];
            b[r] -= f * b[i];
        }
    }
    std::vector<double> x(n);
    for (std::size_t i = n; i-- > 0;) {
        double s = b[i];
        for (std::size_t c = i + 1; c < n; ++c) s -= A[i][c] * x[c];
        x[i] = s / A[i][i];
    }
    return x;
}

double quantileOf(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    const double pos = q * (v.size() - 1);
    const std::size_t i = static_cast<std::size_t>(pos);
    return i + 1 < v.size() ? v[i] + (pos - i) * (v[i + 1] - v[i]) : v.back();
}

dactyra::QualityCalibration fitQuality(const std::vector<Impression>& all) {
    dactyra::QualityCalibration c{};
    std::vector<std::array<double, dactyra::kQualityFeatures>> x;
    std::vector<double> y;
    for (const Impression& i : all)
        if (i.calibration() && i.ok()) {
            std::array<double, dactyra::kQualityFeatures> f;
            dactyra::qualityFeatures(i.m, f.data());
            x.push_back(f);
            y.push_back(i.meanGenuineRank);
        }
    const int K = dactyra::kQualityFeatures;
    const double n = static_cast<double>(x.size());
    for (int k = 0; k < K; ++k) {
        double s = 0, s2 = 0;
        for (const auto& f : x) s += f[k];
        c.mean[k] = s / n;
        for (const auto& f : x) s2 += (f[k] - c.mean[k]) * (f[k] - c.mean[k]);
        c.scale[k] = std::max(std::sqrt(s2 / n), 1e-9);
    }
    double ym = 0;
    for (double v : y) ym += v;
    ym /= n;
    // Ridge regression on standardised features (a small ridge keeps
    // correlated measures from taking opposite large weights).
    std::vector<std::vector<double>> A(K, std::vector<double>(K, 0));
    std::vector<double> b(K, 0);
    for (std::size_t r = 0; r < x.size(); ++r) {
        double z[dactyra::kQualityFeatures];
        for (int k = 0; k < K; ++k) z[k] = (x[r][k] - c.mean[k]) / c.scale[k];
        for (int i = 0; i < K; ++i) {
            for (int j = 0; j < K; ++j) A[i][j] += z[i] * z[j];
            b[i] += z[i] * (y[r] - ym);
        }
    }
    for (int i = 0; i < K; ++i) A[i][i] += 0.05 * n;
    const std::vector<double> w = solve(A, b);
    for (int k = 0; k < K; ++k) c.weight[k] = w[k];
    std::vector<double> s;
    for (const Impression& i : all)
        if (i.calibration() && i.ok()) s.push_back(dactyra::qualityScore(i.m, c));
    for (int q = 0; q < 9; ++q) c.quantile[q] = quantileOf(s, 0.1 * (q + 1));
    return c;
}

// The class most impressions of each finger got (ties: the smaller class
// byte; unknown never wins while another class occurs).
std::map<std::pair<int, int>, int> majorityClasses(const std::vector<Impression>& all) {
    std::map<std::pair<int, int>, std::map<int, int>> counts;
    for (const Impression& i : all) {
        const int cls = i.ok() ? int(dactyra::patternClassByte(i.m.patternClass)) : int(dactyra::kClassUnknown);
        if (cls != dactyra::kClassUnknown) ++counts[{i.set, i.finger}][cls];
    }
    std::map<std::pair<int, int>, int> majority;
    for (const auto& f : counts) {
        int best = int(dactyra::kClassUnknown), n = 0;
        for (const auto& c : f.second)
            if (c.second > n) {
                best = c.first;
                n = c.second;
            }
        majority[f.first] = best;
    }
    return majority;
}

bool agrees(const Impression& i, const std::map<std::pair<int, int>, int>& majority) {
    if (!i.ok()) return false;
    const int cls = dactyra::patternClassByte(i.m.patternClass);
    const auto it = majority.find({i.set, i.finger});
    return cls != dactyra::kClassUnknown && it != majority.end() && it->second == cls;
}

dactyra::PatternCalibration fitPattern(const std::vector<Impression>& all,
                                       const std::map<std::pair<int, int>, int>& majority) {
    std::vector<std::pair<double, int>> e;  // evidence, agreement
    for (const Impression& i : all)
        if (i.calibration() && i.ok() && dactyra::patternClassByte(i.m.patternClass) != dactyra::kClassUnknown)
            e.push_back({dactyra::patternEvidence(i.m), agrees(i, majority) ? 1 : 0});
    std::sort(e.begin(), e.end());
    dactyra::PatternCalibration c{};
    const int B = dactyra::kEvidenceBins;
    std::vector<double> share(B, 0), weight(B, 0);
    for (int b = 0; b < B; ++b) {
        const std::size_t from = e.size() * b / B, to = e.size() * (b + 1) / B;
        for (std::size_t k = from; k < to; ++k) share[b] += e[k].second;
        weight[b] = static_cast<double>(to - from);
        share[b] = weight[b] > 0 ? share[b] / weight[b] : 0;
        if (b + 1 < B) c.upperEdge[b] = to < e.size() && to > 0 ? 0.5 * (e[to - 1].first + e[to].first) : 1.0;
    }
    // Pool adjacent violators: confidence never falls as evidence grows.
    std::vector<double> v(share), w(weight);
    std::vector<int> len(B, 1);
    for (int b = 0; b < static_cast<int>(v.size());) {
        if (b > 0 && v[b - 1] > v[b]) {
            v[b - 1] = (v[b - 1] * w[b - 1] + v[b] * w[b]) / (w[b - 1] + w[b]);
            w[b - 1] += w[b];
            len[b - 1] += len[b];
            v.erase(v.begin() + b);
            w.erase(w.begin() + b);
            len.erase(len.begin() + b);
            --b;
        } else {
            ++b;
        }
    }
    int at = 0;
    for (std::size_t g = 0; g < v.size(); ++g)
        for (int k = 0; k < len[g]; ++k) c.confidence[at++] = v[g];
    return c;
}

void writeTable(const std::string& path, const dactyra::QualityCalibration& q, const dactyra::PatternCalibration& p,
                const std::string& figures) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        std::fprintf(stderr, "dactyracal: cannot write %s\n", path.c_str());
        std::exit(1);
    }
    auto row = [&](const double* v, int n) {
        std::fputs("{", f);
        for (int i = 0; i < n; ++i) std::fprintf(f, "%s%.17g", i ? ", " : "", v[i]);
        std::fputs("}", f);
    };
    std::fputs("// Made by tools/dactyracal (dactyracal --out platform/dactyra/DactyraCalibration.cpp) from\n"
               "// fingers 101-105 of the FVC2002 B sets; do not edit. Measured on fingers 106-110:\n",
               f);
    std::size_t start = 0;
    while (start < figures.size()) {
        const std::size_t end = figures.find('\n', start);
        std::fprintf(f, "//   %s\n", figures.substr(start, end - start).c_str());
        if (end == std::string::npos) break;
        start = end + 1;
    }
    std::fputs("#include \"platform/dactyra/FingerMeasures.h\"\n\nnamespace dactyra {\n\n"
               "const QualityCalibration kQualityCalibration = {\n    ",
               f);
    row(q.mean, dactyra::kQualityFeatures);
    std::fputs(",\n    ", f);
    row(q.scale, dactyra::kQualityFeatures);
    std::fputs(",\n    ", f);
    row(q.weight, dactyra::kQualityFeatures);
    std::fputs(",\n    ", f);
    row(q.quantile, 9);
    std::fputs("};\n\nconst PatternCalibration kPatternCalibration = {\n    ", f);
    row(p.upperEdge, dactyra::kEvidenceBins - 1);
    std::fputs(",\n    ", f);
    row(p.confidence, dactyra::kEvidenceBins);
    std::fputs("};\n\n}  // namespace dactyra\n", f);
    std::fclose(f);
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    std::string data, out;
    bool list = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--data" && i + 1 < argc) {
            data = argv[++i];
        } else if (a == "--list") {
            list = true;
        } else if (a == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (data.empty()) {
        data = datafolder::Default();
    }
    if (!datafolder::Holds("dactyracal", data, datafolder::part::kFvc2002)) return 1;

    // Extraction and measures of every impression.
    std::vector<Impression> all;
    dy6t::ExtractionHolder holder;
    Engine engine;
    if (!engine.h) {
        std::fprintf(stderr, "dactyracal: the engine does not start\n");
        return 1;
    }
    const int nativeSize = DY6T_LITEallocateTemplateFmt(engine.h, nullptr, DY6T_NATIVE);
    for (int s = 0; s < 4; ++s) {
        const int dpi = s == 1 ? 569 : 500;
        std::printf("%s: %d dpi (the engine reads %d from the exports' bitmap)\n", kSets[s], dpi,
                    dy6t::readBackDpi(dpi));
        for (int f = 0; f < kFingers; ++f)
            for (int k = 0; k < kImpressions; ++k) {
                Impression imp;
                imp.set = s;
                imp.finger = f;
                imp.impression = k;
                const std::string path =
                    data + "/fingerprints/fvc2002/" + kSets[s] + "/" + std::to_string(101 + f) + "_" +
                    std::to_string(k + 1) + ".tif";
                imageio::Image grey;
                try {
                    grey = imageio::read(path, 1);
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "dactyracal: %s\n", e.what());
                    return 1;
                }
                imp.m = dactyra::measureFinger(holder, grey.pixels.data(), grey.width, grey.height, dpi);
                imp.m.contents.reset();
                imp.native.assign(static_cast<std::size_t>(nativeSize), 0);
                int size = 0;
                unsigned char quality = 0;
                if (DY6T_LITEprocess(engine.h, grey.pixels.data(), grey.width, grey.height, dpi, 1, k + 1, DY6T_NATIVE,
                                     imp.native.data(), &size, &quality) != 0)
                    imp.native.clear();
                all.push_back(std::move(imp));
            }
    }

    // Every pair of impressions of one set (both halves kept apart).
    std::vector<Pair> pairs;
    for (std::size_t a = 0; a < all.size(); ++a)
        for (std::size_t b = a + 1; b < all.size(); ++b) {
            const Impression &x = all[a], &y = all[b];
            if (x.set != y.set || x.calibration() != y.calibration()) continue;
            pairs.push_back({int(a), int(b), fusedScore(engine, x, y), x.finger == y.finger});
        }

    // Each impression's mean genuine rank within its set and half.
    for (int s = 0; s < 4; ++s)
        for (int half = 0; half < 2; ++half) {
            std::vector<int> scores;
            for (const Pair& p : pairs)
                if (p.genuine && all[p.a].set == s && all[p.a].calibration() == (half == 0)) scores.push_back(p.score);
            std::sort(scores.begin(), scores.end());
            auto rank = [&](int v) {
                const auto lo = std::lower_bound(scores.begin(), scores.end(), v);
                const auto hi = std::upper_bound(scores.begin(), scores.end(), v);
                return (0.5 * ((lo - scores.begin()) + (hi - scores.begin()))) / scores.size();
            };
            std::vector<double> sum(all.size(), 0);
            std::vector<int> n(all.size(), 0);
            for (const Pair& p : pairs)
                if (p.genuine && all[p.a].set == s && all[p.a].calibration() == (half == 0)) {
                    const double r = rank(p.score);
                    sum[p.a] += r;
                    sum[p.b] += r;
                    ++n[p.a];
                    ++n[p.b];
                }
            for (std::size_t i = 0; i < all.size(); ++i)
                if (n[i]) all[i].meanGenuineRank = sum[i] / n[i];
        }

    const dactyra::QualityCalibration qc = fitQuality(all);
    const auto majority = majorityClasses(all);
    const dactyra::PatternCalibration pc = fitPattern(all, majority);
    for (Impression& i : all) {
        if (!i.ok()) continue;
        i.score = dactyra::qualityScore(i.m, qc);
        i.level = dactyra::qualityLevel(i.score, qc);
        i.value = dactyra::qualityValue(i.score, qc);
    }

    if (list)
        for (const Impression& i : all)
            std::printf("%s %d_%d: code %d, image quality %.0f, usable %.3f, minutiae %d (quality %.1f, "
                        "marked %.2f), mean genuine rank %.3f, level %d, value %.1f; engine class 0x%X, class %d, %d singular "
                        "(weakest %d), evidence %.3f, confidence %.3f%s\n",
                        kSets[i.set], 101 + i.finger, i.impression + 1, i.m.code, i.m.imageQuality, i.m.usableShare,
                        i.m.minutiae, i.m.minutiaQuality, i.m.markedShare, i.meanGenuineRank, i.level, i.value,
                        i.m.patternClass, dactyra::patternClassByte(i.m.patternClass), i.m.singularPoints,
                        i.m.weakestSingular, dactyra::patternEvidence(i.m), dactyra::patternConfidence(i.m, pc),
                        agrees(i, majority) ? "" : " (disagrees)");
    std::string figures;
    for (int half = 1; half >= 0; --half) {
        const bool held = half == 1;
        const char* name = held ? "held-out fingers 106-110" : "calibration fingers 101-105";
        int failed = 0, perLevel[6] = {};
        for (const Impression& i : all)
            if (i.calibration() != held) {
                failed += !i.ok();
                ++perLevel[i.level];
            }
        // Mean genuine score by the worse level of the pair.
        double sum[6] = {};
        int n[6] = {};
        for (const Pair& p : pairs)
            if (p.genuine && all[p.a].calibration() != held) {
                const int L = std::max(all[p.a].level, all[p.b].level);
                sum[L] += p.score;
                ++n[L];
            }
        std::string line = format("%s: %d impressions failed to extract; impressions per level", name, failed);
        for (int L = 1; L <= 5; ++L) line += format(" %d:%d", L, perLevel[L]);
        line += "\n  mean genuine score (fused x 100) by the worse level of the pair:";
        for (int L = 1; L <= 5; ++L) line += format(" %d: %.0f (%d)", L, n[L] ? sum[L] / n[L] : 0.0, n[L]);
        const double good = (n[1] + n[2]) ? (sum[1] + sum[2]) / (n[1] + n[2]) : 0;
        const double bad = (n[4] + n[5]) ? (sum[4] + sum[5]) / (n[4] + n[5]) : 0;
        line += format("\n  levels 1-2: %.0f (%d pairs), levels 4-5: %.0f (%d pairs)", good, n[1] + n[2], bad,
                       n[4] + n[5]);
        // FNMR at FMR 1 % on all pairs of a set, the four sets pooled, with
        // and without the worst tenth of impressions by quality value.
        std::vector<double> values;
        for (const Impression& i : all)
            if (i.calibration() != held) values.push_back(i.ok() ? i.value : -1.0);
        std::sort(values.begin(), values.end());
        const std::size_t drop = values.size() / 10;
        const double cut = values[drop];  // keep value >= cut (ties kept)
        auto keep = [&](const Impression& i) { return (i.ok() ? i.value : -1.0) >= cut; };
        matcheval::Scores before, after;
        for (const Pair& p : pairs) {
            if (all[p.a].calibration() == held) continue;
            (p.genuine ? before.genuine : before.impostor).push_back(p.score);
            if (keep(all[p.a]) && keep(all[p.b])) (p.genuine ? after.genuine : after.impostor).push_back(p.score);
        }
        const matcheval::ErrorRates rb = matcheval::errorRates(before), ra = matcheval::errorRates(after);
        line += format("\n  FNMR at FMR 1 %%: all impressions %.2f %% (%zu genuine, %zu impostor pairs), without the "
                       "worst-quality tenth %.2f %% (%zu, %zu); EER %.2f %% -> %.2f %%",
                       100 * rb.fnmrAt1, before.genuine.size(), before.impostor.size(), 100 * ra.fnmrAt1,
                       after.genuine.size(), after.impostor.size(), 100 * rb.eer, 100 * ra.eer);
        // Pattern agreement.
        int total = 0, agree = 0, high = 0, highAgree = 0, low = 0, lowAgree = 0, unknown = 0;
        for (const Impression& i : all) {
            if (i.calibration() == held) continue;
            ++total;
            const bool a = agrees(i, majority);
            agree += a;
            if (!i.ok() || dactyra::patternClassByte(i.m.patternClass) == dactyra::kClassUnknown) {
                ++unknown;
                continue;
            }
            const float conf = dactyra::patternConfidence(i.m, pc);
            if (conf >= 0.9f) {
                ++high;
                highAgree += a;
            } else {
                ++low;
                lowAgree += a;
            }
        }
        line += format("\n  pattern class agrees with the finger's most frequent class: %.1f %% of %d impressions "
                       "(%d unknown); confidence >= 0.9: %.1f %% of %d, below 0.9: %.1f %% of %d",
                       100.0 * agree / total, total, unknown, high ? 100.0 * highAgree / high : 0.0, high,
                       low ? 100.0 * lowAgree / low : 0.0, low);
        figures += line + "\n";
    }
    std::fputs(figures.c_str(), stdout);
    std::printf("quality weights (image quality, usable area, minutiae, minutia quality, marked minutiae):");
    for (double w : qc.weight) std::printf(" %.3f", w);
    std::printf("\npattern confidence by evidence bin:");
    for (int b = 0; b < dactyra::kEvidenceBins; ++b)
        std::printf(" %.3f%s", pc.confidence[b],
                    b + 1 < dactyra::kEvidenceBins ? format(" |%.3f|", pc.upperEdge[b]).c_str() : "");
    std::printf("\n");
    if (!out.empty()) writeTable(out, qc, pc, figures.substr(0, figures.find("calibration fingers")));
    return 0;
}
