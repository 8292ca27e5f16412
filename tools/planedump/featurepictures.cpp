/*
 * Draws diagnostic pictures of the engine's level-0 and level-1 planes over the working image, and
 * counts ridge features. Each picture starts from background(), which fills a Canvas with the
 * working image enlarged kZoom times and dimmed. tintLevel1() then blends colours over whole
 * level-1 pixels, and strokes, squares and legends are drawn on top before take() hands the image
 * out. Every plane is fetched through requirePlane(), so a missing plane throws std::runtime_error
 * before anything is drawn or written. The two write functions produce three PNGs each, and
 * ridgeSummary() reads the same planes as the ridge pictures.
 */
#include "planedump/featurepictures.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "fingerengine/extraction/stages/FeatureChain.h"
#include "fingerengine/extraction/stages/Votes.h"

namespace planedump {

namespace {

// Pictures are drawn at this many output pixels per working pixel, so that a
// level-1 pixel (2 x 2 working pixels) is large enough to carry a stroke.
constexpr int kZoom = 3;
// Legend digits and swatches are measured in font pixels, so changing this scales the whole
// legend.
constexpr int kFont = 3;             // output pixels per font pixel
// The legend band is 36 output rows: a 3-font-pixel margin, 5 rows of digits and 4 spare.
constexpr int kLegendRows = 12 * kFont;

struct Rgb {
    std::uint8_t r, g, b;
};

// Integer percentage mix: a grey of 100 blended with 200 at 45 percent gives (100*55 + 200*45)/100
// = 145.
Rgb blend(Rgb a, Rgb b, int percentB) {
    auto mix = [&](int u, int v) { return static_cast<std::uint8_t>((u * (100 - percentB) + v * percentB) / 100); };
    return Rgb{mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)};
}

// A white three-channel image. set() drops any write outside it, so strokes and frames near an
// edge are clipped rather than failing.
class Canvas {
public:
    Canvas(int width, int height) {
        image_.width = width;
        image_.height = height;
        image_.channels = 3;
        image_.pixels.assign(static_cast<std::size_t>(width) * height * 3, 255);
    }
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < image_.width && y < image_.height; }
    Rgb get(int x, int y) const {
        const std::uint8_t* p = image_.row(y) + 3 * x;
        return Rgb{p[0], p[1], p[2]};
    }
    void set(int x, int y, Rgb c) {
        if (!inside(x, y)) return;
        std::uint8_t* p = image_.row(y) + 3 * x;
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }
    // Clipping is done pixel by pixel through set(), so a box may hang over any edge.
    void fill(int x0, int y0, int w, int h, Rgb c) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) set(x, y, c);
    }
    // A one-pixel outline of a w x h box, with the corners included in both loops.
    void frame(int x0, int y0, int w, int h, Rgb c) {
        for (int k = 0; k < w; ++k) {
            set(x0 + k, y0, c);
            set(x0 + k, y0 + h - 1, c);
        }
        for (int k = 0; k < h; ++k) {
            set(x0, y0 + k, c);
            set(x0 + w - 1, y0 + k, c);
        }
    }
    void line(double x0, double y0, double x1, double y1, Rgb c) {
        // Samples the segment at least twice per pixel along its longer axis, so it has no gaps:
        // from (0,0) to (3,1), n = ceil(3*2)+1 = 7, giving 8 samples.
        const int n = static_cast<int>(std::ceil(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0)) * 2)) + 1;
        for (int k = 0; k <= n; ++k) {
            const double t = double(k) / n;
            set(static_cast<int>(std::lround(x0 + t * (x1 - x0))), static_cast<int>(std::lround(y0 + t * (y1 - y0))), c);
        }
    }
    // Digits in a 3 x 5 font; returns the x after the text.
    int text(int x, int y, const std::string& s, Rgb c) {
        // Each digit is a 15-character mask read row by row, three columns per row, indexed r*3+q
        // below.
        static const char* const kDigits[10] = {"111101101101111", "010110010010111", "111001111100111",
                                                "111001111001111", "101101111001001", "111100111001111",
                                                "111100111101111", "111001001001001", "111101111101111",
                                                "111101111001111"};
        for (char ch : s) {
            // A character that is not a digit draws nothing but still advances the pen, so it acts
            // as a space.
            if (ch >= '0' && ch <= '9')
                for (int r = 0; r < 5; ++r)
                    for (int q = 0; q < 3; ++q)
                        if (kDigits[ch - '0'][r * 3 + q] == '1') fill(x + q * kFont, y + r * kFont, kFont, kFont, c);
            // Each glyph is 3 font pixels wide, leaving one font pixel of gap.
            x += 4 * kFont;
        }
        return x;
    }
    // Moves the image out, which leaves the canvas empty; call it last.
    imageio::Image take() { return std::move(image_); }

