#pragma once
// Creation and destruction of the evaluator a FaceQuality object owns, kept in
// one place where the evaluator's class is complete.
#include "OMRAFaceQuality.h"

namespace OMRA {

using QualityEvaluator = TQualityEvaluator<unsigned char, float, 64>;

// The evaluator a new FaceQuality object owns (null while the library has no
// evaluator: then only the face position and face shape can be computed).
QualityEvaluator* CreateEvaluator();
void DestroyEvaluator(QualityEvaluator* evaluator);

}  // namespace OMRA
