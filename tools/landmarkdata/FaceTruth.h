#pragma once
// Faces of the MTFL set with the eight aligner landmarks they imply.
//
// MTFL labels five points: the two eye centres, the nose tip and the two mouth
// corners. The aligner's landmarks 0, 1, 5 and 7 are four of them; landmarks
// 2, 3, 4 and 6 (nose wings, nose base, upper-lip centre) are mesh vertices
// 59, 6, 26 and 7 of the CandideX mesh placed on the photo by the five points.
//
// Placement rule: the neutral mesh is turned by pitch and yaw (R = Rx Ry, the
// mesh's own convention), projected orthographically, and carried onto the
// photo by the 2-D affine map that fits, in least squares, its vertices 112,
// 113, 5, 88 and 87 (eye centres, nose tip, mouth corners) to the five MTFL
// points; yaw and pitch are the pair with the smallest residual, searched on
// a 2-degree grid over -90..90 and -60..60 and refined twice around the best
// (0.25 and 0.05 degrees). MTFL's nose point is the mesh's nose tip (vertex
// 5), never the nose base (vertex 6, landmark 3).
#include <array>
#include <string>
#include <vector>

#include "facefinder/Candidates.h"

namespace Halvern {
class CVEMLAligner;
}
namespace imageio {
struct Image;
}

namespace facetruth {

struct MtflFace {
    std::string path;                          // absolute path of the photo
    std::string name;                          // path as listed
    // Left eye, right eye, nose, left and right mouth corner, in pixels
    // counted from 0 (the lists count from 1).
    std::array<std::array<double, 2>, 5> pts;
    int poseLabel = 3;                         // 1 left profile .. 5 right profile
};

// The training photos: the lfw_5590 lines of training.txt but the fifth the
// quality kit holds out (photosets::IsHeldOutTrainingLine), then every line of
// net_7876.txt (web photos of many sizes and poses; names _A_N_k are copies of
// photo N turned by A degrees of yaw, labelled with the pose they show).
// Trainers read these only.
std::vector<MtflFace> readTrainingFaces(const std::string& dataDir);
// The held-out testing lines (the AFLW photos), for evaluation only.
std::vector<MtflFace> readTestingFaces(const std::string& dataDir);

// The aligner's pose class of an MTFL head-pose label: a left profile (the
// nose pointing to the image's left) is class 4, frontal 2, right profile 0.
int poseClassOfLabel(int label);
// The yaw given to the aligner for a class: the middle of its yaw range.
int yawOfClass(int poseClass);

struct MeshPlacement {
    double yaw = 0, pitch = 0;   // degrees, the mesh's convention (positive yaw turns the nose to +x)
    double a = 1, b = 0, c = 0, d = 1;  // image = [a b; c d] (R X)_xy + t
    double tx = 0, ty = 0;
    double rms = 0;              // rms distance of the five points, pixels
    std::array<std::array<double, 3>, 115> vertices{};  // in image pixels; z scaled alike

    // Pixels per mesh unit (square root of the map's area factor).
    double scale() const;
};

MeshPlacement placeMesh(const std::array<std::array<double, 2>, 5>& pts);

// The eight landmarks of a face: 0, 1, 5, 7 as annotated, 2, 3, 4, 6 from the
// placed mesh.
using Landmarks = std::array<std::array<double, 2>, 8>;
Landmarks truthLandmarks(const MtflFace& face, const MeshPlacement& mesh);

// The same landmarks seen in the photo mirrored left to right (pixel x goes
// to width - 1 - x, sides swap): what a face of the mirrored class shows.
Landmarks mirrorLandmarks(const Landmarks& l, int width);

// The face rectangle the aligner itself derives from these landmarks for the
// pose class (its rectangle update: for the frontal class from the eyes, the
// bottom from landmark 6; for the others from the visible eye and landmark
// 6), clipped to the image; the candidate carries the class's yaw.
Halvern::SPositionVEML2 candidateFromTruth(const Landmarks& truth, int poseClass, int width, int height);

// One face aligned from the rectangle of its true landmarks with the yaw of
// its class: the error of every landmark the class has, in units of the
// annotated inter-eye distance (-1 for the others).
struct AlignedFace {
    int poseClass = 2;
    std::array<double, 8> error{};
    double eyeError = 0;  // the larger error of the eyes the class has
    Halvern::SPositionVEML2 result;
    std::array<int, 8> scores{};
};
// poseClass >= 0 aligns at that class instead of the label's (the finder
// aligns every face at the frontal class).
AlignedFace alignFace(Halvern::CVEMLAligner& aligner, const imageio::Image& grey, const MtflFace& face,
                      int poseClass = -1);

// The yaw, in degrees, of the fitting engine's three-point pose of landmarks
// 0, 1 and 3 on the neutral mesh (positive turns the nose towards +x).
int neutralPoseYaw(const std::int32_t (&landmarks)[8][2]);
// Whether a fitted yaw has the sign of MTFL head pose 2 (nose towards the
// image's left: negative) or 4 (positive); false for the other labels.
bool yawSignAgrees(int poseLabel, int yaw);

}  // namespace facetruth
