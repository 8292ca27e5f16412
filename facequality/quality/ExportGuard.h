#pragma once
// The error-code convention of every exported operation that returns int:
// 0 success; an int thrown inside (the toolkit's -1, the argument codes 2 to 8)
// is returned as it is; any other exception becomes 0xffff.
namespace OMRA {

constexpr int kErrNoEvaluator = 2;
constexpr int kErrOutputNotNull = 3;
constexpr int kErrImageFields = 4;
constexpr int kErrEyes = 5;
constexpr int kErrOption = 6;
constexpr int kErrParameterRange = 7;
constexpr int kErrNoOutput = 8;
constexpr int kErrOther = 0xffff;

template <class F>
int GuardedExport(F&& body) noexcept {
    try {
        return body();
    } catch (int code) {
        return code;
    } catch (...) {
        return kErrOther;
    }
}

}  // namespace OMRA
