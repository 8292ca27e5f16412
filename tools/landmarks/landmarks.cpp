// landmarks: the landmark aligner on photos.
//
//   landmarks draw IMAGE LEFT TOP RIGHT BOTTOM YAW OUT.png [--eyes-only]
//       aligns the eight landmarks of the face in the rectangle at the yaw
//       (0..180, 90 frontal), prints them with their scores and the new
//       rectangle, and draws them on the photo.
//   landmarks evaluate [--data DIR] [--limit N] [--passes N] [--no-bar] [--no-shape]
//                      [--kept-aside] [--templates FILE] [--draw DIR [--per-class N]]
//                      [--record FOLDER]
//       aligns every face of the held-out MTFL testing lines (AFLW photos)
//       from the rectangle of its true landmarks with the yaw of its pose
//       class and reports the errors per class and landmark in units of the
//       annotated inter-eye distance; optionally draws the first faces of
//       each class. --kept-aside measures the tenth of the training lines the
//       trainer keeps aside instead (for tuning); --templates FILE aligns with
//       the templates of a LandmarkTemplates.bin a training run wrote instead
//       of the library's own. --record FOLDER writes the
//       figures as the held-out lines of FOLDER/LandmarkTemplates.bin.txt.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "facefind/FaceDrawing.h"
#include "facefinder/LandmarkAligner.h"
#include "imageio/imageio.h"
#include "landmarkdata/FaceTruth.h"
#include "modeltables/ModelTables.h"
#include "datafolder.h"
#include "numbers.h"

using namespace Halvern;

