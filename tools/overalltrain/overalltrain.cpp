// Fits the free input rows of the overall-score networks.
//
// Each network (n inputs, 5 tanh units, linear output) has its biases, output
// weights and first input row fixed; the other rows are fitted here, from
// several starts (ones built around the best linear scorer and seeded random
// ones), by Levenberg-Marquardt on the loss below, keeping the start that ends
// lowest.
//
// Inputs: exactly what ComputeOverall hands the network at run time. Every
// photo copy is measured by this library (FaceQuality::CheckQuality with every
// metric enabled, the file size given as a host would give it) and the
// network's inputs are gathered from the evaluator's result cells by the same
// routine CombineScores uses. A metric the library does not compute reads as 0
// (unnatural colour, bit 14, as 1) in every copy, as it does at run time; the
// rows of inputs that are 0 in every copy multiply nothing and are left at 0.
//
// Loss: no quality ratings made by people exist here, so the score is asked
// for two things that can be known without them.
//   - Order: a copy with a known defect scores below the copy it was made
//     from, and the heavier copy below the lighter one. Every such pair (the
//     photo, its light and its heavy copy of each defect of the measuring kit;
//     neighbours in the series of the uncompressed capture and its JPEG copies
//     of falling quality; the photo and its copies with eyes that miss the
//     face, wholly or mostly) adds a
//     squared hinge, max(0, margin - (y_better - y_worse))^2, averaged over
//     the pairs, the JPEG pairs counting more (see PairWeight). The
//     margin keeps the order clear of the noise between photos.
//   - Scale: every copy without a defect (the photo, its uncompressed
//     capture in colour and in grey, the capture without a file) is pulled
//     towards a reference score, 10 x the weighted mean of the network's
//     computed inputs under weight preset 7 (the preset ComputeOverall pairs
//     with type 1, and the only one that weighs every computed measure), by
//     its squared error, averaged over those copies. It keeps a clean photo's
//     score where the measures put it and stops the order from stretching the
//     scale without bound. Degraded copies are pulled far more weakly
//     (--degraded): the weighted mean barely moves for most defects, and
//     pulling them to it hard would undo the order. Copies whose eyes miss
//     the face are not pulled at all (see CopyKind). Not-computable results
//     (-1) count as 0, as in the weighted means at run time.
//   - Net C (type 1) also: the copies whose light has gone (5 % and black)
//     pulled towards a low score (--unlit-pull, --unlit-target), and every
//     copy with the face or its degradations held near the score the start
//     of its refinement (the net C fitted before the missed face joined the
//     data) gives it (--keep): the fit is to move the cases it was wrong
//     about, not the order of the degradations it had.
// A small decay on the fitted weights keeps them from growing where the data
// hold no pair, and every unit is asked to vary over the copies (below), so
// that all five take part.
//
// Copies: the training lines of the MTFL set's lfw folder (never the testing
// lines, nor the kit's held-out fifth) and the net_7876 photos, in turn. Each
// photo as loaded (no file given) with a light and a heavy copy of every
// defect of the measuring kit; the photo reduced to 9/10 by area averaging,
// which removes its JPEG block grid and stands for an undegraded capture
// stored uncompressed, then stored as JPEG at six qualities (with their byte
// counts), and the same series for a light colour cast and for the grey
// copy; the capture without a file; and the photo as loaded with eyes moved
// so that its face lies wholly or mostly outside it (OffPhotoEyes.h),
// measured as any host's eyes are. For net C each case also comes in the
// other call of a host (HostCalls.h: with the source file's size, or a made
// copy stored as JPEG 90 and read back; or pixels alone), with the photo at
// 5 % of its light and black, eyes on the photo that are not its face's
// (OffPhotoEyes.h) and the photo as a small face with its face missed; those
// copies follow the earlier ones, which nets A, B and D read alone, so that
// their fits are as they were. Photos of one source fall on one side
// of the split: of every three sources, two train and the third is held out
// for the figures the generated file records. Deterministic for given
// options, whatever the number of threads.
//
// Measuring the copies is most of the run. The cells the networks read can be
// kept in a file (--save-cells) and fitted from (--cells) with the same
// result; the suite keeps one beside this program, fits from it, and
// measures a sample of its photos again (--check-cells) to find it stale.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "OMRAFaceQuality.h"
#include "facequality/models/OverallNets.h"
#include "facequality/quality/QualityEvaluator.h"
#include "imageio/imageio.h"
#include "tools/degrade/Degrade.h"
#include "tools/degrade/Parallel.h"
#include "tools/degrade/PhotoSets.h"
#include "tools/modeltables/ModelTables.h"
#include "tools/overalltrain/HostCalls.h"
#include "tools/overalltrain/NetCStart.h"
#include "tools/overalltrain/OffPhotoEyes.h"
#include "tools/overalltrain/TrainingPhotos.h"
#include "tools/qualityrank/QualityKit.h"
#include "datafolder.h"
#include "numbers.h"

namespace {

constexpr int kCells = 64;
constexpr int kH = OMRA::kOverallHidden;
constexpr int kReferencePreset = 7;
constexpr int kJpegQualities[] = {90, 75, 50, 30, 15, 5};
constexpr const char* kCastSeries = "colour-cast-light";
constexpr const char* kOffPhotoKind = "off-photo";  // pairs of the photo above its copy with the face missed
constexpr const char* kMostlyOffPhotoKind = "mostly-off-photo";
constexpr const char* kDegradedOffPhotoKind = "degraded-off-photo";  // a degraded copy above it with the face missed

// The fit.
constexpr std::size_t kScorerStarts = 4;  // the best starts around the linear scorer kept
constexpr int kRandomStarts = 2;
constexpr int kIterations = 200;        // Levenberg-Marquardt steps per start
constexpr int kScorerIterations = 5000;  // L-BFGS steps of the (convex) linear scorer
constexpr int kMemory = 12;             // L-BFGS pairs kept
constexpr double kDecay = 1e-6;         // on the sum of squared fitted weights
constexpr double kMinSpread = 0.2;      // of each unit's tanh over the copies...
constexpr double kSpreadWeight = 1.0;   // ...and the weight of the squared shortfall

constexpr int kDefaultPhotos = 120;
constexpr unsigned kDefaultSeed = 20261214;
constexpr double kDefaultMargin = 1.0;      // on the 0..10 scale
constexpr double kDefaultRegression = 1.0;  // weight of the scale term's clean copies beside the order term
constexpr double kDefaultDegraded = 0.2;    // and of its degraded copies
constexpr double kJpegPairWeight = 4.0;     // of a pair of JPEG qualities beside a pair of defect strengths
constexpr double kDefaultOffPhoto = 16.0;    // of a pair of the photo and its copy with the face missed
constexpr double kDefaultOffDegraded = 16.0;  // of a pair of a degraded copy and it with the face missed
constexpr double kDefaultJpegC = 5.0;  // of a pair of JPEG qualities in net C's fit, beside its missed-face pairs
constexpr double kDefaultOffPull = 0.0;     // of the pull of the copies with the face missed
constexpr double kDefaultWrongEyes = 8.0;   // of a pair of the photo and its copy with wrong eyes on it
constexpr double kDefaultUnlit = 8.0;       // of a pair of the photo and its copy at 5 % light or black
constexpr double kDefaultUnlitPull = 2.0;   // of the pull of those copies towards...
constexpr double kDefaultUnlitTarget = 1.0;  // ...this score
constexpr double kDefaultKeep = 100.0;  // of holding net C's photo and degraded copies near the start's scores
constexpr double kDefaultKeepOrder = 0.0;  // of holding net C's pairs of defects and JPEG qualities at the start's gaps
constexpr double kDefaultSmallFace = 16.0;  // of a pair of the small face and it with the face missed
constexpr const char* kTablePath = "facequality/models/OverallNetWeights.cpp";
// Net C as fitted before the copies with the face missed joined its data
// (NetCStart.h): its refinement from there keeps the order of JPEG qualities
// that the usual starts, pulled by the missed-face pairs, settle away from.
constexpr int kCheckEvery = 13;  // --check-cells: photos 0, 13, 26, ... (lfw and net_7876 in turn)

const char kUsage[] =
    "usage: overalltrain [--data DIR] [--photos N] [--seed S] [--margin M] [--regression R]\n"
    "                    [--degraded D] [--off-photo W] [--off-degraded W] [--off-pull W] [--jpeg-c W]\n"
    "                    [--wrong-eyes W] [--unlit W] [--unlit-pull W] [--unlit-target T] [--keep W]\n"
    "                    [--keep-order W] [--small-face W] [--start FILE] [--only NET] [--jobs J] [--cells FILE | --save-cells FILE]\n"
    "                    [--out FILE]\n"
    "       overalltrain --evaluate [--data DIR] [--photos N] [--seed S] [--jobs J]\n"
    "                    [--cells FILE | --save-cells FILE]\n"
    "       overalltrain --check-cells FILE [--data DIR] [--photos N] [--seed S] [--jobs J]\n"
    "  Fits the overall-score networks' free input weights on MTFL training photos\n"
    "  (lfw and net_7876) and copies of them measured by this library, and writes the\n"
    "  weights table to FILE (standard output without --out). Run from the project\n"
    "  root, the defaults reproduce the committed table:\n"
    "    overalltrain --out facequality/models/OverallNetWeights.cpp\n"
    "  and this also rewrites the committed measured copies the suite fits from:\n"
    "    overalltrain --save-cells tools/overalltrain/OverallCells.bin --out facequality/models/OverallNetWeights.cpp\n"
    "  --data DIR       shared data folder (default: $SDK_SHARED_DATA, else the build's)\n"
    "  --photos N       photos to train on; half as many more are held out (default 120)\n"
    "  --seed S         seed of the noise copies and the random starts (default 20261214)\n"
    "  --margin M       how far (0..10 scale) a better copy is asked to score above a worse\n"
    "                   one (default 1)\n"
    "  --regression R   weight of the pull of the copies without a defect towards their\n"
    "                   reference score, beside the order (default 1)\n"
    "  --degraded D     weight of the same pull on the degraded copies (default 0.2)\n"
    "  --off-photo W    weight of a pair of the photo above its copy with eyes that miss the face,\n"
    "                   beside a pair of defect strengths (default 16)\n"
    "  --off-degraded W weight of a pair of a degraded copy above it with eyes that miss the face\n"
    "                   (default 16)\n"
    "  --off-pull W     weight of the pull of the copies whose eyes miss the face towards their\n"
    "                   reference score (default 0: not pulled)\n"
    "  --jpeg-c W       weight of a pair of JPEG qualities in net C's fit (default 5; 4 in the others)\n"
    "  --wrong-eyes W   weight of a pair of the photo above it with eyes on it that are not its face's\n"
    "                   (one moved off the face or past an edge, or eyes spanning the photo; net C,\n"
    "                   default 8)\n"
    "  --unlit W        weight of a pair of the photo above its copy at 5 % of its light or black\n"
    "                   (net C, default 8)\n"
    "  --unlit-pull W   weight of the pull of those copies towards --unlit-target T (default 2 and 1)\n"
    "  --keep W         weight of holding net C's photos and degraded copies near the scores the\n"
    "                   start (--start) gives them, times their mean squared difference (default\n"
    "                   100; 0: not held)\n"
    "  --keep-order W   weight of holding each of net C's pairs of defects and JPEG qualities at\n"
    "                   the gap the start gives it (up to the margin), times the mean squared\n"
    "                   shortfall (default 0: not held)\n"
    "  --small-face W   weight of a pair of the photo shrunk to a small face above it with the face\n"
    "                   missed (net C, default 16)\n"
    "  --start FILE     a start of net C's refinement beside its usual ones, 141 values in the\n"
    "                   table's order (default tools/overalltrain/OverallNetCStart.txt of the source\n"
    "                   tree the program was built from; an empty name: none, which leaves nothing\n"
    "                   for --keep and --keep-order to hold: they must then be 0). Read before any\n"
    "                   photo is measured\n"
    "  --only NET       fit network A, B, C or D alone and print its figures; --out FILE then\n"
    "                   receives its parameter block alone (overallrank --calls --after FILE reads\n"
    "                   net C's), not a table\n"
    "  --jobs J         threads measuring the photos and refining the fits (default 4; the table\n"
    "                   does not depend on it)\n"
    "  --save-cells FILE  measure the copies and keep their result cells in FILE (a name ending in\n"
    "                   .bin), with its record FILE.txt, then go on as without it\n"
    "  --cells FILE     fit from the cells kept in FILE instead of measuring (a file made for more\n"
    "                   photos serves fewer; one made with another seed, for other photos or\n"
    "                   copies, or not matching its record is refused; it goes stale when a\n"
    "                   measure changes, which --check-cells finds)\n"
    "  --check-cells FILE  fit nothing: measure the copies of every 13th photo again and compare\n"
    "                   their cells with FILE's; exit status 1 when any differs\n"
    "  --evaluate       fit nothing: measure the same copies and print, per network, the built-in\n"
    "                   table's rms error on the held-out copies (0..10 scale) beside the spread\n"
    "                   of their targets, the share of held-out pairs it orders, how often each\n"
    "                   unit works in its active range, and every input no copy computed\n";

struct Options {
    std::string data;
    std::string out;  // empty: standard output
    int photos = kDefaultPhotos;
    unsigned seed = kDefaultSeed;
    double margin = kDefaultMargin;
    double regression = kDefaultRegression;
    double degraded = kDefaultDegraded;
    double offPhoto = kDefaultOffPhoto;
    double offDegraded = kDefaultOffDegraded;
    double offPull = kDefaultOffPull;
    double jpegC = kDefaultJpegC;
    double wrongEyes = kDefaultWrongEyes;
    double unlit = kDefaultUnlit;
    double unlitPull = kDefaultUnlitPull;
    double unlitTarget = kDefaultUnlitTarget;
    double keep = kDefaultKeep;
    double keepOrder = kDefaultKeepOrder;
    double smallFace = kDefaultSmallFace;
    std::string start = overalltrain::NetCStartFile();  // --start: a start of net C's refinement beside its usual ones
    bool holdGiven = false;  // --keep or --keep-order given above 0
    char only = 0;  // --only: the one network fitted (no table written)
    int jobs = 4;
    bool evaluate = false;
    std::string cells;       // --cells: measured cells read instead of measuring
    std::string saveCells;   // --save-cells: where the measured cells are written
    std::string checkCells;  // --check-cells: cells compared with a fresh measurement
};

// A copy of a photo as a host would hand it over: pixels, eyes and the byte
// count of the file it came from (0: no file given).
struct Copy {
    imageio::Image image;
    float eyes[4];
    int fileBytes;
};

// Reduces the photo to num/den of its size by averaging the source area under
// every new pixel (eyes scaled along).
Copy Reduced(const imageio::Image& a, const float eyes[4], int num, int den) {
    Copy c;
    imageio::Image& b = c.image;
    b.width = a.width * num / den;
    b.height = a.height * num / den;
    b.channels = a.channels;
    b.pixels.resize(static_cast<std::size_t>(b.width) * b.height * b.channels);
    const double step = static_cast<double>(den) / num;
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) {
            const double x0 = x * step, x1 = (x + 1) * step, y0 = y * step, y1 = (y + 1) * step;
            for (int ch = 0; ch < a.channels; ++ch) {
                double sum = 0.0, area = 0.0;
                for (int yy = static_cast<int>(y0); yy < std::min(a.height, static_cast<int>(std::ceil(y1))); ++yy)
                    for (int xx = static_cast<int>(x0); xx < std::min(a.width, static_cast<int>(std::ceil(x1))); ++xx) {
                        const double w = (std::min<double>(xx + 1, x1) - std::max<double>(xx, x0)) *
                                         (std::min<double>(yy + 1, y1) - std::max<double>(yy, y0));
                        if (w <= 0.0) continue;
                        sum += w * a.row(yy)[xx * a.channels + ch];
                        area += w;
                    }
                b.row(y)[x * b.channels + ch] = degrade::ClampByte(sum / area);
            }
        }
    for (int i = 0; i < 4; ++i) c.eyes[i] = eyes[i] * static_cast<float>(num) / static_cast<float>(den);
    c.fileBytes = b.width * b.height * b.channels;  // stored uncompressed
    return c;
}

