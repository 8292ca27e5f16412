// The context's per-finger matcher. Until the CCompar matcher joins the
// library, a loaded gallery compares with score 0.
#include <memory>

#include "fingerengine/extraction/FingerMatch.h"
#include "fingerengine/extraction/SdkContext.h"

namespace dy6t {

namespace {

class PendingComparer : public FingerComparer {
public:
    int LoadFingers(int count, const FingerEntry* entries) override {
        if (count < 1 || count > kFingerSlots) return kFingerMatchBadCount;
        if (!entries) return kFingerMatchNullEntries;
        loaded_ = true;
        return 0;
    }
    int MatchFinger(int, int finger, const void*, int, int, std::uint8_t* score) override {
        *score = 0;
        if (finger < 1 || finger > kFingerSlots) return -420;
        return loaded_ ? 0 : -418;
    }

private:
    bool loaded_ = false;
};

}  // namespace

std::unique_ptr<FingerComparer> newComparComparer(int* code) {
    *code = 0;
    return std::make_unique<PendingComparer>();
}

}  // namespace dy6t
