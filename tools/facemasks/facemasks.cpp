// facemasks: the two face masks of the feature filter.
//
//   facemasks --derive OUTDIR      derives both masks from the lfw landmarks of
//                                  faces/mtfl/training.txt (every fifth lfw line
//                                  left out) and writes the tables
//                                  OUTDIR/FaceMaskA.bin, FaceMaskB.bin and their
//                                  records (.bin.txt)
//   facemasks --png OUTDIR [--line N]
//                                  writes both built-in masks and a real face
//                                  (line N of testing.txt, default 0) cut and
//                                  filtered by each of the six filter settings
//   facemasks --evaluate           held-out coverage of the built-in masks and
//                                  the weight check of feature 0
//   --data DIR                     the shared data folder (default
//                                  $SDK_SHARED_DATA, else the build's)
//
// The rule (all in the 96 x 120 mask frame, eyes at (33, 60) and (63, 60)):
//   1. Each training face's five landmarks are mapped into the frame by the
//      similarity that takes its annotated eyes to the frame's eyes.
//   2. The mean nose and mouth corners are made symmetric about the eye
//      midpoint x = 48: the nose at x = 48, the mouth corners at 48 -+ half the
//      mean mouth width, at the mean height of the two corners.
//   3. The ellipse fitted to these three points: axis-aligned, centred on
//      x = 48 at their centroid, passing through all three.
//   4. Both semi-axes are grown by kGrowth pixels (0.45 eye distances), so the
//      region reaches the cheeks and the chin.
//   5. The top edges lie below the eye line, at kTopA (mask A) and kTopB
//      (mask B) of the way from the eye line down to the mean nose.
//   6. A pixel (x, y) is 255 when it lies inside the grown ellipse and not
//      above its mask's top edge, else 0.
// No random draws: the output depends on the data alone.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "facequality/models/FaceMasks.h"
#include "facequality/quality/BArray.h"
#include "facequality/quality/FeatureBank.h"
#include "facequality/quality/FeatureFilter.h"
#include "imageio/imageio.h"
#include "tools/degrade/PhotoSets.h"
#include "tools/modeltables/ModelTables.h"
#include "datafolder.h"
#include "numbers.h"

