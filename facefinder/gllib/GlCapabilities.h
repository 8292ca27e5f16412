#pragma once
// What the renderer asks of the extension loader: its start-up, its error
// text, three flags of the current context and the two entry points beyond
// OpenGL 1.1. Normally GLEW answers; a test can stand another object in to
// play a context that lacks a feature.
#include <GL/glew.h>

#include <string>

class GlCapabilities {
public:
    virtual ~GlCapabilities();

    // Loads the entry points of the current context; 0 on success.
    virtual GLenum Init() = 0;
    virtual std::string ErrorString(GLenum code) const = 0;
    virtual bool NonPowerOfTwoTextures() const = 0;  // GL_ARB_texture_non_power_of_two
    virtual bool Version14() const = 0;
    virtual bool Version20() const = 0;
    virtual void BlendEquation(GLenum mode) = 0;
    virtual void UseProgram(GLuint program) = 0;
};

// The GLEW-backed capabilities (one object for the process; GLEW's own state
// is what it reports).
GlCapabilities& glewCapabilities();
