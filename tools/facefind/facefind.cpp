// Runs the exported FaceFinder over images and prints the faces it reports
// (optionally drawn as PNG), or scores it on the held-out data: faces found
// with both eye landmarks near the annotated eyes per MTFL pose class on the
// AFLW testing lines, false faces on the last 200 negatives, eye error and
// time per image.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HvnVEMLO.h"
#include "imageio/imageio.h"
#include "tools/degrade/CommandLine.h"
#include "tools/degrade/Parallel.h"
#include "tools/detectortrain/FaceData.h"
#include "tools/facefind/FaceDrawing.h"
#include "tools/facefind/FaceFindEvaluation.h"
#include "tools/facefind/GroupPhotos.h"
#include "tools/headfinder/HeadEvaluation.h"
#include "datafolder.h"
#include "numbers.h"

using namespace facefind;

namespace {

// Shown in full on --help (to stdout, exit 0), after an unknown option or a bad value (to stderr,
// exit 2), and when no input is given outside the evaluation modes.
const char* kUsage =
    "usage: facefind [options] IMAGE|FOLDER...   print the faces FindFaces reports for every image\n"
    "       facefind --evaluate [options]         found faces per MTFL pose class on the AFLW testing\n"
    "                                             lines, false faces on the last 200 negatives\n"
    "       facefind --groups N [options]         found faces per eye distance on N group photos composed\n"
    "                                             of held-out data (12 AFLW testing faces of pose classes\n"
    "                                             2-4, eye distances 8..38 px, on a held-out negative,\n"
    "                                             640 x 480); setting 0 is 12 unless given\n"
    "options:\n"
    "  --mode M             finder mode 0..3 (default 3, whole image)\n"
    "  --set ID=VALUE       a finder setting after the mode (repeatable), e.g. --set 0=10\n"
    "  --png DIR            draw the faces of the first images (white boxes, landmark crosses;\n"
    "                       annotated eyes as magenta dots) into DIR\n"
    "  --png-count N        how many (default 6)\n"
    "  --limit N            evaluate only the first N test lines and negatives\n"
    "  --threads N          evaluation threads, one finder each (default 1, at most 4)\n"
    "  --data DIR           shared data folder\n"
    "A face is found when both eye landmarks lie within 0.15 of the annotated inter-eye distance\n"
    "of the annotated eyes; every face reported on a negative is a false face.\n";

// Filled by main from argv in order, so a later value of the same option replaces an earlier one;
// only --set and plain inputs accumulate.
struct Options {
    // Mode plus settings in command-line order; MakeFinder applies them to every finder it makes,
    // including the one per worker thread.
    Configuration config;
    std::string data = datafolder::Default();
    bool evaluate = false;
    // 0 means no group evaluation; main accepts 1..100000.
    int groups = 0;
    std::string png;
    int pngCount = 6;
    // 0 means no limit; otherwise both the testing lines and the negatives are cut to their first
    // N entries.
    int limit = 0;
    // main clamps this to at most 4, and each thread makes its own finder.
    int threads = 1;
    std::vector<std::string> inputs;
};

// Creates and configures a finder, or ends the whole process: exit 1 when FaceFinder::New returns
// null, exit 2 when Configure refuses the mode or a setting. std::exit ends the process even when
// called from a worker thread inside ParallelFor.
std::unique_ptr<Halvern::FaceFinder> MakeFinder(const Configuration& c) {
    HvnVemloCode code = HvnVemloOk;
    std::unique_ptr<Halvern::FaceFinder> f(Halvern::FaceFinder::New(code));
    if (!f) {
        std::fprintf(stderr, "FaceFinder::New failed with %d\n", code);
        std::exit(1);
    }
    int failed = 0;
    // Configure reports in `failed` which step was refused: a negative value means the mode,
    // otherwise the id of the refused setting, and that id is printed.
    if ((code = Configure(*f, c, &failed)) != HvnVemloOk) {
        std::fprintf(stderr, "%s %d refused with code %d\n", failed < 0 ? "mode" : "setting", failed < 0 ? c.mode : failed,
                     code);
        std::exit(2);
    }
    return f;
}

// Runs body(i, finder) once for each i in [0, n), spread over `threads` workers that each own one
// finder. Because several bodies run at once, each body must write only its own result slot i.
void ParallelFor(int threads, int n, const Configuration& c,
                 const std::function<void(int, Halvern::FaceFinder&)>& body) {
    std::atomic<int> next{0};
    // The first callback sets the shared counter to n; once that happens, every worker's loop ends
    // at its next fetch.
    degrade::Workers(threads, [&] { next = n; }, [&] {
        const auto finder = MakeFinder(c);
        // next++ is an atomic fetch-and-add, so each index goes to exactly one worker, and indices
        // are taken in rising order across all workers.
        for (int i = next++; i < n; i = next++) body(i, *finder);
    });
}


// The first reported face is drawn white and the rest green. Each annotated eye becomes a 3 x 3
// magenta square centred on its rounded position.
void Draw(const std::string& path, const imageio::Image& grey, const Search& s, const Eyes* eyes) {
    imageio::Image rgb = imageio::toRgb(grey);
    const std::uint8_t green[3] = {0, 255, 0}, magenta[3] = {255, 0, 255};
    for (std::size_t i = 0; i < s.faces.size(); ++i)
        facedraw::DrawFace(rgb, s.faces[i], i == 0 ? facedraw::kWhite : green);
    if (eyes)
        for (int k = 0; k < 2; ++k)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    facedraw::PutPixel(rgb, static_cast<int>(std::lround(eyes->x[k])) + dx,
                                       static_cast<int>(std::lround(eyes->y[k])) + dy, magenta);
    imageio::writePng(path, rgb);
}

// Queries ids 0..33 and prints only those the finder answers with HvnVemloOk, so the list shows
// the settings in effect after Configure.
void PrintConfiguration(Halvern::FaceFinder& f) {
    std::printf("finder: mode %d; settings", f.GetMode());
    for (int id = 0; id <= 33; ++id) {
        int v = 0;
        if (f.GetSetting(static_cast<HvnFaceFinderSetting::Enum>(id), v) == HvnVemloOk) std::printf(" %d=%d", id, v);
    }
    std::printf("\n");
}

// Stops with 1, before any finder is made, when Yields rejects either count, for example when
// --limit or the data folder leaves no test lines.
int Evaluate(const Options& o) {
    auto tests = facedata::ReadMtfl(o.data, "testing.txt", "AFLW");
    auto negs = facedata::Negatives(o.data, true);
    if (o.limit > 0) {
        if (static_cast<int>(tests.size()) > o.limit) tests.resize(o.limit);
        if (static_cast<int>(negs.size()) > o.limit) negs.resize(o.limit);
    }
    if (!datafolder::Yields("facefind", static_cast<long long>(tests.size()), "faces in faces/mtfl/testing.txt") ||
        !datafolder::Yields("facefind", static_cast<long long>(negs.size()), "images in faces/negatives"))
        return 1;
    // This finder is temporary: it prints the settings and makes a refused configuration end the
    // run before the workers start.
    PrintConfiguration(*MakeFinder(o.config));

    // One slot per testing line, written only by the worker that took that index.
    struct FaceScore {
        int pose = 0;
        double error = 0;  // best eye error among the reported faces
        int rank = -1;     // rank of that face
        bool located = false;  // a reported rectangle holds both eyes (side 1.5..4 eye distances)
        bool confirmed = false;  // the best-error face passed the face check
        int reported = 0;
        double ms = 0;
        double offset[2] = {0, 0};  // mean eye-landmark offset of that face (x, y), in eye distances
    };
    std::vector<FaceScore> scores(tests.size());
    ParallelFor(o.threads, static_cast<int>(tests.size()), o.config, [&](int i, Halvern::FaceFinder& finder) {
        const auto& t = tests[i];
        const imageio::Image img = imageio::read(t.path, 1);
        const Search s = Find(finder, img);
        // Eyes holds an x pair and a y pair, while the annotation stores x0, y0, x1, y1, hence the
        // reordering.
        const Eyes eyes{{t.eyes[0], t.eyes[2]}, {t.eyes[1], t.eyes[3]}};
        FaceScore& r = scores[i];
        r.pose = t.pose;
        r.ms = s.ms;
        r.reported = static_cast<int>(s.faces.size());
        // Yields the smallest eye error over the reported faces and the rank of that face; a
        // negative rank means no face was picked, and then confirmed and offset keep their
        // defaults.
        const auto best = BestEyeError(s.faces, eyes);
        r.error = best.first;
        r.rank = best.second;
        if (best.second >= 0) {
            const Halvern::Face2D& f = s.faces[static_cast<std::size_t>(best.second)];
            // 640 is the same face-check threshold the negatives use below.
            r.confirmed = f.GetcheckFaceScore() >= 640;
            HvnVemloPoint p[2];
            f.GetLandmark(HvnVemloLandmark::LeftEyeCentre, p[0]);
            f.GetLandmark(HvnVemloLandmark::RightEyeCentre, p[1]);
            // The mean of the two landmark eyes minus the mean of the annotated eyes, in eye
            // distances: landmarks at x 100 and 140 with annotated eyes at 98 and 138 (distance
            // 40) give (240 - 236) / 80 = 0.05 to the right.
            r.offset[0] = (p[0].x + p[1].x - eyes.x[0] - eyes.x[1]) / (2 * eyes.distance());
            r.offset[1] = (p[0].y + p[1].y - eyes.y[0] - eyes.y[1]) / (2 * eyes.distance());
        }
        const headeval::Photo photo{"", {{eyes.x[0], eyes.y[0]}, {eyes.x[1], eyes.y[1]}}, t.pose};
        // Located is judged over every reported rectangle, not only the best-error face, so a face
        // can be located without being found.
        for (const auto& f : s.faces) r.located = r.located || headeval::boxHoldsEyes(f.GetRectangle(), photo);
        // Only indices below pngCount are drawn, whichever worker takes them.
        if (!o.png.empty() && i < o.pngCount)
            Draw(o.png + "/aflw_" + std::filesystem::path(t.path).stem().string() + ".png", img, s, &eyes);
    });
    // Per-negative counts, again one slot per index so the workers need no lock.
    std::vector<int> falseFaces(negs.size()), falseConfirmed(negs.size());
    std::vector<double> negMs(negs.size());
    ParallelFor(o.threads, static_cast<int>(negs.size()), o.config, [&](int i, Halvern::FaceFinder& finder) {
        const imageio::Image img = imageio::read(negs[i], 1);
        const Search s = Find(finder, img);
        falseFaces[i] = static_cast<int>(s.faces.size());
        // A bool adds 0 or 1, so this counts the false faces that pass the face check.
        for (const auto& f : s.faces) falseConfirmed[i] += f.GetcheckFaceScore() >= 640;
        negMs[i] = s.ms;
        if (!o.png.empty() && i < o.pngCount)
            Draw(o.png + "/negative_" + std::filesystem::path(negs[i]).stem().string() + ".png", img, s, nullptr);
    });

    std::printf("\nAFLW testing lines (%zu faces). found: a reported face has both eye landmarks within %.2f of the "
                "inter-eye distance; located: a reported rectangle holds both eyes with a side of 1.5..4 eye "
                "distances; eye error: median over located faces\n",
                tests.size(), kFoundEyeError);
    std::printf("pose class  faces  found  recall    within 0.10  located   eye error  found+checked\n");
    // The "mid" totals cover pose classes 2-4 only; the "all" totals cover classes 1-5.
    int midFaces = 0, midFound = 0, allFaces = 0, allFound = 0;
    std::vector<double> midErrors;
    // Scores whose pose lies outside 1..5 appear in no row and in neither total.
    for (int c = 1; c <= 5; ++c) {
        int n = 0, found = 0, tight = 0, located = 0, checked = 0;
        std::vector<double> errors;
        for (const auto& s : scores) {
            if (s.pose != c) continue;
            ++n;
            found += s.error <= kFoundEyeError;
            tight += s.error <= 0.10;
            checked += s.error <= kFoundEyeError && s.confirmed;
            if (s.located) {
                ++located;
                errors.push_back(s.error);
                if (c >= 2 && c <= 4) midErrors.push_back(s.error);
            }
        }
        allFaces += n, allFound += found;
        if (c >= 2 && c <= 4) midFaces += n, midFound += found;
        // Gives 0 for a class with no faces instead of dividing by zero.
        auto pct = [&](int k) { return n ? 100.0 * k / n : 0.0; };
        std::printf("%10d  %5d  %5d  %6.2f %%  %7.2f %%   %6.2f %%  %8.3f  %6.2f %%\n", c, n, found, pct(found),
                    pct(tight), pct(located), facedata::Median(errors), pct(checked));
    }
    std::printf("classes 2-4: %d/%d = %.2f %% found (median eye error of located faces %.3f); all classes: %d/%d = "
                "%.2f %%\n",
                midFound, midFaces, midFaces ? 100.0 * midFound / midFaces : 0.0, facedata::Median(midErrors), allFound, allFaces,
                allFaces ? 100.0 * allFound / allFaces : 0.0);
    // A systematic shift of the eyes shows here (with --set 5=0, the eyes the
    // rectangles place, i.e. where the rectangles sit).
    std::vector<double> offX, offY;
    // Offsets come only from located class-3 faces that have a best face; rank < 0 leaves the
    // offset at zero, which would pull the median toward zero.
    for (const auto& s : scores)
        if (s.pose == 3 && s.located && s.rank >= 0) offX.push_back(s.offset[0]), offY.push_back(s.offset[1]);
    std::printf("class 3, located faces: median offset of the eye landmarks from the annotated eyes (%.3f, %.3f) "
                "eye distances (x, y; negative: left, up)\n",
                facedata::Median(offX), facedata::Median(offY));
    int falseTotal = 0, confirmedTotal = 0, withFalse = 0;
    for (std::size_t i = 0; i < negs.size(); ++i) {
        falseTotal += falseFaces[i];
        confirmedTotal += falseConfirmed[i];
        withFalse += falseFaces[i] > 0;
    }
    // With no negatives the divisor is 1 and the totals are 0, so the rates print as 0 instead of
    // NaN.
    const double nNeg = negs.empty() ? 1.0 : static_cast<double>(negs.size());
    std::printf("held-out negatives: %d false faces on %zu images = %.3f per image (%d images with any); "
                "of them passing the face check (>= 640): %d = %.3f per image\n",
                falseTotal, negs.size(), falseTotal / nNeg, withFalse, confirmedTotal, confirmedTotal / nNeg);
    std::vector<double> faceMs;
    for (const auto& s : scores) faceMs.push_back(s.ms);
    // Both figures are medians of per-image search times, whatever the thread count.
    std::printf("FindFaces time per image (median): AFLW %.2f ms, negatives %.2f ms (%d thread%s)\n", facedata::Median(faceMs),
                facedata::Median(negMs), o.threads, o.threads == 1 ? "" : "s, each search on one");
    return 0;
}


// Takes Options by value so the added MaxFaces setting stays local. Unless --set already names
// MaxFaces, the finder may report up to 12 faces, one per pasted face.
int EvaluateGroups(Options o) {
    const bool maxFacesGiven = std::any_of(o.config.settings.begin(), o.config.settings.end(),
                                           [](const auto& s) { return s.first == HvnFaceFinderSetting::MaxFaces; });
    if (!maxFacesGiven) o.config.settings.emplace_back(HvnFaceFinderSetting::MaxFaces, kGroupColumns * kGroupRows);
    // Can return fewer than o.groups photos once the testing faces run out, and none when there
    // are no negatives; the figures then cover what was composed.
    const std::vector<GroupPhoto> photos = ComposeGroupPhotos(o.data, o.groups);
    PrintConfiguration(*MakeFinder(o.config));

    // 12 buckets, one per eye distance in kGroupEyeDistances.
    constexpr int kSizes = static_cast<int>(std::size(kGroupEyeDistances));
    struct PhotoScore {
        std::vector<int> foundAt;  // per face: 1 when found
        int reported = 0, unmatched = 0;
        double ms = 0;
    };
    std::vector<PhotoScore> scores(photos.size());
    ParallelFor(o.threads, static_cast<int>(photos.size()), o.config, [&](int i, Halvern::FaceFinder& finder) {
        const GroupPhoto& p = photos[static_cast<std::size_t>(i)];
        const Search s = Find(finder, p.image);
        PhotoScore& r = scores[static_cast<std::size_t>(i)];
        r.ms = s.ms;
        r.reported = static_cast<int>(s.faces.size());
        // Marks which reported faces matched a pasted face; a reported face that best matches two
        // pasted faces is marked once but counts as found for both.
        std::vector<bool> used(s.faces.size(), false);
        for (const GroupFace& f : p.faces) {
            const Eyes eyes{{f.eyes[0], f.eyes[2]}, {f.eyes[1], f.eyes[3]}};
            const auto best = BestEyeError(s.faces, eyes);
            const bool found = best.first <= kFoundEyeError;
            r.foundAt.push_back(found ? 1 : 0);
            if (found) used[static_cast<std::size_t>(best.second)] = true;
        }
        // Reported faces that matched no pasted face; with MaxFaces at 12 this stays between 0 and
        // 12 per photo.
        r.unmatched = static_cast<int>(std::count(used.begin(), used.end(), false));
        if (!o.png.empty() && i < o.pngCount) Draw(o.png + "/group_" + std::to_string(i) + ".png", p.image, s, nullptr);
    });

    std::printf("\n%zu group photos of %d faces (640 x 480). found: a reported face has both eye landmarks within "
                "%.2f of the inter-eye distance\n",
                photos.size(), kGroupColumns * kGroupRows, kFoundEyeError);
    std::printf("eye distance  faces  found  recall\n");
    std::vector<int> faces(kSizes, 0), found(kSizes, 0);
    int allFaces = 0, allFound = 0, reported = 0, unmatched = 0;
    // k numbers the faces of the whole series in photo order, the same order in which
    // ComposeGroupPhotos dealt the eye distances, so k % 12 picks the bucket the face was shrunk
    // to: face 13 gets bucket 1, that is 10 px.
    std::size_t k = 0;
    for (const PhotoScore& r : scores) {
        for (int f : r.foundAt) {
            // Each photo holds 12 faces, so every photo adds exactly one face to each bucket.
            const int s = static_cast<int>(k++ % kSizes);
            ++faces[s];
            found[s] += f;
        }
        reported += r.reported;
        unmatched += r.unmatched;
    }
    for (int s = 0; s < kSizes; ++s) {
        allFaces += faces[s];
        allFound += found[s];
        std::printf("%9d px  %5d  %5d  %5.1f %%\n", kGroupEyeDistances[s], faces[s], found[s],
                    faces[s] ? 100.0 * found[s] / faces[s] : 0.0);
    }
    std::vector<double> ms;
    for (const PhotoScore& r : scores) ms.push_back(r.ms);
    // The unmatched rate is per composed photo and prints as 0 when no photo was composed.
    std::printf("all: %d/%d = %.1f %% found; %d faces reported, %d of them matching no pasted face (%.2f per photo); "
                "FindFaces time per photo (median) %.1f ms\n",
                allFound, allFaces, allFaces ? 100.0 * allFound / allFaces : 0.0, reported, unmatched,
                photos.empty() ? 0.0 : static_cast<double>(unmatched) / photos.size(), facedata::Median(ms));
    return 0;
}

// Prints one line per reported face in rank order, with rectangle, yaw, the four scores and every
// landmark, or a "none" line with the search time when nothing was reported. Exits with 1 when
// ImageFiles finds no usable input.
int Report(const Options& o) {
    std::vector<std::string> files;
    if (!facedata::ImageFiles("facefind", o.inputs, files)) return 1;
    const auto finder = MakeFinder(o.config);
    PrintConfiguration(*finder);
    std::printf("# image rank left top right bottom yaw score scoreSum eyesScore checkFaceScore landmarks (x,y)...\n");
    for (std::size_t i = 0; i < files.size(); ++i) {
        const imageio::Image img = imageio::read(files[i], 1);
        const Search s = Find(*finder, img);
        // A failing code is printed, but any faces the search returned are still listed after it.
        if (s.code != HvnVemloOk) std::printf("%s FindFaces returned %d\n", files[i].c_str(), s.code);
        for (std::size_t k = 0; k < s.faces.size(); ++k) {
            const Halvern::Face2D& f = s.faces[k];
            const HvnVemloRectangle r = f.GetRectangle();
            std::printf("%s %zu %d %d %d %d %d %d %d %d %d", files[i].c_str(), k, r.left, r.top, r.right, r.bottom,
                        f.GetEstimatedPose().yaw, f.GetFaceFindingScore(), f.GetscoreSum(), f.GeteyesScore(),
                        f.GetcheckFaceScore());
            // Landmarks are read by index from 0 up to GetNumLandmarks, so the count per line
            // follows the finder's landmark level.
            for (int j = 0; j < f.GetNumLandmarks(); ++j) {
                HvnVemloPoint p{};
                f.GetLandmark(static_cast<HvnVemloLandmark::Enum>(j), p);
                std::printf(" %d,%d", p.x, p.y);
            }
            std::printf("\n");
        }
        if (s.faces.empty()) std::printf("%s none (%.1f ms)\n", files[i].c_str(), s.ms);
        if (!o.png.empty() && static_cast<int>(i) < o.pngCount)
            Draw(o.png + "/" + std::filesystem::path(files[i]).stem().string() + ".png", img, s, nullptr);
    }
    return 0;
}

}  // namespace

