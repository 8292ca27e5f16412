#pragma once
// The face and non-face data the detector is trained and measured on, and the
// split between them: training reads the MTFL training lines (lfw_5590) and
// the first 800 negatives in name order; the AFLW testing lines and the last
// 200 negatives are held out for the figures.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace facedata {

constexpr int kTrainingNegatives = 800;

struct Annotated {
    std::string path;
    double eyes[4];  // smaller-x eye (x, y), larger-x eye (x, y)
    int pose;        // MTFL head pose class 1..5
};

// MTFL lines of `list` ("training.txt" or "testing.txt") whose image lies in
// `folder` ("lfw_5590" or "AFLW").
inline std::vector<Annotated> ReadMtfl(const std::string& data, const std::string& list, const std::string& folder) {
    std::vector<Annotated> out;
    std::ifstream in(data + "/faces/mtfl/" + list);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string rel;
        double v[10];
        int attributes[4];
        if (!(s >> rel)) continue;
        bool ok = true;
        for (double& f : v) ok = ok && static_cast<bool>(s >> f);
        for (int& a : attributes) ok = ok && static_cast<bool>(s >> a);
        std::replace(rel.begin(), rel.end(), '\\', '/');
        if (!ok || rel.rfind(folder + "/", 0) != 0) continue;
        Annotated a{data + "/faces/mtfl/" + rel, {v[0], v[5], v[1], v[6]}, attributes[3]};
        if (a.eyes[0] > a.eyes[2]) {
            std::swap(a.eyes[0], a.eyes[2]);
            std::swap(a.eyes[1], a.eyes[3]);
        }
        out.push_back(a);
    }
    return out;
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

inline double EyeDistance(const Annotated& a) { return std::hypot(a.eyes[2] - a.eyes[0], a.eyes[3] - a.eyes[1]); }

}  // namespace facedata
