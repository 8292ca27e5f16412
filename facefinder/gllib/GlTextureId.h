#pragma once
// A GL texture name, deleted with the object (the context that made it must
// be current then).
#include <GL/glew.h>

class GlTextureId {
public:
    GlTextureId() = default;
    virtual ~GlTextureId();
    GlTextureId(const GlTextureId&) = delete;
    GlTextureId& operator=(const GlTextureId&) = delete;

    // A new name in place of the previous one.
    void Create();
    GLuint Name() const { return name_; }

private:
    void Delete();
    GLuint name_ = 0;
};
