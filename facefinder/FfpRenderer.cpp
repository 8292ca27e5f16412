/*
 * Draws the prepared mesh display list with the fixed-function GL pipeline. Draw sets the camera
 * and projection, back-face culling with clockwise fronts and a white material. It then picks lit
 * or unlit and wireframe or filled drawing, textured when a texture exists, with optional
 * blending, all from the render record. SetUpLights leaves a global ambient of 0.1 with every
 * light switched off.
 */
#include <GL/glew.h>

#include "facefinder/FaceGlRendererImpl.h"

using Halvern::RenderRecord;

// The mesh's front-facing triangles wind clockwise once y points upward (they
// have positive area with y downward), so clockwise is the front GL keeps.
constexpr GLenum kMeshFrontFace = GL_CW;

void FfpRenderer::SetUpLights() {
    const GLfloat ambient[4] = {0.1f, 0.1f, 0.1f, 1.0f};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    GLint lights = 0;
    glGetIntegerv(GL_MAX_LIGHTS, &lights);
    // Every light the driver offers is turned off, so enabling lighting later shows only the
    // ambient term set above.
    for (GLint i = 0; i < lights; ++i) glDisable(static_cast<GLenum>(GL_LIGHT0 + i));
}

void FfpRenderer::Draw(const RenderRecord& record) {
    glMatrixMode(GL_MODELVIEW);
    ApplyCamera();
    glMatrixMode(GL_PROJECTION);
    ApplyProjection();

    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(kMeshFrontFace);
    glShadeModel(GL_SMOOTH);

    const GLfloat white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    glMaterialfv(GL_FRONT, GL_AMBIENT_AND_DIFFUSE, white);
    glColor4d(1.0, 1.0, 1.0, 1.0);

    if (record.lighting) {
        glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glEnable(GL_LIGHTING);
        glEnable(GL_NORMALIZE);
    } else {
        glDisable(GL_LIGHTING);
        glDisable(GL_NORMALIZE);
    }

    if (record.wireframe) {
        glPolygonMode(GL_FRONT, GL_LINE);
        glDisable(GL_TEXTURE_2D);
        const GLdouble green[3] = {0.0, 1.0, 0.0};
        glColor3dv(green);
    } else {
        glPolygonMode(GL_FRONT, GL_FILL);
        if (Textured()) {
            glEnable(GL_TEXTURE_2D);
            texture_.Bind2D();
        } else {
            glDisable(GL_TEXTURE_2D);  // no texture was set before the face: drawn in plain white
        }
    }

    // Blending needs the GL 1.4 blend equation and is skipped in wireframe; the current equation
    // is read first so it can be put back after the draw.
    const bool blend = !record.wireframe && record.blending && capabilities_.Version14();
    GLint savedEquation = GL_FUNC_ADD;
    if (blend) {
        glGetIntegerv(GL_BLEND_EQUATION, &savedEquation);
        glEnable(GL_BLEND);
        capabilities_.BlendEquation(static_cast<GLenum>(record.blendEquation));
        glBlendFunc(static_cast<GLenum>(record.blendSource), static_cast<GLenum>(record.blendDestination));
        glColor4d(1.0, 1.0, 1.0, record.alpha);
    }

    glCallList(meshList_.Name());

    if (blend) {
        glDisable(GL_BLEND);
        capabilities_.BlendEquation(static_cast<GLenum>(savedEquation));
        // Alpha returns to 1 so that later draws are opaque.
        glColor4d(1.0, 1.0, 1.0, 1.0);
    }
}
