/*
 * Provides the GL error check, the matrix-stack guard and point projection. Callers drain stale
 * errors before a GL call and check afterwards, so a raised error belongs to that call.
 * GlMatrixPusher pushes in its constructor and pops in its destructor. The free projection
 * functions read the matrices and viewport anew for every point, while a GlProjection kept by the
 * caller reads them once.
 */
#include "facefinder/gllib/GlUtility.h"

#include <GL/glu.h>

#include <exception>

namespace {
// Caps the reads per drain, so a stack that reports an error on every read cannot keep the loop
// running forever.
constexpr int kMaxErrorReads = 64;
}

GLenum drainGlErrors() {
    GLenum last = GL_NO_ERROR;
    for (int i = 0; i < kMaxErrorReads; ++i) {
        const GLenum e = glGetError();
        if (e == GL_NO_ERROR) break;
        last = e;
    }
    return last;
}

void checkGlError(const char* function, const char* file, int line) {
    GLenum e = glGetError();
    if (e == GL_NO_ERROR) return;
    // When errors A then B are pending, A is read first, the drain returns B, and B is raised.
    const GLenum more = drainGlErrors();
    if (more != GL_NO_ERROR) e = more;
    throw GlException(e, function, file, line);
}

GlMatrixPusher::GlMatrixPusher(GLenum mode) : mode_(mode) {
    drainGlErrors();
    glMatrixMode(mode_);
    glPushMatrix();
    GLLIB_CHECK_GL_ERROR("GlMatrixPusher::GlMatrixPusher");
}

GlMatrixPusher::~GlMatrixPusher() noexcept(false) {
    // The caller's mode is read first so the pop can run in mode_ and the caller's mode can then
    // be put back.
    GLint saved = GL_MODELVIEW;
    glGetIntegerv(GL_MATRIX_MODE, &saved);
    drainGlErrors();
    glMatrixMode(mode_);
    glPopMatrix();
    glMatrixMode(static_cast<GLenum>(saved));
    // While another exception unwinds, the pop's errors are discarded rather than raised.
    if (std::uncaught_exceptions() > 0) {
        drainGlErrors();
        return;
    }
    GLLIB_CHECK_GL_ERROR("GlMatrixPusher::~GlMatrixPusher");
}

GlProjection GlProjection::current() {
    GlProjection p;
    glGetDoublev(GL_MODELVIEW_MATRIX, p.modelview);
    glGetDoublev(GL_PROJECTION_MATRIX, p.projection);
    glGetIntegerv(GL_VIEWPORT, p.viewport);
    return p;
}

GlPoint GlProjection::project(double x, double y, double z) const {
    GlPoint w{};
    if (gluProject(x, y, z, modelview, projection, viewport, &w.x, &w.y, &w.z) != GL_TRUE)
        GLLIB_RAISE("Internal error: gluProject failed.", "projectPoint");
    return w;
}

GlPoint GlProjection::unproject(double windowX, double windowY, double windowZ) const {
    GlPoint o{};
    if (gluUnProject(windowX, windowY, windowZ, modelview, projection, viewport, &o.x, &o.y, &o.z) != GL_TRUE)
        GLLIB_RAISE("Internal error: gluUnProject failed.", "unprojectPoint");
    return o;
}

GlPoint projectPoint(double x, double y, double z) { return GlProjection::current().project(x, y, z); }

GlPoint unprojectPoint(double windowX, double windowY, double windowZ) {
    return GlProjection::current().unproject(windowX, windowY, windowZ);
}
