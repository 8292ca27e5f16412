/*
 * Runs the recursive Gaussian for GaussianIIRFilter. Each named pass and each Pass overload calls
 * Run, which sets the coefficients, sizes dst, clips the rectangle and selects the derivative
 * order at compile time. FilterBox splits the rectangle into blocks of up to 16 lines. FilterBlock
 * copies each block into zero-padded, lane-major buffers, runs the causal recursion forward into
 * ws and the anti-causal one backward into ys, then scatters ys into dst. Derivatives come from
 * differencing: CausalInput differences the samples before the forward pass, and AntiCausalInput
 * differences the causal outputs before the backward pass.
 */
#include "facequality/toolkit/GaussianIIR.h"

#include <cmath>
#include <cstddef>
#include <vector>

namespace OMRA {

namespace {

// B is the input gain and a1..a3 weight the three previous outputs; both passes use the same four.
struct Coefficients {
    float B, a1, a2, a3;
};

// Lines filtered together, as lanes of one block: rows for the X forms,
// adjacent columns for the Y forms. A fixed lane count lets every inner loop
// run over independent lines.
constexpr int kLanes = 16;

// Work rows of one block, lane-fastest, with zero padding so that samples and
// outputs beyond a line read as 0: x has one row before and after the line,
// w three before and one after, y three after.
struct BlockBuffers {
    std::vector<float> xs, ws, ys;
    // Every row starts at 0, and later only rows 0..n-1 of each buffer are written, so the padding
    // rows stay 0 for every block of a pass. For example, n = 5 gives xs 7 rows, X(-1)..X(5).
    void Prepare(int n) {
        xs.assign(static_cast<std::size_t>(n + 2) * kLanes, 0.0f);
        ws.assign(static_cast<std::size_t>(n + 4) * kLanes, 0.0f);
        ys.assign(static_cast<std::size_t>(n + 3) * kLanes, 0.0f);
    }
    // X(-1) and X(n) are the zero rows around the samples; Wr(-3)..Wr(-1) give the causal pass a
    // zero history, and Y(n)..Y(n+2) give the anti-causal pass a zero future.
    float* X(int n) { return xs.data() + static_cast<std::ptrdiff_t>(n + 1) * kLanes; }
    float* Wr(int n) { return ws.data() + static_cast<std::ptrdiff_t>(n + 3) * kLanes; }
    float* Y(int n) { return ys.data() + static_cast<std::ptrdiff_t>(n) * kLanes; }
};

// o1 is the nearest earlier output in the pass direction. Since B = 1 - (a1 + a2 + a3), a long
// constant input settles at that same constant.
inline void Recur(float* __restrict out, const float* __restrict in, const float* __restrict o1,
                  const float* __restrict o2, const float* __restrict o3, const Coefficients& c) {
    for (int j = 0; j < kLanes; ++j) out[j] = c.B * in[j] + c.a1 * o1[j] + c.a2 * o2[j] + c.a3 * o3[j];
}

// The causal input of sample n of every lane, by derivative order, with the
// end rules at the first and last sample.
template <int Order>
void CausalInput(float* __restrict u, const float* __restrict xm, const float* __restrict x0,
                 const float* __restrict xp, bool first, bool last) {
    if (Order == 0) {
        for (int j = 0; j < kLanes; ++j) u[j] = x0[j];
    } else if (Order == 1) {
        // A halved central difference; at an end the missing neighbour is the sample itself. For
        // example, x = 2, 6, 9 gives u = 2, 3.5, 1.5.
        if (first) {
            for (int j = 0; j < kLanes; ++j) u[j] = (xp[j] - x0[j]) / 2.0f;
        } else if (last) {
            for (int j = 0; j < kLanes; ++j) u[j] = (x0[j] - xm[j]) / 2.0f;
        } else {
            for (int j = 0; j < kLanes; ++j) u[j] = (xp[j] - xm[j]) / 2.0f;
        }
    } else if (Order == 2) {
        // The first half of the second derivative is a backward difference, 0 at the first sample;
        // AntiCausalInput supplies the forward difference of the causal outputs.
        if (first) {
            for (int j = 0; j < kLanes; ++j) u[j] = 0.0f;
        } else {
            for (int j = 0; j < kLanes; ++j) u[j] = x0[j] - xm[j];
        }
    } else {
        // The second difference with the edge sample repeated past each end; the central
        // difference of the outputs completes the third derivative.
        if (first) {
            for (int j = 0; j < kLanes; ++j) u[j] = xp[j] - x0[j];
        } else if (last) {
            for (int j = 0; j < kLanes; ++j) u[j] = xm[j] - x0[j];
        } else {
            for (int j = 0; j < kLanes; ++j) u[j] = xm[j] - 2.0f * x0[j] + xp[j];
        }
    }
}

// The anti-causal input of sample n from the causal outputs; e is the next
// causal output the line would have had, used at its last sample.
template <int Order>
void AntiCausalInput(float* __restrict v, const float* __restrict wm2, const float* __restrict wm,
                     const float* __restrict w0, const float* __restrict wp, bool first, bool last,
                     const Coefficients& c) {
    if (Order <= 1) {
        for (int j = 0; j < kLanes; ++j) v[j] = w0[j];
    } else if (Order == 2) {
        // w(N) is never computed, so it is extrapolated by one step of the recursion with zero
        // input.
        if (last) {
            for (int j = 0; j < kLanes; ++j) v[j] = (c.a1 * w0[j] + c.a2 * wm[j] + c.a3 * wm2[j]) - w0[j];
        } else {
            for (int j = 0; j < kLanes; ++j) v[j] = wp[j] - w0[j];
        }
    } else {
        // Here wm would be the zero row Wr(-1), so the central difference reduces to wp / 2.
        if (first) {
            for (int j = 0; j < kLanes; ++j) v[j] = wp[j] / 2.0f;
        } else if (last) {
            for (int j = 0; j < kLanes; ++j) v[j] = ((c.a1 * w0[j] + c.a2 * wm[j] + c.a3 * wm2[j]) - wm[j]) / 2.0f;
        } else {
            for (int j = 0; j < kLanes; ++j) v[j] = (wp[j] - wm[j]) / 2.0f;
        }
    }
}

// Filters `lanes` (at most kLanes) lines of N samples each. Sample n of lane
// j is read at in[j * inLane + n * inStep] and written at
// out[j * outLane + n * outStep].
template <int Order, class T>
void FilterBlock(const T* in, std::ptrdiff_t inLane, std::ptrdiff_t inStep, float* out, std::ptrdiff_t outLane,
                 std::ptrdiff_t outStep, int lanes, int N, const Coefficients& c, BlockBuffers& b) {
    // A partial block zeroes all of xs, so the unused lanes run on zeros instead of the previous
    // block's samples; their outputs are never copied out.
    if (lanes < kLanes) std::fill(b.xs.begin(), b.xs.end(), 0.0f);
    // inLane == 1 means the lanes are adjacent columns, so each sample is a contiguous run of
    // pixels; otherwise each lane is one row gathered at stride inStep.
    if (inLane == 1) {
        for (int n = 0; n < N; ++n) {
            const T* p = in + n * inStep;
            float* x = b.X(n);
            for (int j = 0; j < lanes; ++j) x[j] = static_cast<float>(p[j]);
        }
    } else {
        for (int j = 0; j < lanes; ++j) {
            const T* p = in + j * inLane;
            for (int n = 0; n < N; ++n) b.X(n)[j] = static_cast<float>(p[n * inStep]);
        }
    }
    float t[kLanes];
    // n rises from 0, so Wr(n-1)..Wr(n-3) are either outputs already computed or zero padding.
    for (int n = 0; n < N; ++n) {
        CausalInput<Order>(t, b.X(n - 1), b.X(n), b.X(n + 1), n == 0, n == N - 1);
        Recur(b.Wr(n), t, b.Wr(n - 1), b.Wr(n - 2), b.Wr(n - 3), c);
    }
    // Y(N)..Y(N+2) are never written, so the backward recursion starts from rest at the last
    // sample.
    for (int n = N - 1; n >= 0; --n) {
        AntiCausalInput<Order>(t, b.Wr(n - 2), b.Wr(n - 1), b.Wr(n), b.Wr(n + 1), n == 0, n == N - 1, c);
        Recur(b.Y(n), t, b.Y(n + 1), b.Y(n + 2), b.Y(n + 3), c);
    }
    if (outLane == 1) {
        for (int n = 0; n < N; ++n) {
            const float* y = b.Y(n);
            float* o = out + n * outStep;
            for (int j = 0; j < lanes; ++j) o[j] = y[j];
        }
    } else {
        for (int j = 0; j < lanes; ++j) {
            float* o = out + j * outLane;
            for (int n = 0; n < N; ++n) o[n * outStep] = b.Y(n)[j];
        }
    }
}

template <int Order, class T>
void FilterBox(const ImageT<T>& src, const PixelBox& box, bool alongX, ImageT<float>& dst, const Coefficients& c) {
    // After ResizeLike in Run, dst has src's width, so the single stride W indexes both images.
    const std::ptrdiff_t W = src.width;
    BlockBuffers b;
    // One buffer set, sized for the line length, serves every block.
    b.Prepare(alongX ? box.Width() : box.Height());
    if (alongX) {
        // Each block is rows y..y+lanes-1, with lanes W apart and samples 1 apart; a 40-row box
        // gives blocks of 16, 16 and 8 rows.
        for (int y = box.y0; y <= box.y1; y += kLanes) {
            const int lanes = std::min(kLanes, box.y1 - y + 1);
            FilterBlock<Order>(src.data + y * W + box.x0, W, 1, dst.data + y * W + box.x0, W, 1, lanes,
                               box.Width(), c, b);
        }
    } else {
        for (int x = box.x0; x <= box.x1; x += kLanes) {
            const int lanes = std::min(kLanes, box.x1 - x + 1);
            FilterBlock<Order>(src.data + box.y0 * W + x, 1, W, dst.data + box.y0 * W + x, 1, W, lanes,
                               box.Height(), c, b);
        }
    }
}

}  // namespace

template <class S, class W>
void GaussianIIRFilter<S, W>::SetCoefficients(float sigma) {
    if (sigma < 1.0f) sigma = 1.0f;
    // Sigmas under 1 are treated as 1. For sigma = 1: q ≈ 0.2907, b0 ≈ 2.420, a1 ≈ 0.4063, a2 ≈
    // -0.0628, a3 ≈ 0.0043, and gainB ≈ 0.652.
    const float q = 1.31564f * (std::sqrt(1.0f + 0.490811f * sigma * sigma) - 1.0f);
    const float q2 = q * q, q3 = q2 * q;
    b0 = 1.57825f + 2.44413f * q + 1.4281f * q2 + 0.422205f * q3;
    const float b1 = 2.44413f * q + 2.85619f * q2 + 1.26661f * q3;
    const float b2 = -(1.4281f * q2 + 1.26661f * q3);
    const float b3 = 0.422205f * q3;
    const float inv = 1.0f / b0;
    a1 = b1 * inv;
    a2 = b2 * inv;
    a3 = b3 * inv;
    // gainB makes B plus the three weights sum to 1, which gives each pass unit gain at zero
    // frequency.
    gainB = 1.0f - (a1 + a2 + a3);
}

template <class S, class W>
template <class T>
void GaussianIIRFilter<S, W>::Run(Order order, bool alongX, const ImageT<T>& src, const PixelBox& boxIn,
                                  ImageT<W>& dst, float sigma) {
    // A null or empty source returns before the coefficients or dst are touched.
    if (src.data == nullptr || src.count <= 0) return;
    SetCoefficients(sigma);
    // dst is sized before clipping, so it exists even when the clipped box is empty; either way
    // the box becomes dst's region.
    dst.ResizeLike(src);
    PixelBox box = boxIn;
    // Clipping can leave x0 > x1 or y0 > y1, which Empty catches below.
    box.x0 = std::max(box.x0, 0);
    box.y0 = std::max(box.y0, 0);
    box.x1 = std::min(box.x1, src.width - 1);
    box.y1 = std::min(box.y1, src.height - 1);
    box.ApplyTo(dst);
    if (box.Empty()) return;
    const Coefficients c{gainB, a1, a2, a3};
    // The order selects the template instance; any value outside the four leaves the region
    // unwritten.
    switch (order) {
        case kSmooth: FilterBox<0>(src, box, alongX, dst, c); break;
        case kFirst: FilterBox<1>(src, box, alongX, dst, c); break;
        case kSecond: FilterBox<2>(src, box, alongX, dst, c); break;
        case kThird: FilterBox<3>(src, box, alongX, dst, c); break;
    }
}

// The Pass overloads differ only in source type; the named passes below use the source's own
// region instead of a given rectangle.
template <class S, class W>
void GaussianIIRFilter<S, W>::Pass(Order order, bool alongX, const ImageT<S>& src, const PixelBox& box,
                                   ImageT<W>& dst, float sigma) {
    Run(order, alongX, src, box, dst, sigma);
}

template <class S, class W>
void GaussianIIRFilter<S, W>::Pass(Order order, bool alongX, const ImageT<W>& src, const PixelBox& box,
                                   ImageT<W>& dst, float sigma) {
    Run(order, alongX, src, box, dst, sigma);
}

template <class S, class W>
void GaussianIIRFilter<S, W>::SmoothX(const ImageT<S>& src, ImageT<W>& dst, float sigma) {
    Run(kSmooth, true, src, PixelBox::RegionOf(src), dst, sigma);
}
template <class S, class W>
void GaussianIIRFilter<S, W>::SmoothY(const ImageT<S>& src, ImageT<W>& dst, float sigma) {
    Run(kSmooth, false, src, PixelBox::RegionOf(src), dst, sigma);
}
template <class S, class W>
void GaussianIIRFilter<S, W>::DerivativeX(const ImageT<W>& src, ImageT<W>& dst, float sigma) {
    Run(kFirst, true, src, PixelBox::RegionOf(src), dst, sigma);
}
template <class S, class W>
void GaussianIIRFilter<S, W>::DerivativeY(const ImageT<W>& src, ImageT<W>& dst, float sigma) {
    Run(kFirst, false, src, PixelBox::RegionOf(src), dst, sigma);
}
// Unlike DerivativeX, DerivativeY also accepts the 8-bit source type.
template <class S, class W>
void GaussianIIRFilter<S, W>::DerivativeY(const ImageT<S>& src, ImageT<W>& dst, float sigma) {
    Run(kFirst, false, src, PixelBox::RegionOf(src), dst, sigma);
}
template <class S, class W>
void GaussianIIRFilter<S, W>::SecondDerivativeX(const ImageT<W>& src, ImageT<W>& dst, float sigma) {
    Run(kSecond, true, src, PixelBox::RegionOf(src), dst, sigma);
}
template <class S, class W>
void GaussianIIRFilter<S, W>::SecondDerivativeY(const ImageT<W>& src, ImageT<W>& dst, float sigma) {
    Run(kSecond, false, src, PixelBox::RegionOf(src), dst, sigma);
}
template <class S, class W>
void GaussianIIRFilter<S, W>::ThirdDerivativeX(const ImageT<W>& src, ImageT<W>& dst, float sigma) {
    Run(kThird, true, src, PixelBox::RegionOf(src), dst, sigma);
}
template <class S, class W>
void GaussianIIRFilter<S, W>::ThirdDerivativeY(const ImageT<W>& src, ImageT<W>& dst, float sigma) {
    Run(kThird, false, src, PixelBox::RegionOf(src), dst, sigma);
}

// This instantiates 8-bit sources with float results; the extern declaration in the header stops
// other files from instantiating it again.
template class GaussianIIRFilter<unsigned char, float>;

}  // namespace OMRA