// The photo in grey (its luma in all three channels); a grey photo as it is.
Copy Greyed(const Copy& a) {
    Copy c = a;
    if (a.image.channels != 3) return c;
    for (std::size_t i = 0; i + 2 < c.image.pixels.size(); i += 3) {
        const std::uint8_t* p = &a.image.pixels[i];
        const std::uint8_t v = degrade::ClampByte(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
        c.image.pixels[i] = c.image.pixels[i + 1] = c.image.pixels[i + 2] = v;
    }
    return c;
}

// The kit's defects, each with its light and heavy strength, in the order of
// the kit's metric lines (a defect two lines share counts once).
std::vector<std::pair<const char*, const char*>> KitDefects() {
    std::vector<std::pair<const char*, const char*>> out;
    for (const qualitykit::Metric& m : qualitykit::Metrics())
        if (std::none_of(out.begin(), out.end(), [&](const auto& d) { return std::strcmp(d.first, m.light) == 0; }))
            out.emplace_back(m.light, m.heavy);
    return out;
}

// A kit defect applied to a copy (a reframing one moves the eyes along; a
// copy of another size is handed over without a file).
Copy Degraded(const Copy& from, const char* name, const degrade::Context& context) {
    degrade::Planar planar{from.image.width, from.image.height, from.image.channels, from.image.pixels};
    degrade::Context moved = context;
    std::copy(from.eyes, from.eyes + 4, moved.eyes);
    degrade::ApplyTo(*degrade::Find(name), planar, moved);
    Copy c = from;
    c.image.width = planar.width;
    c.image.height = planar.height;
    c.image.pixels = std::move(planar.pixels);
    std::copy(moved.eyes, moved.eyes + 4, c.eyes);
    return c;
}

// The placements of CopiesOf's off-photo copies (their count and kinds do
// not depend on the photo).
std::vector<overalltrain::OffPhotoPlacement> Placements() {
    const float eyes[4] = {100.0f, 100.0f, 150.0f, 100.0f};
    return overalltrain::OffPhotoPlacements(250, 250, eyes);
}

// A degraded copy given eyes that miss its face: the copy (by its place in
// CopiesOf's order) and the placement (by its place in Placements()).
struct DegradedOffPhoto {
    int copy, placement;
};

// The degraded copies that are also measured with the face missed, in
// CopiesOf's order: each series' lowest JPEG quality with the eyes past the
// left side and far apart far away, and the heavy copy of every kit defect
// with the eyes far away. The photo alone would leave the networks with no
// missed face of a low-scoring photo: net C then still scored photos whose
// own score was low (many held-out testing photos) higher without their face.
const std::vector<DegradedOffPhoto>& DegradedOffPhotos() {
    static const std::vector<DegradedOffPhoto> list = [] {
        const std::vector<overalltrain::OffPhotoPlacement> placed = Placements();
        const auto find = [&placed](const std::string& name) {
            for (std::size_t k = 0; k < placed.size(); ++k)
                if (placed[k].name == name) return static_cast<int>(k);
            throw std::logic_error("no placement " + name);
        };
        const int left = find("left"), wide = find("far (5000,5000)-(5300,5000)"),
                  far = find("far (5000,5000)-(5100,5000)");
        const int defects = static_cast<int>(KitDefects().size());
        const int jpeg = 1 + 2 * defects, series = 1 + static_cast<int>(std::size(kJpegQualities));
        std::vector<DegradedOffPhoto> out;
        for (int k = 0; k < 3; ++k)
            for (int at : {left, wide}) out.push_back(DegradedOffPhoto{jpeg + k * series + series - 1, at});
        for (int d = 0; d < defects; ++d) out.push_back(DegradedOffPhoto{2 + 2 * d, far});
        return out;
    }();
    return list;
}

// Where the copies measured in the other call, the unlit copies and the copies
// with wrong eyes lie in CopiesOf's order: after the 105 of the networks'
// earlier fit (kept first and in their order, so that the fits of nets A, B
// and D, which read those alone, stay as they were). Made once, the same for
// every photo.
struct Layout {
    int jpeg = 0;       // the first copy of the JPEG series (the uncompressed capture with its size)
    int series = 0;     // copies of one series: the capture and its JPEG qualities
    int noFile = 0;     // the capture with pixels alone
    int earlier = 0;    // the copies of the earlier fit
    int photoFile = 0;  // the photo with its source file's size
    int kitFile = 0;    // each kit defect's light and heavy copy stored as JPEG 90 and read back
    int unlit = 0;      // the unlit copies with pixels alone, then stored as JPEG 90
    int jpegPixels = 0;  // each series' copies with pixels alone, but for the capture's (noFile)
    int wrongEyes = 0;   // the placements of WrongEyePlacements with pixels alone, then with the file
    int offFile = 0;     // the placements of the face missed with the file
    int degradedOther = 0;  // DegradedOffPhotos in the other call
    int small = 0;          // the photo as a small face, pixels alone and stored as JPEG 90, then...
    int smallOff = 0;       // ...each with the placements of the face wholly outside
    int smallOffCount = 0;
    int count = 0;
    int wrongCount = 0;
    // The copy of series s and quality step q (0: the capture) in a call.
    int Series(int s, int q, bool file) const {
        if (file) return jpeg + s * series + q;
        if (s == 0 && q == 0) return noFile;
        return jpegPixels + s * series + q - 1;
    }
};

const Layout& Copies();

// The degraded copy a DegradedOffPhoto starts from, in the other call: a JPEG
// of the series with pixels alone, a kit copy stored as JPEG 90.
int OtherCall(int copy) {
    const Layout& at = Copies();
    if (copy >= at.jpeg && copy < at.jpeg + 3 * at.series)
        return at.Series((copy - at.jpeg) / at.series, (copy - at.jpeg) % at.series, false);
    if (copy >= 1 && copy < at.jpeg) return at.kitFile + copy - 1;
    throw std::logic_error("no other call of copy " + std::to_string(copy));
}

// Every copy of one photo, in a fixed order (the generated file lists it):
// the photo as loaded; the light and heavy copy of each kit defect; the three
// JPEG series (capture, colour cast, grey), each the uncompressed copy and
// then falling qualities; the capture without a file. CopyPairs() names the
// pairs of this order whose ranking is known.
std::vector<Copy> CopiesOf(const imageio::Image& photo, const photosets::Photo& p, int index, unsigned seed) {
    const Layout& at = Copies();
    std::vector<Copy> copies;
    degrade::Context context;
    std::copy(p.nose, p.nose + 2, context.nose);
    context.hasNose = p.hasNose;
    context.index = index;
    context.seed = seed;

    Copy loaded;
    loaded.image = photo;
    std::copy(p.eyes, p.eyes + 4, loaded.eyes);
    loaded.fileBytes = 0;
    copies.push_back(loaded);
    for (const auto& [light, heavy] : KitDefects()) {
        copies.push_back(Degraded(loaded, light, context));
        copies.push_back(Degraded(loaded, heavy, context));
    }

    // JPEG series over the capture and over two versions of it whose
    // unnatural-colour cell lies elsewhere: a light colour cast (skin tones
    // off the model, as in many casual photos) and the photo in grey stored
    // as colour (the cell's -4, which the networks read as 1). Without them
    // every compressed copy would have the training photos' own, mostly
    // natural, colour and the fit would learn compression only for those.
    const Copy base = Reduced(photo, p.eyes, 9, 10);
    degrade::Context baseContext = context;
    std::copy(base.eyes, base.eyes + 4, baseContext.eyes);
    const Copy cast = Degraded(base, kCastSeries, baseContext);
    const Copy grey = Greyed(base);
    for (const Copy* s : {&base, &cast, &grey}) {
        copies.push_back(*s);
        for (int quality : kJpegQualities) {
            Copy c = *s;
            c.fileBytes = overalltrain::StoreAsJpeg(c.image, quality);
            copies.push_back(std::move(c));
        }
    }
    Copy noFile = base;
    noFile.fileBytes = 0;
    copies.push_back(std::move(noFile));

    // The photo as loaded with eyes that miss its face, wholly or mostly:
    // only the measures of the capture itself still read it, and without
    // these copies nothing tells the networks what a missing face looks like.
    for (const overalltrain::OffPhotoPlacement& placed : overalltrain::OffPhotoPlacements(photo.width, photo.height, p.eyes)) {
        Copy off = loaded;
        std::copy(placed.eyes, placed.eyes + 4, off.eyes);
        copies.push_back(std::move(off));
    }
    const auto missed = [&copies](int from, int placement) {
        Copy off = copies[static_cast<std::size_t>(from)];
        const overalltrain::OffPhotoPlacement placed = overalltrain::OffPhotoPlacements(
            off.image.width, off.image.height, off.eyes)[static_cast<std::size_t>(placement)];
        std::copy(placed.eyes, placed.eyes + 4, off.eyes);
        copies.push_back(std::move(off));
    };
    for (const DegradedOffPhoto& d : DegradedOffPhotos()) missed(d.copy, d.placement);

    // The same cases in the other call (HostCalls.h): a host hands a photo
    // over with its file or with pixels alone, and the compression measure
    // reads the two apart. Fitted in one call only, net C scored black frames
    // high in the call it had not seen and wrong eyes above the true ones.
    const int sourceBytes = overalltrain::SourceFileBytes(p.path);
    const auto withFile = [&](const Copy& c, bool stored) {
        Copy f = c;
        f.fileBytes = stored ? overalltrain::StoreAsJpeg(f.image) : sourceBytes;
        return f;
    };
    Copy photoFile = loaded;
    photoFile.fileBytes = sourceBytes;
    copies.push_back(photoFile);
    for (int k = 1; k < at.jpeg; ++k) copies.push_back(withFile(copies[static_cast<std::size_t>(k)], true));
    // The light gone: only order and a pull to a low score keep them down,
    // as a darker copy of a photo at x0.4 often already reads exposure 0.
    for (bool file : {false, true})
        for (double gain : overalltrain::kUnlitGains) {
            Copy u = loaded;
            u.image = overalltrain::Unlit(photo, gain);
            copies.push_back(file ? withFile(u, true) : u);
        }
    for (int series = 0; series < 3; ++series)
        for (int q = series == 0 ? 1 : 0; q < at.series; ++q) {
            Copy c = copies[static_cast<std::size_t>(at.Series(series, q, true))];
            c.fileBytes = 0;
            copies.push_back(std::move(c));
        }
    // Eyes on the photo that are not its face's.
    for (bool file : {false, true})
        for (const overalltrain::OffPhotoPlacement& placed :
             overalltrain::WrongEyePlacements(photo.width, photo.height, p.eyes)) {
            Copy wrong = file ? photoFile : loaded;
            std::copy(placed.eyes, placed.eyes + 4, wrong.eyes);
            copies.push_back(std::move(wrong));
        }
    for (const overalltrain::OffPhotoPlacement& placed : overalltrain::OffPhotoPlacements(photo.width, photo.height, p.eyes)) {
        Copy off = photoFile;
        std::copy(placed.eyes, placed.eyes + 4, off.eyes);
        copies.push_back(std::move(off));
    }
    for (const DegradedOffPhoto& d : DegradedOffPhotos()) missed(OtherCall(d.copy), d.placement);
    // The photo as a small face (eyes 12-20 px apart; a photo whose eyes no
    // whole factor puts there is halved): its own score is low, and its face
    // missed must score lower still.
    Copy small = loaded;
    const int factor = overalltrain::SmallFactor(p.eyes);
    overalltrain::Shrunk(small.image, small.eyes, factor > 0 ? factor : 2);
    Copy smallFile = small;
    smallFile.fileBytes = overalltrain::StoreAsJpeg(smallFile.image);
    copies.push_back(small);
    copies.push_back(smallFile);
    for (const Copy* s : {&small, &smallFile})
        for (const overalltrain::OffPhotoPlacement& placed :
             overalltrain::OffPhotoPlacements(s->image.width, s->image.height, s->eyes, false)) {
            Copy off = *s;
            std::copy(placed.eyes, placed.eyes + 4, off.eyes);
            copies.push_back(std::move(off));
        }
    if (static_cast<int>(copies.size()) != at.count) throw std::logic_error("copies out of their order");
    return copies;
}


// What the scale term does with a copy: the copies without a defect are
// pulled towards their reference score at one weight, the degraded ones at
// another, and those whose eyes miss the face not at all (see CopyKind).
constexpr char kDegraded = 0, kClean = 1, kUnpulled = 2, kUnlit = 3;  // unlit: pulled to a low score

// The index of the first copy with eyes that miss the face: they close
// CopiesOf's order.
std::size_t FirstOffPhotoCopy() { return 1 + 2 * KitDefects().size() + 3 * (1 + std::size(kJpegQualities)) + 1; }

const Layout& Copies() {
    static const Layout layout = [] {
        Layout a;
        const int defects = static_cast<int>(KitDefects().size());
        a.jpeg = 1 + 2 * defects;
        a.series = 1 + static_cast<int>(std::size(kJpegQualities));
        a.noFile = a.jpeg + 3 * a.series;
        a.earlier = static_cast<int>(FirstOffPhotoCopy() + Placements().size() + DegradedOffPhotos().size());
        a.photoFile = a.earlier;
        a.kitFile = a.photoFile + 1;
        a.unlit = a.kitFile + 2 * defects;
        a.jpegPixels = a.unlit + 2 * static_cast<int>(std::size(overalltrain::kUnlitGains));
        const float eyes[4] = {100.0f, 100.0f, 150.0f, 100.0f};
        a.wrongCount = static_cast<int>(overalltrain::WrongEyePlacements(250, 250, eyes).size());
        a.wrongEyes = a.jpegPixels + 3 * a.series - 1;
        a.offFile = a.wrongEyes + 2 * a.wrongCount;
        a.degradedOther = a.offFile + static_cast<int>(Placements().size());
        a.small = a.degradedOther + static_cast<int>(DegradedOffPhotos().size());
        a.smallOff = a.small + 2;
        a.smallOffCount = static_cast<int>(overalltrain::OffPhotoPlacements(250, 250, eyes, false).size());
        a.count = a.smallOff + 2 * a.smallOffCount;
        return a;
    }();
    return layout;
}

// An ordered pair of copies: the better one first, and what makes the
// other worse (an index into PairKinds()).
struct Pair {
    int better, worse, kind;
};

std::vector<std::string>& KindNames() {
    static std::vector<std::string> kinds;
    return kinds;
}

// What a pair kind asks, for its weight in the loss and its figures.
enum class PairClass { kDefect, kJpeg, kOffPhoto, kDegradedOffPhoto, kWrongEyes, kUnlit, kSmallOffPhoto };

std::vector<PairClass>& KindClasses() {
    static std::vector<PairClass> classes;
    return classes;
}

// The pairs of CopiesOf's order whose ranking is known: the photo above its
// light and its heavy copy of each defect and the light above the heavy; in
// each JPEG series every copy above the next lower quality; the photo above
// each of its copies with eyes that miss the face.
const std::vector<Pair>& CopyPairs() {
    static const std::vector<Pair> pairs = [] {
        std::vector<Pair> out;
        std::vector<std::string>& kinds = KindNames();
        const auto kind = [&kinds](const std::string& name, PairClass c = PairClass::kDefect) {
            kinds.push_back(name);
            KindClasses().push_back(name.rfind("jpeg", 0) == 0 ? PairClass::kJpeg : c);
            return static_cast<int>(kinds.size()) - 1;
        };
        int at = 1;
        for (const auto& [light, heavy] : KitDefects()) {
            out.push_back(Pair{0, at, kind(light)});
            out.push_back(Pair{0, at + 1, kind(heavy)});
            out.push_back(Pair{at, at + 1, kind(std::string(light) + ">heavy")});
            at += 2;
        }
        for (const char* series : {"jpeg", "jpeg-cast", "jpeg-grey"}) {
            const int k = kind(series);
            for (std::size_t q = 0; q < std::size(kJpegQualities); ++q, ++at) out.push_back(Pair{at, at + 1, k});
            ++at;
        }
        ++at;  // the capture without a file
        // Each copy with the face missed is asked to score below the same
        // pixels with their true eyes, never below another copy: asking the
        // missed face of the photo to score below its heavy copies (at a
        // tenth of the weight) took net C's JPEG order on the held-out
        // testing photos from 92 to 71 %, and at a hundredth it still lost
        // the held-out JPEG pairs.
        const int wholly = kind(kOffPhotoKind, PairClass::kOffPhoto),
                  mostly = kind(kMostlyOffPhotoKind, PairClass::kOffPhoto);
        for (const overalltrain::OffPhotoPlacement& placed : Placements())
            out.push_back(Pair{0, at++, placed.wholly ? wholly : mostly});
        const int degraded = kind(kDegradedOffPhotoKind, PairClass::kDegradedOffPhoto);
        for (const DegradedOffPhoto& d : DegradedOffPhotos()) out.push_back(Pair{d.copy, at++, degraded});

        // The copies of the other call, each pair within one call.
        const Layout& c = Copies();
        const std::string file = " (file)", pixels = " (pixels)";
        int k = c.kitFile;
        for (const auto& [light, heavy] : KitDefects()) {
            out.push_back(Pair{c.photoFile, k, kind(light + file)});
            out.push_back(Pair{c.photoFile, k + 1, kind(heavy + file)});
            out.push_back(Pair{k, k + 1, kind(std::string(light) + ">heavy" + file)});
            k += 2;
        }
        const int unlitCount = static_cast<int>(std::size(overalltrain::kUnlitGains));
        for (int call = 0; call < 2; ++call)
            for (int g = 0; g < unlitCount; ++g)
                out.push_back(Pair{call == 0 ? 0 : c.photoFile, c.unlit + call * unlitCount + g,
                                   kind(overalltrain::kUnlitNames[g] + (call == 0 ? pixels : file), PairClass::kUnlit)});
        const char* seriesNames[] = {"jpeg", "jpeg-cast", "jpeg-grey"};
        for (int series = 0; series < 3; ++series) {
            const int kk = kind(seriesNames[series] + pixels);
            for (int q = 0; q + 1 < c.series; ++q)
                out.push_back(Pair{c.Series(series, q, false), c.Series(series, q + 1, false), kk});
        }
        for (int call = 0; call < 2; ++call) {
            const int kk = kind(std::string("wrong-eyes") + (call == 0 ? pixels : file), PairClass::kWrongEyes);
            for (int w = 0; w < c.wrongCount; ++w)
                out.push_back(Pair{call == 0 ? 0 : c.photoFile, c.wrongEyes + call * c.wrongCount + w, kk});
        }
        const int whollyFile = kind(kOffPhotoKind + file, PairClass::kOffPhoto),
                  mostlyFile = kind(kMostlyOffPhotoKind + file, PairClass::kOffPhoto);
        at = c.offFile;
        for (const overalltrain::OffPhotoPlacement& placed : Placements())
            out.push_back(Pair{c.photoFile, at++, placed.wholly ? whollyFile : mostlyFile});
        const int other = kind(kDegradedOffPhotoKind + std::string(" (other call)"), PairClass::kDegradedOffPhoto);
        for (const DegradedOffPhoto& d : DegradedOffPhotos()) out.push_back(Pair{OtherCall(d.copy), at++, other});
        for (int call = 0; call < 2; ++call) {
            const int kk = kind(std::string("small-face-off-photo") + (call == 0 ? pixels : file), PairClass::kSmallOffPhoto);
            for (int w = 0; w < c.smallOffCount; ++w)
                out.push_back(Pair{c.small + call, c.smallOff + call * c.smallOffCount + w, kk});
        }
        return out;
    }();
    return pairs;
}

// True for the copies of CopiesOf's order that carry no defect: the photo as
// loaded, the uncompressed capture, its grey version and the capture
// without a file.
bool IsClean(int copy) {
    const Layout& c = Copies();
    return copy == 0 || copy == c.jpeg || copy == c.jpeg + 2 * c.series || copy == c.noFile || copy == c.photoFile ||
           copy == c.Series(2, 0, false);
}

// What the scale term does with a copy of CopiesOf's order. A copy whose eyes
// miss the face is only ordered below the photo: its reference, the
// weighted mean with every measure of the face at 0, is no score a host
// could want for it, and pulling towards it takes the units the networks
// need for the other defects (net C then lost most of its JPEG order on
// the held-out testing photos).
char CopyKind(int copy) {
    const Layout& c = Copies();
    if (IsClean(copy)) return kClean;
    if (copy >= c.unlit && copy < c.jpegPixels) return kUnlit;
    if (copy == c.small || copy == c.small + 1) return kDegraded;
    if (copy >= c.wrongEyes || (static_cast<std::size_t>(copy) >= FirstOffPhotoCopy() && copy < c.earlier))
        return kUnpulled;
    return kDegraded;
}

// The networks fitted with the copies whose eyes miss the face. Net C
// (ComputeOverall type 1) needs them: fitted without, it scored many photos
// higher with the eyes off the photo than with their own. Net D (type 3)
// already scores every such copy of the held-out photos below the photo
// (overallrank --off-photo), and nets A and B serve no overall type; their
// fits, and so their tables, stay as they were.
bool FitsOffPhoto(OMRA::OverallNetId id) { return id == OMRA::kNetC; }

// The names of what makes a pair's worse copy worse.
const std::vector<std::string>& PairKinds() {
    CopyPairs();
    return KindNames();
}

std::string CopyList() {
    const float eyes[4] = {100.0f, 100.0f, 150.0f, 100.0f};
    std::string s = "as loaded without a file, and of each defect of the measuring kit a light and a heavy copy (";
    bool first = true;
    for (const auto& [light, heavy] : KitDefects()) {
        s += std::string(first ? "" : "; ") + degrade::Find(light)->description + " / " +
             degrade::Find(heavy)->description;
        first = false;
    }
    s += "); reduced to 9/10 and stored uncompressed, then as JPEG of quality";
    for (int q : kJpegQualities) s += " " + std::to_string(q);
    s += ", and the same series with the kit's " + std::string(degrade::Find(kCastSeries)->description) +
         " and in grey stored as colour; the 9/10 capture without a file; the photo as loaded with eyes that put "
         "its face wholly outside (its own eye pair moved past each side and corner, and the eyes";
    for (const overalltrain::OffPhotoPlacement& placed : Placements())
        if (placed.name.rfind("far ", 0) == 0) s += " " + placed.name.substr(4);
    s += ") or mostly outside (just past each side); each series' JPEG of quality 5 with the eyes past the left "
         "side and at (5000,5000)-(5300,5000), and the heavy copy of each defect with the eyes at "
         "(5000,5000)-(5100,5000)"
         "; then the same in the other call: the photo with its source file's size, each kit copy stored as JPEG of "
         "quality " + std::to_string(overalltrain::kStoredQuality) + " and read back, each series' copies without a "
         "file, the face missed with the source file's size and the degraded copies with the face missed in the "
         "call their copy did not have; the photo at 5 % of its light and black, without a file and stored as JPEG "
         "of quality " + std::to_string(overalltrain::kStoredQuality) + "; and the photo with eyes on it that are "
         "not its face's (";
    bool firstWrong = true;
    for (const overalltrain::OffPhotoPlacement& placed : overalltrain::WrongEyePlacements(250, 250, eyes)) {
        s += std::string(firstWrong ? "" : "; ") + placed.name;
        firstWrong = false;
    }
    s += "), without a file and with the source file's size; the photo shrunk by the whole factor that puts its "
         "eyes 12-20 px apart (else halved), without a file and stored as JPEG of quality " +
         std::to_string(overalltrain::kStoredQuality) + ", each also with the eyes of each placement that puts the "
         "face wholly outside";
    return s;
}

// Result cells of one CheckQuality run with every public metric enabled.
std::array<float, kCells> Measure(Copy& c) {
    FaceQuality q;
    qualitykit::Fill(q, c.image.pixels.data(), c.image.width, c.image.height, c.image.channels, c.eyes);
    q.m_imageFileSize = c.fileBytes;
    q.SetAllQualityMetrics(true);
    q.SetContinuosGlassesFlag(true);
    std::array<float, kCells> r{};
    const int code = q.CheckQuality();
    if (code != 0) throw std::runtime_error("CheckQuality returned " + std::to_string(code));
    for (int i = 0; i < kCells; ++i) r[i] = q.m_evaluator->results[i];
    return r;
}

float ReferenceScore(const float* weights, const std::array<float, kCells>& cells, const bool* computed,
                     const int* bits, int n) {
    double s = 0.0, v = 0.0;
    for (int k = 0; k < n; ++k) {
        if (!computed[bits[k]]) continue;
        const float w = weights[bits[k]];
        const float c = cells[bits[k]] < 0.0f || std::isnan(cells[bits[k]]) ? 0.0f : cells[bits[k]];
        s += w * c;
        v += w;
    }
    return v > 0.0 ? static_cast<float>(10.0 * s / v) : 0.0f;
}

// One network's data: inputs as the network reads them (row-major, n per
// copy), the reference scores, and the ordered pairs.
struct NetData {
    int n = 0;
    std::vector<double> x;
    std::vector<double> target;
    std::vector<char> clean;  // copy kinds: kDegraded, kClean (pulled hardest) or kUnpulled
    std::vector<Pair> pairs;
    // Scores the fit is held near, with their weights (empty: none): net C's
    // copies of the photo and its degradations near the scores of the start.
    std::vector<double> keepTarget, keepWeight;
    // Pairs whose gap (better minus worse) is held at or above a floor, with
    // their weights: net C's pairs of defects and JPEG qualities at the gap
    // the start gave them, up to the margin.
    struct Hold {
        int better, worse;
        double floor, weight;
    };
    std::vector<Hold> holds;
    std::size_t size() const { return target.size(); }
    std::size_t count(char kind) const { return static_cast<std::size_t>(std::count(clean.begin(), clean.end(), kind)); }
    std::size_t cleanCount() const { return count(kClean); }
    const double* row(std::size_t i) const { return &x[i * static_cast<std::size_t>(n)]; }
};

// The parameter block with the fixed values in place and the free rows 0.
std::vector<double> FixedBlock(OMRA::OverallNetId id) {
    const int n = OMRA::kOverallNetInputs[id];
    const OMRA::OverallNetFixed& fx = OMRA::kOverallNetFixed[id];
    std::vector<double> p(OMRA::OverallNetParamCount(n), 0.0);
    for (int j = 0; j < kH; ++j) {
        p[j] = fx.firstRow[j];
        p[n * kH + j] = fx.u[j];
        p[n * kH + kH + j] = fx.b[j];
    }
    p[n * kH + 2 * kH] = fx.c;
    return p;
}

// The network's output for every copy, in double precision; `units`, when
// given, receives per copy the five tanh(h_j).
std::vector<double> Outputs(const std::vector<double>& p, const NetData& d, std::vector<double>* units = nullptr) {
    const int n = d.n;
    const double* u = &p[n * kH];
    const double* b = u + kH;
    const double c = b[kH];
    std::vector<double> y(d.size());
    if (units != nullptr) units->resize(d.size() * kH);
    for (std::size_t i = 0; i < d.size(); ++i) {
        double h[kH];
        for (int j = 0; j < kH; ++j) h[j] = b[j];
        const double* x = d.row(i);
        for (int k = 0; k < n; ++k) {
            if (x[k] == 0.0) continue;
            for (int j = 0; j < kH; ++j) h[j] += p[k * kH + j] * x[k];
        }
        double out = c;
        for (int j = 0; j < kH; ++j) {
            const double t = std::tanh(h[j]);
            out += u[j] * t;
            if (units != nullptr) (*units)[i * kH + j] = t;
        }
        y[i] = out;
    }
    return y;
}

struct LossWeights {
    double margin = kDefaultMargin;
    double regression = kDefaultRegression;
    double degraded = kDefaultDegraded;
    double offPhoto = kDefaultOffPhoto;
    double offDegraded = kDefaultOffDegraded;
    double offPull = kDefaultOffPull;
    double jpeg = kJpegPairWeight;
    double wrongEyes = kDefaultWrongEyes;
    double unlit = kDefaultUnlit;
    double unlitPull = kDefaultUnlitPull;
    double keep = kDefaultKeep;
    double smallFace = kDefaultSmallFace;
};

// A pair's weight in the order term. The JPEG pairs are 18 of a photo's 150
// and neighbouring qualities differ little in the measures: at the weight of
// the others the fit lets them go.
double PairWeight(int kind, const LossWeights& lw) {
    PairKinds();
    switch (KindClasses()[static_cast<std::size_t>(kind)]) {
        case PairClass::kOffPhoto: return lw.offPhoto;
        case PairClass::kSmallOffPhoto: return lw.smallFace;
        case PairClass::kDegradedOffPhoto: return lw.offDegraded;
        case PairClass::kWrongEyes: return lw.wrongEyes;
        case PairClass::kUnlit: return lw.unlit;
        case PairClass::kJpeg: return lw.jpeg;
        case PairClass::kDefect: break;
    }
    return 1.0;
}

// Each copy's weight in the scale term: the copies without a defect share
// `regression`, the degraded ones share `degraded`.
std::vector<double> PullWeights(const NetData& d, const LossWeights& lw) {
    const double nc = static_cast<double>(std::max<std::size_t>(1, d.cleanCount()));
    const double no = static_cast<double>(std::max<std::size_t>(1, d.count(kDegraded)));
    const double nu = static_cast<double>(std::max<std::size_t>(1, d.count(kUnpulled)));
    const double nl = static_cast<double>(std::max<std::size_t>(1, d.count(kUnlit)));
    std::vector<double> w(d.size());
    for (std::size_t i = 0; i < d.size(); ++i)
        w[i] = d.clean[i] == kClean      ? lw.regression / nc
               : d.clean[i] == kDegraded ? lw.degraded / no
               : d.clean[i] == kUnlit    ? lw.unlitPull / nl
                                         : lw.offPull / nu;
    return w;
}

// The scale and order terms of the loss for outputs y; dy receives their
// derivative by every output.
double OutputLoss(const std::vector<double>& y, const NetData& d, const LossWeights& lw, std::vector<double>& dy) {
    const double np = static_cast<double>(std::max<std::size_t>(1, d.pairs.size()));
    const std::vector<double> pullWeight = PullWeights(d, lw);
    dy.assign(d.size(), 0.0);
    double loss = 0.0;
    for (std::size_t i = 0; i < d.size(); ++i) {
        const double e = y[i] - d.target[i];
        loss += pullWeight[i] * e * e;
        dy[i] += 2.0 * pullWeight[i] * e;
    }
    for (std::size_t i = 0; i < d.keepWeight.size(); ++i) {
        const double e = y[i] - d.keepTarget[i];
        loss += d.keepWeight[i] * e * e;
        dy[i] += 2.0 * d.keepWeight[i] * e;
    }
    for (const auto& [better, worse, kind] : d.pairs) {
        const double g = lw.margin - (y[better] - y[worse]);
        if (g <= 0.0) continue;
        const double wp = PairWeight(kind, lw) / np;
        loss += g * g * wp;
        dy[better] -= 2.0 * g * wp;
        dy[worse] += 2.0 * g * wp;
    }
    for (const NetData::Hold& q : d.holds) {
        const double g = q.floor - (y[q.better] - y[q.worse]);
        if (g <= 0.0) continue;
        loss += g * g * q.weight;
        dy[q.better] -= 2.0 * g * q.weight;
        dy[q.worse] += 2.0 * g * q.weight;
    }
    return loss;
}

// The loss of the fit at p, and its gradient over the free rows (entry a * 5 + j
// for row rows[a] and unit j) when `grad` is given.
double Loss(const std::vector<double>& p, const NetData& d, const std::vector<int>& rows, const LossWeights& lw,
            std::vector<double>* grad) {
    std::vector<double> t;
    const std::vector<double> y = Outputs(p, d, &t);
    const double ns = static_cast<double>(std::max<std::size_t>(1, d.size()));
    std::vector<double> dy;
    double loss = OutputLoss(y, d, lw, dy);
    for (int k : rows)
        for (int j = 0; j < kH; ++j) loss += kDecay * p[k * kH + j] * p[k * kH + j];
    // Every unit is asked to vary over the copies: a unit whose tanh spreads
    // (standard deviation) less than kMinSpread pays the squared shortfall,
    // so that none settles into saturation on every copy, where it only adds
    // a constant and no gradient brings it back.
    double mean[kH] = {}, square[kH] = {}, spread[kH] = {}, pull[kH] = {};
    for (std::size_t i = 0; i < d.size(); ++i)
        for (int j = 0; j < kH; ++j) mean[j] += t[i * kH + j] / ns;
    for (std::size_t i = 0; i < d.size(); ++i)
        for (int j = 0; j < kH; ++j) square[j] += (t[i * kH + j] - mean[j]) * (t[i * kH + j] - mean[j]) / ns;
    for (int j = 0; j < kH; ++j) {
        spread[j] = std::sqrt(std::max(1e-30, square[j]));
        const double shortfall = kMinSpread - spread[j];
        if (shortfall <= 0.0) continue;
        loss += kSpreadWeight * shortfall * shortfall;
        pull[j] = -2.0 * kSpreadWeight * shortfall / (ns * spread[j]);  // times (t - mean) is dL/dt
    }
    if (grad == nullptr) return loss;
    const int n = d.n;
    const double* u = &p[n * kH];
    std::vector<double> full(static_cast<std::size_t>(n) * kH, 0.0);
    for (std::size_t i = 0; i < d.size(); ++i) {
        double back[kH];
        bool any = false;
        for (int j = 0; j < kH; ++j) {
            const double tij = t[i * kH + j];
            back[j] = (dy[i] * u[j] + pull[j] * (tij - mean[j])) * (1.0 - tij * tij);
            any = any || back[j] != 0.0;
        }
        if (!any) continue;
        const double* x = d.row(i);
        for (int k = 0; k < n; ++k) {
            if (x[k] == 0.0) continue;
            for (int j = 0; j < kH; ++j) full[k * kH + j] += back[j] * x[k];
        }
    }
    grad->assign(rows.size() * kH, 0.0);
    for (std::size_t a = 0; a < rows.size(); ++a)
        for (int j = 0; j < kH; ++j)
            (*grad)[a * kH + j] = full[rows[a] * kH + j] + 2.0 * kDecay * p[rows[a] * kH + j];
    return loss;
}

// Minimises f by L-BFGS with a backtracking line search, from w. f(w, grad)
// returns the value and fills the gradient. Stops after `iterations` steps,
// when no step lowers f, or when f has moved by less than a part in 1e10 for
// ten steps running.
template <class F>
void Minimise(std::vector<double>& w, F&& f, int iterations) {
    const std::size_t m = w.size();
    const auto dot = [](const std::vector<double>& a, const std::vector<double>& b) {
        double s = 0.0;
        for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
        return s;
    };
    std::vector<double> g;
    double value = f(w, g);
    std::vector<std::vector<double>> S, Y;
    std::vector<double> rho;
    int still = 0;
    for (int it = 0; it < iterations && still < 10; ++it) {
        // Two-loop recursion: the direction H g, stepped against.
        std::vector<double> q = g;
        std::vector<double> alpha(S.size());
        for (int k = static_cast<int>(S.size()) - 1; k >= 0; --k) {
            alpha[k] = rho[k] * dot(S[k], q);
            for (std::size_t i = 0; i < m; ++i) q[i] -= alpha[k] * Y[k][i];
        }
        const double gamma = S.empty() ? 1.0 / std::max(1e-12, std::sqrt(dot(g, g)))
                                       : dot(S.back(), Y.back()) / dot(Y.back(), Y.back());
        for (double& v : q) v *= gamma;
        for (std::size_t k = 0; k < S.size(); ++k) {
            const double beta = rho[k] * dot(Y[k], q);
            for (std::size_t i = 0; i < m; ++i) q[i] += S[k][i] * (alpha[k] - beta);
        }
        double slope = -dot(g, q);
        if (!(slope < 0.0)) {  // not a descent direction: start the memory afresh
            S.clear();
            Y.clear();
            rho.clear();
            q = g;
            for (double& v : q) v /= std::max(1e-12, std::sqrt(dot(g, g)));
            slope = -dot(g, q);
        }
        std::vector<double> wNew(m), gNew;
        double valueNew = value, step = 1.0;
        bool accepted = false;
        for (int half = 0; half < 40 && !accepted; ++half, step *= 0.5) {
            for (std::size_t i = 0; i < m; ++i) wNew[i] = w[i] - step * q[i];
            valueNew = f(wNew, gNew);
            accepted = std::isfinite(valueNew) && valueNew <= value + 1e-4 * step * slope;
        }
        if (!accepted) return;
        std::vector<double> s(m), y(m);
        for (std::size_t i = 0; i < m; ++i) {
            s[i] = wNew[i] - w[i];
            y[i] = gNew[i] - g[i];
        }
        const double sy = dot(s, y);
        if (sy > 1e-12 * std::sqrt(dot(s, s) * dot(y, y))) {
            if (static_cast<int>(S.size()) == kMemory) {
                S.erase(S.begin());
                Y.erase(Y.begin());
                rho.erase(rho.begin());
            }
            S.push_back(std::move(s));
            Y.push_back(std::move(y));
            rho.push_back(1.0 / sy);
        }
        still = value - valueNew < 1e-10 * std::fabs(value) ? still + 1 : 0;
        w = std::move(wNew);
        g = std::move(gNew);
        value = valueNew;
    }
}

// Solves (A + ridge I) w = r for a small symmetric system by elimination.
std::vector<double> Solve(std::vector<double> A, std::vector<double> r, int m) {
    for (int i = 0; i < m; ++i) A[i * m + i] += 1e-6;
    for (int c = 0; c < m; ++c) {
        int piv = c;
        for (int i = c + 1; i < m; ++i)
            if (std::fabs(A[i * m + c]) > std::fabs(A[piv * m + c])) piv = i;
        for (int k = 0; k < m; ++k) std::swap(A[c * m + k], A[piv * m + k]);
        std::swap(r[c], r[piv]);
        const double dd = A[c * m + c];
        if (std::fabs(dd) < 1e-12) continue;
        for (int i = c + 1; i < m; ++i) {
            const double f = A[i * m + c] / dd;
            for (int k = c; k < m; ++k) A[i * m + k] -= f * A[c * m + k];
            r[i] -= f * r[c];
        }
    }
    std::vector<double> w(m, 0.0);
    for (int i = m - 1; i >= 0; --i) {
        double v = r[i];
        for (int k = i + 1; k < m; ++k) v -= A[i * m + k] * w[k];
        w[i] = std::fabs(A[i * m + i]) < 1e-12 ? 0.0 : v / A[i * m + i];
    }
    return w;
}

// Refines the free rows of p on d by Levenberg-Marquardt: every term of the
// loss is a sum of squared residuals (the scale term, the active hinges, the
// spread shortfalls, the decay), whose Gauss-Newton matrix J^T J is built in
// full at each step. It copes with units near saturation far better than
// gradient steps do.
void Refine(std::vector<double>& p, const NetData& d, const std::vector<int>& rows, const LossWeights& lw) {
    const int n = d.n;
    const std::size_t r = rows.size();
    const std::size_t m = r * kH;
    const double np = static_cast<double>(std::max<std::size_t>(1, d.pairs.size()));
    const double ns = static_cast<double>(std::max<std::size_t>(1, d.size()));
    std::vector<double> grad;
    double current = Loss(p, d, rows, lw, &grad);
    double lambda = 1e-3;
    std::vector<double> JtJ(m * m), g(d.size() * m), h(d.size() * m);
    for (int it = 0; it < kIterations; ++it) {
        std::vector<double> t;
        const std::vector<double> y = Outputs(p, d, &t);
        const double* u = &p[n * kH];
        // g_i = dy_i / dw (free rows only).
        for (std::size_t i = 0; i < d.size(); ++i)
            for (std::size_t a = 0; a < r; ++a)
                for (int j = 0; j < kH; ++j)
                    g[i * m + a * kH + j] = u[j] * (1.0 - t[i * kH + j] * t[i * kH + j]) * d.row(i)[rows[a]];
        // h_i = sum over i' of N(i, i') g_i', N the weights of the scale
        // term and of the active hinges.
        std::vector<double> weight = PullWeights(d, lw);
        for (std::size_t i = 0; i < d.keepWeight.size(); ++i) weight[i] += d.keepWeight[i];
        std::vector<char> active(d.pairs.size(), 0);
        for (std::size_t k = 0; k < d.pairs.size(); ++k) {
            const Pair& q = d.pairs[k];
            if (lw.margin - (y[q.better] - y[q.worse]) <= 0.0) continue;
            active[k] = 1;
            weight[q.better] += PairWeight(q.kind, lw) / np;
            weight[q.worse] += PairWeight(q.kind, lw) / np;
        }
        std::vector<char> held(d.holds.size(), 0);
        for (std::size_t k = 0; k < d.holds.size(); ++k) {
            const NetData::Hold& q = d.holds[k];
            if (q.floor - (y[q.better] - y[q.worse]) <= 0.0) continue;
            held[k] = 1;
            weight[q.better] += q.weight;
            weight[q.worse] += q.weight;
        }
        for (std::size_t i = 0; i < d.size(); ++i)
            for (std::size_t e = 0; e < m; ++e) h[i * m + e] = weight[i] * g[i * m + e];
        for (std::size_t k = 0; k < d.pairs.size(); ++k) {
            if (!active[k]) continue;
            const Pair& q = d.pairs[k];
            for (std::size_t e = 0; e < m; ++e) {
                h[q.better * m + e] -= g[q.worse * m + e] * PairWeight(q.kind, lw) / np;
                h[q.worse * m + e] -= g[q.better * m + e] * PairWeight(q.kind, lw) / np;
            }
        }
        for (std::size_t k = 0; k < d.holds.size(); ++k) {
            if (!held[k]) continue;
            const NetData::Hold& q = d.holds[k];
            for (std::size_t e = 0; e < m; ++e) {
                h[q.better * m + e] -= g[q.worse * m + e] * q.weight;
                h[q.worse * m + e] -= g[q.better * m + e] * q.weight;
            }
        }
        std::fill(JtJ.begin(), JtJ.end(), 0.0);
        for (std::size_t i = 0; i < d.size(); ++i) {
            if (weight[i] == 0.0) continue;
            const double* gi = &g[i * m];
            const double* hi = &h[i * m];
            for (std::size_t a = 0; a < m; ++a) {
                if (gi[a] == 0.0) continue;
                double* line = &JtJ[a * m];
                for (std::size_t b = a; b < m; ++b) line[b] += gi[a] * hi[b];
            }
        }
        // The spread shortfalls: one residual per unit, its gradient over
        // that unit's weights.
        for (int j = 0; j < kH; ++j) {
            double mean = 0.0, sq = 0.0;
            for (std::size_t i = 0; i < d.size(); ++i) mean += t[i * kH + j] / ns;
            for (std::size_t i = 0; i < d.size(); ++i) sq += (t[i * kH + j] - mean) * (t[i * kH + j] - mean) / ns;
            const double spread = std::sqrt(std::max(1e-30, sq));
            if (spread >= kMinSpread) continue;
            std::vector<double> dj(r, 0.0);
            for (std::size_t i = 0; i < d.size(); ++i) {
                const double tij = t[i * kH + j];
                const double c = (tij - mean) / (ns * spread) * (1.0 - tij * tij);
                for (std::size_t a = 0; a < r; ++a) dj[a] += c * d.row(i)[rows[a]];
            }
            for (std::size_t a = 0; a < r; ++a)
                for (std::size_t b = a; b < r; ++b) JtJ[(a * kH + j) * m + b * kH + j] += kSpreadWeight * dj[a] * dj[b];
        }
        for (std::size_t a = 0; a < m; ++a) {
            JtJ[a * m + a] += kDecay;
            for (std::size_t b = 0; b < a; ++b) JtJ[a * m + b] = JtJ[b * m + a];
        }
        double meanDiag = 0.0;
        for (std::size_t a = 0; a < m; ++a) meanDiag += JtJ[a * m + a] / static_cast<double>(m);
        bool improved = false;
        for (int attempt = 0; attempt < 12 && !improved; ++attempt) {
            std::vector<double> A = JtJ, rhs(m);
            for (std::size_t a = 0; a < m; ++a) {
                A[a * m + a] += lambda * (JtJ[a * m + a] + meanDiag);
                rhs[a] = -0.5 * grad[a];
            }
            const std::vector<double> step = Solve(A, rhs, static_cast<int>(m));
            std::vector<double> q = p;
            for (std::size_t a = 0; a < r; ++a)
                for (int j = 0; j < kH; ++j) q[rows[a] * kH + j] += step[a * kH + j];
            std::vector<double> gq;
            const double l = Loss(q, d, rows, lw, &gq);
            if (std::isfinite(l) && l < current) {
                const bool converged = current - l < 1e-9 * current;
                p = std::move(q);
                grad = std::move(gq);
                current = l;
                lambda = std::max(lambda / 3.0, 1e-9);
                improved = true;
                if (converged) return;
            } else {
                lambda *= 4.0;
            }
        }
        if (!improved) return;
    }
}

// The best linear scorer under the same loss: y = s[n] + sum_k s[k] x_k over
// every input (the first too). A convex fit; the starts of the network are
// built around it.
std::vector<double> LinearScorer(const NetData& d, const LossWeights& lw, double first = std::nan("")) {
    const int n = d.n;
    std::vector<double> s(n + 1, 0.0);
    const bool fixedFirst = !std::isnan(first);
    if (fixedFirst) s[0] = first;
    for (double t : d.target) s[n] += t / static_cast<double>(std::max<std::size_t>(1, d.size()));
    Minimise(
        s,
        [&](const std::vector<double>& v, std::vector<double>& grad) {
            std::vector<double> y(d.size()), dy;
            for (std::size_t i = 0; i < d.size(); ++i) {
                y[i] = v[n];
                for (int k = 0; k < n; ++k) y[i] += v[k] * d.row(i)[k];
            }
            const double loss = OutputLoss(y, d, lw, dy);
            grad.assign(n + 1, 0.0);
            for (std::size_t i = 0; i < d.size(); ++i) {
                grad[n] += dy[i];
                for (int k = 0; k < n; ++k) grad[k] += dy[i] * d.row(i)[k];
            }
            if (fixedFirst) grad[0] = 0.0;
            return loss;
        },
        kScorerIterations);
    return s;
}

// The rows a fit may change: inputs after the first that are not 0 in every
// training copy.
std::vector<int> FreeRows(const NetData& d) {
    std::vector<int> rows;
    for (int k = 1; k < d.n; ++k)
        for (std::size_t i = 0; i < d.size(); ++i)
            if (d.row(i)[k] != 0.0) {
                rows.push_back(k);
                break;
            }
    return rows;
}

// What a unit does in a start built around the linear scorer.
enum class Role { kLinear, kHeldUp, kHeldDown, kGate };

// A start built around the linear scorer y_lin. The linear units share its
// varying part in their linear range, each at the same pre-activation,
// rho (y_lin - mean) + beta, with rho = 1 / (sum of their u) and beta chosen
// so that the score's mean comes out right. A held unit sits at tanh = +-0.96
// (its free row stays 0 when its own bias and first row already hold it
// there); a gate switches at the scorer's lowest tenth, adding |u| to the
// better copies and taking it from the worst. Each unit's free row is the
// least-squares fit of the pre-activation asked of it over the copies; the
// fixed first row stays as it is. Empty when the mean cannot be met.
std::vector<double> ScorerStart(OMRA::OverallNetId id, const NetData& d, const std::vector<int>& rows,
                                const std::vector<double>& scorer, const Role* roles) {
    constexpr double kHeld = 0.96;    // tanh 2: held near saturation, yet with some slope
    constexpr double kNatural = 3.0;  // beyond this a unit's own bias and first row hold it
    constexpr double kGateShare = 0.1, kGateGain = 2.0;
    const int n = d.n;
    const OMRA::OverallNetFixed& fx = OMRA::kOverallNetFixed[id];
    std::vector<double> yLin(d.size());
    double mean = 0.0;
    for (std::size_t i = 0; i < d.size(); ++i) {
        yLin[i] = scorer[n];
        for (int k = 0; k < n; ++k) yLin[i] += scorer[k] * d.row(i)[k];
        mean += yLin[i] / static_cast<double>(d.size());
    }
    std::vector<double> sorted = yLin;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(kGateShare * sorted.size()),
                     sorted.end());
    const double gateAt = sorted[static_cast<std::size_t>(kGateShare * sorted.size())];
    double uLinear = 0.0, level = fx.c;
    for (int j = 0; j < kH; ++j) {
        switch (roles[j]) {
            case Role::kLinear: uLinear += fx.u[j]; break;
            case Role::kHeldUp: level += fx.u[j] * kHeld; break;
            case Role::kHeldDown: level -= fx.u[j] * kHeld; break;
            case Role::kGate: level += std::fabs(fx.u[j]) * (1.0 - 2.0 * kGateShare); break;
        }
    }
    if (std::fabs(uLinear) < 0.5) return {};
    const double tBeta = (mean - level) / uLinear;
    if (std::fabs(tBeta) > 0.8) return {};
    const double rho = 1.0 / uLinear, beta = std::atanh(tBeta);

    std::vector<double> p = FixedBlock(id);
    const int m = static_cast<int>(rows.size());
    std::vector<double> A(static_cast<std::size_t>(m) * m, 0.0);
    for (std::size_t i = 0; i < d.size(); ++i)
        for (int a = 0; a < m; ++a)
            for (int b = 0; b < m; ++b) A[a * m + b] += d.row(i)[rows[a]] * d.row(i)[rows[b]];
    for (int j = 0; j < kH; ++j) {
        const double held = roles[j] == Role::kHeldUp ? kHeld : -kHeld;
        if (roles[j] == Role::kHeldUp || roles[j] == Role::kHeldDown) {
            bool natural = true;
            for (std::size_t i = 0; i < d.size() && natural; ++i)
                natural = (fx.b[j] + fx.firstRow[j] * d.row(i)[0]) * held >= kNatural;
            if (natural) continue;
        }
        std::vector<double> r(m, 0.0);
        for (std::size_t i = 0; i < d.size(); ++i) {
            double want = std::atanh(held);
            if (roles[j] == Role::kLinear) want = beta + rho * (yLin[i] - mean);
            if (roles[j] == Role::kGate) want = (fx.u[j] > 0.0 ? kGateGain : -kGateGain) * (yLin[i] - gateAt);
            const double need = want - fx.b[j] - fx.firstRow[j] * d.row(i)[0];
            for (int a = 0; a < m; ++a) r[a] += d.row(i)[rows[a]] * need;
        }
        const std::vector<double> w = Solve(A, r, m);
        for (int a = 0; a < m; ++a) p[rows[a] * kH + j] = w[a];
    }
    return p;
}

