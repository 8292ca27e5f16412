#pragma once
// The four small networks that combine evaluator results into an overall
// score: n inputs, 5 hidden tanh units, one linear output. Each parameter
// block holds, in this order, the input weights W (n rows of 5, row k for the
// k-th input in ascending bit order), the output weights u (5), the hidden
// biases b (5) and the output bias c.
//
// The biases, the output weights and the first input row of each network are
// fixed (kOverallNetFixed); the other input rows are fitted from measured
// score vectors by tools/overalltrain, which writes OverallNetWeights.cpp.
namespace OMRA {

constexpr int kOverallHidden = 5;

struct OverallNet {
    const char* name;
    int inputs;
    const int* bits;      // evaluator bits of the inputs, ascending
    const float* params;  // inputs x 5 + 5 + 5 + 1 floats
};

constexpr int OverallNetParamCount(int inputs) { return inputs * kOverallHidden + 2 * kOverallHidden + 1; }

// The fixed part of a network.
struct OverallNetFixed {
    float b[kOverallHidden];
    float u[kOverallHidden];
    float c;
    float firstRow[kOverallHidden];
};

enum OverallNetId { kNetA = 0, kNetB = 1, kNetC = 2, kNetD = 3, kOverallNetCount = 4 };

// Input sets (evaluator bits, ascending).
extern const int kOverallNetBitsA[27];
extern const int kOverallNetBitsB[16];
extern const int kOverallNetBitsC[26];
extern const int kOverallNetBitsD[15];
extern const int kOverallNetInputs[kOverallNetCount];
extern const int* const kOverallNetBits[kOverallNetCount];
extern const OverallNetFixed kOverallNetFixed[kOverallNetCount];
// The weight preset whose weighted mean each network stands for.
extern const int kOverallNetWeightPreset[kOverallNetCount];

// The trained parameter blocks (OverallNetWeights.cpp).
extern const float* const kOverallNetParams[kOverallNetCount];

OverallNet GetOverallNet(OverallNetId id);

// The inputs network `id` reads from the evaluator's result cells, in its
// input order: a negative unnatural-colour result (bit 14) reads as 1 (no
// colour cast could be judged, which the nets read as a clean image), every
// other negative or NaN value as 0. x holds kOverallNetInputs[id] values.
void GatherOverallNetInputs(OverallNetId id, const float* results, float* x);

// y = c + sum_j u_j tanh(b_j + sum_k W[k][j] x_k), tanh(h) taken as
// 2 / (1 + exp(-2 h)) - 1 in single precision.
float EvaluateOverallNet(const float* params, int inputs, const float* x);

}  // namespace OMRA