private:
    imageio::Image image_;
};

// Level 0 has the working image's resolution, and every picture is sized from it.
const dy6t::Level& workingLevel(const dy6t::Codex& e) { return e.level[0]; }

// The working image, zoomed and dimmed so that drawings stand out, with
// `extraRows` white rows below for a legend.
Canvas background(const dy6t::Codex& e, const std::vector<std::uint8_t>& working, int extraRows) {
    const dy6t::Level& L0 = workingLevel(e);
    // The extra rows stay white because the loop below only fills the image area.
    Canvas c(L0.width * kZoom, L0.height * kZoom + extraRows);
    for (int y = 0; y < L0.height * kZoom; ++y)
        for (int x = 0; x < L0.width * kZoom; ++x) {
            // Maps grey 0..255 onto 96..255: 0 becomes 96, 128 becomes 176 and 255 stays 255. The
            // drawings keep contrast against this lighter background.
            const int v = 96 + working[static_cast<std::size_t>(y / kZoom) * L0.width + x / kZoom] * 5 / 8;
            c.set(x, y, Rgb{std::uint8_t(v), std::uint8_t(v), std::uint8_t(v)});
        }
    return c;
}

// Blends colour(level-1 index, out) over every output pixel under that
// level-1 pixel, wherever colour() returns true.
template <class Colour>
void tintLevel1(Canvas& c, const dy6t::Codex& e, int percent, Colour colour) {
    const dy6t::Level& L0 = workingLevel(e);
    const dy6t::Level& L1 = e.level[1];
    for (int y = 0; y < L0.height * kZoom; ++y)
        for (int x = 0; x < L0.width * kZoom; ++x) {
            Rgb tint;
            // Level 1 is indexed at half the working resolution on each axis: output x = 7 is
            // working x 2 and level-1 x 1.
            if (colour((y / kZoom / 2) * L1.width + x / kZoom / 2, tint)) c.set(x, y, blend(c.get(x, y), tint, percent));
        }
}

// Pictures fail as a whole when a plane is absent rather than drawing from a null pointer.
const std::uint8_t* requirePlane(const dy6t::Codex& e, int key, int level) {
    const std::uint8_t* p = e.planeIfExists(key, level);
    if (!p) throw std::runtime_error("plane " + std::to_string(key) + " of level " + std::to_string(level) + " is missing");
    return p;
}

// Ten well separated colours for the period classes 3..12.
const Rgb kClassColour[10] = {{120, 0, 160}, {40, 40, 230}, {0, 150, 230}, {0, 190, 150}, {40, 190, 40},
                              {170, 210, 0}, {250, 200, 0}, {250, 120, 0}, {220, 30, 30}, {160, 0, 90}};

// Quality 0..63: blue, cyan, green, yellow to red.
Rgb heat(int q) {
    // q = 0 gives pure blue, q = 63 gives r = 1, g = 0, b = 0 (red), and at t = 0.5, r = 0.4, g =
    // 1, b = 0. Green rises to 1 by t = 0.5 and falls linearly to 0 after t = 0.75, so it has no
    // jump.
    const double t = std::clamp(q / 63.0, 0.0, 1.0);
    const double r = std::clamp(2.0 * t - 0.6, 0.0, 1.0);
    const double g = t < 0.75 ? std::clamp(2.0 * t, 0.0, 1.0) : (1.0 - t) * 4.0;
    const double b = std::clamp(1.0 - 2.0 * t, 0.0, 1.0);
    return Rgb{std::uint8_t(255 * r), std::uint8_t(255 * g), std::uint8_t(255 * b)};
}

