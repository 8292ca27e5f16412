#pragma once
// The register of every calibration curve's knots in the library. A metric
// that maps a measurement through a curve takes its knots from an entry here,
// so that one test can prove every curve of the library well-formed: distinct
// increasing abscissae, finite fitted fields, and a curve that passes through
// the knots it was fitted to.
#include <string>

namespace OMRA {

enum class CurveShape { PiecewiseLinear, Sigmoid, DualSigmoid, QuadSigmoid };

struct KnotSet {
    const char* name;  // "<metric>.<curve>"
    CurveShape shape;
    const float* x;
    const float* y;
    int count;
};

// All registered knot sets; n receives their number.
const KnotSet* CalibrationKnotSets(int& n);

// True when the set builds a usable curve of its shape; otherwise false, with
// the reason in *why when why is not null.
bool KnotSetIsSound(const KnotSet& set, std::string* why = nullptr);

}  // namespace OMRA