// The free rows' inputs whitened: x~ = L^-1 x over the free rows, where
// L L^T is their second-moment matrix over the copies (plus a small ridge).
// Weights w on x and weights v = L^T w on x~ give the same pre-activations.
class Whitening {
public:
    Whitening(const NetData& d, const std::vector<int>& rows) : rows_(rows), m_(static_cast<int>(rows.size())) {
        std::vector<double> M(static_cast<std::size_t>(m_) * m_, 0.0);
        const double ns = static_cast<double>(std::max<std::size_t>(1, d.size()));
        for (std::size_t i = 0; i < d.size(); ++i)
            for (int a = 0; a < m_; ++a)
                for (int b = 0; b <= a; ++b) M[a * m_ + b] += d.row(i)[rows[a]] * d.row(i)[rows[b]] / ns;
        L_.assign(M.size(), 0.0);
        for (int a = 0; a < m_; ++a)
            for (int b = 0; b <= a; ++b) {
                double v = M[a * m_ + b] + (a == b ? 1e-6 : 0.0);
                for (int k = 0; k < b; ++k) v -= L_[a * m_ + k] * L_[b * m_ + k];
                L_[a * m_ + b] = a == b ? std::sqrt(std::max(v, 1e-12)) : v / L_[b * m_ + b];
            }
    }

