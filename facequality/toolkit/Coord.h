#pragma once
// 2-D and 3-D points and vectors. Image rectangles are pairs of Coord2D<int>
// corners, both inclusive, top-left first.
#include <cmath>
#include <type_traits>

#include "facequality/toolkit/Saturate.h"

namespace OMRA {

template <class T>
class Coord2D {
    static_assert(std::is_same_v<T, int> || std::is_same_v<T, float>, "Coord2D exists for int and float");

public:
    Coord2D() : x(), y() {}
    Coord2D(T x_, T y_) : x(x_), y(y_) {}
    Coord2D(const Coord2D& o) : x(o.x), y(o.y) {}
    virtual ~Coord2D() = default;

    // Copies x and y only, also when called on a Coord3D through this type.
    virtual Coord2D& operator=(const Coord2D& o) {
        if (this != &o) {
            x = o.x;
            y = o.y;
        }
        return *this;
    }

    virtual float Dot(const Coord2D& o) const {
        return static_cast<float>(x) * static_cast<float>(o.x) + static_cast<float>(y) * static_cast<float>(o.y);
    }

    // A zero vector has no direction; it is left as it is.
    virtual void Normalize() {
        if constexpr (std::is_same_v<T, int>) {
            const double len = std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y);
            if (len == 0.0) return;
            x = static_cast<int>(x / len);  // |x / len| <= 1
            y = static_cast<int>(y / len);
        } else {
            const float len = Length2D();
            if (len == 0.0f) return;
            x /= len;
            y /= len;
        }
    }

    virtual float Length() const { return Length2D(); }

    virtual float Angle() const { return static_cast<float>(std::atan2(static_cast<float>(y), static_cast<float>(x))); }

    virtual void Translate(T dx, T dy) {
        x += dx;
        y += dy;
    }

    // Cosine and sine are taken in double and rounded to float before use.
    virtual void Rotate(float angle) {
        const float c = static_cast<float>(std::cos(static_cast<double>(angle)));
        const float s = static_cast<float>(std::sin(static_cast<double>(angle)));
        const float fx = static_cast<float>(x);
        const float fy = static_cast<float>(y);
        const float nx = fx * c - fy * s;
        const float ny = fx * s + fy * c;
        if constexpr (std::is_same_v<T, int>) {
            x = TruncToInt(nx);
            y = TruncToInt(ny);
        } else {
            x = nx;
            y = ny;
        }
    }

    T x;
    T y;

protected:
    float Length2D() const {
        const float fx = static_cast<float>(x);
        const float fy = static_cast<float>(y);
        return std::sqrt(fx * fx + fy * fy);
    }
};

template <class T>
class Coord3D : public Coord2D<T> {
    static_assert(std::is_same_v<T, float>, "Coord3D exists for float");

public:
    Coord3D() : Coord2D<T>(), z() {}
    Coord3D(T x_, T y_, T z_) : Coord2D<T>(x_, y_), z(z_) {}
    Coord3D(const Coord3D& o) = default;
    Coord3D& operator=(const Coord3D& o) = default;
    using Coord2D<T>::operator=;

    float Length() const override { return std::sqrt(this->x * this->x + this->y * this->y + z * z); }

    virtual float Dot3D(const Coord3D& o) const { return this->x * o.x + this->y * o.y + z * o.z; }

    T z;
};

}  // namespace OMRA
