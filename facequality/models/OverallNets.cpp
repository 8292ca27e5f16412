/*
 * Holds the four small overall-quality nets and the code that runs them. Each net picks its inputs
 * from a results array through its list of result indices. GatherOverallNetInputs copies those
 * entries, replacing negative or NaN ones. EvaluateOverallNet then runs one tanh hidden layer of
 * kOverallHidden units on them and returns a linear output. GetOverallNet bundles a net's name,
 * input count, index list and parameters by id.
 */
#include "facequality/models/OverallNets.h"

#include <cmath>

namespace OMRA {

// Each list ascends, and its length equals that net's entry in kOverallNetInputs. The largest
// index is 47, so the results array must hold at least 48 values.
const int kOverallNetBitsA[27] = {0,  1,  3,  4,  6,  7,  12, 13, 14, 16, 18, 19, 20, 21,
                                  22, 23, 24, 25, 26, 27, 28, 29, 32, 33, 35, 44, 46};
const int kOverallNetBitsB[16] = {0, 1, 3, 12, 13, 14, 16, 18, 20, 21, 22, 26, 27, 32, 33, 44};
const int kOverallNetBitsC[26] = {0,  1,  3,  4,  6,  7,  12, 13, 14, 16, 18, 19, 20,
                                  21, 22, 23, 24, 25, 26, 28, 29, 33, 35, 44, 46, 47};
const int kOverallNetBitsD[15] = {0, 1, 3, 12, 13, 14, 18, 22, 24, 25, 29, 33, 44, 46, 47};

const int kOverallNetInputs[kOverallNetCount] = {27, 16, 26, 15};
const int* const kOverallNetBits[kOverallNetCount] = {kOverallNetBitsA, kOverallNetBitsB, kOverallNetBitsC,
                                                      kOverallNetBitsD};

const OverallNetFixed kOverallNetFixed[kOverallNetCount] = {
    {{-22.552f, -21.8484f, -27.6771f, -21.4678f, -13.7197f},
     {0.613177f, 0.725641f, -0.67109f, 0.473308f, 3.23084f},
     5.221185f,
     {32.5789f, 3.69576f, 19.4223f, 12.4404f, 0.416905f}},
    {{-45.5955f, -28.1482f, -28.6809f, -1.83866f, 15.2905f},
     {0.134942f, 0.833859f, -0.36162f, -3.57961f, -0.440949f},
     5.092435f,
     {-13.3595f, -2.03113f, -6.61719f, 6.5174f, 9.63579f}},
    {{-14.4951f, -109.094f, 0.077831f, -8.1787f, 4.59317f},
     {2.09371f, 0.822275f, 2.38995f, 1.94585f, -0.548171f},
     7.91306f,
     {3.37326f, -57.6954f, -3.37185f, 1.27006f, -19.0125f}},
    {{-33.9887f, 42.6761f, -89.326f, -21.4628f, 11.5468f},
     {-1.11225f, -0.917187f, 0.494675f, -2.33884f, -2.44773f},
     1.723712f,
     {-5.42478f, -2.56432f, 69.7642f, 20.3845f, -0.141207f}},
};

// Net A covers weight preset 3, net B preset 2 (its own mask preset), net C
// preset 7 (overall type 1 combines with mask preset 7) and net D preset 8.
const int kOverallNetWeightPreset[kOverallNetCount] = {3, 2, 7, 8};

// id must lie in 0..3, since it indexes arrays of kOverallNetCount entries without a check.
OverallNet GetOverallNet(OverallNetId id) {
    static const char* const names[kOverallNetCount] = {"A", "B", "C", "D"};
    return OverallNet{names[id], kOverallNetInputs[id], kOverallNetBits[id], kOverallNetParams[id]};
}

void GatherOverallNetInputs(OverallNetId id, const float* results, float* x) {
    const int* bits = kOverallNetBits[id];
    for (int k = 0; k < kOverallNetInputs[id]; ++k) {
        const float v = results[bits[k]];
        // Negative and NaN results become 0, except a negative value at index 14 (the slot the
        // unnatural-colour runner writes), which becomes 1. A NaN there still becomes 0.
        x[k] = v < 0.0f || std::isnan(v) ? (bits[k] == 14 && v < 0.0f ? 1.0f : 0.0f) : v;
    }
}

float EvaluateOverallNet(const float* params, int inputs, const float* x) {
    // Parameter layout: the input weights (inputs x kOverallHidden, one row per input), then the
    // output weights u, then the hidden biases b, then the output bias c.
    const float* W = params;
    const float* u = params + inputs * kOverallHidden;
    const float* b = u + kOverallHidden;
    const float c = b[kOverallHidden];
    float h[kOverallHidden];
    for (int j = 0; j < kOverallHidden; ++j) h[j] = b[j];
    for (int k = 0; k < inputs; ++k) {
        for (int j = 0; j < kOverallHidden; ++j) h[j] += W[k * kOverallHidden + j] * x[k];
    }
    float y = c;
    for (int j = 0; j < kOverallHidden; ++j) {
        // This equals tanh(h[j]). For example, h = 0 gives 0, and large positive h approaches 1.
        const float t = 2.0f / (1.0f + std::exp(-2.0f * h[j])) - 1.0f;
        y += u[j] * t;
    }
    return y;
}

}  // namespace OMRA
