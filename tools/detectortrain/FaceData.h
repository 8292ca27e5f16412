#pragma once
// The face and non-face data the detector is trained and measured on, and the
// split between them: training reads the MTFL training lines (lfw_5590) that
// no held-out photo set claims, the lines of net_7876.txt, and the first 800
// negatives in name order; the AFLW testing lines and the last 200 negatives
// are held out for the figures.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "imageio/imageio.h"
#include "tools/datafolder/datafolder.h"
#include "tools/degrade/PhotoSets.h"
#include "tools/headfinder/HeadEvaluation.h"

namespace facedata {

constexpr int kTrainingNegatives = 800;

// Where the networks learn faces in a 20 x 20 window: the eye midpoint at
// (10, 4.5) window pixels from the corner, give or take kFaceShift either
// way, in a window between exp(kFaceScaleLow) and exp(kFaceScaleHigh) times
// the one that puts 11 pixels between the eyes. Windows somewhat larger than
// that are favoured, so that the windows merged into a detection hold the
// whole face rather than part of it.
constexpr double kFaceShift = 0.7;
constexpr double kFaceScaleLow = -0.05;
constexpr double kFaceScaleHigh = 0.12;

struct Annotated {
    std::string path;
    double eyes[4];  // smaller-x eye (x, y), larger-x eye (x, y)
    int pose;        // MTFL head pose class 1..5
    // The five annotated points as listed (eyes, nose, mouth corners): x then y.
    double points[10];
};

// MTFL lines of `list` ("training.txt", "testing.txt" or "net_7876.txt")
// whose image lies in `folder` ("lfw_5590", "AFLW" or "net_7876").
inline std::vector<Annotated> ReadMtfl(const std::string& data, const std::string& list, const std::string& folder) {
    const std::string mtfl = data + "/faces/mtfl";
    std::vector<Annotated> out;
    std::ifstream in(mtfl + "/" + list);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string rel;
        Annotated a{};
        int attributes[4];
        if (!(fields >> rel)) continue;
        bool ok = true;
        for (double& v : a.points) ok = ok && static_cast<bool>(fields >> v);
        for (int& v : attributes) ok = ok && static_cast<bool>(fields >> v);
        std::replace(rel.begin(), rel.end(), '\\', '/');
        if (!ok || rel.rfind(folder + "/", 0) != 0) continue;
        a.path = mtfl + "/" + rel;
        a.pose = attributes[3];
        a.eyes[0] = a.points[0], a.eyes[1] = a.points[5], a.eyes[2] = a.points[1], a.eyes[3] = a.points[6];
        if (a.eyes[0] > a.eyes[2]) {
            std::swap(a.eyes[0], a.eyes[2]);
            std::swap(a.eyes[1], a.eyes[3]);
        }
        out.push_back(a);
    }
    return out;
}

// What the trainer reads: the lfw_5590 lines of training.txt but those the
// quality kit's held-out sets claim, then every line of net_7876.txt (web
// photos of faces of many sizes, poses and backgrounds).
inline std::vector<Annotated> TrainingFaces(const std::string& data) {
    std::vector<Annotated> out;
    int lfwIndex = 0;
    for (const Annotated& a : ReadMtfl(data, "training.txt", "lfw_5590"))
        if (!photosets::IsHeldOutTrainingLine(lfwIndex++)) out.push_back(a);
    for (const Annotated& a : ReadMtfl(data, "net_7876.txt", "net_7876")) out.push_back(a);
    return out;
}

// The region a labelled face may occupy, with a margin: the box around its
// five points grown by the face's size (the larger of the eye distance and the
// eyes-to-mouth distance) on the sides and below, and by 1.5 sizes above for
// the forehead and hair. Windows outside it hold no labelled face.
struct Box {
    double left, top, right, bottom;
    bool Meets(double l, double t, double r, double b) const { return l < right && r > left && t < bottom && b > top; }
};
inline Box FaceRegion(const Annotated& a) {
    const double* x = a.points;
    const double* y = a.points + 5;
    const double eyes = std::hypot(x[1] - x[0], y[1] - y[0]);
    const double mouth = std::hypot((x[3] + x[4] - x[0] - x[1]) / 2, (y[3] + y[4] - y[0] - y[1]) / 2);
    const double size = std::max(eyes, mouth);
    return {*std::min_element(x, x + 5) - size, *std::min_element(y, y + 5) - 1.5 * size,
            *std::max_element(x, x + 5) + size, *std::max_element(y, y + 5) + size};
}

// Negative photographs in name order: training (the first 800) or held out.
inline std::vector<std::string> Negatives(const std::string& data, bool heldOut) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(data + "/faces/negatives"))
        if (e.is_regular_file()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> out;
    for (std::size_t i = 0; i < names.size(); ++i)
        if ((i >= static_cast<std::size_t>(kTrainingNegatives)) == heldOut)
            out.push_back(data + "/faces/negatives/" + names[i]);
    return out;
}

