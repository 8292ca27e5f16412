#pragma once
// Leading eigenvectors of a symmetric matrix for the training programs
// (LAPACK's dsyevr; link the tool with LAPACK).
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" void dsyevr_(const char* jobz, const char* range, const char* uplo, const int* n, double* a,
                        const int* lda, const double* vl, const double* vu, const int* il, const int* iu,
                        const double* abstol, int* m, double* w, double* z, const int* ldz, int* isuppz,
                        double* work, const int* lwork, int* iwork, const int* liwork, int* info, std::size_t,
                        std::size_t, std::size_t);

namespace modeltables {

// The k eigenvectors of the symmetric n x n matrix A (row-major, full) with
// the largest eigenvalues, largest first, as columns of an n x k row-major
// matrix; each signed so that its largest-magnitude component is positive.
inline void TopEigen(std::vector<double>& A, int n, int k, std::vector<double>& vectors, std::vector<double>& values) {
    const int il = n - k + 1, iu = n;
    const double vl = 0, vu = 0, abstol = 0;
    int m = 0, info = 0, lwork = -1, liwork = -1, iworkQuery = 0;
    double workQuery = 0;
    std::vector<double> w(static_cast<std::size_t>(n)), z(static_cast<std::size_t>(n) * k);
    std::vector<int> isuppz(static_cast<std::size_t>(2) * k);
    dsyevr_("V", "I", "U", &n, A.data(), &n, &vl, &vu, &il, &iu, &abstol, &m, w.data(), z.data(), &n,
            isuppz.data(), &workQuery, &lwork, &iworkQuery, &liwork, &info, 1, 1, 1);
    lwork = static_cast<int>(workQuery);
    liwork = iworkQuery;
    std::vector<double> work(static_cast<std::size_t>(lwork));
    std::vector<int> iwork(static_cast<std::size_t>(liwork));
    dsyevr_("V", "I", "U", &n, A.data(), &n, &vl, &vu, &il, &iu, &abstol, &m, w.data(), z.data(), &n,
            isuppz.data(), work.data(), &lwork, iwork.data(), &liwork, &info, 1, 1, 1);
    if (info != 0 || m != k) {
        std::fprintf(stderr, "eigen-decomposition failed (info %d, %d of %d values)\n", info, m, k);
        std::exit(1);
    }
    vectors.assign(static_cast<std::size_t>(n) * k, 0.0);
    values.assign(static_cast<std::size_t>(k), 0.0);
    for (int j = 0; j < k; ++j) {
        const double* col = z.data() + static_cast<std::size_t>(k - 1 - j) * n;  // ascending from LAPACK
        values[static_cast<std::size_t>(j)] = w[static_cast<std::size_t>(k - 1 - j)];
        int big = 0;
        for (int i = 1; i < n; ++i)
            if (std::fabs(col[i]) > std::fabs(col[big])) big = i;
        const double sign = col[big] < 0 ? -1.0 : 1.0;
        for (int i = 0; i < n; ++i) vectors[static_cast<std::size_t>(i) * k + j] = sign * col[i];
    }
}

}  // namespace modeltables
