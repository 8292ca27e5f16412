// The face check: constructing one (the face-position check CheckQuality runs
// builds one on every call), one likeness try and the likeness with retries
// on a real face, and a feature set of the bank on the 60 x 65 face.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "facequality/quality/FaceCheck.h"
#include "facequality/quality/FeatureBank.h"
#include "tools/imageio/imageio.h"

namespace {

struct Face {
    imageio::Image photo;
    int eyes[4] = {107, 108, 147, 113};
};

const Face& TestFace() {
    static const Face face{imageio::read(std::string(SDK_SHARED_DATA_DIR) + "/faces/mtfl/lfw_5590/Aaron_Eckhart_0001.jpg", 1)};
    return face;
}

void BM_FaceCheckConstruct(benchmark::State& state) {
    OMRA::FaceCheckSubspace();  // the shared model is made once per process
    for (auto _ : state) {
        OMRA::CFaceCheck check;
        benchmark::DoNotOptimize(check.scores);
    }
}
BENCHMARK(BM_FaceCheckConstruct)->Unit(benchmark::kMicrosecond);

void BM_FaceCheckLikeness(benchmark::State& state) {
    const Face& f = TestFace();
    OMRA::CFaceCheck check;
    check.SetRetry(state.range(0) != 0);
    for (auto _ : state) {
        const float s = check.Check(f.photo.pixels.data(), f.photo.width, f.photo.height, f.eyes[0], f.eyes[1],
                                    f.eyes[2], f.eyes[3], 1);
        benchmark::DoNotOptimize(s);
    }
    state.SetLabel(state.range(0) != 0 ? "with retries" : "one try");
}
BENCHMARK(BM_FaceCheckLikeness)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_FeatureSetOfTheFace(benchmark::State& state) {
    std::vector<unsigned char> face(60 * 65);
    for (std::size_t i = 0; i < face.size(); ++i) face[i] = static_cast<unsigned char>((i * 37) % 251);
    Torv::CFeatureBank bank;
    if (state.range(0) == 0) {
        bank.margin12 = bank.margin30 = 0;
        bank.build();
    }
    const int eyes[4] = {15, 15, 45, 15};
    for (auto _ : state) {
        Torv::CFeatureSet set(face.data(), 60, 65, eyes, bank, true);
        benchmark::DoNotOptimize(set.values.data());
    }
    state.SetLabel(state.range(0) == 0 ? "margins 0" : "default margins");
}
BENCHMARK(BM_FeatureSetOfTheFace)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
