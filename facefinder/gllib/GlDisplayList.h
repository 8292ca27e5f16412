#pragma once
// A GL display list, deleted with the object (the context that made it must
// be current then).
#include <GL/glew.h>

class GlDisplayList {
public:
    GlDisplayList() = default;
    virtual ~GlDisplayList();
    GlDisplayList(const GlDisplayList&) = delete;
    GlDisplayList& operator=(const GlDisplayList&) = delete;

    // A new list name in place of the previous list.
    void Create();
    // Runs the list; a list never created raises Exception.
    void Call() const;
    GLuint Name() const { return name_; }

private:
    void Delete();
    GLuint name_ = 0;
};
