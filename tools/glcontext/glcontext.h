#pragma once
// A GLX context current on an off-screen pbuffer of the X display named by
// DISPLAY: what a host that draws through OpenGL has, without a window.
#include <stdexcept>
#include <string>
#include <vector>

namespace glcontext {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class HeadlessContext {
public:
    // 8-bit RGB colour and a 24-bit depth buffer; the viewport is set to the
    // whole pbuffer. Throws Error (saying what is missing) when there is no X
    // display or no such context.
    HeadlessContext(int width, int height);
    ~HeadlessContext();
    HeadlessContext(const HeadlessContext&) = delete;
    HeadlessContext& operator=(const HeadlessContext&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }

    // The colour buffer as RGB rows, top row first.
    std::vector<unsigned char> readRgb() const;

private:
    void release();

    struct Handles;
    Handles* handles_;
    int width_, height_;
};

}  // namespace glcontext
