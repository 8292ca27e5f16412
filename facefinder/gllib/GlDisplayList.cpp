/*
 * Owns one display list name, where 0 means none. Create replaces any earlier list, and the
 * destructor deletes it. Each GL call is preceded by drainGlErrors, so the check after it raises
 * only that call's errors.
 */
#include "facefinder/gllib/GlDisplayList.h"

#include "facefinder/gllib/GlUtility.h"

GlDisplayList::~GlDisplayList() { Delete(); }

void GlDisplayList::Delete() {
    if (name_ != 0) glDeleteLists(name_, 1);
    name_ = 0;
}

void GlDisplayList::Create() {
    Delete();
    drainGlErrors();
    name_ = glGenLists(1);
    GLLIB_CHECK_GL_ERROR("GlDisplayList::Create");
}

void GlDisplayList::Call() const {
    if (name_ == 0) GLLIB_RAISE("Internal error: GlDisplayList::Call called on an invalid list", "GlDisplayList::Call");
    drainGlErrors();
    glCallList(name_);
    GLLIB_CHECK_GL_ERROR("GlDisplayList::Call");
}