// A 640 x 480 photograph for the benchmarks: the first held-out negative,
// cropped or padded with grey, with a frontal MTFL training face (250 x 250)
// pasted in at (300, 100) so that the finder has something to find.
inline imageio::Image CompositePhoto(const std::string& data) {
    const imageio::Image src = imageio::read(Negatives(data, true).front(), 1);
    imageio::Image img;
    img.width = 640;
    img.height = 480;
    img.channels = 1;
    img.pixels.assign(640 * 480, 128);
    for (int y = 0; y < std::min(480, src.height); ++y)
        std::copy(src.row(y), src.row(y) + std::min(640, src.width), img.row(y));
    const imageio::Image face = imageio::read(data + "/faces/mtfl/lfw_5590/Aaron_Eckhart_0001.jpg", 1);
    for (int y = 0; y < face.height && 100 + y < 480; ++y)
        std::copy(face.row(y), face.row(y) + std::min(face.width, 340), img.row(100 + y) + 300);
    return img;
}

// A 640 x 480 group photograph for the small-face benchmark, made of held-out
// images only: the first four 320 x 240 held-out negatives tiled as the
// background, with 38 faces of the AFLW testing lines (pose classes 2-4, in
// file order) shrunk by area means so that 30 down to 10 pixels lie between
// their eyes, in four rows, each crop's border blended into the background. `eyes` receives where the eyes
// landed (smaller-x eye x, y, then the other).
inline imageio::Image GroupPhoto(const std::string& data, std::vector<std::array<double, 4>>* eyes = nullptr) {
    imageio::Image img;
    img.width = 640;
    img.height = 480;
    img.channels = 1;
    img.pixels.assign(640 * 480, 128);
    int tiles = 0;
    for (const std::string& name : Negatives(data, true)) {
        const imageio::Image back = imageio::read(name, 1);
        if (back.width != 320 || back.height != 240) continue;
        const int left = tiles % 2 * 320, top = tiles / 2 * 240;
        for (int y = 0; y < 240; ++y) std::copy(back.row(y), back.row(y) + 320, img.row(top + y) + left);
        if (++tiles == 4) break;
    }
    struct Row {
        int top, count, spacing;
        double eyesFrom, eyesTo;  // eye distance of the first and last face
    };
    const Row rows[] = {{20, 6, 105, 30, 26}, {160, 8, 80, 24, 18}, {275, 10, 62, 17, 13}, {380, 14, 44, 12, 10}};
    std::vector<Annotated> faces;
    for (const Annotated& a : ReadMtfl(data, "testing.txt", "AFLW"))
        if (a.pose >= 2 && a.pose <= 4) faces.push_back(a);
    std::size_t next = 0;
    if (eyes) eyes->clear();
    for (const Row& row : rows)
        for (int i = 0; i < row.count && next < faces.size(); ++i) {
            const Annotated& a = faces[next++];
            const imageio::Image src = imageio::read(a.path, 1);
            const double target = row.eyesFrom + (row.eyesTo - row.eyesFrom) * i / std::max(1, row.count - 1);
            const double k = target / std::hypot(a.eyes[2] - a.eyes[0], a.eyes[3] - a.eyes[1]);
            const int w = std::max(1, static_cast<int>(src.width * k)), h = std::max(1, static_cast<int>(src.height * k));
            const int left = 10 + i * row.spacing, top = row.top;
            const int ramp = std::max(2, w / 10);
            for (int y = 0; y < h && top + y < img.height; ++y)
                for (int x = 0; x < w && left + x < img.width; ++x) {
                    // Area mean of the source pixels this one covers.
                    const int x0 = static_cast<int>(x / k), x1 = std::max(x0 + 1, std::min(src.width, static_cast<int>((x + 1) / k)));
                    const int y0 = static_cast<int>(y / k), y1 = std::max(y0 + 1, std::min(src.height, static_cast<int>((y + 1) / k)));
                    double sum = 0;
                    for (int yy = y0; yy < y1; ++yy)
                        for (int xx = x0; xx < x1; ++xx) sum += src.row(yy)[xx];
                    const double v = sum / ((x1 - x0) * (y1 - y0));
                    const int edge = std::min(std::min(x, w - 1 - x), std::min(y, h - 1 - y));
                    const double alpha = std::min(1.0, (edge + 1.0) / ramp);
                    std::uint8_t& p = img.row(top + y)[left + x];
                    p = static_cast<std::uint8_t>(std::lround(alpha * v + (1 - alpha) * p));
                }
            if (eyes) eyes->push_back({left + a.eyes[0] * k, top + a.eyes[1] * k, left + a.eyes[2] * k, top + a.eyes[3] * k});
        }
    return img;
}

// The image files named: folders give their images in name order. False,
// after `tool` named it, when a folder cannot be read or holds no image.
inline bool ImageFiles(const char* tool, const std::vector<std::string>& inputs, std::vector<std::string>& files) {
    auto isImage = [](const std::filesystem::path& p) {
        std::string e = p.extension().string();
        std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::tolower(c); });
        for (const char* k : {".jpg", ".jpeg", ".png", ".gif", ".tif", ".tiff", ".pgm", ".ppm", ".pnm"})
            if (e == k) return true;
        return false;
    };
    for (const auto& in : inputs) {
        std::error_code e;
        if (!std::filesystem::is_directory(in, e)) {
            files.push_back(in);
            continue;
        }
        const std::vector<std::filesystem::path> found =
            datafolder::SetFiles(tool, in, "image files (JPEG, PNG, GIF, TIFF, PGM/PPM)", isImage);
        if (found.empty()) return false;
        for (const auto& f : found) files.push_back(f.string());
    }
    return true;
}

// The upper median (0 for none).
inline double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

inline double EyeDistance(const Annotated& a) { return std::hypot(a.eyes[2] - a.eyes[0], a.eyes[3] - a.eyes[1]); }

}  // namespace facedata