namespace {

// Printed to stderr with exit code 2 on any argument error, and to stdout with exit code 0 for
// --help or -h.
const char* kUsage =
    "usage: landmarks draw IMAGE LEFT TOP RIGHT BOTTOM YAW OUT.png [--eyes-only]\n"
    "       landmarks evaluate [--data DIR] [--limit N] [--passes N] [--no-bar] [--no-shape]\n"
    "                          [--kept-aside] [--templates FILE] [--draw DIR [--per-class N]]\n"
    "                          [--record FOLDER]\n";

// The landmarks the class has, as crosses, and the rectangle, on a colour copy.
imageio::Image drawFace(const imageio::Image& photo, const SPositionVEML2& c, int poseClass) {
    imageio::Image im = imageio::toRgb(photo);
    facedraw::DrawRectangle(im, c.left, c.top, c.right, c.bottom, facedraw::kWhite);
    // Crosses are one fortieth of the rectangle's width but at least 2 pixels: a 200-pixel-wide
    // rectangle gives 5.
    const int r = std::max(2, (c.right - c.left) / 40);
    for (int i = 0; i < kLandmarkCount; ++i)
        if (landmarks::HasLandmark(poseClass, i)) facedraw::DrawCross(im, c.landmarks[i][0], c.landmarks[i][1], r, facedraw::kLandmarkColours[i]);
    return im;
}

// Fails on anything numbers::Whole rejects or on values outside plus or minus one billion.
bool parseInt(const char* s, int& v) { return numbers::Whole(s, -1000000000LL, 1000000000LL, v); }

int draw(int argc, char** argv) {
    // Program, "draw", image, four coordinates, yaw and output path make 9 arguments; the optional
    // flag makes 10.
    if (argc != 9 && argc != 10) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // v[0..3] are the rectangle and v[4] the yaw; the output path argv[8] is not parsed.
    int v[5];
    for (int k = 0; k < 5; ++k)
        if (!parseInt(argv[3 + k], v[k])) {
            std::fputs(kUsage, stderr);
            return 2;
        }
    // A tenth argument that is not exactly --eyes-only is a usage error.
    const bool eyesOnly = argc == 10 && std::strcmp(argv[9], "--eyes-only") == 0;
    if (argc == 10 && !eyesOnly) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // The colour photo is kept for drawing; the aligner reads the grey copy.
    imageio::Image photo = imageio::read(argv[2]);
    const imageio::Image grey = imageio::toGrey(photo);
    CVEMLAligner aligner(nullptr);
    aligner.eyesOnly = eyesOnly ? 1 : 0;
    SPositionVEML2 c;
    c.Reset();
    c.left = v[0];
    c.top = v[1];
    c.right = v[2];
    c.bottom = v[3];
    c.yawIndex = v[4];
    int scores[kLandmarkCount] = {};
    // Align moves c's landmarks and rectangle in place and returns the eye-pair score; PoseClass
    // is read afterwards for the class it chose from the yaw.
    const int eyeScore = aligner.Align(grey.pixels.data(), grey.width, grey.height, scores, c);
    const int poseClass = aligner.PoseClass();
    std::printf("pose class %d, eye-pair score %d\n", poseClass, eyeScore);
    for (int i = 0; i < kLandmarkCount; ++i)
        if (landmarks::HasLandmark(poseClass, i))
            std::printf("landmark %d: (%d, %d) score %d\n", i, c.landmarks[i][0], c.landmarks[i][1], scores[i]);
    std::printf("rectangle: %d %d %d %d\n", c.left, c.top, c.right, c.bottom);
    imageio::writePng(argv[8], drawFace(photo, c, poseClass));
    return 0;
}

// Sums errors for a group of faces; an error of -1 marks a landmark the class lacks and is left
// out of that landmark's sum and count.
struct Tally {
    int faces = 0, eyesWithin = 0;
    double sum[8] = {}, eyeSum = 0;
    int present[8] = {};
    std::vector<double> eyeErrors;
    void add(const facetruth::AlignedFace& r) {
        ++faces;
        // A face counts as within when its worse eye error is below a tenth of the inter-eye
        // distance.
        eyesWithin += r.eyeError < 0.10;
        eyeSum += r.eyeError;
        eyeErrors.push_back(r.eyeError);
        for (int i = 0; i < 8; ++i)
            if (r.error[i] >= 0) {
                sum[i] += r.error[i];
                ++present[i];
            }
    }
    // Merges another tally, so group totals are built from the per-label tallies.
    void add(const Tally& o) {
        faces += o.faces;
        eyesWithin += o.eyesWithin;
        eyeSum += o.eyeSum;
        eyeErrors.insert(eyeErrors.end(), o.eyeErrors.begin(), o.eyeErrors.end());
        for (int i = 0; i < 8; ++i) {
            sum[i] += o.sum[i];
            present[i] += o.present[i];
        }
    }
    // Mean error over the present ones of the landmarks MTFL labels (0, 1, 5, 7).
    double labelledMean() const {
        double s = 0;
        int n = 0;
        for (int i : {0, 1, 5, 7}) {
            s += sum[i];
            n += present[i];
        }
        // Gives 0 when none of the four landmarks was ever present.
        return n ? s / n : 0;
    }
    std::string summary(const char* name) const {
        char line[256];
        // summary is also used for the recorded figures of empty groups, which print skips; max(1,
        // faces) then yields 0.0 % and a mean of 0 instead of a division by zero.
        std::snprintf(line, sizeof line,
                      "%s: %d faces; eye-centre error < 0.10 for %.1f %% (mean %.3f); mean error of landmarks 0, 1, 5, 7: %.3f",
                      name, faces, 100.0 * eyesWithin / std::max(1, faces), eyeSum / std::max(1, faces), labelledMean());
        return line;
    }
    void print(const char* name) const {
        if (!faces) return;
        std::printf("%s\n", summary(name).c_str());
        std::printf("    mean error per landmark:");
        for (int i = 0; i < 8; ++i) {
            // A landmark no face of the group has prints as "-".
            if (present[i]) std::printf("  %d: %.3f", i, sum[i] / present[i]);
            else std::printf("  %d: -", i);
        }
        std::printf("\n");
    }
};

int evaluate(int argc, char** argv) {
    std::string data = datafolder::Default(), drawDir, recordDir, templatesFile;
    int limit = 0, passes = 2, perClass = 6;
    bool keptAside = false, bar = true, shape = true;
    // Flags without a value are handled first; every other option takes the next argument, and an
    // unknown option or a missing value is a usage error.
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--kept-aside") {
            keptAside = true;
            continue;
        }
        if (a == "--no-bar" || a == "--no-shape") {
            (a == "--no-bar" ? bar : shape) = false;
            continue;
        }
        if (i + 1 >= argc) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        const char* value = argv[++i];
        bool ok = true;
        if (a == "--data") data = value;
        else if (a == "--draw") drawDir = value;
        else if (a == "--record") recordDir = value;
        else if (a == "--templates") templatesFile = value;
        else if (a == "--limit") ok = parseInt(value, limit);
        else if (a == "--passes") ok = parseInt(value, passes);
        else if (a == "--per-class") ok = parseInt(value, perClass);
        else ok = false;
        if (!ok) {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (!datafolder::Holds("landmarks", data,
                           keptAside ? datafolder::Parts({datafolder::part::kTraining, datafolder::part::kNet})
                                     : datafolder::part::kTesting))
        return 1;
    std::vector<facetruth::MtflFace> faces;
    if (keptAside) {
        // The tenth of the training lines the trainer keeps aside, for tuning
        // without touching the held-out lines.
        const auto training = facetruth::readTrainingFaces(data);
        // Indices 9, 19, 29 and so on: every tenth face, so 25 training faces give indices 9 and
        // 19.
        for (std::size_t k = 9; k < training.size(); k += 10) faces.push_back(training[k]);
    } else {
        faces = facetruth::readTestingFaces(data);
    }
    // The limit applies after the selection and keeps the first faces; 0 or a negative limit keeps
    // them all.
    if (limit > 0 && static_cast<std::size_t>(limit) < faces.size()) faces.resize(limit);
    // An existing folder is left as it is.
    if (!drawDir.empty()) mkdir(drawDir.c_str(), 0755);

    std::vector<std::int16_t> templates;
    if (!templatesFile.empty()) {
        std::ifstream in(templatesFile, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // The file must hold exactly two bytes per template value; if it could not be opened,
        // bytes is empty and the message says so.
        if (bytes.size() != 2u * landmarks::kTemplateCount * landmarks::kTemplateStride) {
            std::fprintf(stderr, "landmarks: %s %s\n", templatesFile.c_str(),
                         in ? "does not hold 19 templates" : "cannot be read");
            return 1;
        }
        templates.resize(bytes.size() / 2);
        for (std::size_t k = 0; k < templates.size(); ++k)
            templates[k] = static_cast<std::int16_t>(bytes[2 * k] | bytes[2 * k + 1] << 8);
    }
    // An empty vector selects the library's templates; templates is declared before the aligner in
    // this scope, so its data stays valid for the aligner's whole life.
    CVEMLAligner aligner(nullptr, templates.empty() ? landmarks::LandmarkTemplates() : templates.data());
    aligner.eyesOnly = 0;
    // A negative pass count is clamped to 0.
    aligner.passes = std::max(0, passes);
    aligner.barFilter = bar ? 1 : 0;
    aligner.shapeModel = shape ? 1 : 0;
    // Indexed by MTFL label 1..5; index 0 stays empty because readList drops other labels.
    Tally perLabel[6];
    // Head poses 2 and 4 aligned at the frontal class, as the finder aligns
    // every face it finds, and how often the pose of their landmarks 0, 1
    // and 3 turns to the labelled side.
    Tally asFrontal;
    int turnsWithLabel = 0;
    int drawn[5] = {};
    double seconds = 0;
    for (const auto& face : faces) {
        const imageio::Image photo = imageio::read(face.path);
        const imageio::Image grey = imageio::toGrey(photo);
        // Only the first alignFace is timed, which covers mesh placement and alignment; reading
        // the photo and the frontal re-alignment are not.
        const auto t0 = std::chrono::steady_clock::now();
        const facetruth::AlignedFace r = facetruth::alignFace(aligner, grey, face);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        perLabel[face.poseLabel].add(r);
        if (face.poseLabel == 2 || face.poseLabel == 4) {
            // The same face is aligned again at class 2; its yaw sign on the neutral mesh is then
            // tested against the label.
            const facetruth::AlignedFace f = facetruth::alignFace(aligner, grey, face, 2);
            asFrontal.add(f);
            turnsWithLabel += facetruth::yawSignAgrees(face.poseLabel, facetruth::neutralPoseYaw(f.result.landmarks));
        }
        // drawn counts pictures per pose class, so each class gets at most perClass drawings.
        if (!drawDir.empty() && drawn[r.poseClass] < perClass) {
            ++drawn[r.poseClass];
            // Drops the folders (either separator) and then the extension; with no separator, npos
            // + 1 wraps to 0 and the whole name is kept.
            std::string name = face.name.substr(face.name.find_last_of("/\\") + 1);
            name = name.substr(0, name.find_last_of('.'));
            imageio::writePng(drawDir + "/class" + std::to_string(r.poseClass) + "_" + name + ".png",
                              drawFace(photo, r.result, r.poseClass));
        }
    }
    std::printf("%s: %zu faces, aligned from the rectangle of the true landmarks,\n"
                "%d template passes%s%s, errors in units of the annotated inter-eye distance\n",
                keptAside ? "MTFL training lines kept aside by the trainer" : "MTFL testing lines (AFLW photos)",
                faces.size(), aligner.passes, bar ? "" : ", no bar weighting", shape ? "" : ", no shape model");
    Tally all, middle, withTemplates;
    std::string figures = "faces/mtfl/testing.txt (AFLW photos), each aligned from the rectangle of its true landmarks "
                          "at the yaw of its class; errors / inter-eye distance\n";
    // Label 1 maps to class 4 at yaw 159; labels 2 to 4 form the middle group, and labels 1 to 3
    // (classes 2 to 4) form the templates group.
    for (int label = 1; label <= 5; ++label) {
        const int c = facetruth::poseClassOfLabel(label);
        char name[128];
        std::snprintf(name, sizeof name, "MTFL head pose %d = pose class %d, yaw %d", label, c, facetruth::yawOfClass(c));
        perLabel[label].print(name);
        figures += perLabel[label].summary(name) + "\n";
        all.add(perLabel[label]);
        if (label >= 2 && label <= 4) middle.add(perLabel[label]);
        if (c >= 2) withTemplates.add(perLabel[label]);
    }
    middle.print("MTFL head poses 2-4 (pose classes 1-3)");
    withTemplates.print("pose classes 2-4 (MTFL head poses 1-3)");
    all.print("all");
    {
        asFrontal.print("MTFL head poses 2 and 4 aligned at pose class 2 (as the finder aligns them)");
        char line[200];
        std::snprintf(line, sizeof line, "    the pose of landmarks 0, 1, 3 turns to the labelled side for %.1f %%",
                      100.0 * turnsWithLabel / std::max(1, asFrontal.faces));
        std::printf("%s\n", line);
        figures += asFrontal.summary("MTFL head poses 2 and 4 aligned at pose class 2 (as the finder aligns them)") + "; " +
                   (line + 4) + "\n";
    }
    if (!recordDir.empty()) {
        // Recording is refused for any non-default setting, after the figures have already been
        // printed.
        if (keptAside || passes != 2 || !bar || !shape || limit > 0 || !templatesFile.empty()) {
            std::fputs("landmarks: --record takes the held-out lines with the library's settings only\n", stderr);
            return 2;
        }
        modeltables::SetHeldOut(recordDir, "LandmarkTemplates", figures + "(landmarks evaluate)");
        std::printf("held-out figures written to %s/LandmarkTemplates.bin.txt\n", recordDir.c_str());
    }
    // max keeps an empty face list from dividing by zero.
    std::printf("alignment time %.2f ms per face (this build, one thread)\n", 1000.0 * seconds / std::max<std::size_t>(1, faces.size()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Exceptions, such as the runtime_error readList throws for an unreadable list, are reported
    // with exit code 1.
    try {
        if (argc >= 2 && std::strcmp(argv[1], "draw") == 0) return draw(argc, argv);
        if (argc >= 2 && std::strcmp(argv[1], "evaluate") == 0) return evaluate(argc, argv);
        if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        std::fputs(kUsage, stderr);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "landmarks: %s\n", e.what());
        return 1;
    }
}
