#pragma once
// The GL utility library: exceptions, the GL error check, the matrix-stack
// guard, projection through the current matrices. Textures and display lists
// have headers of their own.
#include <GL/glew.h>

#include "facefinder/gllib/Exception.h"
#include "facefinder/gllib/StringUtilities.h"

// Reads pending GL errors until none is left. Without a current context some
// GL stacks report an error on every read, so the reading stops after a bound.
// Returns the last error read (0 when none).
GLenum drainGlErrors();

// When GL reports an error: reads the rest of the pending ones and raises a
// GlException with the last read.
void checkGlError(const char* function, const char* file, int line);
#define GLLIB_CHECK_GL_ERROR(function) ::checkGlError((function), __FILE__, __LINE__)

// Pushes a matrix stack for the lifetime of the object and pops it again,
// leaving the matrix mode as it finds it.
class GlMatrixPusher {
public:
    explicit GlMatrixPusher(GLenum mode);
    // Raises a GlException when the pop fails, unless an exception is already
    // on its way out (a second one would end the process).
    ~GlMatrixPusher() noexcept(false);

    GlMatrixPusher(const GlMatrixPusher&) = delete;
    GlMatrixPusher& operator=(const GlMatrixPusher&) = delete;

private:
    GLenum mode_;
};

struct GlPoint {
    double x, y, z;
};

// Object to window coordinates and back through the current modelview and
// projection matrices and the viewport; a point GLU cannot map raises Exception.
GlPoint projectPoint(double x, double y, double z);
GlPoint unprojectPoint(double windowX, double windowY, double windowZ);

// The current modelview and projection matrices and the viewport, read once
// for projecting many points.
struct GlProjection {
    GLdouble modelview[16];
    GLdouble projection[16];
    GLint viewport[4];

    static GlProjection current();
    GlPoint project(double x, double y, double z) const;
    GlPoint unproject(double windowX, double windowY, double windowZ) const;
};
