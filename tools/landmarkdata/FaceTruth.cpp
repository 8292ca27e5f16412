/*
 * Reads the MTFL annotation lists into faces, fits the neutral CandideX mesh to each face's five
 * annotated points, and turns that fit into the eight aligner landmarks, a starting candidate and
 * a scored alignment. readList feeds the two public readers. placeMesh drives fitAffine over a
 * coarse-to-fine grid of yaw and pitch, and truthLandmarks reads the placed mesh.
 * candidateFromTruth rounds those landmarks into a candidate that carries the aligner's own
 * rectangle. alignFace chains these steps, runs the caller's aligner and measures each landmark
 * against the truth, while the last two functions check the sign of a neutral-mesh yaw against the
 * MTFL label.
 */
#include "landmarkdata/FaceTruth.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "facefinder/CandideX.h"
#include "facefinder/CandideXTables.h"
#include "facefinder/FaceFitEngine.h"
#include "facefinder/FaceRecords.h"
#include "facefinder/LandmarkAligner.h"
#include "degrade/PhotoSets.h"
#include "imageio/imageio.h"

namespace facetruth {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Vertex k is paired with pts[k] in fitAffine, so this order must follow MtflFace::pts: left eye,
// right eye, nose tip, left and right mouth corner.
constexpr int kFivePointVertices[5] = {112, 113, 5, 88, 87};

// With skipHeldOut, the lines the quality kit's held-out sets claim (counted
// among the folder's lines) are left out.
std::vector<MtflFace> readList(const std::string& dataDir, const std::string& file, const std::string& folder,
                               bool skipHeldOut) {
    const std::string base = dataDir + "/faces/mtfl/";
    std::ifstream in(base + file);
    if (!in) throw std::runtime_error("cannot read " + base + file);
    std::vector<MtflFace> faces;
    std::string line;
    // Counts only lines that parsed and lie in the folder; a line dropped later for its pose label
    // has still advanced it.
    int place = 0;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        MtflFace f;
        // A line needs a name, ten coordinates (five x, then five y) and four attributes; any
        // shorter or malformed line is skipped without error.
        if (!(s >> f.name)) continue;
        double v[10];
        bool ok = true;
        // The && stops further reads once one has failed, so ok stays false.
        for (double& x : v) ok = ok && static_cast<bool>(s >> x);
        int attributes[4];
        for (int& a : attributes) ok = ok && static_cast<bool>(s >> a);
        if (!ok) continue;
        std::string rel = f.name;
        std::replace(rel.begin(), rel.end(), '\\', '/');
        if (rel.rfind(folder + "/", 0) != 0) continue;  // other folders are not shipped
        if (skipHeldOut && photosets::IsHeldOutTrainingLine(place++)) continue;
        f.path = base + rel;
        // The lists count pixels from 1 (a face and its mirror image only
        // agree when read so); our pixel centres count from 0.
        for (int k = 0; k < 5; ++k) f.pts[k] = {v[k] - 1.0, v[5 + k] - 1.0};
        // The fourth attribute is the head-pose label; values outside 1..5 drop the face.
        f.poseLabel = attributes[3];
        if (f.poseLabel < 1 || f.poseLabel > 5) continue;
        faces.push_back(f);
    }
    return faces;
}

// Rotation R = Rx(pitch) Ry(yaw) applied to a mesh vertex.
std::array<double, 3> rotate(const int v[3], double cy, double sy, double cp, double sp) {
    // Ry(yaw) is applied first, then Rx(pitch); at yaw 90 and pitch 0 a vertex (x, y, z) goes to
    // (z, y, -x).
    const double x1 = cy * v[0] + sy * v[2];
    const double z1 = -sy * v[0] + cy * v[2];
    return {x1, cp * v[1] - sp * z1, sp * v[1] + cp * z1};
}

struct Fit {
    double a, b, c, d, tx, ty, sse;  // image = [a b; c d] q + t
};

