#pragma once
// Trained linear subspaces: a mean vector and a basis; an appearance vector is
// judged by its coefficients, (x - mean) projected onto the basis. The models
// of the library never load from files: their projection reads constant
// tables (facequality/models/). The text Save and Load serve inspection.
#include "facequality/toolkit/ImageT.h"
#include "facequality/toolkit/Matrix.h"

namespace OMRA {

template <class T>
class SubspaceT {
public:
    SubspaceT();
    SubspaceT(const SubspaceT&) = delete;
    SubspaceT& operator=(const SubspaceT&) = delete;
    virtual ~SubspaceT();

    // Writes the file anew: a time stamp, NDim and NSmp, then the mean, the
    // first `count` columns of the eigen matrix (all when count <= 0 or beyond
    // its columns) and the eigenvalues, each a titled matrix record.
    virtual void Save(const char* path, int count);
    // Reads the three records Save wrote (skipping its time stamp, NDim, NSmp
    // and section titles) into the mean, eigen matrix and eigenvalues. False
    // when the file or a record is missing or refused.
    virtual bool Load(const char* path);

    MatrixTCM<T> meanVector;
    MatrixTCM<T> secondMatrix;
    int NDim;
    int NSmp;
    MatrixTCM<T> eigenMatrix;
    MatrixTCM<T> fourthMatrix;
    MatrixTCM<T> eigenValues;
    // Result of the last projection: K rows, 1 column.
    MatrixTCM<T> coefficients;
};

// A subspace whose input has N elements.
template <int N, class T>
class TSubspaceTrained : public SubspaceT<T> {
public:
    static constexpr int kInput = N;
};

// The trained models: k numbers the model of a kind, N its input length, K
// its coefficients. Input is the element type the projection reads.
template <int k, int N, class T>
class TEyesSubspace : public TSubspaceTrained<N, T> {
public:
    static constexpr int kCoefficients = 16;
    using Input = float;
};

template <int k, int N, int K, class T>
class TBgShadowsSubspace : public TSubspaceTrained<N, T> {
public:
    static constexpr int kCoefficients = K;
    using Input = float;
};

template <int k, int N, int K, class T>
class TPoseSubspace : public TSubspaceTrained<N, T> {
public:
    static constexpr int kCoefficients = K;
    using Input = unsigned char;
};

template <int k, int N, int K, class T>
class TRaceSubspace : public TSubspaceTrained<N, T> {
public:
    static constexpr int kCoefficients = K;
    using Input = unsigned char;
};

// Coefficients of x (Model::kInput values) in the model: c[k] = sum over i of
// (x[i] - mean[i]) basis[i K + k], accumulated in single precision over i in
// order. The basis is element-major: the K weights of element 0, then those
// of element 1, ... The coefficient matrix is sized once (K x 1) and cleared
// before every projection. False only when it cannot be allocated.
template <class Model>
bool Project(Model& model, const typename Model::Input* x, const float* mean, const float* basis) {
    constexpr int N = Model::kInput;
    constexpr int K = Model::kCoefficients;
    MatrixTCM<float>& c = model.coefficients;
    if (c.rows != K || c.cols != 1 || c.lineCount != 1 || c.lineLength != K) {
        if (!c.Allocate(1, K)) return false;
        c.rows = K;
        c.cols = 1;
    }
    float* out = c.data;
    for (int j = 0; j < K; ++j) out[j] = 0.0f;
    for (int i = 0; i < N; ++i) {
        const float d = static_cast<float>(x[i]) - mean[i];
        const float* w = basis + static_cast<long>(i) * K;
        for (int j = 0; j < K; ++j) out[j] = out[j] + w[j] * d;
    }
    return true;
}

// A pose subspace with the results of the nearest-point search over its P
// manifold points (filled by the pose metric).
template <int k, int K, int P, class T>
class TPoseManifold {
public:
    static constexpr int kPoints = P;

    TPoseManifold() { Clear(); }
    virtual ~TPoseManifold() = default;

    // Distances and float results 0, no nearest point.
    void Clear() {
        for (T& d : distances) d = 0;
        yawStep = pitchStep = subspaceValue = 0;
        nearest = -1;
        nearestPitchRow = nearestYawColumn = bestPitchRow = 0;
    }

    TPoseSubspace<k, 4480, K, T> subspace;
    T distances[P];
    T yawStep;
    T pitchStep;
    T subspaceValue;
    int nearest;  // -1: none
    int nearestPitchRow;
    int nearestYawColumn;
    int bestPitchRow;
};

// A race subspace with its reconstruction and the distances to C class
// centres.
template <int k, int K, int C, class T>
class TRaceManifold {
public:
    static constexpr int kInput = 3900;
    static constexpr int kClasses = C;

    TRaceManifold() : reconstruction(), distances(), closest(-1), classMeasure(0) {}
    virtual ~TRaceManifold() = default;

    TRaceSubspace<k, kInput, K, T> subspace;
    T reconstruction[kInput];
    T distances[C];
    int closest;  // -1: none
    T classMeasure;
};

// Block values of a small grid (the eyes metric sizes it) with a work image.
template <class T>
class TBlockBusyness {
public:
    TBlockBusyness() : values(nullptr), blockRows(0), blockCols(0), valueCount(0) {}
    TBlockBusyness(const TBlockBusyness&) = delete;
    TBlockBusyness& operator=(const TBlockBusyness&) = delete;
    virtual ~TBlockBusyness() {
        delete[] values;
        values = nullptr;
        blockRows = blockCols = valueCount = 0;
    }

    T* values;
    int blockRows;
    int blockCols;
    int valueCount;
    ImageT<float> work;
};

extern template class SubspaceT<float>;

}  // namespace OMRA
