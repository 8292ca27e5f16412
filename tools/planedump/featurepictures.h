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

}  // namespace planedump
