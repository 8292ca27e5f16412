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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    HvnVemloCode code = HvnVemloOk;
    std::unique_ptr<Halvern::FaceFinder> finder(Halvern::FaceFinder::New(code));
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
