// No trainer reads a photo of the measuring kit's held-out sets (the MTFL
// testing lines, the lfw fifth of training.txt, Yale B, the glasses lines):
// their input lists share no file with those sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "support/testdata.h"
#include "landmarkdata/FaceTruth.h"
#include "tools/degrade/PhotoSets.h"
#include "tools/detectortrain/FaceData.h"
#include "tools/facesubspacetrain/FaceSubspaceData.h"
#include "tools/overalltrain/TrainingPhotos.h"
#include "tools/posetrain/PoseRanking.h"

namespace {

std::string Canonical(const std::string& path) { return std::filesystem::weakly_canonical(path).string(); }

// The photo paths of a trainer's input list (every reader's entries carry `path`).
template <class List>
std::vector<std::string> Paths(const List& list) {
    std::vector<std::string> paths;
    for (const auto& entry : list) paths.push_back(entry.path);
    return paths;
}

TEST(TrainerInputs, ShareNoFileWithTheHeldOutSets) {
    const std::string data = testdata::rootWith({"faces/mtfl/training.txt", "faces/mtfl/testing.txt", "faces/yaleb"});
    std::set<std::string> heldOut;
    for (const photosets::PhotoSet& s : photosets::Sets())
        for (const photosets::Photo& p : photosets::Read(data, s)) heldOut.insert(Canonical(p.path));
    ASSERT_GT(heldOut.size(), 3000u);

    const std::vector<std::pair<std::string, std::vector<std::string>>> trainers = {
        {"eyestrain, bgshadowtrain", Paths(photosets::TrainingLfw(data, 0))},
        {"overalltrain", Paths(overalltrain::TrainingPhotos(data, 0))},
        {"posetrain", Paths(posetrain::TrainingPhotos(data))},
        {"facesubspacetrain", Paths(facesubspace::TrainingLines(data))},
        {"landmarktrain, facefit", Paths(facetruth::readTrainingFaces(data))},
        {"detectortrain", Paths(facedata::TrainingFaces(data))},
    };
    for (const auto& [name, inputs] : trainers) {
        EXPECT_GT(inputs.size(), 500u) << name;
        int shared = 0;
        for (const std::string& path : inputs)
            if (heldOut.count(Canonical(path)) != 0 && ++shared <= 3) ADD_FAILURE() << name << " reads " << path;
        EXPECT_EQ(shared, 0) << name;
    }
    // The landmark and fitting trainers read every line of net_7876.txt too.
    const std::vector<std::string> landmarkInputs = Paths(facetruth::readTrainingFaces(data));
    EXPECT_EQ(std::count_if(landmarkInputs.begin(), landmarkInputs.end(),
                            [](const std::string& p) { return p.find("/net_7876/") != std::string::npos; }),
              4382);
}

// Turned copies of a web photo ("_A_N_k") share their source N with the
// photo's own crops ("N_k_0"), so the trainer's own held-out split never
// puts one source on both sides.
TEST(TrainerInputs, WebPhotoCopiesShareTheirSource) {
    const std::pair<const char*, long> names[] = {
        {"net_7876/1046_1_0.jpg", 1046}, {"net_7876/_-20_1046_0.jpg", 1046}, {"net_7876/_60_1046_3.jpg", 1046},
        {"net_7876/0_0_0.jpg", 0},       {"net_7876/x_0_0.jpg", -1},          {"net_7876/_20.jpg", -1},
    };
    for (const auto& [name, source] : names) EXPECT_EQ(overalltrain::NetSource(name), source) << name;
    const std::vector<overalltrain::TrainingPhoto> photos =
        overalltrain::TrainingPhotos(testdata::rootWith({"faces/mtfl/training.txt", "faces/mtfl/net_7876.txt"}), 4);
    ASSERT_EQ(photos.size(), 4u);
    EXPECT_NE(photos[0].path.find("lfw_5590/"), std::string::npos);
    EXPECT_NE(photos[1].path.find("net_7876/"), std::string::npos);
}

// The detector trains on net_7876 too: every line of its list, and only
// images that are there.
TEST(TrainerInputs, DetectorReadsTheNetList) {
    const std::string data = testdata::rootWith({"faces/mtfl/net_7876.txt"});
    std::ifstream list(data + "/faces/mtfl/net_7876.txt");
    std::set<std::string> listed;
    for (std::string line; std::getline(list, line);) {
        std::istringstream fields(line);
        std::string rel;
        if (!(fields >> rel)) continue;
        std::replace(rel.begin(), rel.end(), '\\', '/');
        listed.insert(Canonical(data + "/faces/mtfl/" + rel));
    }
    ASSERT_GT(listed.size(), 4000u);
    std::set<std::string> read;
    for (const std::string& path : Paths(facedata::TrainingFaces(data)))
        if (path.find("/net_7876/") != std::string::npos) {
            EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
            read.insert(Canonical(path));
        }
    EXPECT_EQ(read, listed);
}

}  // namespace
