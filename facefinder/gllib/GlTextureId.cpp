/*
 * Owns one texture name, where 0 means none; Create frees the previous name before generating the
 * next.
 */
#include "facefinder/gllib/GlTextureId.h"

#include "facefinder/gllib/GlUtility.h"

GlTextureId::~GlTextureId() { Delete(); }

void GlTextureId::Delete() {
    if (name_ != 0) glDeleteTextures(1, &name_);
    name_ = 0;
}

void GlTextureId::Create() {
    Delete();
    drainGlErrors();
    glGenTextures(1, &name_);
    GLLIB_CHECK_GL_ERROR("GlTextureId::Create");
}
