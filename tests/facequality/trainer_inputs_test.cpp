// No trainer reads a photo of the measuring kit's held-out sets (the MTFL
// testing lines, the lfw fifth of training.txt, Yale B, the glasses lines):
// their input lists share no file with those sets.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/testdata.h"
#include "landmarkdata/FaceTruth.h"
#include "tools/degrade/PhotoSets.h"
#include "tools/detectortrain/FaceData.h"
#include "tools/facesubspacetrain/FaceSubspaceData.h"
#include "tools/posetrain/PoseRanking.h"

namespace {

std::string Canonical(const std::string& path) { return std::filesystem::weakly_canonical(path).string(); }

TEST(TrainerInputs, ShareNoFileWithTheHeldOutSets) {
    testdata::path("faces/mtfl/training.txt");  // a missing list fails here, by name
    const std::string data = testdata::root();
    std::set<std::string> heldOut;
    for (const photosets::PhotoSet& s : photosets::Sets())
        for (const photosets::Photo& p : photosets::Read(data, s)) heldOut.insert(Canonical(p.path));
    ASSERT_GT(heldOut.size(), 3000u);

    std::vector<std::pair<std::string, std::vector<std::string>>> trainers;
    {
        std::vector<std::string> v;
        for (const photosets::Photo& p : photosets::TrainingLfw(data, 0)) v.push_back(p.path);
        trainers.emplace_back("overalltrain, eyestrain, bgshadowtrain", v);
    }
    {
        std::vector<std::string> v;
        for (const posetrain::PhotoLine& p : posetrain::TrainingPhotos(data)) v.push_back(p.path);
        trainers.emplace_back("posetrain", v);
    }
    {
        std::vector<std::string> v;
        for (const facesubspace::Line& l : facesubspace::TrainingLines(data)) v.push_back(l.path);
        trainers.emplace_back("facesubspacetrain", v);
    }
    {
        std::vector<std::string> v;
        for (const facetruth::MtflFace& f : facetruth::readTrainingFaces(data)) v.push_back(f.path);
        trainers.emplace_back("landmarktrain, facefit", v);
    }
    {
        std::vector<std::string> v;
        for (const facedata::Annotated& a : facedata::TrainingFaces(data)) v.push_back(a.path);
        trainers.emplace_back("detectortrain", v);
    }
    for (const auto& [name, inputs] : trainers) {
        EXPECT_GT(inputs.size(), 500u) << name;
        int shared = 0;
        for (const std::string& path : inputs)
            if (heldOut.count(Canonical(path)) != 0 && ++shared <= 3) ADD_FAILURE() << name << " reads " << path;
        EXPECT_EQ(shared, 0) << name;
    }
}

}  // namespace