    NetData Apply(const NetData& d) const {
        NetData w = d;
        std::vector<double> v(m_);
        for (std::size_t i = 0; i < d.size(); ++i) {
            double* x = &w.x[i * static_cast<std::size_t>(d.n)];
            for (int a = 0; a < m_; ++a) {  // forward substitution
                double s = x[rows_[a]];
                for (int k = 0; k < a; ++k) s -= L_[a * m_ + k] * v[k];
                v[a] = s / L_[a * m_ + a];
            }
            for (int a = 0; a < m_; ++a) x[rows_[a]] = v[a];
        }
        return w;
    }

    // Parameter blocks between the two forms: only the free rows change.
    std::vector<double> ToWhite(std::vector<double> p) const {
        for (int j = 0; j < kH; ++j) {
            std::vector<double> v(m_, 0.0);
            for (int a = 0; a < m_; ++a)
                for (int b = a; b < m_; ++b) v[a] += L_[b * m_ + a] * p[rows_[b] * kH + j];
            for (int a = 0; a < m_; ++a) p[rows_[a] * kH + j] = v[a];
        }
        return p;
    }

    std::vector<double> FromWhite(std::vector<double> p) const {
        for (int j = 0; j < kH; ++j) {
            std::vector<double> w(m_, 0.0);
            for (int a = m_ - 1; a >= 0; --a) {  // back substitution through L^T
                double s = p[rows_[a] * kH + j];
                for (int b = a + 1; b < m_; ++b) s -= L_[b * m_ + a] * w[b];
                w[a] = s / L_[a * m_ + a];
            }
            for (int a = 0; a < m_; ++a) p[rows_[a] * kH + j] = w[a];
        }
        return p;
    }

private:
    std::vector<int> rows_;
    int m_;
    std::vector<double> L_;  // lower triangle, row-major
};

