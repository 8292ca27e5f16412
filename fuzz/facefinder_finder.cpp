// The exported face finder with arbitrary settings (every value SetSetting
// accepts is a state a host can reach), an arbitrary mode and an arbitrary
// small image: whatever the combination, FindFaces returns a code, writes at
// most MaxFaces results and reads nothing outside the image. Images up to
// 32 x 32 (the detector's window is 20 x 20) and roll ranges up to 30
// degrees keep an input to a few searches of a few hundred windows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "HvnVEMLO.h"
#include "fuzz/FuzzReader.h"

using fuzzinput::Reader;

namespace {

constexpr int kSettings = 34;

struct Deleter {
    void operator()(Halvern::FaceFinder* f) const { delete f; }
};
using FinderPtr = std::unique_ptr<Halvern::FaceFinder, Deleter>;

FinderPtr NewFinder() {
    HvnVemloCode code = HvnVemloOk;
    return FinderPtr(Halvern::FaceFinder::New(code));
}

struct State {
    HvnFaceFinderMode::Enum mode;
    int values[kSettings];
    bool operator==(const State& o) const {
        if (mode != o.mode) return false;
        for (int i = 0; i < kSettings; ++i)
            if (values[i] != o.values[i]) return false;
        return true;
    }
};

State StateOf(const Halvern::FaceFinder& f) {
    State s{f.GetMode(), {}};
    for (int i = 0; i < kSettings; ++i) f.GetSetting(static_cast<HvnFaceFinderSetting::Enum>(i), s.values[i]);
    return s;
}

// A finder as New leaves it. Making one costs several times a search of a
// small image, so one finder serves the inputs, its mode and settings put
// back to New's first; one input in 16 (by a hash of the input), and any
// input after which they could not be put back, gets a new one.
Halvern::FaceFinder* FreshFinder(const std::uint8_t* data, std::size_t size) {
    static FinderPtr finder = NewFinder();
    static const State initial = finder ? StateOf(*finder) : State{};
    if (finder && (fuzzinput::InputHash(data, size) & 0xf) != 0) {
        finder->SetMode(initial.mode);
        for (int pass = 0; pass < 2; ++pass)  // a range's ends may need the other end back first
            for (int i = 0; i < kSettings; ++i)
                finder->SetSetting(static_cast<HvnFaceFinderSetting::Enum>(i), initial.values[i]);
        if (StateOf(*finder) == initial) return finder.get();
    }
    finder = NewFinder();
    return finder.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    Halvern::FaceFinder* finder = FreshFinder(data, size);
    if (!finder) return 0;
    finder->SetMode(static_cast<HvnFaceFinderMode::Enum>(in.small(5) - 1));
    const int settings = in.small(12) - 1;
    for (int i = 0; i < settings; ++i) {
        const int id = in.small(36) - 2;
        const std::int32_t raw = in.next();
        // Mostly values near the accepted ranges, now and then any value.
        const int value = (raw & 0x10000) ? raw : (raw % 2100) - 1050;
        finder->SetSetting(static_cast<HvnFaceFinderSetting::Enum>(id), value);
    }
    int maxFaces = 1;
    finder->GetSetting(HvnFaceFinderSetting::MaxFaces, maxFaces);
    if (maxFaces > 64) finder->SetSetting(HvnFaceFinderSetting::MaxFaces, maxFaces = 64);
    // A roll range of up to 180 degrees searches the image up to 23 more
    // times; 30 degrees (three rotated searches at most) reach the same code.
    int minRoll = 0, maxRoll = 0;
    finder->GetSetting(HvnFaceFinderSetting::MinRoll, minRoll);
    finder->GetSetting(HvnFaceFinderSetting::MaxRoll, maxRoll);
    if (maxRoll - minRoll > 30) finder->SetSetting(HvnFaceFinderSetting::MaxRoll, minRoll + 30);

    const int w = in.small(32), h = in.small(32);
    std::vector<std::uint8_t> image(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = in.size ? in.data[i % in.size] : static_cast<std::uint8_t>(i);
    // One result more than allowed, to see that it stays untouched.
    std::vector<Halvern::Face2D> faces(static_cast<std::size_t>(maxFaces) + 1);
    int count = -1;
    const HvnVemloGrayImage gray{image.data(), w, h};
    if (finder->FindFaces(gray, count, faces.data()) == HvnVemloOk && (count < 0 || count > maxFaces)) std::abort();
    if (faces[static_cast<std::size_t>(maxFaces)].GetNumLandmarks() != 0) std::abort();
    return 0;
}
