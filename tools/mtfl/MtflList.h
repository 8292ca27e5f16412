#pragma once
// The photo lists of the MTFL face set (faces/mtfl/training.txt and
// testing.txt): per line a path (with a backslash), the x of the two eyes,
// nose and two mouth corners, then their y, then attributes.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace mtfl {

struct Photo {
    std::string path;  // inside the data folder
    float eyes[4];     // first eye x, y, second eye x, y
};

// The first `limit` well-formed lines of faces/mtfl/<list> under the data
// folder whose path starts with `folder` (every line when it is empty).
inline std::vector<Photo> ReadList(const std::string& data, const std::string& list, const std::string& folder,
                                   int limit) {
    std::vector<Photo> photos;
    std::ifstream in(data + "/faces/mtfl/" + list);
    std::string line;
    while (std::getline(in, line) && static_cast<int>(photos.size()) < limit) {
        std::istringstream s(line);
        std::string rel;
        float v[10];
        if (!(s >> rel)) continue;
        bool ok = true;
        for (float& f : v) ok = ok && static_cast<bool>(s >> f);
        if (!ok || rel.rfind(folder, 0) != 0) continue;
        std::replace(rel.begin(), rel.end(), '\\', '/');
        photos.push_back({data + "/faces/mtfl/" + rel, {v[0], v[5], v[1], v[6]}});
    }
    return photos;
}

}  // namespace mtfl
