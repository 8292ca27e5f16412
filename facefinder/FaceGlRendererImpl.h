#pragma once
// The GL side of a face drawn through OpenGL: the textured, subdivided mesh and
// its normals compiled into display lists, the texture in video memory, and the
// view (scale, centring, zoom, eye placement) derived from the render options.
// The drawing itself belongs to the concrete renderer.
#include "facefinder/CandideX.h"
#include "facefinder/FaceRecords.h"
#include "facefinder/RenderRecord.h"
#include "facefinder/gllib/GlCapabilities.h"
#include "facefinder/gllib/GlDisplayList.h"
#include "facefinder/gllib/GlTexture.h"

class FaceGlRendererImpl {
public:
    // Uploads the texture; the context must stay current for the object's life.
    FaceGlRendererImpl(const Texture& texture, const Halvern::FittingResult& fitting, int level,
                       GlCapabilities& capabilities);
    virtual ~FaceGlRendererImpl();
    FaceGlRendererImpl(const FaceGlRendererImpl&) = delete;
    FaceGlRendererImpl& operator=(const FaceGlRendererImpl&) = delete;

    virtual void SetUpLights() = 0;
    virtual void Draw(const Halvern::RenderRecord& record) = 0;

    // Applies the options (rebuilding and repositioning only what they
    // change), draws, and reports where the face and its landmarks landed.
    Halvern::FaceGeometry RenderFrame(const Halvern::RenderRecord& record);

    // How often the display lists were compiled; the options last applied.
    int ListBuilds() const { return listBuilds_; }
    const Halvern::RenderRecord& LastRecord() const { return last_; }
    const GlTexture& TextureObject() const { return texture_; }

    static constexpr double kTolerance = 4.37114e-5;
    static bool GeometryEqual(const Halvern::RenderRecord& a, const Halvern::RenderRecord& b);
    static bool RecordsEqual(const Halvern::RenderRecord& a, const Halvern::RenderRecord& b);

protected:
    // On the current modelview matrix: look-at, rotation, scale, centring and
    // eye translation. On the current projection matrix: the orthographic view.
    void ApplyCamera() const;
    void ApplyProjection() const;
    bool Textured() const { return !texture_.Uploaded().Empty(); }

    GlDisplayList meshList_;
    GlDisplayList normalsList_;
    GlTexture texture_;
    Halvern::FittingResult fitting_;
    int level_;
    Halvern::CandideX mesh_;
    double scale_;
    double centre_[3];
    double zoom_ = 1.0;
    double eye_[3] = {0.0, 0.0, 0.0};
    Halvern::RenderRecord last_;
    GlCapabilities& capabilities_;

private:
    void UpdateState(const Halvern::RenderRecord& record);
    double ComputeZoom(int eyeDistance) const;
    double FallbackZoom() const;
    void CalculateEyePositioningTranslation();
    void BuildDisplayLists(const Halvern::RenderRecord& record);

    int listBuilds_ = 0;
};

// Draws through the fixed-function pipeline.
class FfpRenderer : public FaceGlRendererImpl {
public:
    using FaceGlRendererImpl::FaceGlRendererImpl;
    void SetUpLights() override;
    void Draw(const Halvern::RenderRecord& record) override;
};