// Least-squares affine map of the turned five points onto the annotations.
Fit fitAffine(double yaw, double pitch, const std::array<std::array<double, 2>, 5>& pts) {
    const double cy = std::cos(yaw * kPi / 180), sy = std::sin(yaw * kPi / 180);
    const double cp = std::cos(pitch * kPi / 180), sp = std::sin(pitch * kPi / 180);
    // q holds only the x and y of each turned vertex, so the projection is orthographic; qm and mm
    // are the means of the mesh points and of the annotations.
    double q[5][2], qm[2] = {0, 0}, mm[2] = {0, 0};
    for (int k = 0; k < 5; ++k) {
        const auto r = rotate(Halvern::candidex::kBaseShape[kFivePointVertices[k]], cy, sy, cp, sp);
        q[k][0] = r[0];
        q[k][1] = r[1];
        for (int d = 0; d < 2; ++d) {
            qm[d] += q[k][d] / 5;
            mm[d] += pts[k][d] / 5;
        }
    }
    // Normal equations of the centred points: [sxx sxy; sxy syy] [a b]' = [sxu syu]'.
    double sxx = 0, sxy = 0, syy = 0, sxu = 0, syu = 0, sxv = 0, syv = 0;
    for (int k = 0; k < 5; ++k) {
        const double x = q[k][0] - qm[0], y = q[k][1] - qm[1];
        const double u = pts[k][0] - mm[0], v = pts[k][1] - mm[1];
        sxx += x * x;
        sxy += x * y;
        syy += y * y;
        sxu += x * u;
        syu += y * u;
        sxv += x * v;
        syv += y * v;
    }
    // Cramer's rule solves the same 2x2 system once for the x row (a, b) and once for the y row
    // (c, d).
    const double det = sxx * syy - sxy * sxy;
    Fit f{};
    f.a = (sxu * syy - syu * sxy) / det;
    f.b = (syu * sxx - sxu * sxy) / det;
    f.c = (sxv * syy - syv * sxy) / det;
    f.d = (syv * sxx - sxv * sxy) / det;
    // The translation carries the mesh points' mean onto the annotations' mean.
    f.tx = mm[0] - (f.a * qm[0] + f.b * qm[1]);
    f.ty = mm[1] - (f.c * qm[0] + f.d * qm[1]);
    // The squared residual, summed over the five points, in pixels squared; placeMesh compares
    // fits by it.
    f.sse = 0;
    for (int k = 0; k < 5; ++k) {
        const double x = f.a * q[k][0] + f.b * q[k][1] + f.tx - pts[k][0];
        const double y = f.c * q[k][0] + f.d * q[k][1] + f.ty - pts[k][1];
        f.sse += x * x + y * y;
    }
    return f;
}

}  // namespace

std::vector<MtflFace> readTrainingFaces(const std::string& dataDir) {
    std::vector<MtflFace> faces = readList(dataDir, "training.txt", "lfw_5590", true);
    const std::vector<MtflFace> net = readList(dataDir, "net_7876.txt", "net_7876", false);
    faces.insert(faces.end(), net.begin(), net.end());
    return faces;
}

std::vector<MtflFace> readTestingFaces(const std::string& dataDir) {
    return readList(dataDir, "testing.txt", "AFLW", false);
}

// MTFL label 1 gives class 4, 3 gives 2 and 5 gives 0; out-of-range labels clamp to 0 or 4.
int poseClassOfLabel(int label) { return std::clamp(5 - label, 0, 4); }

int yawOfClass(int poseClass) {
    static const int kYaw[5] = {21, 58, 90, 122, 159};
    // The class is clamped as well, so any int indexes the table.
    return kYaw[std::clamp(poseClass, 0, 4)];
}

// The root of the absolute determinant: with a = d = 2 and b = c = 0 the scale is 2.
double MeshPlacement::scale() const { return std::sqrt(std::fabs(a * d - b * c)); }

MeshPlacement placeMesh(const std::array<std::array<double, 2>, 5>& pts) {
    double bestYaw = 0, bestPitch = 0, bestSse = INFINITY;
    // Each search starts from the current best and replaces it only on a strictly smaller sse, so
    // a refinement never ends worse and ties keep the earlier grid point.
    auto search = [&](double yaw0, double yaw1, double pitch0, double pitch1, double step) {
        const int ny = static_cast<int>(std::lround((yaw1 - yaw0) / step));
        const int np = static_cast<int>(std::lround((pitch1 - pitch0) / step));
        double by = bestYaw, bp = bestPitch, bs = bestSse;
        for (int i = 0; i <= ny; ++i)
            for (int j = 0; j <= np; ++j) {
                const double yaw = yaw0 + i * step, pitch = pitch0 + j * step;
                // Refinement windows near the edges would reach past the limits; those grid points
                // are skipped.
                if (yaw < -90 || yaw > 90 || pitch < -60 || pitch > 60) continue;
                const Fit f = fitAffine(yaw, pitch, pts);
                if (f.sse < bs) {
                    bs = f.sse;
                    by = yaw;
                    bp = pitch;
                }
            }
        bestYaw = by;
        bestPitch = bp;
        bestSse = bs;
    };
    // The coarse grid has 91 yaws by 61 pitches; the two refinements test 17 by 17 and 11 by 11
    // points, each centred on the previous best.
    search(-90, 90, -60, 60, 2.0);
    search(bestYaw - 2, bestYaw + 2, bestPitch - 2, bestPitch + 2, 0.25);
    search(bestYaw - 0.25, bestYaw + 0.25, bestPitch - 0.25, bestPitch + 0.25, 0.05);

    // The best fit's coefficients are not kept by the search, so they are recomputed here.
    const Fit f = fitAffine(bestYaw, bestPitch, pts);
    MeshPlacement m;
    m.yaw = bestYaw;
    m.pitch = bestPitch;
    m.a = f.a;
    m.b = f.b;
    m.c = f.c;
    m.d = f.d;
    m.tx = f.tx;
    m.ty = f.ty;
    m.rms = std::sqrt(f.sse / 5);
    const double cy = std::cos(bestYaw * kPi / 180), sy = std::sin(bestYaw * kPi / 180);
    const double cp = std::cos(bestPitch * kPi / 180), sp = std::sin(bestPitch * kPi / 180);
    const double s = m.scale();
    for (int v = 0; v < Halvern::candidex::kVertexCount; ++v) {
        const auto r = rotate(Halvern::candidex::kBaseShape[v], cy, sy, cp, sp);
        // Depth has no affine row, so z is multiplied by the map's scale to keep it in pixel-like
        // units.
        m.vertices[v] = {f.a * r[0] + f.b * r[1] + f.tx, f.c * r[0] + f.d * r[1] + f.ty, s * r[2]};
    }
    return m;
}