const Rgb kBlack{0, 0, 0};

}  // namespace

imageio::Image orientationPicture(const dy6t::Codex& e, const std::vector<std::uint8_t>& working) {
    Canvas c = background(e, working, 0);
    const dy6t::Level& L1 = e.level[1];
    const std::uint8_t* orientation = requirePlane(e, dy6t::plane::kRefinedOrientation, 1);
    const std::uint8_t* mark = requirePlane(e, dy6t::plane::kSingularMark, 1);
    static const Rgb kWhorl{230, 0, 0}, kCore{0, 190, 0}, kDelta{30, 60, 255}, kReference{240, 200, 0};
    auto kindColour = [&](int kind, Rgb& out) {
        // Only the low four bits carry the kind; the 0x80 bit is tested separately by the two tint
        // passes below.
        switch (kind & 0x0F) {
        case dy6t::kWhorl: out = kWhorl; return true;
        case dy6t::kCore: out = kCore; return true;
        case dy6t::kDelta: out = kDelta; return true;
        default: return false;
        }
    };
    // The two passes split the marked blocks on the 0x80 bit, so no pixel is tinted twice. Blocks
    // without the bit get the strong 45 percent tint, and blocks with it get a paler 20 percent.
    tintLevel1(c, e, 45, [&](int i, Rgb& out) { return (mark[i] & 0x80) == 0 && kindColour(mark[i], out); });
    tintLevel1(c, e, 20, [&](int i, Rgb& out) { return (mark[i] & 0x80) != 0 && kindColour(mark[i], out); });
    // A stroke along the ridges at every other level-1 pixel (every four
    // working pixels), so that the strokes stay apart.
    const double half = 1.7 * kZoom;
    // Taking every other level-1 pixel spaces the strokes four working pixels apart.
    for (int y = 0; y < L1.height; y += 2)
        for (int x = 0; x < L1.width; x += 2) {
            // The plane's value is read as degrees and turned into radians.
            const double t = orientation[y * L1.width + x] * 3.14159265358979 / 180.0;
            // Level-1 pixel x covers working pixels 2x and 2x+1, so its centre lies at
            // (2x+1)*kZoom in output pixels.
            const double cx = (2 * x + 1) * kZoom, cy = (2 * y + 1) * kZoom;
            // A second copy offset one pixel perpendicular to the stroke makes each stroke two
            // pixels thick. With half = 5.1, a stroke is about 10 output pixels long.
            for (int w = 0; w < 2; ++w)
                c.line(cx - half * std::cos(t) + w * std::sin(t), cy - half * std::sin(t) - w * std::cos(t),
                       cx + half * std::cos(t) + w * std::sin(t), cy + half * std::sin(t) - w * std::cos(t),
                       Rgb{200, 30, 0});
        }
    for (int i = 0; i < e.singularCount; ++i) {
        const dy6t::EngineRecord& r = e.singularPoints[i];
        Rgb col = kReference;
        // A kind that kindColour() does not know keeps the reference colour and the smaller size.
        const int size = kindColour(r.kind, col) ? 9 : 4;  // the reference point is the small square
        // Singular points are placed in working-pixel units, centred in their zoomed pixel.
        const int cx = r.x * kZoom + kZoom / 2, cy = r.y * kZoom + kZoom / 2;
        // Two nested outlines, 19 and 21 pixels across for a size of 9, make a two-pixel border.
        for (int k = 0; k < 2; ++k) c.frame(cx - size - k, cy - size - k, 2 * (size + k) + 1, 2 * (size + k) + 1, col);
        // The direction is doubled before conversion, so a value of 45 draws the 36-pixel ray at
        // 90 degrees, straight down the rows.
        const double t = 2.0 * r.direction * 3.14159265358979 / 180.0;
        c.line(cx, cy, cx + 36 * std::cos(t), cy + 36 * std::sin(t), col);
    }
    return c.take();
}

