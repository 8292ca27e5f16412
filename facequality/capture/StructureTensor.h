#pragma once
// The strength of local structure: the largest eigenvalue of the
// Gaussian-windowed structure tensor of the image gradient at every window
// position, log-normalised to 0..255.
#include "facequality/toolkit/ImageT.h"

namespace OMRA {

class StructureTensorMap {
public:
    StructureTensorMap() = default;
    StructureTensorMap(const StructureTensorMap&) = delete;
    StructureTensorMap& operator=(const StructureTensorMap&) = delete;

    // All images empty, no source.
    void Reset();
    // Source (not owned), scale (the window and the gradient sigma grow with
    // it); the gradient images and the result take the source's size and
    // region.
    void SetUp(const ImageT<unsigned char>* src, float scaleIn);
    // result := the normalised largest eigenvalue at every window centre
    // inside the gradient region, 0 elsewhere.
    void Compute();

    int window = 0;
    ImageT<float> gradX, gradY;
    const ImageT<unsigned char>* source = nullptr;
    float scale = 0.0f;
    int windowBase = 3;
    ImageT<float> weights;  // the window's n x n weights
    ImageT<float> result;
    float smallest = 0.0f, largest = 0.0f;
};

}  // namespace OMRA