namespace {

constexpr int kW = Torv::kFaceMaskWidth;
constexpr int kH = Torv::kFaceMaskHeight;
constexpr double kEyeX1 = Torv::kFaceMaskEyeX1, kEyeX2 = Torv::kFaceMaskEyeX2, kEyeY = Torv::kFaceMaskEyeY;
constexpr double kMidX = (kEyeX1 + kEyeX2) / 2;

constexpr double kGrowth = 13.5;
constexpr double kTopA = 0.35;
constexpr double kTopB = 0.50;

struct Point {
    double x = 0, y = 0;
};

// Landmarks in file order: left eye, right eye, nose, left and right mouth corner.
struct Face {
    std::string path;  // relative to faces/mtfl, forward slashes
    Point p[5];
};

bool ParseLine(const std::string& line, Face& face) {
    std::istringstream s(line);
    double v[10];
    if (!(s >> face.path)) return false;
    for (double& f : v)
        if (!(s >> f)) return false;
    for (char& c : face.path)
        if (c == '\\') c = '/';
    for (int k = 0; k < 5; ++k) face.p[k] = {v[k], v[5 + k]};
    return true;
}

enum class Lines { kTraining, kHeldOutLfw, kTesting };

// The faces of one split, in file order: the training lines, the held-out
// lfw lines of training.txt, or the testing lines (the held-out sets of
// tools/degrade/PhotoSets.h).
std::vector<Face> ReadFaces(const std::string& data, Lines which) {
    const std::string list = data + "/faces/mtfl/" + (which == Lines::kTesting ? "testing.txt" : "training.txt");
    std::ifstream in(list);
    if (!in) throw std::runtime_error("cannot read " + list);
    std::vector<Face> faces;
    std::string line;
    int lfwIndex = 0;
    while (std::getline(in, line)) {
        Face f;
        if (!ParseLine(line, f)) continue;
        if (which != Lines::kTesting) {
            if (f.path.rfind("lfw_5590/", 0) != 0) continue;
            if (photosets::IsHeldOutTrainingLine(lfwIndex++) != (which == Lines::kHeldOutLfw)) continue;
        }
        faces.push_back(f);
    }
    return faces;
}

// The face's landmarks in the mask frame; false when its eyes coincide.
bool ToMaskFrame(const Face& face, Point out[5]) {
    const double dx = face.p[1].x - face.p[0].x, dy = face.p[1].y - face.p[0].y;
    const double d = std::hypot(dx, dy);
    if (!(d > 0)) return false;
    const double s = (kEyeX2 - kEyeX1) / d, c = dx / d, n = dy / d;
    for (int k = 0; k < 5; ++k) {
        const double rx = face.p[k].x - face.p[0].x, ry = face.p[k].y - face.p[0].y;
        out[k] = {(c * rx + n * ry) * s + kEyeX1, (-n * rx + c * ry) * s + kEyeY};
    }
    return true;
}

struct Rule {
    int faces = 0;
    Point nose, leftMouth, rightMouth;  // means in the mask frame
    double noseY = 0, mouthY = 0, mouthHalfWidth = 0;
    double cy = 0, a = 0, b = 0;  // fitted ellipse (centre x = kMidX)
    double grownA = 0, grownB = 0;
    double topA = 0, topB = 0;
};

// Reads the training faces only.
Rule Derive(const std::string& data) {
    Rule r;
    for (const Face& f : ReadFaces(data, Lines::kTraining)) {
        Point q[5];
        if (!ToMaskFrame(f, q)) continue;
        ++r.faces;
        r.nose.x += q[2].x, r.nose.y += q[2].y;
        r.leftMouth.x += q[3].x, r.leftMouth.y += q[3].y;
        r.rightMouth.x += q[4].x, r.rightMouth.y += q[4].y;
    }
    if (r.faces == 0) throw std::runtime_error("no training faces");
    for (Point* p : {&r.nose, &r.leftMouth, &r.rightMouth}) p->x /= r.faces, p->y /= r.faces;
    r.noseY = r.nose.y;
    r.mouthY = (r.leftMouth.y + r.rightMouth.y) / 2;
    r.mouthHalfWidth = (r.rightMouth.x - r.leftMouth.x) / 2;
    r.cy = (r.noseY + 2 * r.mouthY) / 3;
    r.b = r.cy - r.noseY;
    // The corners lie b / 2 below the centre: (hw / a)^2 + 1/4 = 1.
    r.a = r.mouthHalfWidth / std::sqrt(0.75);
    r.grownA = r.a + kGrowth;
    r.grownB = r.b + kGrowth;
    r.topA = kEyeY + kTopA * (r.noseY - kEyeY);
    r.topB = kEyeY + kTopB * (r.noseY - kEyeY);
    return r;
}

std::vector<unsigned char> Render(const Rule& r, double top) {
    std::vector<unsigned char> mask(kW * kH, 0);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const double u = (x - kMidX) / r.grownA, v = (y - r.cy) / r.grownB;
            if (u * u + v * v <= 1.0 && y >= top) mask[y * kW + x] = 255;
        }
    return mask;
}

bool Inside(const unsigned char* mask, Point p) {
    const long x = std::lround(p.x), y = std::lround(p.y);
    return x >= 0 && x < kW && y >= 0 && y < kH && mask[y * kW + x] == 255;
}

struct Coverage {
    int faces = 0, skipped = 0, allInside = 0, nose = 0, mouth = 0;
    double share() const { return faces ? static_cast<double>(allInside) / faces : 0.0; }
};

Coverage Cover(const std::vector<Face>& faces, const unsigned char* mask) {
    Coverage c;
    for (const Face& f : faces) {
        Point q[5];
        if (!ToMaskFrame(f, q)) {
            ++c.skipped;
            continue;
        }
        ++c.faces;
        const bool n = Inside(mask, q[2]), m = Inside(mask, q[3]) && Inside(mask, q[4]);
        c.nose += n;
        c.mouth += m;
        c.allInside += n && m;
    }
    return c;
}

std::string Percent(int part, int whole) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f %%", whole ? 100.0 * part / whole : 0.0);
    return buf;
}