imageio::Image periodPicture(const dy6t::Codex& e, const std::vector<std::uint8_t>& working) {
    Canvas c = background(e, working, kLegendRows);
    const std::uint8_t* period = requirePlane(e, dy6t::plane::kPeriodClass, 1);
    tintLevel1(c, e, 55, [&](int i, Rgb& out) {
        const int k = period[i] - 3;
        // Classes outside 3..12 are left untinted, because they have no colour.
        if (k < 0 || k > 9) return false;
        out = kClassColour[k];
        return true;
    });
    // Legend: a swatch and the class for each of 3..12.
    const int top = workingLevel(e).height * kZoom + 3 * kFont;
    int x = kFont * 2;
    for (int k = 0; k < 10; ++k) {
        c.fill(x, top, 5 * kFont, 5 * kFont, kClassColour[k]);
        // The text starts one font pixel past the 5-pixel swatch, and the next swatch follows two
        // font pixels after the text.
        x = c.text(x + 6 * kFont, top, std::to_string(k + 3), kBlack) + kFont * 2;
    }
    return c.take();
}

imageio::Image qualityPicture(const dy6t::Codex& e, const std::vector<std::uint8_t>& working) {
    Canvas c = background(e, working, kLegendRows);
    const std::uint8_t* quality = requirePlane(e, dy6t::plane::kRidgeQuality, 1);
    tintLevel1(c, e, 50, [&](int i, Rgb& out) {
        // Quality 0 is left untinted, so it shows as the plain grey background, while 1 is already
        // tinted blue.
        if (quality[i] == 0) return false;
        out = heat(quality[i]);
        return true;
    });
    // Scale: 0 on the left to 63 on the right.
    const int top = workingLevel(e).height * kZoom + 3 * kFont;
    int x = c.text(kFont * 2, top, "0", kBlack) + kFont;
    // 64 columns of one font pixel each, one per quality value, left to right.
    for (int q = 0; q <= 63; ++q) c.fill(x + q * kFont, top, kFont, 5 * kFont, heat(q));
    // Placed at 65 columns so that one column of gap follows the last swatch at 63.
    c.text(x + 65 * kFont, top, "63", kBlack);
    return c.take();
}

std::vector<std::string> writeFeaturePictures(const dy6t::Codex& e, const std::vector<std::uint8_t>& working,
                                              const std::string& outDir) {
    // The returned paths are in the order the files are written. A failing writePng throws out of
    // this function, so earlier files may already exist.
    const std::vector<std::string> paths = {outDir + "/orientation.png", outDir + "/period.png",
                                            outDir + "/quality.png"};
    imageio::writePng(paths[0], orientationPicture(e, working));
    imageio::writePng(paths[1], periodPicture(e, working));
    imageio::writePng(paths[2], qualityPicture(e, working));
    return paths;
}

imageio::Image areaPicture(const dy6t::Codex& e, const std::vector<std::uint8_t>& working) {
    Canvas c = background(e, working, 0);
    const std::uint8_t* flags = requirePlane(e, dy6t::plane::kBlockFlags, 1);
    tintLevel1(c, e, 45, [&](int i, Rgb& out) {
        // The background flag is tested first, so a block carrying both flags is shown blue.
        if (flags[i] & dy6t::blockflag::kBackground)
            out = Rgb{40, 90, 255};
        else if (flags[i] & dy6t::blockflag::kUnreliable)
            out = Rgb{255, 140, 0};
        else
            return false;
        return true;
    });
    return c.take();
}

imageio::Image ridgeMapPicture(const dy6t::Codex& e, const std::vector<std::uint8_t>& ridgeMap) {
    const dy6t::Level& L0 = workingLevel(e);
    Canvas c(L0.width * kZoom, L0.height * kZoom);
    for (int y = 0; y < L0.height * kZoom; ++y)
        for (int x = 0; x < L0.width * kZoom; ++x) {
            const int v = ridgeMap[static_cast<std::size_t>(y / kZoom) * L0.width + x / kZoom];
            // Any value other than 3 or 128 is drawn grey.
            c.set(x, y, v == 3 ? kBlack : v == 128 ? Rgb{255, 255, 255} : Rgb{170, 170, 170});
        }
    return c.take();
}

