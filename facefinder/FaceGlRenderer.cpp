/*
 * Holds a copy of the fitted face and of its texture, and creates the fixed-function renderer
 * lazily. The constructor starts the extension loader in the current context. The first Render
 * creates the GL objects, so they belong to the context that is current at that call.
 */
#include "facefinder/FaceGlRenderer.h"

#include <new>

#include "facefinder/gllib/Exception.h"

FaceGlRenderer::FaceGlRenderer(const Halvern::FittingResult& fitting, const unsigned char* rgb, int width, int height,
                               GlCapabilities& capabilities)
    : fitting_(fitting), texture_(width, height, rgb), capabilities_(capabilities) {
    // A non-zero code means the extension loader failed, which is raised as an exception.
    const GLenum result = capabilities_.Init();
    if (result != 0)
        GLLIB_RAISE("Failed to initialize GLEW. Error: " + capabilities_.ErrorString(result),
                    "FaceGlRenderer::FaceGlRenderer");
}

FaceGlRenderer::~FaceGlRenderer() {
    m_renderer.reset();
    texture_.Clear();
}

Halvern::FaceGeometry FaceGlRenderer::Render(const Halvern::RenderRecord& record) {
    if (!m_renderer) {
        // With nothrow new, a failed allocation gives null, which the assertion turns into a GLLIB
        // exception.
        m_renderer.reset(new (std::nothrow) FfpRenderer(texture_, fitting_, level_, capabilities_));
        GLLIB_ASSERT(0 != m_renderer.get(), "FaceGlRenderer::Render");
        // Lights are set up once, when the renderer is created.
        m_renderer->SetUpLights();
    }
    return m_renderer->RenderFrame(record);
}
