/*
 * Checks subspace projection, the subspace text format and the initial state of the manifold
 * records. Projection gives coefficient k as the sum over i of (x_i - mean_i) * basis[i * K + k],
 * read back with a 1-based index. Save writes a header and the mean, eigen matrix and eigenvalues
 * as text, and Load reads them back exactly.
 */
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "facequality/toolkit/Subspace.h"

using namespace OMRA;

namespace {

using PoseModel = TPoseSubspace<0, 4480, 64, float>;

// Holds a mean of n values in [0, 255) and a basis of n * k values in [-0.05, 0.05), indexed i * k
// + column, as the reference product reads it.
struct RandomTables {
    explicit RandomTables(int n, int k, unsigned seed) : mean(static_cast<std::size_t>(n)), basis(static_cast<std::size_t>(n) * k) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> m(0.0f, 255.0f), b(-0.05f, 0.05f);
        for (float& v : mean) v = m(rng);
        for (float& v : basis) v = b(rng);
    }
    std::vector<float> mean, basis;
};

std::vector<unsigned char> RandomBytes(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<unsigned char> x(static_cast<std::size_t>(n));
    for (unsigned char& v : x) v = static_cast<unsigned char>(rng() & 0xff);
    return x;
}

TEST(Projection, AgreesWithADoublePrecisionProductAndClearsBetweenCalls) {
    const RandomTables t(4480, 64, 7);
    PoseModel model;
    const std::vector<unsigned char> a = RandomBytes(4480, 1), b = RandomBytes(4480, 2);
    // Projecting b first shows that nothing of its coefficients remains after a is projected.
    ASSERT_TRUE(Project(model, b.data(), t.mean.data(), t.basis.data()));
    ASSERT_TRUE(Project(model, a.data(), t.mean.data(), t.basis.data()));
    ASSERT_EQ(model.coefficients.rows, 64);
    ASSERT_EQ(model.coefficients.cols, 1);
    for (int k = 0; k < 64; ++k) {
        double want = 0.0;
        for (int i = 0; i < 4480; ++i) want += (a[static_cast<std::size_t>(i)] - double(t.mean[i])) * t.basis[i * 64 + k];
        // The coefficient index is 1-based, so column k is compared with coefficients(k + 1); the
        // tolerance scales with the value's size.
        EXPECT_NEAR(model.coefficients(k + 1), want, 1e-3 * (1.0 + std::fabs(want))) << k;
    }
}

TEST(Projection, TheMeanProjectsToZeros) {
    // Integral mean values are exact inputs for the byte model.
    RandomTables t(4480, 64, 3);
    std::vector<unsigned char> x(4480);
    for (int i = 0; i < 4480; ++i) {
        // With an integral mean, the bytes equal the mean exactly, every difference is 0, and the
        // coefficients must be exactly zero.
        t.mean[static_cast<std::size_t>(i)] = std::floor(t.mean[static_cast<std::size_t>(i)]);
        x[static_cast<std::size_t>(i)] = static_cast<unsigned char>(t.mean[static_cast<std::size_t>(i)]);
    }
    PoseModel model;
    ASSERT_TRUE(Project(model, x.data(), t.mean.data(), t.basis.data()));
    for (int k = 1; k <= 64; ++k) EXPECT_EQ(model.coefficients(k), 0.0f);

    // A float model: its own mean gives zeros as well.
    const RandomTables e(16, 16, 4);
    TEyesSubspace<0, 16, float> eyes;
    // The float model takes float input, so the mean can be passed as the sample itself.
    ASSERT_TRUE(Project(eyes, e.mean.data(), e.mean.data(), e.basis.data()));
    for (int k = 1; k <= 16; ++k) EXPECT_EQ(eyes.coefficients(k), 0.0f);
}

TEST(SubspaceText, SaveLimitsTheEigenColumnsAndLoadsBack) {
    char name[] = "/tmp/subspacetestXXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string path = std::string(name) + "/model.txt";
    SubspaceT<float> s;
    s.NDim = 4;
    s.NSmp = 12;
    // Allocate takes the column count first; the values base + 0.5 i - 0.25 j are quarter steps,
    // so they are exact in text.
    auto fill = [](MatrixTCM<float>& m, int rows, int cols, float base) {
        ASSERT_TRUE(m.Allocate(cols, rows));
        m.rows = rows;
        m.cols = cols;
        for (int i = 1; i <= rows; ++i)
            for (int j = 1; j <= cols; ++j) m(i, j) = base + 0.5f * i - 0.25f * j;
    };
    fill(s.meanVector, 4, 1, 1.0f);
    fill(s.eigenMatrix, 4, 5, -2.0f);
    fill(s.eigenValues, 5, 1, 9.0f);

    // Limit 3 writes 3 of the 5 eigen columns; the eigenvalues keep all 5 rows.
    s.Save(path.c_str(), 3);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string t = text.str();
    // rfind from position 0 tests that the text starts with the timestamp key.
    EXPECT_EQ(t.rfind("time_stamp= ", 0), 0u);
    EXPECT_NE(t.find("\nNDim= 4\nNSmp= 12\n#Mean Vector\nRow= 4, Col= 1\n"), std::string::npos) << t;
    EXPECT_NE(t.find("#Eigen Matrix\nRow= 4, Col= 3\n"), std::string::npos) << t;
    EXPECT_NE(t.find("#Eigen Value\nRow= 5, Col= 1\n"), std::string::npos) << t;

    s.Save(path.c_str(), 0);  // written anew, all columns
    SubspaceT<float> back;
    ASSERT_TRUE(back.Load(path.c_str()));
    for (auto [a, b] : {std::pair{&s.meanVector, &back.meanVector}, std::pair{&s.eigenMatrix, &back.eigenMatrix},
                        std::pair{&s.eigenValues, &back.eigenValues}}) {
        ASSERT_EQ(b->rows, a->rows);
        ASSERT_EQ(b->cols, a->cols);
        for (int i = 1; i <= a->rows; ++i)
            for (int j = 1; j <= a->cols; ++j) EXPECT_EQ((*b)(i, j), (*a)(i, j));
    }
    // A missing file makes Load return false.
    EXPECT_FALSE(back.Load((std::string(name) + "/missing.txt").c_str()));
    std::remove(path.c_str());
    // The directory is empty once the file is removed, so rmdir can delete it.
    rmdir(name);
}

TEST(ManifoldRecords, StartWithoutANearestPoint) {
    TRaceManifold<0, 201, 7, float> race;
    // -1 marks that no nearest point has been found yet.
    EXPECT_EQ(race.closest, -1);
    for (float d : race.distances) EXPECT_EQ(d, 0.0f);
    TPoseManifold<0, 64, 88, float> pose;
    EXPECT_EQ(pose.nearest, -1);
    EXPECT_EQ(pose.subspace.coefficients.rows, 0);
}

}  // namespace