Landmarks truthLandmarks(const MtflFace& face, const MeshPlacement& mesh) {
    Landmarks l{};
    for (int i = 0; i < Halvern::kLandmarkCount; ++i) {
        const auto& v = mesh.vertices[Halvern::kLandmarkVertices[i]];
        // Each landmark first takes its mesh vertex; the four MTFL labels then overwrite theirs,
        // and the annotated nose point (pts[2]) is never a landmark.
        l[i] = {v[0], v[1]};
    }
    l[0] = face.pts[0];
    l[1] = face.pts[1];
    l[5] = face.pts[3];
    l[7] = face.pts[4];
    return l;
}

Landmarks mirrorLandmarks(const Landmarks& l, int width) {
    static const int kSwap[8] = {1, 0, 4, 3, 2, 7, 6, 5};
    Landmarks m{};
    // Landmark i takes the mirrored landmark kSwap[i]: 0 and 1, 2 and 4, 5 and 7 swap, 3 and 6
    // keep their place; with width 640, x = 100 becomes 539.
    for (int i = 0; i < 8; ++i) m[i] = {width - 1 - l[kSwap[i]][0], l[kSwap[i]][1]};
    return m;
}

Halvern::SPositionVEML2 candidateFromTruth(const Landmarks& truth, int poseClass, int width, int height) {
    // One aligner per thread, built on first use and reused; it is only used here to derive the
    // rectangle.
    static thread_local std::unique_ptr<Halvern::CVEMLAligner> aligner;
    if (!aligner) aligner = std::make_unique<Halvern::CVEMLAligner>(nullptr);
    Halvern::SPositionVEML2 c;
    c.Reset();
    c.yawIndex = yawOfClass(poseClass);
    for (int i = 0; i < 8; ++i) {
        const bool present = Halvern::landmarks::HasLandmark(poseClass, i);
        // Landmarks the class lacks are set to 0; the others are rounded to the nearest pixel.
        c.landmarks[i][0] = present ? static_cast<int>(std::lround(truth[i][0])) : 0;
        c.landmarks[i][1] = present ? static_cast<int>(std::lround(truth[i][1])) : 0;
    }
    // The class must be set before the rectangle update, whose rule depends on the class.
    aligner->SetPoseClassFromYaw(c.yawIndex);
    aligner->UpdateRectangle(c, width, height);
    return c;
}

AlignedFace alignFace(Halvern::CVEMLAligner& aligner, const imageio::Image& grey, const MtflFace& face,
                      int poseClass) {
    AlignedFace r;
    // A negative poseClass, the default, means the class implied by the MTFL label.
    r.poseClass = poseClass >= 0 ? poseClass : poseClassOfLabel(face.poseLabel);
    const Landmarks truth = truthLandmarks(face, placeMesh(face.pts));
    r.result = candidateFromTruth(truth, r.poseClass, grey.width, grey.height);
    // Align rewrites r.result in place, starting from the truth-derived rectangle and the class's
    // yaw, and fills the eight scores.
    aligner.Align(grey.pixels.data(), grey.width, grey.height, r.scores.data(), r.result);
    // Errors are normalised by the annotated eye distance, not by the mesh's.
    const double eyes = std::hypot(face.pts[1][0] - face.pts[0][0], face.pts[1][1] - face.pts[0][1]);
    r.eyeError = 0;
    for (int i = 0; i < 8; ++i) {
        if (!Halvern::landmarks::HasLandmark(r.poseClass, i)) {
            r.error[i] = -1;
            continue;
        }
        r.error[i] = std::hypot(r.result.landmarks[i][0] - truth[i][0], r.result.landmarks[i][1] - truth[i][1]) / eyes;
        // eyeError stays 0 when the class has neither eye.
        if (i < 2) r.eyeError = std::max(r.eyeError, r.error[i]);
    }
    return r;
}

int neutralPoseYaw(const std::int32_t (&landmarks)[8][2]) {
    Halvern::CandideX mesh;
    const std::int32_t parameters[21] = {};
    float pose[3][3];
    std::int32_t vertices[Halvern::candidex::kVertexCount][3];
    // All-zero parameters give the neutral mesh; the pose comes from landmarks 0, 1 and 3 only.
    Halvern::facefit::PoseAndProject(mesh, parameters, landmarks[0], landmarks[1], landmarks[3], pose, vertices);
    return Halvern::facefit::PoseAngles(pose).yaw;
}

// Labels 4 and 2 need a positive and a negative yaw respectively; a yaw of 0 never agrees.
bool yawSignAgrees(int poseLabel, int yaw) { return poseLabel == 4 ? yaw > 0 : poseLabel == 2 ? yaw < 0 : false; }

}  // namespace facetruth
