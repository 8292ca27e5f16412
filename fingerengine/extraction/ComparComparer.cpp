// The context's per-finger matcher: the CCompar matcher behind its holder.
#include <memory>

#include "fingerengine/extraction/FingerMatch.h"
#include "fingerengine/extraction/SdkContext.h"
#include "fingerengine/templates/ccompar/ComparHolder.h"

namespace dy6t {

namespace {

// A FingerComparer that forwards LoadFingers and MatchFinger unchanged to its ComparHolder and
// returns the holder's result codes as they are.
class ComparComparer : public FingerComparer {
public:
    int LoadFingers(int count, const FingerEntry* entries) override { return holder.LoadFingers(count, entries); }
    int MatchFinger(int speed, int finger, const void* probePayload, int angle, int displacement,
                    std::uint8_t* score) override {
        return holder.MatchFinger(speed, finger, probePayload, angle, displacement, score);
    }
    ComparHolder holder;
};

}  // namespace

// code must not be null: it receives the result of the holder's Create, and the comparer is
// returned whatever that result is, so callers check *code before use.
std::unique_ptr<FingerComparer> newComparComparer(int* code) {
    auto comparer = std::make_unique<ComparComparer>();
    *code = comparer->holder.Create();
    return comparer;
}

}  // namespace dy6t
