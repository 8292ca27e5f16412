#pragma once
// The CCompar matcher's score of one gallery/probe pair of native payloads,
// through the context's holder.
#include <cstdint>
#include <memory>
#include <vector>

namespace dy6t {
class ComparHolder;
}

namespace matcheval {

using Payload = std::vector<std::uint8_t>;  // empty: the image failed to extract

// Scores gallery/probe pairs through a ComparHolder, loading a gallery only
// when it changes. A pair with a missing payload or a refused match scores 0.
class ComparScorer {
public:
    // angle (degrees) and displacement (pixels) are the context's defaults.
    explicit ComparScorer(int speed, int angle = 180, int displacement = 196);
    ~ComparScorer();
    ComparScorer(const ComparScorer&) = delete;
    ComparScorer& operator=(const ComparScorer&) = delete;

    int operator()(const Payload& gallery, const Payload& probe);

private:
    std::unique_ptr<dy6t::ComparHolder> holder_;
    int speed_, angle_, displacement_;
    const Payload* loaded_ = nullptr;
};

}  // namespace matcheval
