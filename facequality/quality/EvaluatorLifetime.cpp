/*
 * Allocates and deletes the evaluator where its full class is visible.
 */
#include "facequality/quality/EvaluatorLifetime.h"

#include "facequality/quality/QualityEvaluator.h"

namespace OMRA {

QualityEvaluator* CreateEvaluator() { return new QualityEvaluator(); }

void DestroyEvaluator(QualityEvaluator* evaluator) { delete evaluator; }

}  // namespace OMRA