struct Fit {
    std::vector<double> params;
    double loss = 1e300;
};

// Starts: every choice of units sharing the linear scorer and of the held
// signs of the others (the best kStarts by loss are kept), and a few seeded
// random ones in which every unit starts in its active range at the mean
// input; all are refined and the lowest loss is kept (ties to the earlier
// start).
Fit Train(OMRA::OverallNetId id, const NetData& d, const std::vector<int>& rows, const LossWeights& lw,
          std::mt19937& rng, int jobs, const std::vector<double>& warm) {
    const int n = d.n;
    const OMRA::OverallNetFixed& fx = OMRA::kOverallNetFixed[id];
    Fit best;
    if (rows.empty()) {
        best.params = FixedBlock(id);
        best.loss = Loss(best.params, d, rows, lw, nullptr);
        return best;
    }
    // Every assignment of the four roles with at least one linear unit; the
    // scorer of a linear set gives the first input the weight its units
    // give it in their linear range, the sum of u_j W0_j.
    std::vector<std::pair<double, std::vector<double>>> starts;
    std::vector<std::vector<double>> scorers(1 << kH);
    int assignments = 1;
    for (int j = 0; j < kH; ++j) assignments *= 4;
    for (int code = 0; code < assignments; ++code) {
        Role roles[kH];
        int linear = 0;
        for (int j = 0, c = code; j < kH; ++j, c /= 4) {
            roles[j] = static_cast<Role>(c % 4);
            if (roles[j] == Role::kLinear) linear |= 1 << j;
        }
        if (linear == 0) continue;
        if (scorers[linear].empty()) {
            double first = 0.0;
            for (int j = 0; j < kH; ++j)
                if ((linear >> j) & 1) first += fx.u[j] * fx.firstRow[j];
            scorers[linear] = LinearScorer(d, lw, first);
        }
        std::vector<double> p = ScorerStart(id, d, rows, scorers[linear], roles);
        if (!p.empty()) starts.emplace_back(Loss(p, d, rows, lw, nullptr), std::move(p));
    }
    std::fprintf(stderr, "  %zu scorer starts built\n", starts.size());
    std::stable_sort(starts.begin(), starts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    starts.resize(std::min<std::size_t>(starts.size(), kScorerStarts));
    const std::size_t scorerStarts = starts.size();
    if (!warm.empty()) starts.emplace_back(Loss(warm, d, rows, lw, nullptr), warm);

    std::vector<double> meanX(n, 0.0);
    for (std::size_t i = 0; i < d.size(); ++i)
        for (int k = 0; k < n; ++k) meanX[k] += d.row(i)[k];
    for (double& v : meanX) v /= static_cast<double>(std::max<std::size_t>(1, d.size()));
    double freeMass = 0.0;
    for (int k : rows) freeMass += meanX[k];
    for (int start = 0; start < kRandomStarts; ++start) {
        std::vector<double> p = FixedBlock(id);
        std::normal_distribution<double> init(0.0, 0.1 * (1.0 + start));
        std::uniform_real_distribution<double> aim(-1.5, 1.5);
        for (int j = 0; j < kH; ++j) {
            double h = fx.b[j] + fx.firstRow[j] * meanX[0];
            for (int k : rows) {
                p[k * kH + j] = init(rng);
                h += p[k * kH + j] * meanX[k];
            }
            if (freeMass > 1e-6) {
                const double shift = (aim(rng) - h) / freeMass;
                for (int k : rows) p[k * kH + j] += shift;
            }
        }
        starts.emplace_back(Loss(p, d, rows, lw, nullptr), std::move(p));
    }

    // The refinement works on whitened inputs, where it converges far faster
    // than on the raw ones (all positive and strongly correlated).
    const Whitening white(d, rows);
    const NetData dw = white.Apply(d);
    std::vector<std::vector<double>> refined(starts.size());
    degrade::ForEach(static_cast<int>(starts.size()), jobs, [&](int i) {
        refined[i] = white.ToWhite(starts[i].second);
        Refine(refined[i], dw, rows, lw);
    });
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const double l = Loss(refined[i], dw, rows, lw, nullptr);
        refined[i] = white.FromWhite(refined[i]);
        const bool previous = !warm.empty() && i == scorerStarts;
        std::fprintf(stderr, "  net %c %s start %zu: loss %.5f -> %.5f\n", "ABCD"[id],
                     i < scorerStarts ? "scorer" : previous ? "previous" : "random", i, starts[i].first, l);
        if (l < best.loss) {
            best.loss = l;
            best.params = refined[i];
        }
    }
    return best;
}

