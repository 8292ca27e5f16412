// Example host for libHvnVEMLO.so: loads the library as an application would and
// exercises its public interface.
//
//   facefinder_host version          the library's version text
//   facefinder_host render OUTDIR    a real face of the shared data set, found
//                                    and fitted, drawn at several head turns, as
//                                    PNG files in OUTDIR
//   facefinder_host glrender OUTDIR  the same face drawn through OpenGL (in a
//                                    headless GLX context; needs an X display,
//                                    Xvfb will do) beside its software render
//   facefinder_host find IMAGE OUT.png [MAXFACES]
//                                    the faces of a photo with their eight
//                                    landmarks, drawn into a PNG ("no face
//                                    found" and exit 0 when there is none);
//                                    at most MAXFACES (1..1000, default 5)
// The face comes from $SDK_SHARED_DATA, else the folder the build was
// configured with.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <GL/gl.h>

#include "HvnVEMLO.h"
#include "host_common.h"
#include "facefind/FaceDrawing.h"
#include "glcontext/glcontext.h"
#include "imageio/imageio.h"

namespace {

// HvnVemloCode as HvnVEMLO.h describes each value.
const host::Status kVemloCodes[] = {
    {HvnVemloOk, "HvnVemloOk", "success"},
    {HvnVemloInternalError, "HvnVemloInternalError", "an internal exception was caught and reported"},
    {HvnVemloSettingNotSupported, "HvnVemloSettingNotSupported", "the setting exists but is not supported"},
    {HvnVemloInvalidArgument, "HvnVemloInvalidArgument", "null pointer, non-positive size, unknown id, bad value"},
    {HvnVemloOutOfRange, "HvnVemloOutOfRange", "an index or value outside its range"},
    {HvnVemloWrongState, "HvnVemloWrongState", "not allowed in the object's present state"},
    {HvnVemloNoMemory, "HvnVemloNoMemory", "allocation failed, or no implementation object"},
};

// Looks the code up through host::describe in kVemloCodes, giving the name and meaning that every
// error message prints.
std::string codeText(HvnVemloCode code) { return host::describe(code, kVemloCodes); }

// Finds the best face of a grey photo with its eight landmarks and fits the
// mesh to it, as a host does: FaceFinder, then FaceFitter.
bool findAndFit(const imageio::Image& grey, Halvern::Face3D& fitted) {
    HvnVemloCode code = HvnVemloOk;
    std::unique_ptr<Halvern::FaceFinder> finder(Halvern::FaceFinder::New(code));
    std::unique_ptr<Halvern::FaceFitter> fitter(Halvern::FaceFitter::New(code));
    // If either object could not be made, the attempt ends before the image is touched; the
    // unique_ptrs free whichever one was made.
    if (!finder || !fitter) {
        std::fprintf(stderr, "the finder or the fitter could not be made: %s\n", codeText(code).c_str());
        return false;
    }
    // Landmark level 3 asks for all eight landmarks, which the fitted mesh reports in render.
    finder->SetSetting(HvnFaceFinderSetting::LandmarkLevel, 3);
    // The const_cast only lets the const photo fill the image struct's non-const pointer field.
    HvnVemloGrayImage image{const_cast<unsigned char*>(grey.pixels.data()), grey.width, grey.height};
    // A single Face2D receives the face that FindFaces returns.
    Halvern::Face2D face;
    int count = 0;
    if ((code = finder->FindFaces(image, count, &face)) != HvnVemloOk) {
        std::fprintf(stderr, "FindFaces failed with %s\n", codeText(code).c_str());
        return false;
    }
    // FindFaces can return HvnVemloOk with no face, so the count is checked on its own.
    if (count < 1) {
        std::fprintf(stderr, "no face found in the example photo\n");
        return false;
    }
    if ((code = fitter->FitFace(image, face, fitted)) != HvnVemloOk) {
        std::fprintf(stderr, "FitFace failed with %s\n", codeText(code).c_str());
        return false;
    }
    // The fit's score, quality and pose are printed for each run so one can see how well the fit
    // went.
    const HvnFacePose pose = fitted.GetEstimatedPose();
    std::printf("fitted: score %d, quality %d, pitch %d, yaw %d, roll %d\n", fitted.GetFittingScore(),
                static_cast<int>(fitted.GetFittingQuality()), pose.pitch, pose.yaw, pose.roll);
    return true;
}

// The finder takes any count of faces and the caller must hold that many: the
// host holds at most this many, so that a mistyped count cannot ask for
// gigabytes of faces.
constexpr int kMaxFaces = 1000;
// Used when find is given no MAXFACES.
constexpr int kDefaultFaces = 5;

// Returns 2, which sets a usage mistake apart from the 1 of a run that failed.
int usage() {
    std::fprintf(stderr,
                 "usage: facefinder_host version | render OUTDIR | glrender OUTDIR | find IMAGE OUT.png [MAXFACES]\n"
                 "render and glrender take their face from the shared data set: $SDK_SHARED_DATA, else\n"
                 "the folder the build was configured with\n"
                 "MAXFACES: the most faces find reports, a whole number 1..%d (default %d)\n",
                 kMaxFaces, kDefaultFaces);
    return 2;
}

int version() {
    // Asks which file the library was actually loaded from in this process; an empty path means it
    // is not loaded, and the version is not queried.
    std::string path = host::loadedLibrary("libHvnVEMLO.so");
    if (path.empty()) {
        std::fprintf(stderr, "libHvnVEMLO.so is not loaded\n");
        return 1;
    }
    std::printf("%s\n", Halvern::VemloProductInfo::GetVersion());
    std::printf("HvnVEMLO loaded from %s\n", path.c_str());
    return 0;
}

// A face file from the list with its two eye points, rounded to whole pixels.
struct AnnotatedFace {
    std::string file;
    HvnVemloPoint leftEye{}, rightEye{};
};

// One line of the MTFL list: path, five x values, five y values, attributes.
bool findFace(const std::string& list, const std::string& name, AnnotatedFace& face) {
    // Reads the list line by line; the first line whose path contains the name wins.
    std::ifstream in(list);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string file;
        double v[10];
        fields >> file;
        for (double& x : v) fields >> x;
        // A line is skipped if it does not hold a path followed by ten numbers, or if its path
        // lacks the name.
        if (!fields || file.find(name) == std::string::npos) continue;
        // Backslashes in the listed path become slashes, so the path can be joined to the data
        // folder.
        for (char& c : file)
            if (c == '\\') c = '/';
        face.file = file;
        // v[0..4] hold the x values and v[5..9] the y values, so the first eye pairs v[0] with
        // v[5]. Adding 0.5 before truncation rounds non-negative values: 101.6 becomes 102.
        face.leftEye = {static_cast<int>(v[0] + 0.5), static_cast<int>(v[5] + 0.5)};
        face.rightEye = {static_cast<int>(v[1] + 0.5), static_cast<int>(v[6] + 0.5)};
        return true;
    }
    return false;
}

