// The CCompar scorer of the evaluation, through the context's holder.
#include "fingerengine/templates/ccompar/ComparHolder.h"
#include "tools/matcheval/ComparScorer.h"

namespace matcheval {

ComparScorer::ComparScorer(int speed, int angle, int displacement)
    : holder_(std::make_unique<dy6t::ComparHolder>()), speed_(speed), angle_(angle), displacement_(displacement) {
    holder_->Create();
}

ComparScorer::~ComparScorer() = default;

int ComparScorer::operator()(const Payload& gallery, const Payload& probe) {
    if (gallery.empty() || probe.empty()) return 0;
    // The gallery is recognised by its address, so a run of probes scored against the same gallery
    // object loads it into slot 1 only once.
    if (&gallery != loaded_) {
        const dy6t::FingerEntry entry{1, gallery.data()};
        // A refused load clears loaded_, so the next call with any gallery tries loading again.
        loaded_ = holder_->LoadFingers(1, &entry) == 0 ? &gallery : nullptr;
        if (!loaded_) return 0;
    }
    std::uint8_t score = 0;
    // The score comes back as one byte, so results lie in 0..255.
    return holder_->MatchFinger(speed_, 1, probe.data(), angle_, displacement_, &score) == 0 ? score : 0;
}

}  // namespace matcheval
