#pragma once
// What the face-subspace trainer and its evaluation share: the photo lists,
// the grey form of a photo as the library makes it from colour input, the
// mirror image, and the two crops each model is applied to at run time.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "facequality/quality/FaceCrops.h"
#include "facequality/toolkit/ImageOps.h"
#include "imageio/imageio.h"
#include "tools/degrade/PhotoSets.h"

namespace facesubspace {

constexpr int kPixels = OMRA::kFaceCheckPixels;

struct Grey {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
};

struct Line {
    std::string path;
    float eyes[4];  // first (left) eye x, y, second eye x, y
};

// The lfw lines of training.txt outside the kit's held-out fifth.
inline std::vector<Line> TrainingLines(const std::string& data) {
    const std::string base = data + "/faces/mtfl/";
    std::ifstream in(base + "training.txt");
    std::vector<Line> out;
    std::string text, rel;
    int lfwIndex = 0;
    while (std::getline(in, text)) {
        Line l;
        if (!photosets::ParseLine(text, rel, l.eyes) || rel.rfind("lfw_5590/", 0) != 0) continue;
        if (photosets::IsHeldOutTrainingLine(lfwIndex++)) continue;
        l.path = base + rel;
        out.push_back(l);
    }
    return out;
}

// The held-out testing lines (never read by the trainer).
inline std::vector<Line> TestingLines(const std::string& data) {
    std::vector<Line> out;
    for (const photosets::Photo& p : photosets::Read(data, *photosets::Find("testing"))) {
        Line l;
        l.path = p.path;
        std::copy(p.eyes, p.eyes + 4, l.eyes);
        out.push_back(l);
    }
    return out;
}

// The luma plane the library takes from colour input (grey input as it is).
inline Grey GreyOf(const imageio::Image& img) {
    Grey g{img.width, img.height, {}};
    if (img.channels == 1) {
        g.pixels = img.pixels;
        return g;
    }
    OMRA::ImagePlainT<unsigned char> view;
    view.Wrap(const_cast<unsigned char*>(img.pixels.data()), img.width, img.height, 3);
    OMRA::ImageYCbCr<OMRA::GREY8> ycc;
    OMRA::ConvertToYCbCr(view, ycc);
    const unsigned char* y = reinterpret_cast<const unsigned char*>(ycc.Y.data);
    g.pixels.assign(y, y + static_cast<std::size_t>(img.width) * img.height);
    return g;
}

inline bool Load(const std::string& path, Grey& out) {
    try {
        out = GreyOf(imageio::read(path, 3));
        return out.width > 0 && out.height > 0;
    } catch (const std::exception&) {
        return false;
    }
}

// The mirror image and the eyes it carries, left eye first.
inline Grey Mirror(const Grey& g, const float eyes[4], float mirrored[4]) {
    Grey m = g;
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x)
            m.pixels[static_cast<std::size_t>(y) * g.width + x] =
                g.pixels[static_cast<std::size_t>(y) * g.width + (g.width - 1 - x)];
    const float w1 = static_cast<float>(g.width - 1);
    mirrored[0] = w1 - eyes[2];
    mirrored[1] = eyes[3];
    mirrored[2] = w1 - eyes[0];
    mirrored[3] = eyes[1];
    return m;
}

// Eyes as the library stores them: truncated to int.
inline void IntEyes(const float eyes[4], int out[4]) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<int>(eyes[i]);
}

// The face check's input: its canonical face of the photo. False when the
// eyes are too close to resample.
inline bool FaceCheckCrop(const Grey& g, const float eyes[4], std::vector<float>& out) {
    int e[4];
    IntEyes(eyes, e);
    BImage<float> face;
    try {
        OMRA::FaceCheckCanonical(g.pixels.data(), g.width, g.height, e, face);
    } catch (const char*) {
        return false;
    }
    out.assign(face.data(), face.data() + kPixels);
    return true;
}

// The likeness model's input: the metric's 60 x 65 crop, then the face
// check's canonical face of it with the layout's eyes (15, 15) and (44, 15).
// `crop` (when given) receives the 60 x 65 crop itself, which the metric's
// class measure projects.
inline bool LikenessCrop(const Grey& g, const float eyes[4], std::vector<float>& out,
                         std::vector<float>* cropOut = nullptr) {
    int e[4];
    IntEyes(eyes, e);
    OMRA::CanonicalFace face(90, 1);
    OMRA::SetFaceLikenessLayout(face);
    OMRA::ImageT<unsigned char> crop;
    if (!OMRA::WarpFaceLikenessCrop(g.pixels.data(), g.width, g.height, static_cast<float>(e[0]),
                                    static_cast<float>(e[1]), static_cast<float>(e[2]), static_cast<float>(e[3]), face,
                                    crop))
        return false;
    const int cropEyes[4] = {static_cast<int>(face.eyeXLeft), static_cast<int>(face.eyeYLeft),
                             static_cast<int>(face.eyeXRight), static_cast<int>(face.eyeYRight)};
    BImage<float> canonical;
    try {
        OMRA::FaceCheckCanonical(crop.data, crop.width, crop.height, cropEyes, canonical);
    } catch (const char*) {
        return false;
    }
    out.assign(canonical.data(), canonical.data() + kPixels);
    if (cropOut != nullptr) cropOut->assign(crop.data, crop.data + kPixels);
    return true;
}

}  // namespace facesubspace