// The held-out figures of a pair of masks, as record lines.
std::string CoverageReport(const std::string& data, const unsigned char* a, const unsigned char* b) {
    std::ostringstream out;
    const struct {
        const char* name;
        Lines lines;
    } splits[] = {{"testing.txt (all lines)", Lines::kTesting}, {"training.txt lfw held-out fifth", Lines::kHeldOutLfw}};
    for (const auto& split : splits) {
        const std::vector<Face> faces = ReadFaces(data, split.lines);
        const Coverage cb = Cover(faces, b), ca = Cover(faces, a);
        out << split.name << ": " << cb.faces << " faces (" << cb.skipped
            << " with coinciding eyes skipped); nose and both mouth corners inside mask B "
            << Percent(cb.allInside, cb.faces) << " (nose " << Percent(cb.nose, cb.faces) << ", mouth corners "
            << Percent(cb.mouth, cb.faces) << "); inside mask A " << Percent(ca.allInside, ca.faces) << "\n";
    }
    return out.str();
}

// Feature 0 of the bank (base 12, 24 x 25 at (-12, -6)) with the given margins.
Torv::FeatureGeometry FeatureZero(int margin) {
    Torv::FeatureGeometry g = Torv::CFeatureBank().features[0].geometry();
    g.marginX = g.marginY = margin;
    return g;
}

std::string WeightReport(const unsigned char* a, const unsigned char* b) {
    std::ostringstream out;
    for (int margin : {0, 3})
        for (int scale : {1, 2}) {
            const Torv::FeatureGeometry g = FeatureZero(margin);
            const int w = scale * (g.width + 2 * margin), h = scale * (g.height + 2 * margin);
            BImage<float> mapA, mapB;
            Torv::BuildFeatureWeightMaps(g, w, h, scale, a, b, mapA, mapB);
            out << "margins " << margin << ", scale " << scale << ", cut " << w << " x " << h;
            for (const auto& [name, map] : {std::pair<const char*, const BImage<float>*>{"A", &mapA}, {"B", &mapB}}) {
                int positive = 0;
                float top = 0.0f;
                for (int i = 0; i < map->count(); ++i) {
                    positive += map->data()[i] > 0.0f;
                    top = std::max(top, map->data()[i]);
                }
                out << "; map " << name << ": " << positive << " of " << map->count() << " pixels positive ("
                    << Percent(positive, map->count()) << "), largest " << top;
            }
            out << "\n";
        }
    return out.str();
}

int DeriveCommand(const std::string& data, const std::string& outDir) {
    const Rule r = Derive(data);
    const std::vector<unsigned char> a = Render(r, r.topA), b = Render(r, r.topB);

    modeltables::Record record;
    record.command = "facemasks --derive facequality/models (from the project root; --data DIR for another data folder)";
    record.seed = "none (no random draws)";
    record.inputs = "faces/mtfl/training.txt, the lfw_5590 lines except every fifth (the 5th, 10th, ...): " +
                    std::to_string(r.faces) + " faces";
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "landmarks mapped by the similarity taking the eyes to (33, 60), (63, 60); mean nose and mouth "
                  "corners made symmetric about x = 48; axis-aligned ellipse through them centred at their "
                  "centroid; semi-axes grown by %.1f px; top edges at %.2f (A) and %.2f (B) of the way from the eye "
                  "line to the mean nose; a pixel (x, y) is 255 inside the grown ellipse at or below its top edge",
                  kGrowth, kTopA, kTopB);
    record.more.push_back({"rule", buf});
    std::snprintf(buf, sizeof buf,
                  "mean nose (%.2f, %.2f), mouth corners (%.2f, %.2f) and (%.2f, %.2f); ellipse centre (48, %.2f), "
                  "semi-axes %.2f x %.2f, grown %.2f x %.2f; top edges y >= %.2f (A), %.2f (B)",
                  r.nose.x, r.nose.y, r.leftMouth.x, r.leftMouth.y, r.rightMouth.x, r.rightMouth.y, r.cy, r.a, r.b,
                  r.grownA, r.grownB, r.topA, r.topB);
    record.more.push_back({"derived", buf});
    record.more.push_back({"feature 0 weights", WeightReport(a.data(), b.data())});
    // Measured on the finished masks; the derivation above read no held-out line.
    record.heldOut = CoverageReport(data, a.data(), b.data());
    for (const auto& [name, mask, top] : {std::tuple<const char*, const std::vector<unsigned char>*, double>{
                                              "FaceMaskA", &a, r.topA},
                                          {"FaceMaskB", &b, r.topB}}) {
        std::snprintf(buf, sizeof buf,
                      "uint8, 96 x 120 (width 96), row-major; eyes at (33, 60) and (63, 60); 255 inside the lower "
                      "face from row %d down, 0 outside",
                      static_cast<int>(std::ceil(top)));
        record.layout = buf;
        modeltables::WriteTable(outDir, name, *mask, record);
    }
    std::cout << "wrote " << outDir << "/FaceMaskA.bin, FaceMaskB.bin and their records\n";
    return 0;
}

