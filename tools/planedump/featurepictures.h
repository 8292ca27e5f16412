#pragma once
// Pictures of the feature chain's planes over the working image, for a person
// to judge: the refined orientation, the ridge period classes and the ridge
// quality.
#include <cstdint>
#include <string>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "imageio/imageio.h"

namespace planedump {

// Plane 36 of level 1 as short strokes over the working image, with the
// blocks that carry a singular mark (plane 129) tinted by kind (whorl red,
// core green, delta blue; the blocks beside one paler) and the engine's
// singular points as squares.
imageio::Image orientationPicture(const dy6t::Codex& engine, const std::vector<std::uint8_t>& working);
// Plane 56 of level 1, one colour per period class 3..12, over the working
// image, with a legend of the classes below it.
imageio::Image periodPicture(const dy6t::Codex& engine, const std::vector<std::uint8_t>& working);
// Plane 147 of level 1 (0..63) as a heat tint over the working image: grey
// where it is 0, through blue and green to red at 63, with a scale below.
imageio::Image qualityPicture(const dy6t::Codex& engine, const std::vector<std::uint8_t>& working);

// The three pictures as OUTDIR/orientation.png, period.png and quality.png;
// returns the paths written (throws std::runtime_error when a file cannot be
// written).
std::vector<std::string> writeFeaturePictures(const dy6t::Codex& engine, const std::vector<std::uint8_t>& working,
                                              const std::string& outDir);

// The segmentation: the working image with the background (flag 0x01 of
// plane 128 at level 1) tinted blue and the unreliable area (0x40) orange.
imageio::Image areaPicture(const dy6t::Codex& engine, const std::vector<std::uint8_t>& working);
// A ridge map (plane 3 as the enhancement leaves it): ridges black, valleys
// white, outside the usable area grey.
imageio::Image ridgeMapPicture(const dy6t::Codex& engine, const std::vector<std::uint8_t>& ridgeMap);
// The skeleton (planes 3/4 after thinning) in red over the working image,
// ridge ends in green squares, junctions in blue ones, except where the
// end-near-frame mark of their level-1 pixel (plane 164) is 8 (magenta) or 4
// (orange); outside the usable area is tinted grey.
imageio::Image skeletonPicture(const dy6t::Codex& engine, const std::vector<std::uint8_t>& working);

// Counts over the planes of the thinning: level-1 pixels and usable ones
// (0x20), skeleton pixels (codes 0..7 of plane 4), ridge ends (1), junctions
// (0) and the end-near-frame marks of plane 164 by value.
struct RidgeSummary {
    int pixels = 0;
    int usable = 0;
    int skeletonPixels = 0;
    int ends = 0;
    int junctions = 0;
    int marks[9] = {};
};
RidgeSummary ridgeSummary(const dy6t::Codex& engine);

// area.png, ridgemap.png and skeleton.png in OUTDIR; returns the paths.
std::vector<std::string> writeRidgePictures(const dy6t::Codex& engine, const std::vector<std::uint8_t>& working,
                                            const std::vector<std::uint8_t>& ridgeMap, const std::string& outDir);

}  // namespace planedump
