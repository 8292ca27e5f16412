#include "facefinder/gllib/GlTexture.h"

#include "facefinder/gllib/GlUtility.h"

int RoundUpToPowerOf2(int x) {
    GLLIB_ASSERT(x > 0, "RoundUpToPowerOf2");
    GLLIB_ASSERT(x <= (1 << 30), "RoundUpToPowerOf2");
    int p = 1;
    while (p < x) p <<= 1;
    return p;
}

GlTexture::GlTexture(const Texture& source, GlCapabilities& capabilities)
    : sourceWidth_(source.Width()), sourceHeight_(source.Height()) {
    // An empty texture (a face set before any texture) stays empty: there is
    // nothing to resample and nothing to upload.
    if (source.Empty()) {
        texture_ = source;
    } else {
        // A side the context cannot hold would make the upload fail or, far
        // enough past the limit, bring the driver down: such a texture is
        // drawn from a copy that fits. Texture coordinates come from the
        // source size, so the face maps the same either way.
        const Size s = capabilities.NonPowerOfTwoTextures()
                           ? GetFittingDimensions(sourceWidth_, sourceHeight_, MaxSide(), &GlTexture::ProxyAccepts)
                           : GetPowerOf2Dimensions(sourceWidth_, sourceHeight_);
        if (s.width == sourceWidth_ && s.height == sourceHeight_) texture_ = source;
        else texture_ = resizeTexture(source, s.width, s.height);
    }
    id_.Create();
}

GlTexture::~GlTexture() { texture_.Clear(); }

int GlTexture::MaxSide() {
    GLint side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
    return side;
}

bool GlTexture::ProxyAccepts(int width, int height) {
    // Even the proxy is not safe with sides far past the limit (a driver
    // has been seen to overrun a stack buffer at 2^25), so it is asked only
    // within it.
    const int maxSide = MaxSide();
    if (width > maxSide || height > maxSide) return false;
    glTexImage2D(GL_PROXY_TEXTURE_2D, 0, 3, width, height, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    GLint w = 0;
    glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    return w != 0;
}

GlTexture::Size GlTexture::GetFittingDimensions(int width, int height, int maxSide, const SizeTest& accepts) {
    GLLIB_ASSERT(width > 0, "GlTexture::GetFittingDimensions");
    GLLIB_ASSERT(height > 0, "GlTexture::GetFittingDimensions");
    const int limit = maxSide > 0 ? maxSide : 1;
    Size s{width < limit ? width : limit, height < limit ? height : limit};
    while (!accepts(s.width, s.height)) {
        if (s.width == 1 && s.height == 1)
            GLLIB_RAISE("Internal error: the context accepts no texture size, not even 1 x 1.",
                        "GlTexture::GetFittingDimensions");
        if (s.height < s.width) s.width = (s.width + 1) / 2;
        else s.height = (s.height + 1) / 2;
    }
    return s;
}

GlTexture::Size GlTexture::GetPowerOf2Dimensions(int width, int height) {
    return GetPowerOf2Dimensions(width, height, &GlTexture::ProxyAccepts);
}

GlTexture::Size GlTexture::GetPowerOf2Dimensions(int width, int height, const SizeTest& accepts) {
    GLLIB_ASSERT(width > 0, "GlTexture::GetPowerOf2Dimensions");
    GLLIB_ASSERT(height > 0, "GlTexture::GetPowerOf2Dimensions");
    Size s{RoundUpToPowerOf2(width), RoundUpToPowerOf2(height)};
    while (!accepts(s.width, s.height)) {
        if (s.width == 1 && s.height == 1)
            GLLIB_RAISE("Internal error: the context accepts no texture size, not even 1 x 1.",
                        "GlTexture::GetPowerOf2Dimensions");
        if (s.height < s.width) s.width /= 2;
        else s.height /= 2;
    }
    return s;
}

void GlTexture::LoadToVideoMemory() {
    drainGlErrors();
    glBindTexture(GL_TEXTURE_2D, id_.Name());
    GLLIB_CHECK_GL_ERROR("GlTexture::LoadToVideoMemory");
    if (texture_.Empty()) return;
    // The constructor fits the texture to the context it ran in; another
    // context may hold less, and the driver is never handed a side it refuses.
    const int maxSide = MaxSide();
    if (texture_.Width() > maxSide || texture_.Height() > maxSide)
        GLLIB_RAISE("Internal error: the texture is larger than the current context holds.",
                    "GlTexture::LoadToVideoMemory");
    // The rows are packed without padding: whatever unpacking the caller has
    // set up, GL must read exactly width x 3 bytes a row.
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_FALSE);
    glTexImage2D(GL_TEXTURE_2D, 0, 3, texture_.Width(), texture_.Height(), 0, GL_RGB, GL_UNSIGNED_BYTE,
                 texture_.Pixels());
    glPopClientAttrib();
    GLLIB_CHECK_GL_ERROR("GlTexture::LoadToVideoMemory");
}

void GlTexture::Bind2D() {
    glBindTexture(GL_TEXTURE_2D, 0);
    drainGlErrors();
    glBindTexture(GL_TEXTURE_2D, id_.Name());
    GLLIB_CHECK_GL_ERROR("GlTexture::Bind2D");
}
