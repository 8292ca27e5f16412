#pragma once
// An RGB texture in video memory. Where the context takes only power-of-two
// sizes the pixels are resampled to the largest power-of-two size it accepts;
// otherwise a texture the context cannot hold (a side past
// GL_MAX_TEXTURE_SIZE, or too large for the proxy) is resampled to a size
// it accepts. The source size is kept for texture coordinates.
#include <GL/glew.h>

#include <functional>

#include "facefinder/gllib/GlCapabilities.h"
#include "facefinder/gllib/GlTextureId.h"
#include "facefinder/gllib/Texture.h"

// The smallest power of two >= x, for 1 <= x <= 2^30; other values raise Exception.
int RoundUpToPowerOf2(int x);

class GlTexture {
public:
    // Whether GL would take a texture of width x height (the proxy test).
    using SizeTest = std::function<bool(int width, int height)>;

    explicit GlTexture(const Texture& source, GlCapabilities& capabilities = glewCapabilities());
    virtual ~GlTexture();
    GlTexture(const GlTexture&) = delete;
    GlTexture& operator=(const GlTexture&) = delete;

    // Power-of-two sizes at or above the given ones, sides halved (the longer
    // first) until GL accepts them; raises Exception when not even 1 x 1 passes.
    struct Size {
        int width, height;
    };
    static Size GetPowerOf2Dimensions(int width, int height);
    static Size GetPowerOf2Dimensions(int width, int height, const SizeTest& accepts);
    // Sides cut to maxSide, then halved (the longer first, rounding up)
    // until GL accepts them; raises Exception when not even 1 x 1 passes.
    static Size GetFittingDimensions(int width, int height, int maxSide, const SizeTest& accepts);
    // The proxy test, refusing without asking GL any side past MaxSide().
    static bool ProxyAccepts(int width, int height);
    // GL_MAX_TEXTURE_SIZE of the current context.
    static int MaxSide();

    // Uploads the pixels (nothing to upload for an empty texture).
    void LoadToVideoMemory();
    void Bind2D();

    const Texture& Uploaded() const { return texture_; }
    GLuint Name() const { return id_.Name(); }
    int SourceWidth() const { return sourceWidth_; }
    int SourceHeight() const { return sourceHeight_; }

private:
    Texture texture_;
    GlTextureId id_;
    int sourceWidth_;
    int sourceHeight_;
};