int EvaluateCommand(const std::string& data) {
    std::cout << "Built-in masks (the library's tables).\n"
              << "A landmark is inside when the mask pixel nearest to it, in the frame of the eyes, is 255.\n"
              << "Held-out faces:\n"
              << CoverageReport(data, Torv::FaceMaskA(), Torv::FaceMaskB())
              << "Weight maps of feature 0 (base 12, 24 x 25 at (-12, -6)) as the weighted filter builds them\n"
              << "(positive weight is needed for its equalisation):\n"
              << WeightReport(Torv::FaceMaskA(), Torv::FaceMaskB());
    return 0;
}

// Nearest-neighbour enlargement of a float image already in 0..255.
imageio::Image ToPicture(const BImage<float>& image, int zoom) {
    imageio::Image out;
    out.width = image.width() * zoom;
    out.height = image.height() * zoom;
    out.channels = 1;
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            out.pixels[static_cast<std::size_t>(y) * out.width + x] = RoundToUChar(image(x / zoom, y / zoom));
    return out;
}

// The cut and its filtered form side by side, 4 pixels apart.
imageio::Image SideBySide(const BImage<float>& cut, const BImage<float>& filtered, int zoom) {
    BImage<float> shown = cut;
    Normalise(shown.writable(), shown.count(), 255.0f);
    const imageio::Image left = ToPicture(shown, zoom), right = ToPicture(filtered, zoom);
    imageio::Image out;
    out.channels = 1;
    out.width = left.width + 4 + right.width;
    out.height = std::max(left.height, right.height);
    out.pixels.assign(static_cast<std::size_t>(out.width) * out.height, 128);
    for (int y = 0; y < left.height; ++y)
        std::copy(left.row(y), left.row(y) + left.width, out.row(y));
    for (int y = 0; y < right.height; ++y)
        std::copy(right.row(y), right.row(y) + right.width, out.row(y) + left.width + 4);
    return out;
}

