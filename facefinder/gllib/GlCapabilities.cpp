/*
 * Answers GlCapabilities from GLEW, each method forwarding to the matching GLEW call or flag.
 * glewCapabilities returns one function-local static object for the process, so the flags only
 * mean something after Init has run with a context current.
 */
#include "facefinder/gllib/GlCapabilities.h"

GlCapabilities::~GlCapabilities() = default;

namespace {

class GlewCapabilities final : public GlCapabilities {
public:
    GLenum Init() override { return glewInit(); }
    std::string ErrorString(GLenum code) const override {
        const GLubyte* text = glewGetErrorString(code);
        // A null error text becomes an empty string.
        return text ? reinterpret_cast<const char*>(text) : "";
    }
    bool NonPowerOfTwoTextures() const override { return GLEW_ARB_texture_non_power_of_two != 0; }
    bool Version14() const override { return GLEW_VERSION_1_4 != 0; }
    bool Version20() const override { return GLEW_VERSION_2_0 != 0; }
    void BlendEquation(GLenum mode) override { glBlendEquation(mode); }
    void UseProgram(GLuint program) override { glUseProgram(program); }
};

}  // namespace

GlCapabilities& glewCapabilities() {
    static GlewCapabilities capabilities;
    return capabilities;
}
