#include "glcontext/glcontext.h"

#include <GL/gl.h>
#include <GL/glx.h>

#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace glcontext {

namespace {

// One connection for the process, kept open: an X server resets when its last
// client leaves and refuses connections meanwhile, which would fail the next
// context of the same or the next test program. Opening retries for a while
// for that reason too.
Display* sharedDisplay() {
    static Display* display = [] {
        const bool named = std::getenv("DISPLAY") && *std::getenv("DISPLAY");
        for (int attempt = 0; attempt < (named ? 50 : 1); ++attempt) {
            if (Display* d = XOpenDisplay(nullptr)) return d;
            usleep(100000);
        }
        return static_cast<Display*>(nullptr);
    }();
    return display;
}

}  // namespace

struct HeadlessContext::Handles {
    Display* display = nullptr;
    GLXPbuffer pbuffer = 0;
    GLXContext context = nullptr;
};

HeadlessContext::HeadlessContext(int width, int height) : handles_(new Handles), width_(width), height_(height) {
    Handles& h = *handles_;
    const char* name = std::getenv("DISPLAY");
    h.display = sharedDisplay();
    if (!h.display) {
        delete handles_;
        throw Error(std::string("no X display (DISPLAY=") + (name ? name : "unset") +
                    "): OpenGL rendering needs one; run under Xvfb, as scripts/test does");
    }
    // Single-buffered and without destination alpha: with either, Mesa's
    // software rasteriser under Xvfb fails to copy the pbuffer out when the
    // context is released (BadMatch from MIT-SHM), which ends the process.
    const int attributes[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
                              GLX_RED_SIZE,      8,               GLX_GREEN_SIZE,  8,
                              GLX_BLUE_SIZE,     8,               GLX_DEPTH_SIZE,  24,
                              GLX_DOUBLEBUFFER,  False,           None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(h.display, DefaultScreen(h.display), attributes, &count);
    if (configs && count > 0) {
        const int size[] = {GLX_PBUFFER_WIDTH, width, GLX_PBUFFER_HEIGHT, height, None};
        h.pbuffer = glXCreatePbuffer(h.display, configs[0], size);
        h.context = glXCreateNewContext(h.display, configs[0], GLX_RGBA_TYPE, nullptr, True);
    }
    if (configs) XFree(configs);
    if (!h.pbuffer || !h.context || !glXMakeContextCurrent(h.display, h.pbuffer, h.pbuffer, h.context)) {
        release();
        throw Error("the X display offers no GLX pbuffer context with 8-bit RGB colour and a 24-bit depth buffer");
    }
    glViewport(0, 0, width, height);
}

HeadlessContext::~HeadlessContext() { release(); }

void HeadlessContext::release() {
    if (!handles_) return;
    Handles& h = *handles_;
    if (h.display) {
        glXMakeContextCurrent(h.display, None, None, nullptr);
        if (h.context) glXDestroyContext(h.display, h.context);
        if (h.pbuffer) glXDestroyPbuffer(h.display, h.pbuffer);
        XSync(h.display, False);
    }
    delete handles_;
    handles_ = nullptr;
}

std::vector<unsigned char> HeadlessContext::readRgb() const {
    const std::size_t row = static_cast<std::size_t>(width_) * 3;
    std::vector<unsigned char> bottomUp(row * static_cast<std::size_t>(height_));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width_, height_, GL_RGB, GL_UNSIGNED_BYTE, bottomUp.data());
    std::vector<unsigned char> topDown(bottomUp.size());
    for (int y = 0; y < height_; ++y)
        std::memcpy(topDown.data() + static_cast<std::size_t>(y) * row,
                    bottomUp.data() + static_cast<std::size_t>(height_ - 1 - y) * row, row);
    return topDown;
}

}  // namespace glcontext