int PngCommand(const std::string& data, const std::string& outDir, int lineIndex) {
    for (auto [name, mask] : {std::pair<const char*, const unsigned char*>{"maskA.png", Torv::FaceMaskA()},
                              {"maskB.png", Torv::FaceMaskB()}}) {
        imageio::Image m;
        m.width = kW, m.height = kH, m.channels = 1;
        m.pixels.assign(mask, mask + kW * kH);
        imageio::writePng(outDir + "/" + name, m);
    }

    const std::vector<Face> faces = ReadFaces(data, Lines::kTesting);
    if (lineIndex < 0 || lineIndex >= static_cast<int>(faces.size())) throw std::runtime_error("no such line");
    const Face& face = faces[lineIndex];
    const imageio::Image photo = imageio::read(data + "/faces/mtfl/" + face.path, 1);
    const auto eye = [](double v) { return static_cast<int>(v); };

    // The face check's canonical face: 60 x 65, eyes at (15, 15) and (45, 15),
    // normalised onto 0..255 in 8 bits; then the two class frames of the
    // feature sets (base 12: 61 x 89, eyes 24 apart; base 30: 71 x 111, 30 apart).
    BImage<float> canonical;
    makeCanonicalImageT(photo.pixels.data(), photo.width, photo.height, canonical, 60, 65, 15, 15, 30,
                        eye(face.p[0].x), eye(face.p[0].y), eye(face.p[1].x), eye(face.p[1].y));
    Normalise(canonical.writable(), canonical.count(), 255.0f);
    const BImage<unsigned char> face8 = ConvertToUChar(canonical);
    imageio::writePng(outDir + "/face.png", ToPicture(ConvertToFloat(face8), 4));
    // The two class frames of the bank's feature sets at the face check's eye
    // distance of 30 (base 12: 61 x 89, eyes 24 apart; base 30: 71 x 111).
    const Torv::CFeatureBank bank;
    const int eyes[4] = {15, 15, 45, 15};
    std::map<int, BImage<float>> classes;
    for (const auto& [base, extent] : bank.sizeClasses) {
        int w, h, ex, ey;
        const int K = Torv::CFeatureSet::ClassFrame(base, extent, 30.0f, w, h, ex, ey);
        makeCanonicalImage(face8.data(), 60, 65, classes[base], w, h, ex, ey, K, eyes[0], eyes[1], eyes[2], eyes[3]);
    }

    // The six filters, each on the first feature of the bank that uses it,
    // with the bank's default margins.
    const struct {
        int feature;
        const char* what;
    } shown[6] = {{0, "feature 0"}, {1, "feature 1"}, {2, "feature 2"}, {8, "feature 8"}, {10, "feature 10"}, {4, "feature 4"}};
    for (int k = 0; k < 6; ++k) {
        const Torv::CFeature& f = bank.features[static_cast<std::size_t>(shown[k].feature)];
        const int scale = 30 > f.geometry().base ? 2 : 1;
        BImage<float> cut;
        Torv::FeatureOffset topLeft, bottomRight;
        f.cutter().cut(cut, classes.at(f.geometry().base), false, topLeft, bottomRight, scale);
        std::vector<BImage<float>> out;
        f.transformator()->transform(out, cut, scale);
        const std::string file = outDir + "/filter" + std::to_string(k + 1) + ".png";
        imageio::writePng(file, SideBySide(cut, out[0], 8 / scale));
        std::cout << file << ": filter " << k + 1 << " on " << shown[k].what << ", cut " << cut.width() << " x "
                  << cut.height() << " at scale " << scale << " (left: the cut, right: filtered)\n";
    }
    std::cout << "photo: " << face.path << "; also maskA.png, maskB.png, face.png in " << outDir << "\n";
    return 0;
}

const char* const kUsage =
    "usage: facemasks --derive OUTDIR | --png OUTDIR [--line N] | --evaluate   [--data DIR]\n";

int Usage() {
    std::cerr << kUsage;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode, outDir, data;
    int line = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if ((arg == "--derive" || arg == "--png") && i + 1 < argc) {
            mode = arg;
            outDir = argv[++i];
        } else if (arg == "--evaluate") {
            mode = arg;
        } else if (arg == "--line" && i + 1 < argc) {
            if (!numbers::WholeOption("facemasks", "--line", argv[++i], 0, INT_MAX, line)) return Usage();
        } else if (arg == "--data" && i + 1 < argc) {
            data = argv[++i];
        } else {
            return Usage();
        }
    }
    if (mode.empty()) return Usage();
    if (data.empty()) {
        data = datafolder::Default();
    }
    // The masks come of the lists' landmarks alone: --derive reads the
    // training lines, --evaluate both lists, --png a testing line's photo too.
    const std::vector<std::string> parts =
        mode == "--derive" ? std::vector<std::string>{"faces/mtfl/training.txt"}
        : mode == "--png"  ? datafolder::part::kTesting
                           : std::vector<std::string>{"faces/mtfl/testing.txt", "faces/mtfl/training.txt"};
    if (!datafolder::Holds("facemasks", data, parts)) return 1;
    try {
        if (mode == "--derive") return DeriveCommand(data, outDir);
        if (mode == "--png") return PngCommand(data, outDir, line);
        return EvaluateCommand(data);
    } catch (const std::exception& e) {
        std::cerr << "facemasks: " << e.what() << "\n";
    } catch (const char* text) {
        std::cerr << "facemasks: " << text;
    }
    return 1;
}
