#pragma once
#include <string>
namespace facesubspace {
inline int Evaluate(const std::string&, int, const std::string&) { return 1; }
}
