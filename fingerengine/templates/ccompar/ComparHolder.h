#pragma once
// The context's handle on its CCompar matcher: creates and destroys it, loads
// gallery fingers by position and asks for one score per finger, turning the
// matcher's codes into the context's.
#include <cstdint>

namespace dy6t {

class CCompar;

constexpr int kHolderExists = 1;
constexpr int kHolderBadCount = -402;
constexpr int kHolderNoMemory = -404;
constexpr int kHolderNoMatcher = -406;
constexpr int kHolderException = -408;
constexpr int kHolderBadTemplate = -410;
constexpr int kHolderLoadFailed = -412;
constexpr int kHolderMatchFailed = -414;
constexpr int kHolderNotLoaded = -418;
constexpr int kHolderBadFinger = -420;
constexpr int kHolderNullEntries = -422;
constexpr int kHolderScoreCap = 160;

struct FingerEntry {
    int position;            // 1..10
    const void* payload;     // native payload (finger head and engine template)
};

class ComparHolder {
public:
    ComparHolder() = default;
    ~ComparHolder();
    ComparHolder(const ComparHolder&) = delete;
    ComparHolder& operator=(const ComparHolder&) = delete;

    int Create();
    void Destroy();
    int LoadFingers(int count, const FingerEntry* entries);
    int MatchFinger(int speed, int finger, const void* probePayload, int angle, int displacement,
                    std::uint8_t* score);

    CCompar* matcher() { return matcher_; }

private:
    CCompar* matcher_ = nullptr;
};

}  // namespace dy6t