imageio::Image skeletonPicture(const dy6t::Codex& e, const std::vector<std::uint8_t>& working) {
    Canvas c = background(e, working, 0);
    const dy6t::Level& L0 = workingLevel(e);
    const std::uint8_t* classes = requirePlane(e, dy6t::plane::kPixelClass, 1);
    const std::uint8_t* marks = requirePlane(e, dy6t::plane::kEndNearFrame, 1);
    const std::uint8_t* skeleton = requirePlane(e, dy6t::plane::kRidgeMap2, 0);
    const dy6t::Level& L1 = e.level[1];
    tintLevel1(c, e, 40, [&](int i, Rgb& out) {
        out = Rgb{150, 150, 170};
        // The grey tint is set for every block but applied only where bit 0x10 of the class plane
        // is set.
        return (classes[i] & 0x10) != 0;
    });
    for (int y = 0; y < L0.height; ++y)
        for (int x = 0; x < L0.width; ++x)
            if (skeleton[y * L0.width + x] <= 7) c.fill(x * kZoom, y * kZoom, kZoom, kZoom, Rgb{220, 0, 0});
    for (int y = 0; y < L0.height; ++y)
        for (int x = 0; x < L0.width; ++x) {
            const int v = skeleton[y * L0.width + x];
            if (v > 1) continue;
            // The mark is read at the level-1 pixel that holds this working pixel.
            const int mark = marks[(y / 2) * L1.width + x / 2];
            // Marks 8 and 4 take priority over the end or junction colour; otherwise code 1 is a
            // green end and code 0 a blue junction.
            const Rgb col = mark == 8 ? Rgb{230, 0, 230} : mark == 4 ? Rgb{255, 170, 0} : v == 1 ? Rgb{0, 200, 0} : Rgb{0, 80, 255};
            const int cx = x * kZoom + kZoom / 2, cy = y * kZoom + kZoom / 2;
            // Frames 9 and 11 pixels across give each end or junction a two-pixel square.
            for (int k = 0; k < 2; ++k) c.frame(cx - 4 - k, cy - 4 - k, 9 + 2 * k, 9 + 2 * k, col);
        }
    return c.take();
}

RidgeSummary ridgeSummary(const dy6t::Codex& e) {
    RidgeSummary r;
    const dy6t::Level& L0 = workingLevel(e);
    const dy6t::Level& L1 = e.level[1];
    const std::uint8_t* flags = requirePlane(e, dy6t::plane::kBlockFlags, 1);
    const std::uint8_t* marks = requirePlane(e, dy6t::plane::kEndNearFrame, 1);
    const std::uint8_t* skeleton = requirePlane(e, dy6t::plane::kRidgeMap2, 0);
    r.pixels = L1.size;
    for (int i = 0; i < L1.size; ++i) {
        r.usable += (flags[i] & dy6t::blockflag::kUsable) != 0;
        // Only mark values 0..8 fit the counts array; larger values are skipped.
        if (marks[i] <= 8) ++r.marks[marks[i]];
    }
    for (int i = 0; i < L0.size; ++i) {
        // Ends and junctions are also skeleton pixels, so they are counted in skeletonPixels as
        // well.
        r.skeletonPixels += skeleton[i] <= 7;
        r.ends += skeleton[i] == 1;
        r.junctions += skeleton[i] == 0;
    }
    return r;
}

std::vector<std::string> writeRidgePictures(const dy6t::Codex& e, const std::vector<std::uint8_t>& working,
                                            const std::vector<std::uint8_t>& ridgeMap, const std::string& outDir) {
    // Unlike the feature pictures, the ridge map comes from the caller rather than from the
    // engine's planes.
    const std::vector<std::string> paths = {outDir + "/area.png", outDir + "/ridgemap.png", outDir + "/skeleton.png"};
    imageio::writePng(paths[0], areaPicture(e, working));
    imageio::writePng(paths[1], ridgeMapPicture(e, ridgeMap));
    imageio::writePng(paths[2], skeletonPicture(e, working));
    return paths;
}

}  // namespace planedump
