#pragma once
// The photos the overall-score networks are fitted on: the lfw_5590 lines of
// faces/mtfl/training.txt that no held-out set of the measuring kit claims,
// and the lines of faces/mtfl/net_7876.txt (web photos of other sizes, poses
// and turns), taken in turn so that any prefix holds both kinds. Never the
// testing lines, Yale B or the kit's lfw fifth.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tools/degrade/PhotoSets.h"

namespace overalltrain {

struct TrainingPhoto : photosets::Photo {  // path, eyes and nose
    // Photos that are copies of one source (net_7876 names "N_k_0" and its
    // turned copies "_A_N_k") share a source; it decides the photo's side of
    // the trainer's own held-out split, so that no source lies on both sides.
    long source = 0;
};

// The source photo number of a net_7876 file name, or -1.
inline long NetSource(const std::string& rel) {
    std::string name = rel.substr(rel.find_last_of('/') + 1);
    if (!name.empty() && name[0] == '_') {  // "_A_N_k.jpg": skip the turn
        const std::size_t second = name.find('_', 1);
        if (second == std::string::npos) return -1;
        name = name.substr(second + 1);
    }
    char* end = nullptr;
    const long n = std::strtol(name.c_str(), &end, 10);
    return end != name.c_str() && *end == '_' && n >= 0 ? n : -1;
}

// The trainer's own held-out split: every third source (by TrainingPhotos'
// numbering) is never fitted on, only measured for the figures.
inline bool IsHeldOutSource(long source) { return source % 3 == 2; }

namespace detail {

// The usable lines of one list, in file order; lfw lines that a held-out set
// claims are skipped.
inline std::vector<TrainingPhoto> ReadList(const std::string& dataDir, const char* list, const char* folder) {
    std::vector<TrainingPhoto> out;
    std::ifstream in(dataDir + "/faces/mtfl/" + list);
    std::string line, rel;
    int lfwIndex = 0;
    while (std::getline(in, line)) {
        TrainingPhoto t;
        if (!photosets::ParseLine(line, rel, t.eyes, t.nose) || rel.rfind(folder, 0) != 0) continue;
        t.hasNose = true;
        t.path = dataDir + "/faces/mtfl/" + rel;
        if (std::string(folder) == "lfw_5590/") {
            if (photosets::IsHeldOutTrainingLine(lfwIndex++)) continue;
            t.source = static_cast<long>(out.size());
        } else {
            t.source = NetSource(rel);
            if (t.source < 0) continue;
        }
        out.push_back(t);
    }
    return out;
}

}  // namespace detail

// The first `limit` (<= 0: all) photos: lfw and net_7876 lines in turn while
// both last. Sources are numbered apart: lfw ones even, net_7876 ones odd.
inline std::vector<TrainingPhoto> TrainingPhotos(const std::string& dataDir, int limit) {
    const std::vector<TrainingPhoto> lfw = detail::ReadList(dataDir, "training.txt", "lfw_5590/");
    const std::vector<TrainingPhoto> net = detail::ReadList(dataDir, "net_7876.txt", "net_7876/");
    std::vector<TrainingPhoto> out;
    for (std::size_t i = 0; i < lfw.size() || i < net.size(); ++i)
        for (const std::vector<TrainingPhoto>* list : {&lfw, &net}) {
            if (i >= list->size() || (limit > 0 && static_cast<int>(out.size()) >= limit)) continue;
            TrainingPhoto t = (*list)[i];
            t.source = 2 * t.source + (list == &net ? 1 : 0);
            out.push_back(t);
        }
    return out;
}

// The net_7876 photos of the held-out sources, in file order: no fit reads
// them, whatever its number of photos.
inline std::vector<TrainingPhoto> HeldOutNetPhotos(const std::string& dataDir) {
    std::vector<TrainingPhoto> out;
    for (TrainingPhoto t : detail::ReadList(dataDir, "net_7876.txt", "net_7876/")) {
        t.source = 2 * t.source + 1;  // numbered as TrainingPhotos numbers them
        if (IsHeldOutSource(t.source)) out.push_back(t);
    }
    return out;
}

}  // namespace overalltrain