// What a parameter block does on a set of copies, as the library computes it
// (single precision, the public score clamped to 0..10).
struct Figures {
    double rms = 0.0;     // against the reference scores, over the clean copies
    double spread = 0.0;  // of the clean copies' reference scores around their mean
    double ordered = 0.0;  // share of the pairs whose worse copy scores strictly lower
    std::size_t pairs = 0;
    double active[kH] = {};  // share of copies on which each unit's |tanh| < 0.9
    double reach[kH] = {};   // spread of each unit's part of the score, u_j tanh(h_j), over the copies
    std::vector<double> kindOrdered;  // per pair kind
    std::vector<std::size_t> kindPairs;
    double defectOrdered = 0.0;  // the same share over the pairs of defects and JPEG qualities alone
    std::size_t defectPairs = 0;
};

// True for the pairs that are no degradation of the photo: eyes that miss
// the face or are not its own, and the light gone.
bool IsOffPhotoKind(int kind) {
    PairKinds();
    const PairClass c = KindClasses()[static_cast<std::size_t>(kind)];
    return c != PairClass::kDefect && c != PairClass::kJpeg;
}

Figures FiguresOf(const float* params, const NetData& d) {
    Figures f;
    std::vector<float> score(d.size());
    double mean = 0.0, partSum[kH] = {}, partSquares[kH] = {};
    for (std::size_t i = 0; i < d.size(); ++i) {
        std::vector<float> x(d.row(i), d.row(i) + d.n);
        const float y = OMRA::EvaluateOverallNet(params, d.n, x.data());
        score[i] = std::clamp(y, 0.0f, 10.0f);
        if (d.clean[i] == kClean) {
            f.rms += (y - d.target[i]) * (y - d.target[i]);
            mean += d.target[i];
        }
        for (int j = 0; j < kH; ++j) {
            double h = params[d.n * kH + kH + j];
            for (int k = 0; k < d.n; ++k) h += static_cast<double>(params[k * kH + j]) * x[k];
            if (std::fabs(std::tanh(h)) < 0.9) f.active[j] += 1.0;
            const double part = params[d.n * kH + j] * std::tanh(h);
            partSum[j] += part;
            partSquares[j] += part * part;
        }
    }
    for (int j = 0; j < kH; ++j) {
        const double m = partSum[j] / static_cast<double>(std::max<std::size_t>(1, d.size()));
        f.reach[j] = std::sqrt(std::max(0.0, partSquares[j] / static_cast<double>(std::max<std::size_t>(1, d.size())) - m * m));
    }
    const double count = static_cast<double>(std::max<std::size_t>(1, d.size()));
    const double cleanCount = static_cast<double>(std::max<std::size_t>(1, d.cleanCount()));
    mean /= cleanCount;
    for (std::size_t i = 0; i < d.size(); ++i)
        if (d.clean[i] == kClean) f.spread += (d.target[i] - mean) * (d.target[i] - mean);
    f.rms = std::sqrt(f.rms / cleanCount);
    f.spread = std::sqrt(f.spread / cleanCount);
    for (double& a : f.active) a /= count;
    f.kindOrdered.assign(PairKinds().size(), 0.0);
    f.kindPairs.assign(PairKinds().size(), 0);
    for (const auto& [better, worse, kind] : d.pairs) {
        const double o = score[worse] < score[better] ? 1.0 : 0.0;
        f.ordered += o;
        f.kindOrdered[kind] += o;
        ++f.kindPairs[kind];
        if (IsOffPhotoKind(kind)) continue;
        f.defectOrdered += o;
        ++f.defectPairs;
    }
    f.pairs = d.pairs.size();
    f.ordered = f.pairs > 0 ? f.ordered / static_cast<double>(f.pairs) : 0.0;
    f.defectOrdered = f.defectPairs > 0 ? f.defectOrdered / static_cast<double>(f.defectPairs) : 0.0;
    for (std::size_t k = 0; k < f.kindPairs.size(); ++k)
        if (f.kindPairs[k] > 0) f.kindOrdered[k] /= static_cast<double>(f.kindPairs[k]);
    return f;
}

// Per unit: the share of copies in its active range and the spread of its
// part of the score.
std::string Units(const Figures& f) {
    std::string s;
    char part[48];
    for (int j = 0; j < kH; ++j) {
        std::snprintf(part, sizeof part, "%s%.0f %% (%.2f)", j > 0 ? ", " : "", 100.0 * f.active[j], f.reach[j]);
        s += part;
    }
    return s;
}

// The share of the pairs of one kind that the score orders, and their count.
double KindShare(const Figures& f, const std::string& kind) {
    for (std::size_t k = 0; k < f.kindPairs.size(); ++k)
        if (PairKinds()[k] == kind) return f.kindOrdered[k];
    return 0.0;
}

std::size_t KindCount(const Figures& f, const std::string& kind) {
    for (std::size_t k = 0; k < f.kindPairs.size(); ++k)
        if (PairKinds()[k] == kind) return f.kindPairs[k];
    return 0;
}

// The share of held-out pairs of every kind that the score orders.
std::string KindShares(const Figures& f) {
    std::string s;
    char part[80];
    for (std::size_t k = 0; k < f.kindPairs.size(); ++k) {
        if (f.kindPairs[k] == 0) continue;
        std::snprintf(part, sizeof part, "%s%s %.0f", s.empty() ? "" : ", ", PairKinds()[k].c_str(),
                      100.0 * f.kindOrdered[k]);
        s += part;
    }
    return s;
}

// A float as a C++ literal that reads back to the same value.
std::string FloatLiteral(float v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", v);
    std::string s = text;
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s + "f,";
}

// Text as comment lines of at most 80 columns, each starting with `lead`.
std::string Comment(const std::string& text, const std::string& lead) {
    std::istringstream words(text);
    std::string word, line = lead, out;
    while (words >> word) {
        if (line.size() > lead.size() && line.size() + 1 + word.size() > 80) {
            out += line + "\n";
            line = lead;
        }
        line += (line.size() > lead.size() ? " " : "") + word;
    }
    return out + line + "\n";
}

std::string Bits(const std::vector<int>& bits) {
    std::string s;
    for (int b : bits) s += (s.empty() ? "" : " ") + std::to_string(b);
    return s.empty() ? "none" : s;
}

// A number as the command line and the record give it (shortest form).
std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// The fit's weight that option `name` sets, or null for another option.
double* weightOption(Options& opt, const std::string& name) {
    const std::pair<const char*, double*> weights[] = {
        {"--margin", &opt.margin},       {"--regression", &opt.regression},   {"--degraded", &opt.degraded},
        {"--off-photo", &opt.offPhoto},  {"--off-degraded", &opt.offDegraded}, {"--off-pull", &opt.offPull},
        {"--jpeg-c", &opt.jpegC},        {"--wrong-eyes", &opt.wrongEyes},   {"--unlit", &opt.unlit},
        {"--unlit-pull", &opt.unlitPull}, {"--unlit-target", &opt.unlitTarget}, {"--keep", &opt.keep},
        {"--keep-order", &opt.keepOrder}, {"--small-face", &opt.smallFace},
    };
    for (const auto& [option, weight] : weights)
        if (name == option) return weight;
    return nullptr;
}

// 0 parsed, 1 --help given, 2 a usage error.
int Parse(int argc, char** argv, Options& opt) {
    opt.data = datafolder::Default();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") return 1;
        if (a == "--evaluate") {
            opt.evaluate = true;
            continue;
        }
        if (i + 1 >= argc) return 2;
        const char* value = argv[++i];
        if (a == "--data") {
            opt.data = value;
        } else if (a == "--out") {
            opt.out = value;
        } else if (a == "--cells") {
            opt.cells = value;
        } else if (a == "--save-cells") {
            opt.saveCells = value;
        } else if (a == "--check-cells") {
            opt.checkCells = value;
        } else if (a == "--photos") {
            if (!numbers::WholeOption("overalltrain", "--photos", value, 1, 6000, opt.photos)) return 2;
        } else if (a == "--jobs") {
            if (!numbers::WholeOption("overalltrain", "--jobs", value, 1, 64, opt.jobs)) return 2;
        } else if (a == "--seed") {
            if (!numbers::WholeOption("overalltrain", "--seed", value, 0, 0xffffffffLL, opt.seed)) return 2;
        } else if (a == "--start") {
            opt.start = value;
        } else if (a == "--only") {
            if (std::strlen(value) != 1 || std::strchr("ABCD", value[0]) == nullptr) return 2;
            opt.only = value[0];
        } else if (double* weight = weightOption(opt, a)) {
            double v = 0;
            if (!numbers::RealOption("overalltrain", a.c_str(), value, 0.0, 1000.0, v)) return 2;
            *weight = v;
            if ((weight == &opt.keep || weight == &opt.keepOrder) && v > 0.0) opt.holdGiven = true;
        } else {
            return 2;
        }
    }
    if (!opt.cells.empty() && !opt.saveCells.empty()) return 2;
    if (!opt.saveCells.empty() && (opt.saveCells.size() < 5 || opt.saveCells.compare(opt.saveCells.size() - 4, 4, ".bin") != 0))
        return 2;
    if (!opt.checkCells.empty() && (opt.evaluate || !opt.cells.empty() || !opt.saveCells.empty() || !opt.out.empty()))
        return 2;
    if (opt.start.empty()) {
        // Without a start nothing is held near it: a hold asked for is a
        // contradiction, the default ones are left off.
        if (opt.holdGiven) {
            std::fputs("overalltrain: --keep and --keep-order hold net C near its start: they need one (--start FILE)\n",
                       stderr);
            return 2;
        }
        opt.keep = opt.keepOrder = 0.0;
    }
    return 0;
}

// Whether this run fits net C, and so reads its start.
bool FitsNetC(const Options& opt) {
    return !opt.evaluate && opt.checkCells.empty() && (opt.only == 0 || opt.only == 'C');
}

