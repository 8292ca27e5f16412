#include "facequality/quality/EvaluatorLifetime.h"

namespace OMRA {

// The metric runners are not part of the library yet: objects hold no
// evaluator, and CheckQuality answers 2 for any metric that needs one.
QualityEvaluator* CreateEvaluator() { return nullptr; }

void DestroyEvaluator(QualityEvaluator* evaluator) { (void)evaluator; }

}  // namespace OMRA
