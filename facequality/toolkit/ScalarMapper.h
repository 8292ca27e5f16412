#pragma once
// Calibration curves: a raw measurement in, a score (normally 0..1) out.
// Knots (x, y) with increasing x define each curve; outside the knots the
// curve is flat at the first or last y. Several metrics evaluate the logistic
// forms inline from the fitted fields, so those fields are part of the
// interface.
#include <algorithm>
#include <cmath>
#include <type_traits>

namespace OMRA {

// L(v; c, s) = 1 / (1 + exp((v - c) s)).
inline float Logistic(float v, float c, float s) { return 1.0f / (1.0f + std::exp((v - c) * s)); }

// ln(1/y - 1), the logit the fits are built on.
inline float InverseLogistic(float y) { return std::log(1.0f / y - 1.0f); }

template <class T>
class ScalarMapperPL {
    static_assert(std::is_same_v<T, float>, "scalar mappers exist for float");

public:
    ScalarMapperPL() = default;
    ScalarMapperPL(const ScalarMapperPL&) = delete;
    ScalarMapperPL& operator=(const ScalarMapperPL&) = delete;

    virtual ~ScalarMapperPL() { FreeKnots(); }

    // Room for n knots (content undefined); fewer than 2 leaves the mapper
    // without knots.
    void SetKnotCount(int n) {
        FreeKnots();
        if (n < 2) return;
        x = new T[static_cast<std::size_t>(n)];
        y = new T[static_cast<std::size_t>(n)];
        count = n;
    }

    // Fewer than 2 knots (or no arrays given) leave the mapper empty; nothing
    // is copied.
    void SetKnots(const T* xs, const T* ys, int n) {
        if (n < 2 || xs == nullptr || ys == nullptr) {
            FreeKnots();
            return;
        }
        if (n != count) SetKnotCount(n);
        std::copy(xs, xs + n, x);
        std::copy(ys, ys + n, y);
    }

    // Piecewise linear between the knots. A mapper without knots maps every
    // value to 0.
    T Map(T v) const {
        T r;
        if (Clamped(v, r)) return r;
        for (int i = 1; i < count; ++i) {
            if (v < x[i]) return y[i] + (y[i - 1] - y[i]) * (v - x[i]) / (x[i - 1] - x[i]);
        }
        return y[0];
    }
    T Map(int v) const { return Map(static_cast<T>(v)); }

    bool HasKnots() const { return count >= 2 && x != nullptr && y != nullptr; }

    T* x = nullptr;
    T* y = nullptr;
    int count = 0;

protected:
    // The common ends of every curve: y[0] below the first knot, y[count-1]
    // at and above the last. True when v was decided here.
    bool Clamped(T v, T& r) const {
        if (!HasKnots()) {
            r = T(0);
            return true;
        }
        if (v < x[0]) {
            r = y[0];
            return true;
        }
        if (v >= x[count - 1]) {
            r = y[count - 1];
            return true;
        }
        return false;
    }

    void FreeKnots() {
        delete[] x;
        delete[] y;
        x = nullptr;
        y = nullptr;
        count = 0;
    }

    // Copies exactly n knots; without arrays the mapper is left empty.
    bool CopyExactly(const T* xs, const T* ys, int n) {
        if (xs == nullptr || ys == nullptr) {
            FreeKnots();
            return false;
        }
        if (count != n) SetKnotCount(n);
        std::copy(xs, xs + n, x);
        std::copy(ys, ys + n, y);
        return true;
    }
};

// One logistic piece through knots 1 and 2; knots 0 and 3 bound the range.
template <class T>
class ScalarMapperSigmoid : public ScalarMapperPL<T> {
public:
    void SetKnots(const T* xs, const T* ys) {
        if (!this->CopyExactly(xs, ys, 4)) return;
        const T* X = this->x;
        const T* Y = this->y;
        ratio = InverseLogistic(Y[1]) / InverseLogistic(Y[2]);
        centre = (X[1] - X[2] * ratio) / (1.0f - ratio);
        slope = InverseLogistic(Y[1]) / (X[1] - centre);
    }

    T Map(T v) const {
        T r;
        if (this->Clamped(v, r)) return r;
        return Logistic(v, centre, slope);
    }

    T ratio = T(0), centre = T(0), slope = T(0);
};

// Two logistic halves meeting at knot 2 (where the curve is 0.5), through
// knots 1 and 3; knots 0 and 4 bound the range.
template <class T>
class ScalarMapperDualSigmoid : public ScalarMapperPL<T> {
public:
    void SetKnots(const T* xs, const T* ys) {
        if (!this->CopyExactly(xs, ys, 5)) return;
        const T* X = this->x;
        const T* Y = this->y;
        centre = X[2];
        innerSlopeLow = InverseLogistic(Y[1]) / (X[1] - X[2]);
        innerSlopeHigh = InverseLogistic(Y[3]) / (X[3] - X[2]);
    }

    T Map(T v) const {
        T r;
        if (this->Clamped(v, r)) return r;
        return v < centre ? Logistic(v, centre, innerSlopeLow) : Logistic(v, centre, innerSlopeHigh);
    }

    T centre = T(0), innerSlopeLow = T(0), innerSlopeHigh = T(0);
};

// Four logistic pieces: the two inner halves of the dual form, and two outer
// pieces that run from knots 1 and 3 to within 5 % of the end values.
template <class T>
class ScalarMapperQuadSigmoid : public ScalarMapperPL<T> {
public:
    // n must be 5; any other count is copied as a plain curve and not fitted.
    void SetKnots(const T* xs, const T* ys, int n) {
        ScalarMapperPL<T>::SetKnots(xs, ys, n);
        if (this->count != 5) return;
        const T* X = this->x;
        const T* Y = this->y;
        centre = X[2];
        innerSlopeLow = InverseLogistic(Y[1]) / (X[1] - X[2]);
        innerSlopeHigh = InverseLogistic(Y[3]) / (X[3] - X[2]);

        outerRatioLow = InverseLogistic(0.05f * Y[1] + 0.95f * Y[0]) / InverseLogistic(Y[1]);
        outerCentreLow = (X[0] - X[1] * outerRatioLow) / (1.0f - outerRatioLow);
        outerSlopeLow = InverseLogistic(Y[1]) / (X[1] - outerCentreLow);

        outerRatioHigh = InverseLogistic(Y[3]) / InverseLogistic(0.95f * Y[4] + 0.05f * Y[3]);
        outerCentreHigh = (X[3] - X[4] * outerRatioHigh) / (1.0f - outerRatioHigh);
        outerSlopeHigh = InverseLogistic(Y[3]) / (X[3] - outerCentreHigh);
    }

    T Map(T v) const {
        T r;
        if (this->Clamped(v, r)) return r;
        if (this->count != 5) return ScalarMapperPL<T>::Map(v);
        if (v < this->x[1]) return Logistic(v, outerCentreLow, outerSlopeLow);
        if (v < centre) return Logistic(v, centre, innerSlopeLow);
        if (v < this->x[3]) return Logistic(v, centre, innerSlopeHigh);
        return Logistic(v, outerCentreHigh, outerSlopeHigh);
    }

    T centre = T(0), innerSlopeLow = T(0), innerSlopeHigh = T(0);
    T outerCentreLow = T(0), outerRatioLow = T(0), outerSlopeLow = T(0);
    T outerCentreHigh = T(0), outerRatioHigh = T(0), outerSlopeHigh = T(0);
};

}  // namespace OMRA