int render(const std::string& outDir) {
    // The result is not checked, so an OUTDIR that already exists is used as it is.
    mkdir(outDir.c_str(), 0755);
    AnnotatedFace face;
    const std::string list = host::sharedData("faces/mtfl/training.txt");
    if (!findFace(list, "Aaron_Eckhart_0001", face)) {
        std::fprintf(stderr, "no entry for the face in %s (set SDK_SHARED_DATA to the data folder)\n",
                     list.c_str());
        return 1;
    }
    imageio::Image photo;
    try {
        // Read as one channel, since both findAndFit and the software renderer's source take a
        // grey image, with the size capped at kLibraryMaxPixels.
        photo = imageio::read(host::sharedData("faces/mtfl/" + face.file), 1, host::kLibraryMaxPixels);
    } catch (const imageio::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("face %s (%d x %d), eyes (%d, %d) and (%d, %d)\n", face.file.c_str(), photo.width, photo.height,
                face.leftEye.x, face.leftEye.y, face.rightEye.x, face.rightEye.y);

    Halvern::Face3D fitted;
    if (!findAndFit(photo, fitted)) return 1;
    {
        // The fit on the photo: the eight landmarks of the fitted mesh.
        imageio::Image marked = imageio::toRgb(photo);
        static const std::uint8_t green[3] = {0, 255, 0};
        // Tries landmark indices 0..7 and draws a cross only where GetLandmark returns HvnVemloOk.
        for (int i = 0; i < 8; ++i) {
            HvnVemloPoint p{};
            if (fitted.GetLandmark(static_cast<HvnVemloLandmark::Enum>(i), p) == HvnVemloOk)
                facedraw::DrawCross(marked, p.x, p.y, 3, green);
        }
        imageio::writePng(outDir + "/fit.png", marked);
        std::printf("fitted landmarks: %s\n", (outDir + "/fit.png").c_str());
    }

    HvnVemloCode code = HvnVemloOk;
    // Held as a raw pointer and deleted at the end. The loop below breaks instead of returning, so
    // the delete is reached on failure too.
    Halvern::FaceSoftwareRenderer* renderer = Halvern::FaceSoftwareRenderer::New(code);
    if (!renderer) {
        std::fprintf(stderr, "FaceSoftwareRenderer::New failed with %s\n", codeText(code).c_str());
        return 1;
    }
    HvnVemloGrayImage source{photo.pixels.data(), photo.width, photo.height};
    imageio::Image out;
    // One 240 x 300 grey buffer serves every pose. destination points into out.pixels, so out must
    // not be resized while destination is in use.
    out.width = 240;
    out.height = 300;
    out.channels = 1;
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
    HvnVemloGrayImage destination{out.pixels.data(), out.width, out.height};

    int status = 0;
    // Seven head turns from -60 to 60 in steps of 20, with pitch and roll 0; each turn overwrites
    // out, which is saved before the next.
    for (int yaw : {-60, -40, -20, 0, 20, 40, 60}) {
        renderer->SetPose(HvnFacePose{0, yaw, 0});
        Halvern::Face2D landmarks;
        code = renderer->Render(source, fitted, destination, &landmarks);
        if (code != HvnVemloOk) {
            std::fprintf(stderr, "Render at yaw %d failed with %s\n", yaw, codeText(code).c_str());
            status = 1;
            break;
        }
        const std::string file = outDir + "/render_yaw_" + std::to_string(yaw) + ".png";
        imageio::writePng(file, out);
        HvnVemloPoint nose{};
        // Render filled landmarks for this pose; the nose base is printed beside the file name.
        landmarks.GetLandmark(HvnVemloLandmark::NoseBase, nose);
        std::printf("yaw %3d: %s, nose base at (%d, %d)\n", yaw, file.c_str(), nose.x, nose.y);
    }
    // The combined pose is tried only if every yaw succeeded. It passes nullptr for the landmarks,
    // since none are printed.
    if (status == 0) {
        renderer->SetPose(HvnFacePose{15, 30, 10});
        code = renderer->Render(source, fitted, destination, nullptr);
        const std::string file = outDir + "/render_pitch_15_yaw_30_roll_10.png";
        if (code == HvnVemloOk) {
            imageio::writePng(file, out);
            std::printf("pitch 15, yaw 30, roll 10: %s\n", file.c_str());
        } else {
            std::fprintf(stderr, "Render at pitch 15, yaw 30, roll 10 failed with %s\n", codeText(code).c_str());
            status = 1;
        }
    }
    // status is 1 if any render failed, so the exit code reports it.
    delete renderer;
    return status;
}

// The annotated face of the example, read as stored (RGB for a colour photo).
bool exampleFace(AnnotatedFace& face, imageio::Image& photo) {
    const std::string list = host::sharedData("faces/mtfl/training.txt");
    if (!findFace(list, "Aaron_Eckhart_0001", face)) {
        std::fprintf(stderr, "no entry for the face in %s (set SDK_SHARED_DATA to the data folder)\n",
                     list.c_str());
        return false;
    }
    try {
        // Read as stored (channel argument 0), then made RGB, so even a grey file gives three
        // channels for the OpenGL texture.
        photo = imageio::toRgb(imageio::read(host::sharedData("faces/mtfl/" + face.file), 0, host::kLibraryMaxPixels));
    } catch (const imageio::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return false;
    }
    return true;
}

int glRender(const std::string& outDir) {
    mkdir(outDir.c_str(), 0755);
    AnnotatedFace face;
    imageio::Image photo;
    if (!exampleFace(face, photo)) return 1;
    // The grey copy is used for finding and fitting and as the software renderer's source, while
    // the colour photo textures the OpenGL render.
    imageio::Image grey = imageio::toGrey(photo);
    Halvern::Face3D fitted;
    if (!findAndFit(grey, fitted)) return 1;

    const int W = 240, H = 300;
    std::unique_ptr<glcontext::HeadlessContext> context;
    // The context is made before any GL call; glClear and readRgb below depend on it. Its
    // constructor reports a missing display as glcontext::Error.
    try {
        context = std::make_unique<glcontext::HeadlessContext>(W, H);
    } catch (const glcontext::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    HvnVemloCode code = HvnVemloOk;
    std::unique_ptr<Halvern::FaceGlRenderer> gl(Halvern::FaceGlRenderer::New(code));
    std::unique_ptr<Halvern::FaceSoftwareRenderer> sw(Halvern::FaceSoftwareRenderer::New(code));
    if (!gl || !sw) {
        std::fprintf(stderr, "a renderer could not be made: %s\n", codeText(code).c_str());
        return 1;
    }
    // The OpenGL renderer takes the colour photo the face was placed on.
    if ((code = gl->SetTexture(HvnVemloRgbImage{photo.pixels.data(), photo.width, photo.height})) != HvnVemloOk ||
        (code = gl->SetFace(fitted)) != HvnVemloOk) {
        std::fprintf(stderr, "setting the texture and the face failed with %s\n", codeText(code).c_str());
        return 1;
    }
    HvnVemloGrayImage source{grey.pixels.data(), grey.width, grey.height};
    imageio::Image soft;
    soft.width = W;
    soft.height = H;
    soft.channels = 1;
    soft.pixels.resize(static_cast<std::size_t>(W) * H);
    HvnVemloGrayImage destination{soft.pixels.data(), W, H};

    // Three poses as pitch, yaw, roll: facing front, turned 30 in yaw, and tilted -15 in pitch.
    const HvnFacePose poses[] = {{0, 0, 0}, {0, 30, 0}, {-15, 0, 0}};
    for (const HvnFacePose& pose : poses) {
        gl->SetPose(pose);
        sw->SetPose(pose);
        // Cleared to mid grey before each pose, so pixels the face does not cover show the
        // background and not the previous pose.
        glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        Halvern::Face2D glMarks, swMarks;
        // The software render runs only after the OpenGL render succeeds, and code holds the code
        // of whichever failed.
        if ((code = gl->Render(W, H, &glMarks)) != HvnVemloOk || (code = sw->Render(source, fitted, destination, &swMarks)) != HvnVemloOk) {
            std::fprintf(stderr, "rendering failed with %s\n", codeText(code).c_str());
            return 1;
        }
        imageio::Image drawn;
        drawn.width = W;
        drawn.height = H;
        drawn.channels = 3;
        // Read back after Render, giving W x H x 3 bytes for the three-channel image.
        drawn.pixels = context->readRgb();
        // Roll is 0 in all three poses, so pitch and yaw alone keep the file names distinct.
        const std::string name = "pitch_" + std::to_string(pose.pitch) + "_yaw_" + std::to_string(pose.yaw);
        const std::string glFile = outDir + "/opengl_" + name + ".png", swFile = outDir + "/software_" + name + ".png";
        try {
            imageio::writePng(glFile, drawn);
            imageio::writePng(swFile, soft);
        } catch (const imageio::Error& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
        HvnVemloPoint a{}, b{};
        glMarks.GetLandmark(HvnVemloLandmark::NoseBase, a);
        swMarks.GetLandmark(HvnVemloLandmark::NoseBase, b);
        const HvnVemloRectangle r = glMarks.GetRectangle();
        std::printf("pitch %d, yaw %d: %s (face %d,%d..%d,%d, nose base at (%d, %d)), %s (nose base at (%d, %d))\n",
                    pose.pitch, pose.yaw, glFile.c_str(), r.left, r.top, r.right, r.bottom, a.x, a.y, swFile.c_str(),
                    b.x, b.y);
    }
    return 0;
}

// Finds the faces of a photo with all eight landmarks (landmark level 3) and
// draws them on a colour copy: white rectangles, eyes red, nose wings yellow,
// nose base orange, mouth corners green, mouth centre cyan.
int find(const std::string& imagePath, const std::string& outPath, int maxFaces) {
    imageio::Image grey;
    try {
        grey = imageio::read(imagePath, 1, host::kLibraryMaxPixels);
    } catch (const imageio::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    HvnVemloCode code = HvnVemloOk;
    std::unique_ptr<Halvern::FaceFinder> finder(Halvern::FaceFinder::New(code));
    if (!finder) {
        std::fprintf(stderr, "FaceFinder::New failed with %s\n", codeText(code).c_str());
        return 1;
    }
    if ((code = finder->SetSetting(HvnFaceFinderSetting::LandmarkLevel, 3)) != HvnVemloOk ||
        (code = finder->SetSetting(HvnFaceFinderSetting::MaxFaces, maxFaces)) != HvnVemloOk) {
        std::fprintf(stderr, "a setting was refused with %s\n", codeText(code).c_str());
        return 1;
    }
    // Sized to the MaxFaces setting just made, since the finder needs the caller to hold that many
    // faces.
    std::vector<Halvern::Face2D> faces(static_cast<std::size_t>(maxFaces));
    int count = 0;
    const HvnVemloGrayImage image{grey.pixels.data(), grey.width, grey.height};
    if ((code = finder->FindFaces(image, count, faces.data())) != HvnVemloOk) {
        std::fprintf(stderr, "FindFaces failed with %s\n", codeText(code).c_str());
        return 1;
    }
    std::printf("%s (%d x %d): %d face%s\n", imagePath.c_str(), grey.width, grey.height, count, count == 1 ? "" : "s");
    // With no face, the unmarked colour copy is still written and the run returns 0.
    if (count == 0) std::printf("no face found\n");
    imageio::Image drawn = imageio::toRgb(grey);
    // Labels in landmark index order 0..7, as the loop below prints them.
    static const char* const kNames[8] = {"left eye", "right eye", "left nose wing", "nose base",
                                          "right nose wing", "left mouth corner", "upper lip", "right mouth corner"};
    for (int i = 0; i < count; ++i) {
        const Halvern::Face2D& f = faces[static_cast<std::size_t>(i)];
        const HvnVemloRectangle r = f.GetRectangle();
        // The face-check score is printed out of 1024.
        std::printf("face %d: rectangle (%d, %d)..(%d, %d), yaw %d, face checks %d/1024, eye pair %d\n", i, r.left,
                    r.top, r.right, r.bottom, f.GetEstimatedPose().yaw, f.GetcheckFaceScore(), f.GeteyesScore());
        for (int k = 0; k < f.GetNumLandmarks(); ++k) {
            HvnVemloPoint p{};
            f.GetLandmark(static_cast<HvnVemloLandmark::Enum>(k), p);
            std::printf("  %-18s (%d, %d) score %d\n", kNames[k], p.x, p.y,
                        f.GetLandmarkScore(static_cast<HvnVemloLandmark::Enum>(k)));
        }
        // Draws the rectangle and the coloured landmarks described above this function.
        facedraw::DrawFace(drawn, f);
    }
    try {
        imageio::writePng(outPath, drawn);
    } catch (const imageio::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("drawn into %s\n", outPath.c_str());
    // Finding no face is a result, not a failure.
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A subcommand given the wrong number of arguments falls through to usage, with exit 2.
    if (argc < 2) return usage();
    if (std::strcmp(argv[1], "version") == 0) return version();
    if (std::strcmp(argv[1], "render") == 0 && argc == 3) return render(argv[2]);
    if (std::strcmp(argv[1], "glrender") == 0 && argc == 3) return glRender(argv[2]);
    if (std::strcmp(argv[1], "find") == 0 && (argc == 4 || argc == 5)) {
        int maxFaces = kDefaultFaces;
        // numbers::Whole holds MAXFACES to 1..1000, so 0, 2000 or text prints the error followed
        // by usage.
        if (argc == 5 && !numbers::Whole(argv[4], 1, kMaxFaces, maxFaces)) {
            std::fprintf(stderr, "facefinder_host: MAXFACES is not a whole number 1..%d: '%s'\n", kMaxFaces, argv[4]);
            return usage();
        }
        return find(argv[2], argv[3], maxFaces);
    }
    return usage();
}