// The start of net C's refinement, read and checked before any measuring:
// empty when none is given; else its parameters, or an error naming the file.
std::vector<double> ReadStart(const std::string& file) {
    std::vector<double> warm;
    if (file.empty()) return warm;
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read " + file);
    std::string bad;
    if (!overalltrain::ReadParameterLines(in, warm, bad))
        throw std::runtime_error(file + " holds a word that is not a number: " + bad);
    const std::size_t want = static_cast<std::size_t>(OMRA::OverallNetParamCount(OMRA::kOverallNetInputs[OMRA::kNetC]));
    if (warm.size() != want)
        throw std::runtime_error(file + " holds " + std::to_string(warm.size()) + " values, not net C's " +
                                 std::to_string(want));
    return warm;
}

// A photo's measured copies.
struct Measured {
    std::vector<std::array<float, kCells>> cells;
};

// The cells some network reads, ascending: all a cells file keeps. The others
// read as not computed from it, which changes nothing the fit uses.
std::vector<int> NetCells() {
    std::vector<int> out;
    for (int id = 0; id < OMRA::kOverallNetCount; ++id)
        out.insert(out.end(), OMRA::kOverallNetBits[id], OMRA::kOverallNetBits[id] + OMRA::kOverallNetInputs[id]);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// The number of copies CopiesOf makes of a photo.
std::size_t CopyCount() { return static_cast<std::size_t>(Copies().count); }

// A photo's path under the data folder, as a cells file names it.
std::string PhotoName(const Options& opt, const std::string& path) {
    return path.rfind(opt.data + "/", 0) == 0 ? path.substr(opt.data.size() + 1) : path;
}

// The cells file: one text line "overalltrain cells 4 seed S photos N copies
// C cells B1 B2 ..." (the cells kept, NetCells()), then per photo its path
// under the data folder on a line of its own and its C copies' kept cells as
// float32, little-endian, copy by copy. Photo i's copies depend on the seed
// and i alone, so a file made for more photos serves any prefix of them.
std::string CellsHeader(const Options& opt, std::size_t photos) {
    std::string h = "overalltrain cells 4 seed " + std::to_string(opt.seed) + " photos " + std::to_string(photos) +
                    " copies " + std::to_string(CopyCount()) + " cells";
    for (int b : NetCells()) h += " " + std::to_string(b);
    return h + "\n";
}

std::vector<std::uint8_t> CellsBytes(const Options& opt, const std::vector<overalltrain::TrainingPhoto>& photos,
                                     const std::vector<Measured>& measured) {
    const std::vector<int> kept = NetCells();
    std::string text = CellsHeader(opt, measured.size());
    std::vector<std::uint8_t> out(text.begin(), text.end());
    for (std::size_t i = 0; i < measured.size(); ++i) {
        text = PhotoName(opt, photos[i].path) + "\n";
        out.insert(out.end(), text.begin(), text.end());
        std::vector<float> values;
        for (const auto& c : measured[i].cells)
            for (int b : kept) values.push_back(c[b]);
        const std::vector<std::uint8_t> bytes = modeltables::FloatBytes(values);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

// Writes FILE (ending in .bin) and its record FILE.txt.
void WriteCells(const Options& opt, const std::vector<overalltrain::TrainingPhoto>& photos,
                const std::vector<Measured>& measured, std::size_t trainPhotos) {
    const std::string& file = opt.saveCells;
    const std::size_t slash = file.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash);
    const std::string leaf = slash == std::string::npos ? file : file.substr(slash + 1);
    const std::string name = leaf.substr(0, leaf.size() - 4);
    const std::vector<int> kept = NetCells();
    std::string bits;
    for (int b : kept) bits += (bits.empty() ? "" : " ") + std::to_string(b);
    modeltables::Record r;
    r.layout = "a text line \"overalltrain cells 4 seed S photos N copies C cells B...\", then per photo its path "
               "under the data folder on a line and its C copies' result cells B... (" +
               std::to_string(kept.size()) + " float32, little-endian) copy by copy";
    std::string command = "overalltrain";
    if (opt.photos != kDefaultPhotos) command += " --photos " + std::to_string(opt.photos);
    if (opt.seed != kDefaultSeed) command += " --seed " + std::to_string(opt.seed);
    r.command = command + " --save-cells " + file +
                " (from the project root; with --out FILE it fits the table in the same run)";
    r.seed = std::to_string(opt.seed) + " (of the noise copies; photo i's are drawn with seed + i)";
    r.inputs = std::to_string(measured.size()) +
               " photos, the lfw_5590 lines of faces/mtfl/training.txt that no held-out set claims and the "
               "lines of faces/mtfl/net_7876.txt in turn (" + std::to_string(trainPhotos) + " train, " +
               std::to_string(measured.size() - trainPhotos) + " held out), each in " +
               std::to_string(CopyCount()) + " copies measured by FaceQuality::CheckQuality";
    r.more.emplace_back("cells", bits + " (the cells the overall networks read)");
    r.more.emplace_back("checked", "overalltrain --cells FILE fits from it as from a fresh measurement; overalltrain "
                                   "--check-cells FILE measures the copies of every " + std::to_string(kCheckEvery) +
                                   "th photo (the 1st, the " + std::to_string(kCheckEvery + 1) +
                                   "th, ...) again and compares every cell");
    r.heldOut = "the copies of the held-out photos are kept too; the fit leaves them out by their source";
    modeltables::WriteTable(folder, name, CellsBytes(opt, photos, measured), r);
}

// Reads `file` into the first measured.size() photos, refusing a file whose
// size or SHA-256 differs from its record, made with another seed or for
// other photos or copies.
void ReadCells(const Options& opt, const std::string& file, const std::vector<overalltrain::TrainingPhoto>& photos,
               std::vector<Measured>& measured) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!modeltables::MatchesRecord(file, bytes))
        throw std::runtime_error(file + " does not match its record " + file + ".txt");

    std::size_t at = 0;
    const auto nextLine = [&]() {
        const auto end = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end(), '\n');
        if (end == bytes.end()) throw std::runtime_error(file + " is cut short");
        std::string s(bytes.begin() + static_cast<std::ptrdiff_t>(at), end);
        at = static_cast<std::size_t>(end - bytes.begin()) + 1;
        return s;
    };
    const std::string header = nextLine();
    const std::string lead = "overalltrain cells 4 seed " + std::to_string(opt.seed) + " photos ";
    const std::string want = CellsHeader(opt, 0);
    const std::string tail = want.substr(want.find(" copies "));
    const std::size_t copiesAt = header.find(" copies ");
    if (header.rfind(lead, 0) != 0 || copiesAt == std::string::npos || header.substr(copiesAt) + "\n" != tail ||
        std::strtoul(header.c_str() + lead.size(), nullptr, 10) < measured.size())
        throw std::runtime_error(file + " was made with other options, or for other copies or cells");
    const std::vector<int> kept = NetCells();
    const std::size_t copies = CopyCount();
    for (std::size_t i = 0; i < measured.size(); ++i) {
        if (nextLine() != PhotoName(opt, photos[i].path))
            throw std::runtime_error(file + " holds other photos than " + PhotoName(opt, photos[i].path));
        if (bytes.size() - at < copies * kept.size() * 4) throw std::runtime_error(file + " is cut short");
        measured[i].cells.assign(copies, std::array<float, kCells>{});
        for (auto& c : measured[i].cells) {
            c.fill(OMRA::kCellNotComputed);
            for (int b : kept) {
                std::uint32_t u = 0;
                for (int k = 0; k < 4; ++k) u |= static_cast<std::uint32_t>(bytes[at + k]) << (8 * k);
                std::memcpy(&c[b], &u, 4);
                at += 4;
            }
        }
    }
}

