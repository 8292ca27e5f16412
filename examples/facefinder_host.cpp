// Example host for libHvnVEMLO.so: loads the library as an application would and
// exercises its public interface.
//
//   facefinder_host version          the library's version text
//   facefinder_host render OUTDIR    a real face of the shared data set drawn at
//                                    several head turns, as PNG files in OUTDIR
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "HvnVEMLO.h"
#include "host_common.h"
#include "imageio/imageio.h"

// Until the library's fitter is available, the face is placed on the photo by
// its annotated eye centres, which is all the renderer needs of a frontal fit.
#include "facefinder/FacePlacement.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: facefinder_host version | render OUTDIR\n");
    return 2;
}

int version() {
    std::string path = host::loadedLibrary("libHvnVEMLO.so");
    if (path.empty()) {
        std::fprintf(stderr, "libHvnVEMLO.so is not loaded\n");
        return 1;
    }
    std::printf("%s\n", Halvern::VemloProductInfo::GetVersion());
    std::printf("HvnVEMLO loaded from %s\n", path.c_str());
    return 0;
}

struct AnnotatedFace {
    std::string file;
    HvnVemloPoint leftEye{}, rightEye{};
};

// One line of the MTFL list: path, five x values, five y values, attributes.
bool findFace(const std::string& list, const std::string& name, AnnotatedFace& face) {
    std::ifstream in(list);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string file;
        double v[10];
        fields >> file;
        for (double& x : v) fields >> x;
        if (!fields || file.find(name) == std::string::npos) continue;
        for (char& c : file)
            if (c == '\\') c = '/';
        face.file = file;
        face.leftEye = {static_cast<int>(v[0] + 0.5), static_cast<int>(v[5] + 0.5)};
        face.rightEye = {static_cast<int>(v[1] + 0.5), static_cast<int>(v[6] + 0.5)};
        return true;
    }
    return false;
}

int render(const std::string& outDir) {
    mkdir(outDir.c_str(), 0755);
    AnnotatedFace face;
    const std::string list = host::sharedData("faces/mtfl/training.txt");
    if (!findFace(list, "Aaron_Eckhart_0001", face)) {
        std::fprintf(stderr, "no entry for the face in %s\n", list.c_str());
        return 1;
    }
    imageio::Image photo;
    try {
        photo = imageio::read(host::sharedData("faces/mtfl/" + face.file), 1);
    } catch (const imageio::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("face %s (%d x %d), eyes (%d, %d) and (%d, %d)\n", face.file.c_str(), photo.width, photo.height,
                face.leftEye.x, face.leftEye.y, face.rightEye.x, face.rightEye.y);

    const Halvern::Face3D fitted =
        Halvern::Face3DAccess::make(Halvern::placeFaceByEyes(face.leftEye, face.rightEye));

    HvnVemloCode code = HvnVemloOk;
    Halvern::FaceSoftwareRenderer* renderer = Halvern::FaceSoftwareRenderer::New(code);
    if (!renderer) {
        std::fprintf(stderr, "FaceSoftwareRenderer::New failed with %d\n", code);
        return 1;
    }
    HvnVemloGrayImage source{photo.pixels.data(), photo.width, photo.height};
    imageio::Image out;
    out.width = 240;
    out.height = 300;
    out.channels = 1;
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
    HvnVemloGrayImage destination{out.pixels.data(), out.width, out.height};

    int status = 0;
    for (int yaw : {-60, -40, -20, 0, 20, 40, 60}) {
        renderer->SetPose(HvnFacePose{0, yaw, 0});
        Halvern::Face2D landmarks;
        code = renderer->Render(source, fitted, destination, &landmarks);
        if (code != HvnVemloOk) {
            std::fprintf(stderr, "Render at yaw %d failed with %d\n", yaw, code);
            status = 1;
            break;
        }
        const std::string file = outDir + "/render_yaw_" + std::to_string(yaw) + ".png";
        imageio::writePng(file, out);
        HvnVemloPoint nose{};
        landmarks.GetLandmark(HvnVemloLandmark::NoseBase, nose);
        std::printf("yaw %3d: %s, nose base at (%d, %d)\n", yaw, file.c_str(), nose.x, nose.y);
    }
    if (status == 0) {
        renderer->SetPose(HvnFacePose{15, 30, 10});
        code = renderer->Render(source, fitted, destination, nullptr);
        const std::string file = outDir + "/render_pitch_15_yaw_30_roll_10.png";
        if (code == HvnVemloOk) {
            imageio::writePng(file, out);
            std::printf("pitch 15, yaw 30, roll 10: %s\n", file.c_str());
        } else {
            std::fprintf(stderr, "Render at pitch 15, yaw 30, roll 10 failed with %d\n", code);
            status = 1;
        }
    }
    delete renderer;
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    if (std::strcmp(argv[1], "version") == 0) return version();
    if (std::strcmp(argv[1], "render") == 0 && argc == 3) return render(argv[2]);
    return usage();
}
