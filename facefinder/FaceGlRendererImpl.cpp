/*
 * Builds and draws the fitted mesh through OpenGL. The constructor deforms the mesh with the
 * fitted parameters and derives a scale that makes the largest extent 2 units, plus a centring
 * translation; then it uploads the texture. RenderFrame passes each record to UpdateState, which
 * compares it with the last one. Display lists are recompiled only when there are none or the
 * mirroring options change; the zoom is recomputed, and the eye translation too when eye placement
 * changes. After the concrete Draw, the mesh is projected with the same camera to report pose,
 * bounding rectangle and landmark positions in rows counted from the top.
 */
#include "facefinder/FaceGlRendererImpl.h"

#include <GL/glu.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "facefinder/CandideXTables.h"
#include "facefinder/gllib/GlUtility.h"

using Halvern::FaceGeometry;
using Halvern::RenderRecord;
namespace candidex = Halvern::candidex;

namespace {

using Vec3 = std::array<double, 3>;

Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 scaled(const Vec3& a, double k) { return {a[0] * k, a[1] * k, a[2] * k}; }
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double length(const Vec3& a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

// A triangle corner as it goes into the lists.
struct Corner {
    Vec3 position;
    Vec3 normal;
    double tex[2];
};

// The two normals are summed and then scaled back to unit length, because the mean of two unit
// vectors is shorter than one.
Corner midpoint(const Corner& a, const Corner& b) {
    Corner m;
    m.position = scaled(add(a.position, b.position), 0.5);
    const Vec3 n = add(a.normal, b.normal);
    const double l = length(n);
    m.normal = l > 0.0 ? scaled(n, 1.0 / l) : a.normal;  // opposite normals have no mean direction
    m.tex[0] = 0.5 * (a.tex[0] + b.tex[0]);
    m.tex[1] = 0.5 * (a.tex[1] + b.tex[1]);
    return m;
}

// Splits a triangle into four, `level - depth` times over, and hands every
// final triangle's corners to `leaf` in order.
template <typename Leaf>
void subdivide(const Corner& a, const Corner& b, const Corner& c, int level, int depth, Leaf& leaf) {
    // Each level splits every triangle into 4, so level 1 (the FaceGlRenderer default) emits 4
    // triangles per mesh triangle and level 0 emits the triangle unchanged.
    if (depth >= level) {
        leaf(a, b, c);
        return;
    }
    const Corner ab = midpoint(a, b), ac = midpoint(a, c), bc = midpoint(b, c);
    // The medial triangle (ab, bc, ac) is a half-size point reflection of (c, a, b), so all four
    // children keep the winding of a, b, c.
    subdivide(a, ab, ac, level, depth + 1, leaf);
    subdivide(ab, b, bc, level, depth + 1, leaf);
    subdivide(ab, bc, ac, level, depth + 1, leaf);
    subdivide(ac, bc, c, level, depth + 1, leaf);
}

int truncated(double v) {
    // NaN fails both tests and becomes 0; for example, 3e9 gives INT32_MAX and -3e9 gives
    // INT32_MIN.
    if (!(v > -2147483648.0 && v < 2147483648.0)) return v > 0 ? INT32_MAX : (v < 0 ? INT32_MIN : 0);
    return static_cast<int>(v);
}

std::int64_t magnitude(std::int64_t v) { return v < 0 ? -v : v; }

// Vertex v of the mesh in GL coordinates (y upward).
Vec3 glVertex(const Halvern::CandideX& mesh, int v) {
    const int* p = mesh.Vertices()[v];
    // Image rows grow downward while GL y grows upward, so y is negated; z is kept.
    return {static_cast<double>(p[0]), -static_cast<double>(p[1]), static_cast<double>(p[2])};
}

// Sum of the unit normals of the triangles around each vertex, made unit
// length; a vertex whose sum vanishes faces the viewer.
std::vector<Vec3> computeVertexNormals(const Halvern::CandideX& mesh) {
    std::vector<Vec3> normals(candidex::kVertexCount, Vec3{0.0, 0.0, 0.0});
    for (const auto& t : candidex::kTriangles) {
        const Vec3 P = glVertex(mesh, t[0]), Q = glVertex(mesh, t[1]), R = glVertex(mesh, t[2]);
        // Each triangle adds its unit normal, so large triangles weigh no more than small ones at
        // a shared vertex.
        const Vec3 n = cross(sub(Q, R), sub(P, R));
        const double l = length(n);
        if (!(l > 0.0)) continue;  // a collapsed triangle has no direction
        for (int k = 0; k < 3; ++k) normals[t[k]] = add(normals[t[k]], scaled(n, 1.0 / l));
    }
    for (Vec3& n : normals) {
        // A near-zero sum gets z set to 1, so after normalising it points almost straight at the
        // viewer.
        if (length(n) <= FaceGlRendererImpl::kTolerance) n[2] = 1.0;
        n = scaled(n, 1.0 / length(n));
    }
    return normals;
}

}  // namespace

FaceGlRendererImpl::FaceGlRendererImpl(const Texture& texture, const Halvern::FittingResult& fitting, int level,
                                       GlCapabilities& capabilities)
    : texture_(texture, capabilities), fitting_(fitting), level_(level), capabilities_(capabilities) {
    // Only the shape parameters are applied; the drawn orientation comes from the record's
    // quaternion in ApplyCamera.
    mesh_.Deform(fitting_.parameters);
    const Halvern::CandideX::Extent ex = mesh_.GetExtentX(), ey = mesh_.GetExtentY(), ez = mesh_.GetExtentZ();
    const double X = static_cast<double>(ex.max) - ex.min, Y = static_cast<double>(ey.max) - ey.min,
                 Z = static_cast<double>(ez.max) - ez.min;
    // For example, extents 200, 260 and 120 give a scale of 2/260, so the face spans the ±1 view
    // height.
    const double largest = std::fmax(X, std::fmax(Y, Z));
    // A mesh collapsed to a point keeps unit scale instead of dividing by zero.
    scale_ = largest > 0.0 ? 2.0 / largest : 1.0;
    // x and z are negated and y is not, because glVertex already negates y; each term moves the
    // mesh centre to the origin in GL coordinates.
    centre_[0] = -(ex.min + X / 2);
    centre_[1] = ey.min + Y / 2;
    centre_[2] = -(ez.min + Z / 2);

    texture_.LoadToVideoMemory();
    // These act on whatever texture is bound to GL_TEXTURE_2D at this point.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
}

FaceGlRendererImpl::~FaceGlRendererImpl() = default;

bool FaceGlRendererImpl::GeometryEqual(const RenderRecord& a, const RenderRecord& b) {
    // Angles, eye position and quaternion match within kTolerance; sizes and eye distance must
    // match exactly.
    auto near = [](double x, double y) { return std::fabs(x - y) < kTolerance; };
    return a.width == b.width && a.height == b.height && a.eyeDistance == b.eyeDistance && near(a.pitch, b.pitch) &&
           near(a.yaw, b.yaw) && near(a.roll, b.roll) && near(a.eyeX, b.eyeX) && near(a.eyeY, b.eyeY) &&
           near(a.quaternionW, b.quaternionW) && near(a.quaternionX, b.quaternionX) &&
           near(a.quaternionY, b.quaternionY) && near(a.quaternionZ, b.quaternionZ);
}

bool FaceGlRendererImpl::RecordsEqual(const RenderRecord& a, const RenderRecord& b) {
    return GeometryEqual(a, b) && a.mirroring == b.mirroring && a.faceYaw == b.faceYaw &&
           a.maxYawBeforeMirroring == b.maxYawBeforeMirroring && a.blending == b.blending &&
           a.blendSource == b.blendSource && a.alpha == b.alpha && a.blendDestination == b.blendDestination &&
           a.blendEquation == b.blendEquation && a.secondDisplayList == b.secondDisplayList &&
           a.lighting == b.lighting && a.wireframe == b.wireframe && a.reservedBytes[0] == b.reservedBytes[0] &&
           a.reservedBytes[1] == b.reservedBytes[1];
}

void FaceGlRendererImpl::ApplyCamera() const {
    glLoadIdentity();
    // The camera sits at z = 10, so the projection's near 1 and far 20 keep world z from 9 to -10,
    // well beyond the scaled mesh.
    gluLookAt(0.0, 0.0, 10.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0);
    const double w = last_.quaternionW, x = last_.quaternionX, y = last_.quaternionY, z = last_.quaternionZ;
    // The standard rotation of the quaternion, written column by column as glMultMatrixd reads it;
    // no normalising is done, so a non-unit quaternion also scales.
    const GLdouble rotation[16] = {
        1 - 2 * (y * y + z * z), 2 * (x * y + w * z),     2 * (x * z - w * y),     0,
        2 * (x * y - w * z),     1 - 2 * (x * x + z * z), 2 * (y * z + w * x),     0,
        2 * (x * z + w * y),     2 * (y * z - w * x),     1 - 2 * (x * x + y * y), 0,
        0,                       0,                       0,                       1};
    // Vertices take these in reverse: eye shift, centring, scale, then rotation about the centred
    // origin.
    glMultMatrixd(rotation);
    glScaled(scale_, scale_, scale_);
    glTranslated(centre_[0], centre_[1], centre_[2]);
    glTranslated(eye_[0], eye_[1], eye_[2]);
}

void FaceGlRendererImpl::ApplyProjection() const {
    glLoadIdentity();
    const double a = static_cast<double>(last_.width) / last_.height;
    // A zoom of 2 halves the view volume and doubles the face's size on screen; with eyeDistance 0
    // the unzoomed ±aspect view is used.
    if (last_.eyeDistance != 0) glOrtho(-a / zoom_, a / zoom_, -1 / zoom_, 1 / zoom_, 1, 20);
    else glOrtho(-a, a, -1, 1, 1, 20);
}

// For example, a 640 × 480 window gives 240.
double FaceGlRendererImpl::FallbackZoom() const { return std::fmin(last_.width / 2.0, last_.height / 2.0); }

double FaceGlRendererImpl::ComputeZoom(int eyeDistance) const {
    GlPoint left{}, right{};
    {
        GlMatrixPusher modelview(GL_MODELVIEW);
        ApplyCamera();
        GlMatrixPusher projection(GL_PROJECTION);
        glLoadIdentity();
        const double a = static_cast<double>(last_.width) / last_.height;
        glOrtho(-a, a, -1, 1, 1, 20);
        const GlProjection p = GlProjection::current();
        const Vec3 l = glVertex(mesh_, 112), r = glVertex(mesh_, 113);
        left = p.project(l[0], l[1], l[2]);
        right = p.project(r[0], r[1], r[2]);
    }
    // Seen from the side (a quarter turn) both eye centres fall on one point;
    // the zoom of a face without eye placement serves then.
    const double apart = std::hypot(right.x - left.x, right.y - left.y);
    // Eyes 40 pixels apart at zoom 1 with eyeDistance 80 give zoom 2, which brings them 80 pixels
    // apart.
    const double zoom = eyeDistance / apart;
    if (!(apart > 1e-9) || !std::isfinite(zoom) || !(zoom > 0.0)) return FallbackZoom();
    return zoom;
}

void FaceGlRendererImpl::CalculateEyePositioningTranslation() {
    eye_[0] = eye_[1] = eye_[2] = 0.0;
    // Eye placement is automatic only when both coordinates are negative; one negative coordinate
    // still places the eye.
    if (last_.eyeX < 0 && last_.eyeY < 0) return;
    GlMatrixPusher modelview(GL_MODELVIEW);
    ApplyCamera();
    GlMatrixPusher projection(GL_PROJECTION);
    ApplyProjection();
    const GlProjection p = GlProjection::current();
    const Vec3 v = glVertex(mesh_, 112);
    const GlPoint w = p.project(v[0], v[1], v[2]);
    // Window y counts upward from the bottom, so for height 480 the row eyeY 100 becomes window y
    // 379.
    const double targetX = last_.eyeX, targetY = (last_.height - 1) - last_.eyeY;
    const GlPoint o = p.unproject(targetX, targetY, w.z);
    // eye_ was zeroed first, so o - v is exactly the object-space shift that ApplyCamera's last
    // translate adds; unprojecting at the vertex's own depth keeps the shift in the view plane.
    eye_[0] = o.x - v[0];
    eye_[1] = o.y - v[1];
    eye_[2] = o.z - v[2];
    // The shifted vertex must project within one pixel of the target on both axes, or an assertion
    // is raised.
    const GlPoint check = p.project(v[0] + eye_[0], v[1] + eye_[1], v[2] + eye_[2]);
    const double errorX = std::fabs(check.x - targetX), errorY = std::fabs(check.y - targetY);
    GLLIB_ASSERT(errorX < 1 && errorY < 1, "FaceGlRendererImpl::CalculateEyePositioningTranslation");
}

void FaceGlRendererImpl::UpdateState(const RenderRecord& record) {
    // Identical options reuse the zoom, the lists and the eye translation.
    if (RecordsEqual(record, last_)) return;
    // The lists depend only on the mesh and the mirroring options, so pose or window changes reuse
    // them; the first call finds no list and builds.
    const bool rebuild = meshList_.Name() == 0 || record.mirroring != last_.mirroring ||
                         record.faceYaw != last_.faceYaw ||
                         record.maxYawBeforeMirroring != last_.maxYawBeforeMirroring;
    const bool same = GeometryEqual(last_, record);
    const bool wasAuto = last_.eyeX < 0 && last_.eyeY < 0;
    const bool isAuto = record.eyeX < 0 && record.eyeY < 0;
    // Repositioning happens on a switch between automatic and placed eyes, or on any geometry
    // change while placed.
    const bool reposition = wasAuto != isAuto || (!isAuto && !same);
    last_ = record;
    // This must follow last_ = record, because both zoom functions read last_'s size. It must also
    // precede the list build and the repositioning, which read zoom_.
    zoom_ = record.eyeDistance != 0 ? ComputeZoom(record.eyeDistance) : FallbackZoom();
    if (rebuild) BuildDisplayLists(record);
    if (reposition) CalculateEyePositioningTranslation();
}

void FaceGlRendererImpl::BuildDisplayLists(const RenderRecord& record) {
    ++listBuilds_;
    const std::vector<Vec3> normals = computeVertexNormals(mesh_);
    // Without an uploaded texture of known size, every texture coordinate is 0.
    const bool textured = Textured() && texture_.SourceWidth() > 0 && texture_.SourceHeight() > 0;
    const double tw = textured ? texture_.SourceWidth() : 1.0, th = textured ? texture_.SourceHeight() : 1.0;
    // Mirroring takes effect only when the face's yaw magnitude exceeds maxYawBeforeMirroring.
    const bool mirrorFar = record.mirroring && magnitude(record.faceYaw) > record.maxYawBeforeMirroring;

    auto corners = [&](int t, Corner out[3]) {
        const int* T = candidex::kTriangles[t];
        // Beyond the largest yaw drawn as fitted, the half of the face turned
        // away in the photo takes its texture from the mirror-image triangle.
        const int* source = T;
        // Triangles whose centre x has the sign of faceYaw take texture from their twin, for
        // example yaw 40 with a limit of 30 and centre x 12; position and normal still come from
        // T, and the 64-bit product cannot overflow.
        if (mirrorFar && static_cast<std::int64_t>(record.faceYaw) * candidex::kTriangleCentreX[t] > 0)
            source = candidex::kTwins[t] + 1;
        for (int k = 0; k < 3; ++k) {
            out[k].position = glVertex(mesh_, T[k]);
            out[k].normal = normals[T[k]];
            // For example, a vertex at x 320 in a 640-wide photo gives s = 0.5.
            out[k].tex[0] = textured ? fitting_.vertices[source[k]][0] / tw : 0.0;
            out[k].tex[1] = textured ? fitting_.vertices[source[k]][1] / th : 0.0;
        }
    };

    meshList_.Create();
    // GL_COMPILE records the commands without drawing them.
    glNewList(meshList_.Name(), GL_COMPILE);
    glBegin(GL_TRIANGLES);
    auto emitTriangle = [](const Corner& a, const Corner& b, const Corner& c) {
        for (const Corner* p : {&a, &b, &c}) {
            glNormal3dv(p->normal.data());
            glTexCoord2dv(p->tex);
            glVertex3dv(p->position.data());
        }
    };
    for (int t = 0; t < candidex::kTriangleCount; ++t) {
        Corner c[3];
        corners(t, c);
        // Every mesh triangle adds 4^level triangles to the single GL_TRIANGLES batch.
        subdivide(c[0], c[1], c[2], level_, 0, emitTriangle);
    }
    glEnd();
    glEndList();

    normalsList_.Create();
    glNewList(normalsList_.Name(), GL_COMPILE);
    // These state changes are recorded in the list, so they happen each time it is called and
    // remain afterwards.
    if (capabilities_.Version20()) capabilities_.UseProgram(0);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    // Lines 10 pixels long at the zoom the list is built for.
    const double L = 10.0 / (zoom_ * scale_);
    auto emitLines = [L](const Corner& a, const Corner& b, const Corner& c) {
        for (const Corner* p : {&a, &b, &c}) {
            const Vec3 end = add(p->position, scaled(p->normal, L));
            glVertex3d(p->position[0], p->position[1], p->position[2]);
            glVertex3d(end[0], end[1], end[2]);
        }
    };
    glBegin(GL_LINES);
    for (int t = 0; t < candidex::kTriangleCount; ++t) {
        glColor3f(1.0f, 1.0f, 1.0f);
        Corner c[3];
        corners(t, c);
        subdivide(c[0], c[1], c[2], level_, 0, emitLines);
    }
    glEnd();
    glEndList();
}

FaceGeometry FaceGlRendererImpl::RenderFrame(const RenderRecord& record) {
    GLLIB_ASSERT(record.width > 0 && record.height > 0, "FaceGlRendererImpl::RenderFrame");
    UpdateState(record);
    FaceGeometry g{};
    // Until a list exists nothing is drawn, and an all-zero geometry is returned.
    if (meshList_.Name() == 0) return g;
    Draw(record);
    if (record.secondDisplayList) normalsList_.Call();

    // The pose values are the record's angles truncated toward zero, not measured from the mesh.
    g.values[FaceGeometry::kPose + 0] = truncated(record.pitch);
    g.values[FaceGeometry::kPose + 1] = truncated(record.yaw);
    g.values[FaceGeometry::kPose + 2] = truncated(record.roll);

    GlMatrixPusher modelview(GL_MODELVIEW);
    ApplyCamera();
    GlMatrixPusher projection(GL_PROJECTION);
    ApplyProjection();
    const GlProjection p = GlProjection::current();
    const double top = last_.height - 1;

    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    bool first = true;
    // The bounding box covers every triangle corner, so vertices used by no triangle do not count.
    for (const auto& t : candidex::kTriangles)
        for (int k = 0; k < 3; ++k) {
            const Vec3 v = glVertex(mesh_, t[k]);
            const GlPoint w = p.project(v[0], v[1], v[2]);
            if (first || w.x < minX) minX = w.x;
            if (first || w.x > maxX) maxX = w.x;
            if (first || w.y < minY) minY = w.y;
            if (first || w.y > maxY) maxY = w.y;
            first = false;
        }
    // Rows count from the top of the window, as for the landmarks: the top
    // edge is the largest window y.
    const int left = truncated(minX), upper = truncated(top - maxY);
    g.values[FaceGeometry::kRectangle + 0] = left;
    g.values[FaceGeometry::kRectangle + 1] = upper;
    // For example, minX 10.2 and maxX 50.7 give left 10 and a width of ceil(40.5) = 41, so the
    // right edge is 50.
    g.values[FaceGeometry::kRectangle + 2] = truncated(left + std::ceil(maxX - minX) - 1);
    g.values[FaceGeometry::kRectangle + 3] = truncated(upper + std::ceil(maxY - minY) - 1);

    // Each landmark is the window position of its mesh vertex, flipped to rows counted from the
    // top like the rectangle.
    for (int k = 0; k < Halvern::kLandmarkCount; ++k) {
        const Vec3 v = glVertex(mesh_, Halvern::kLandmarkVertices[k]);
        const GlPoint w = p.project(v[0], v[1], v[2]);
        g.values[FaceGeometry::kPoints + 2 * k] = truncated(w.x);
        g.values[FaceGeometry::kPoints + 2 * k + 1] = truncated(top - w.y);
    }
    return g;
}