// Two cells the same: the same bits, or both NaN.
bool SameCell(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// Measures photo i's copies.
void MeasurePhoto(const Options& opt, const overalltrain::TrainingPhoto& photo, int i, Measured& m) {
    const imageio::Image image = imageio::read(photo.path);
    for (Copy& c : CopiesOf(image, photo, i, opt.seed + static_cast<unsigned>(i))) m.cells.push_back(Measure(c));
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    switch (Parse(argc, argv, opt)) {
        case 1: std::fputs(kUsage, stdout); return 0;
        case 2: std::fputs(kUsage, stderr); return 2;
        default: break;
    }
    // The start is read before minutes of measuring, and the data folder
    // looked at.
    std::vector<double> start;
    try {
        if (FitsNetC(opt)) start = ReadStart(opt.start);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "overalltrain: %s\n", e.what());
        return 1;
    }
    if (opt.start.empty() && FitsNetC(opt))
        std::fputs("overalltrain: no start of net C's refinement (--start ''): its photos and copies are held near "
                   "nothing (--keep 0, --keep-order 0)\n", stderr);
    if (!datafolder::Holds("overalltrain", opt.data,
                           datafolder::Parts({datafolder::part::kTraining, datafolder::part::kNet})))
        return 1;
    // Photos of every third source are held out; `photos` training photos
    // and about half as many held-out ones are read.
    const std::vector<overalltrain::TrainingPhoto> photos =
        overalltrain::TrainingPhotos(opt.data, opt.photos + opt.photos / 2);
    if (photos.empty()) {
        std::fprintf(stderr, "no photos under %s/faces/mtfl (--data or SDK_SHARED_DATA names the data folder)\n",
                     opt.data.c_str());
        return 1;
    }
    const auto heldOut = [&](std::size_t i) { return overalltrain::IsHeldOutSource(photos[i].source); };

    std::size_t trainPhotos = 0;
    for (std::size_t i = 0; i < photos.size(); ++i) trainPhotos += heldOut(i) ? 0 : 1;

    // Each photo's copies are measured into its own slot, on several threads;
    // --check-cells measures only every kCheckEvery-th photo.
    std::vector<Measured> measured(photos.size());
    std::vector<std::string> failures(photos.size());
    std::vector<Measured> kept(photos.size());
    try {
        if (!opt.cells.empty()) ReadCells(opt, opt.cells, photos, measured);
        if (!opt.checkCells.empty()) ReadCells(opt, opt.checkCells, photos, kept);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const bool check = !opt.checkCells.empty();
    if (opt.cells.empty()) degrade::ForEach(static_cast<int>(photos.size()), opt.jobs, [&](int i) {
        if (check && i % kCheckEvery != 0) return;
        try {
            MeasurePhoto(opt, photos[i], i, measured[i]);
        } catch (const std::exception& e) {
            failures[i] = photos[i].path + ": " + e.what();
        }
    });
    for (const std::string& f : failures)
        if (!f.empty()) {
            std::fprintf(stderr, "%s\n", f.c_str());
            return 1;
        }
    if (check) {
        // Every kept cell of every copy of the photos measured again.
        const std::vector<int> cells = NetCells();
        std::size_t compared = 0, differing = 0;
        for (std::size_t i = 0; i < photos.size(); i += kCheckEvery)
            for (std::size_t k = 0; k < measured[i].cells.size(); ++k)
                for (int b : cells) {
                    ++compared;
                    const float was = kept[i].cells[k][b], now = measured[i].cells[k][b];
                    if (SameCell(was, now)) continue;
                    if (++differing <= 20)
                        std::fprintf(stderr, "%s copy %zu cell %d: %.9g in %s, %.9g measured\n",
                                     PhotoName(opt, photos[i].path).c_str(), k, b, was, opt.checkCells.c_str(), now);
                }
        std::printf("%zu of %zu cells of %zu photos differ from %s%s\n", differing, compared,
                    (photos.size() + kCheckEvery - 1) / kCheckEvery, opt.checkCells.c_str(),
                    differing > 0 ? ": measure the copies again (--save-cells) and refit" : "");
        return differing > 0 ? 1 : 0;
    }
    if (!opt.saveCells.empty()) {
        try {
            WriteCells(opt, photos, measured, trainPhotos);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
        std::fprintf(stderr, "wrote %s\n", opt.saveCells.c_str());
    }
    const std::size_t copiesPerPhoto = measured[0].cells.size();

    // Cells some copy has a value in: the metrics the library computes.
    bool computed[kCells] = {false};
    for (const Measured& m : measured)
        for (const auto& c : m.cells)
            for (int i = 0; i < kCells; ++i) computed[i] = computed[i] || c[i] != OMRA::kCellNotComputed;

    OMRA::QualityEvaluator reference;
    reference.SetWeightPreset(kReferencePreset);
    LossWeights lw;
    lw.margin = opt.margin;
    lw.regression = opt.regression;
    lw.degraded = opt.degraded;
    lw.offPhoto = opt.offPhoto;
    lw.offDegraded = opt.offDegraded;
    lw.offPull = opt.offPull;
    lw.wrongEyes = opt.wrongEyes;
    lw.smallFace = opt.smallFace;
    lw.unlit = opt.unlit;
    lw.unlitPull = opt.unlitPull;

    // One network's training or held-out data. Pairs whose two copies give
    // the network the same inputs (a defect no measure saw) order nothing.
    const auto build = [&](OMRA::OverallNetId net, bool wantHeldOut, bool withOffPhoto) {
        const std::size_t copies = withOffPhoto ? CopyCount() : FirstOffPhotoCopy();
        NetData d;
        d.n = OMRA::kOverallNetInputs[net];
        const int* bits = OMRA::kOverallNetBits[net];
        std::vector<float> x(static_cast<std::size_t>(d.n));
        for (std::size_t i = 0; i < photos.size(); ++i) {
            if (heldOut(i) != wantHeldOut) continue;
            const int offset = static_cast<int>(d.size());
            for (std::size_t k = 0; k < copies; ++k) {
                const auto& c = measured[i].cells[k];
                OMRA::GatherOverallNetInputs(net, c.data(), x.data());
                d.x.insert(d.x.end(), x.begin(), x.end());
                d.clean.push_back(CopyKind(static_cast<int>(k)));
                d.target.push_back(d.clean.back() == kUnlit
                                       ? opt.unlitTarget
                                       : ReferenceScore(reference.weights, c, computed, bits, d.n));
            }
            for (const auto& [better, worse, kind] : CopyPairs())
                if (static_cast<std::size_t>(worse) < copies &&
                    !std::equal(d.row(offset + better), d.row(offset + better) + d.n, d.row(offset + worse)))
                    d.pairs.push_back(Pair{offset + better, offset + worse, kind});
        }
        return d;
    };

    if (opt.evaluate) {
        std::printf("held out: %zu photos, %zu copies each; the built-in networks on the 0..10 scale\n",
                    photos.size() - trainPhotos, copiesPerPhoto);
        int standIns = 0;
        for (int id = 0; id < OMRA::kOverallNetCount; ++id) {
            const auto net = static_cast<OMRA::OverallNetId>(id);
            const NetData test = build(net, true, true);
            const Figures f = FiguresOf(OMRA::kOverallNetParams[id], test);
            const int* bits = OMRA::kOverallNetBits[id];
            std::vector<int> missing;
            for (int k = 0; k < test.n; ++k)
                if (!computed[bits[k]]) missing.push_back(bits[k]);
            standIns += static_cast<int>(missing.size());
            std::printf("net %c: %2d inputs, held-out rms %.3f, target spread %.3f, pairs ordered %.1f %% of %zu "
                        "(%.1f %% of the %zu of defects and JPEG qualities), inputs never computed: %s\n"
                        "  units (share active, spread of their part): %s\n  pairs ordered by kind (%%): %s\n",
                        "ABCD"[id], test.n, f.rms, f.spread, 100.0 * f.ordered, f.pairs, 100.0 * f.defectOrdered,
                        f.defectPairs, Bits(missing).c_str(), Units(f).c_str(), KindShares(f).c_str());
        }
        std::printf("%d stand-in input%s\n", standIns, standIns == 1 ? "" : "s");
        return 0;
    }

    std::ostringstream table;
    std::ostringstream notes;
    for (int id = 0; id < OMRA::kOverallNetCount; ++id) {
        const auto net = static_cast<OMRA::OverallNetId>(id);
        if (opt.only != 0 && opt.only != "ABCD"[id]) continue;
        const int n = OMRA::kOverallNetInputs[id];
        const int* bits = OMRA::kOverallNetBits[id];
        NetData train = build(net, false, FitsOffPhoto(net));
        const NetData test = build(net, true, true);
        const std::vector<int> rows = FreeRows(train);
        std::fprintf(stderr, "net %c: %zu training copies and %zu pairs, %zu held-out copies, %zu free rows\n",
                     "ABCD"[id], train.size(), train.pairs.size(), test.size(), rows.size());
        // Each network's random starts come from its own stream, so that its
        // fit does not hang on how many draws the networks before it took.
        std::mt19937 rng(opt.seed + static_cast<unsigned>(id));
        LossWeights netLw = lw;
        if (FitsOffPhoto(net)) netLw.jpeg = opt.jpegC;
        const std::vector<double> warm = FitsOffPhoto(net) ? start : std::vector<double>();
        if (!warm.empty() && opt.keep > 0.0) {
            // The photo and its degradations kept near the start's scores:
            // the fit is to move the copies whose eyes miss the face or are
            // wrong and those whose light has gone, not the rest.
            const std::vector<double> was = Outputs(warm, train);
            std::size_t kept = 0;
            for (char kind : train.clean) kept += kind == kClean || kind == kDegraded ? 1 : 0;
            train.keepTarget = was;
            train.keepWeight.assign(train.size(), 0.0);
            for (std::size_t i = 0; i < train.size(); ++i)
                if (train.clean[i] == kClean || train.clean[i] == kDegraded)
                    train.keepWeight[i] = opt.keep / static_cast<double>(std::max<std::size_t>(1, kept));
        }
        if (!warm.empty() && opt.keepOrder > 0.0) {
            // Each pair of a defect or of JPEG qualities held at the gap the
            // start gave it (up to the margin): the keep above holds the
            // scores on average, and a pair whose copies differ by a tenth
            // loses its order when both move by that much.
            const std::vector<double> was = Outputs(warm, train);
            for (const Pair& q : train.pairs) {
                const PairClass c = KindClasses()[static_cast<std::size_t>(q.kind)];
                if (c != PairClass::kDefect && c != PairClass::kJpeg) continue;
                const double gap = std::min(opt.margin, was[q.better] - was[q.worse]);
                train.holds.push_back(NetData::Hold{q.better, q.worse, gap, 0.0});
            }
            for (NetData::Hold& h : train.holds) h.weight = opt.keepOrder / static_cast<double>(train.holds.size());
        }
        const Fit fit = Train(net, train, rows, netLw, rng, opt.jobs, warm);
        std::vector<float> params(fit.params.begin(), fit.params.end());
        const Figures onTrain = FiguresOf(params.data(), train);
        const Figures onTest = FiguresOf(params.data(), test);
        std::fprintf(stderr, "  net %c on training: %.1f %% of the %zu pairs of defects and JPEG qualities; by kind "
                     "(%%): %s\n", "ABCD"[id], 100.0 * onTrain.defectOrdered, onTrain.defectPairs,
                     KindShares(onTrain).c_str());
        {
            std::vector<double> gaps;
            const std::vector<double> y = Outputs(fit.params, train);
            for (const auto& [better, worse, kind] : train.pairs)
                if (PairKinds()[static_cast<std::size_t>(kind)] == kOffPhotoKind ||
                    PairKinds()[static_cast<std::size_t>(kind)] == kDegradedOffPhotoKind)
                    gaps.push_back(y[better] - y[worse]);
            std::sort(gaps.begin(), gaps.end());
            if (!gaps.empty())
                std::fprintf(stderr, "  net %c on training, missed-face gaps: min %.3f, 1 %% %.3f, 5 %% %.3f, under 0.5: %zu of %zu\n",
                             "ABCD"[id], gaps[0], gaps[gaps.size() / 100], gaps[gaps.size() / 20],
                             static_cast<std::size_t>(std::lower_bound(gaps.begin(), gaps.end(), 0.5) - gaps.begin()), gaps.size());
        }

        std::vector<int> computedBits, fittedBits, zeroBits;
        for (int k = 0; k < n; ++k) {
            if (computed[bits[k]]) computedBits.push_back(bits[k]);
            if (k == 0) continue;
            (std::find(rows.begin(), rows.end(), k) != rows.end() ? fittedBits : zeroBits).push_back(bits[k]);
        }
        char line[768];
        std::snprintf(line, sizeof line,
                      "Net %c: pairs ordered %.1f %% of %zu on training, %.1f %% of %zu held out (%.1f %% of the "
                      "%zu held-out pairs of defects and JPEG qualities; %.1f %% of the %zu with the face wholly "
                      "off the photo); rms error "
                      "against the reference score %.3f on training, %.3f held out (0..10 scale; the held-out "
                      "reference scores spread %.3f around their mean); per unit, the share of held-out copies in its active range "
                      "(|tanh| < 0.9) and the spread of its part of the score: %s.",
                      "ABCD"[id], 100.0 * onTrain.ordered, onTrain.pairs, 100.0 * onTest.ordered, onTest.pairs,
                      100.0 * onTest.defectOrdered, onTest.defectPairs, 100.0 * KindShare(onTest, kOffPhotoKind),
                      KindCount(onTest, kOffPhotoKind), onTrain.rms, onTest.rms, onTest.spread, Units(onTest).c_str());
        std::fprintf(stderr, "%s\n  held-out pairs ordered by kind (%%): %s\n", line, KindShares(onTest).c_str());
        notes << Comment(line, "// ") << Comment("computed inputs (bits): " + Bits(computedBits), "//   ")
              << Comment("fitted rows (bits): " + Bits(fittedBits), "//   ")
              << Comment("rows left at 0, their inputs being 0 at run time (bits): " + Bits(zeroBits), "//   ");

        table << "const float kParams" << "ABCD"[id] << "[" << params.size() << "] = {\n";
        for (int k = 0; k < n; ++k) {
            table << "    ";
            for (int j = 0; j < kH; ++j) table << FloatLiteral(params[k * kH + j]) << (j + 1 < kH ? " " : "");
            table << "  // bit " << bits[k] << (k == 0 ? " (fixed)" : "") << "\n";
        }
        for (int part = 0; part < 3; ++part) {
            const int from = n * kH + part * kH, count = part == 2 ? 1 : kH;
            table << "    ";
            for (int j = 0; j < count; ++j) table << FloatLiteral(params[from + j]) << (j + 1 < count ? " " : "");
            table << (part == 0 ? "  // u (fixed)\n" : part == 1 ? "  // b (fixed)\n" : "  // c (fixed)\n");
        }
        table << "};\n\n";
    }

    if (opt.only != 0) {  // one network fitted for its figures: its block alone, when asked
        if (opt.out.empty()) return 0;
        std::ofstream out(opt.out, std::ios::binary);
        out << "// Net " << opt.only << " alone, fitted by overalltrain --only " << opt.only
            << " (not a table the library builds)\n" << table.str();
        out.close();
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", opt.out.c_str());
            return 1;
        }
        return 0;
    }

    std::string command = "overalltrain";
    if (opt.photos != kDefaultPhotos) command += " --photos " + std::to_string(opt.photos);
    if (opt.seed != kDefaultSeed) command += " --seed " + std::to_string(opt.seed);
    if (opt.margin != kDefaultMargin) command += " --margin " + Number(opt.margin);
    if (opt.regression != kDefaultRegression) command += " --regression " + Number(opt.regression);
    if (opt.degraded != kDefaultDegraded) command += " --degraded " + Number(opt.degraded);
    if (opt.offPhoto != kDefaultOffPhoto) command += " --off-photo " + Number(opt.offPhoto);
    if (opt.offDegraded != kDefaultOffDegraded) command += " --off-degraded " + Number(opt.offDegraded);
    if (opt.offPull != kDefaultOffPull) command += " --off-pull " + Number(opt.offPull);
    if (opt.jpegC != kDefaultJpegC) command += " --jpeg-c " + Number(opt.jpegC);
    if (opt.wrongEyes != kDefaultWrongEyes) command += " --wrong-eyes " + Number(opt.wrongEyes);
    if (opt.unlit != kDefaultUnlit) command += " --unlit " + Number(opt.unlit);
    if (opt.unlitPull != kDefaultUnlitPull) command += " --unlit-pull " + Number(opt.unlitPull);
    if (opt.unlitTarget != kDefaultUnlitTarget) command += " --unlit-target " + Number(opt.unlitTarget);
    if (opt.keep != kDefaultKeep) command += " --keep " + Number(opt.keep);
    if (opt.keepOrder != kDefaultKeepOrder) command += " --keep-order " + Number(opt.keepOrder);
    if (opt.smallFace != kDefaultSmallFace) command += " --small-face " + Number(opt.smallFace);
    command += std::string(" --out ") + kTablePath;

    std::ostringstream text;
    text << "// Generated by tools/overalltrain; do not edit. Re-run it from the project root\n"
         << "// whenever a measure the networks read changes:\n"
         << "//   " << command << "\n"
         << Comment("Data: " + std::to_string(photos.size()) +
                        " photos, the lfw_5590 lines of faces/mtfl/training.txt that no held-out set claims and "
                        "the lines of faces/mtfl/net_7876.txt in turn (" +
                        std::to_string(trainPhotos) + " train; those of every third source, " +
                        std::to_string(photos.size() - trainPhotos) + ", are held out), each in " +
                        std::to_string(copiesPerPhoto) + " copies: " + CopyList() + ".",
                    "// ")
         << Comment("Inputs as ComputeOverall feeds them. Loss: the mean over ordered pairs (the photo above "
                    "its light and heavy copy of each defect and the light above the heavy; in each JPEG series "
                    "every copy above the next lower quality; the photo above each copy whose eyes miss its face) "
                    "of max(0, " +
                        Number(opt.margin) + " - (y_better - y_worse))^2, the JPEG pairs weighing " +
                        Number(kJpegPairWeight) + " (" + Number(opt.jpegC) + " in net C's fit) and those of a missed face " +
                        Number(opt.offPhoto) + " (" + Number(opt.offDegraded) + " for a degraded copy)" +
                        " times the others, plus " + Number(opt.regression) +
                        " x the mean over the copies without a defect of the squared error against 10 x the "
                        "weighted mean of the computed inputs under weight preset " +
                        std::to_string(kReferencePreset) + ", plus " + Number(opt.degraded) +
                        " x the same mean over the degraded copies (not those whose eyes miss the face), plus " +
                        "in net C's fit the pairs of the photo above it with wrong eyes weighing " + Number(opt.wrongEyes) +
                        " and above it at 5 % of its light and black " + Number(opt.unlit) + ", " +
                        Number(opt.unlitPull) + " x the mean over those unlit copies of the squared error against " +
                        Number(opt.unlitTarget) +
                        (opt.start.empty()
                             ? std::string(", with no start of its refinement to hold anything near, plus ")
                             : ", and " + Number(opt.keep) +
                                   " x the mean over the photos and degraded copies of the squared difference from "
                                   "the score the start of its refinement (" +
                                   opt.start.substr(opt.start.find_last_of('/') + 1) + ") gives them, plus ") +
                        (opt.keepOrder > 0.0 ? Number(opt.keepOrder) + " x the mean over its pairs of defects and JPEG "
                                               "qualities of the squared shortfall of their gap below the one that start "
                                               "gives them (up to the margin), plus " : std::string()) +
                        Number(kDecay) +
                        " x the sum of the squared fitted weights, plus " + Number(kSpreadWeight) +
                        " x the squared shortfall of each unit's tanh below a standard deviation of " +
                        Number(kMinSpread) + " over the training copies.",
                    "// ")
         << notes.str() << "#include \"facequality/models/OverallNets.h\"\n\nnamespace OMRA {\n\nnamespace {\n\n"
         << table.str() << "}  // namespace\n\n"
         << "const float* const kOverallNetParams[kOverallNetCount] = {kParamsA, kParamsB, kParamsC, kParamsD};\n\n"
         << "}  // namespace OMRA\n";
    if (opt.out.empty()) {
        std::fputs(text.str().c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    std::ofstream out(opt.out, std::ios::binary);
    out << text.str();
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", opt.out.c_str());
        return 1;
    }
    std::fprintf(stderr, "wrote %s\n", opt.out.c_str());
    return 0;
}
