#pragma once
// Creation and destruction of the evaluator a FaceQuality object owns, kept in
// one place where the evaluator's class is complete.
#include "OMRAFaceQuality.h"

namespace OMRA {

using QualityEvaluator = TQualityEvaluator<unsigned char, float, 64>;

// The evaluator a new FaceQuality object owns.
QualityEvaluator* CreateEvaluator();
void DestroyEvaluator(QualityEvaluator* evaluator);

}  // namespace OMRA
