#pragma once
// The OpenGL face implementation behind the exported GL renderer: a fitted face
// and a copy of its texture, drawn into the current OpenGL context. The GL
// objects are made by the first Render, in the context current then.
#include <memory>

#include "facefinder/FaceGlRendererImpl.h"
#include "facefinder/FaceRecords.h"
#include "facefinder/RenderRecord.h"
#include "facefinder/gllib/GlCapabilities.h"
#include "facefinder/gllib/Texture.h"

class FaceGlRenderer {
public:
    // rgb: width x height x 3 bytes, or null (an untextured face). Starts the
    // extension loader in the current context; raises Exception when it fails.
    FaceGlRenderer(const Halvern::FittingResult& fitting, const unsigned char* rgb, int width, int height,
                   GlCapabilities& capabilities = glewCapabilities());
    ~FaceGlRenderer();
    FaceGlRenderer(const FaceGlRenderer&) = delete;
    FaceGlRenderer& operator=(const FaceGlRenderer&) = delete;

    Halvern::FaceGeometry Render(const Halvern::RenderRecord& record);

    // Null until the first Render.
    const FaceGlRendererImpl* Implementation() const { return m_renderer.get(); }

private:
    Halvern::FittingResult fitting_;
    int level_ = 1;
    Texture texture_;
    std::unique_ptr<FaceGlRendererImpl> m_renderer;
    GlCapabilities& capabilities_;
};