// Parses every argument first and only then picks a mode: --evaluate wins over --groups, and plain
// inputs are used only when neither is given.
int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the argument after the option as its value, advancing i.
        auto value = [&] { return degrade::OptionValue(argc, argv, i, kUsage); };
        // Numbers within their option's range, else the usage (exit 2).
        auto whole = [&](long long low, long long high) {
            return static_cast<int>(degrade::OptionWhole(argc, argv, i, kUsage, low, high));
        };
        // Catches the invalid_argument thrown by --set and any logic_error from the parsers, then
        // reports the option and exits with 2.
        try {
            if (a == "--help" || a == "-h") {
                std::fputs(kUsage, stdout);
                return 0;
            } else if (a == "--evaluate") o.evaluate = true;
            else if (a == "--groups") o.groups = whole(1, 100000);
            else if (a == "--mode") o.config.mode = whole(0, 3);
            else if (a == "--set") {
                // Splits at the first '=': "0=10" gives id 0 and value 10, while "5" without '='
                // or a negative id is rejected.
                const std::string v = value();
                const auto eq = v.find('=');
                int id = 0, setting = 0;
                if (eq == std::string::npos || !numbers::Whole(v.substr(0, eq).c_str(), 0, INT_MAX, id) ||
                    !numbers::Whole(v.substr(eq + 1).c_str(), INT_MIN, INT_MAX, setting))
                    throw std::invalid_argument(v);
                // Settings are appended, so the same id may be given twice; each one is applied in
                // this order.
                o.config.settings.emplace_back(id, setting);
            } else if (a == "--png") o.png = value();
            else if (a == "--png-count") o.pngCount = whole(0, INT_MAX);
            else if (a == "--limit") o.limit = whole(0, INT_MAX);
            else if (a == "--threads") o.threads = std::min(whole(1, INT_MAX), 4);
            else if (a == "--data") o.data = value();
            else if (!a.empty() && a[0] == '-') {
                std::fprintf(stderr, "unknown option %s\n%s", a.c_str(), kUsage);
                return 2;
            } else o.inputs.push_back(a);
        } catch (const std::logic_error&) {
            std::fprintf(stderr, "bad value for %s\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    try {
        // The PNG folder is created before any mode runs, including when the mode later fails.
        if (!o.png.empty()) std::filesystem::create_directories(o.png);
        const auto parts = datafolder::Parts({datafolder::part::kTesting, datafolder::part::kNegatives});
        // The data folder is checked for the testing and negative parts only in the evaluation
        // modes; Report reads only the given inputs.
        if ((o.evaluate || o.groups > 0) && !datafolder::Holds("facefind", o.data, parts)) return 1;
        if (o.evaluate) return Evaluate(o);
        if (o.groups > 0) return EvaluateGroups(o);
        // Without --evaluate, --groups or an input there is nothing to do, so the usage goes to
        // stderr with exit 2.
        if (o.inputs.empty()) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        return Report(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "facefind: %s\n", e.what());
        return 1;
    }
}
