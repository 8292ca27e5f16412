// The context's handle on its CCompar matcher.
#include "fingerengine/templates/ccompar/ComparHolder.h"

#include <new>

#include "fingerengine/templates/ccompar/CCompar.h"

namespace dy6t {

namespace {

// Speed 0 is the thorough search and 2 the fast one; the thorough speed passes threshold 160 to
// the matcher, the others 0.
constexpr int kSpeedThorough = 0;
constexpr int kSpeedFast = 2;
constexpr int kThoroughThreshold = 160;

// Maps matcher codes: non-negative to 0, out of memory to its own code, -1..-9 and -20..-23 to a
// bad template, and all others to a failed load.
int loadCode(int rc) {
    if (rc >= 0) return 0;
    if (rc == kComparNoMemory) return kHolderNoMemory;
    if ((rc >= -9 && rc <= -1) || (rc >= -23 && rc <= -20)) return kHolderBadTemplate;
    return kHolderLoadFailed;
}

}  // namespace

ComparHolder::~ComparHolder() { Destroy(); }

int ComparHolder::Create() {
    if (matcher_) return kHolderExists;
    // nothrow new, so a failed allocation becomes kHolderNoMemory instead of an exception.
    matcher_ = new (std::nothrow) CCompar;
    return matcher_ ? 0 : kHolderNoMemory;
}

void ComparHolder::Destroy() {
    if (!matcher_) return;
    // The gallery is unloaded before the matcher is deleted.
    matcher_->Unload();
    delete matcher_;
    matcher_ = nullptr;
}

int ComparHolder::LoadFingers(int count, const FingerEntry* entries) {
    if (count < 1 || count > kComparGallerySlots) return kHolderBadCount;
    if (!entries) return kHolderNullEntries;
    if (!matcher_) return kHolderNoMatcher;
    const void* byPosition[kComparGallerySlots] = {};
    // Entries with positions outside 1..10 are skipped. A repeated position keeps the last
    // payload, and positions not given stay null, which loads them as empty slots.
    for (int i = 0; i < count; ++i) {
        const int position = entries[i].position;
        if (position >= 1 && position <= kComparGallerySlots) byPosition[position - 1] = entries[i].payload;
    }
    try {
        return loadCode(matcher_->LoadFingers(byPosition));
    } catch (...) {
        return kHolderException;
    }
}

int ComparHolder::MatchFinger(int speed, int finger, const void* probePayload, int angle, int displacement,
                              std::uint8_t* score) {
    if (!matcher_) return kHolderNoMatcher;
    *score = 0;
    // The search mode is set before the finger check, so a call with a bad finger still changes
    // it; speed 1 gets mode 1 like the thorough speed.
    if (speed >= kSpeedThorough && speed <= kSpeedFast) {
        matcher_->searchSelector = 2;
        matcher_->searchMode = speed == kSpeedFast ? 2 : 1;
    }
    if (finger < 1 || finger > kComparGallerySlots) return kHolderBadFinger;
    // Other speeds return success with a score of 0 and run no match.
    if (speed < kSpeedThorough || speed > kSpeedFast) return 0;
    const int threshold = speed == kSpeedThorough ? kThoroughThreshold : 0;
    ComparMatchResult result;
    int rc;
    try {
        // The matcher takes displacement before angle, the reverse of this method's order; the
        // slot is the finger number minus one.
        rc = matcher_->MatchFinger(finger, probePayload, displacement, angle, threshold, finger - 1, &result);
    } catch (...) {
        return kHolderException;
    }
    if (rc < 0) return rc == kComparNotLoaded ? kHolderNotLoaded : kHolderMatchFailed;
    *score = static_cast<std::uint8_t>(rc > kHolderScoreCap ? kHolderScoreCap : rc);
    return 0;
}

}  // namespace dy6t
