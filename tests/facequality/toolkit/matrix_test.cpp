/*
 * Checks MatrixT, MatrixTCM and LogFile against files. The MatrixFiles fixture moves into a fresh
 * temporary folder for each test, so the log named by kMatrixLogName and every saved file start
 * out absent. Bad subscripts are expected to write one time-stamped log line each and to read or
 * write errorElement instead of the data. LogMessages strips and checks the time stamp before the
 * text is compared. Save, WriteText and PrintMat output is compared byte for byte, and Load is
 * expected to refuse bad or oversized records.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "facequality/toolkit/LogFile.h"
#include "facequality/toolkit/Matrix.h"

using namespace OMRA;

namespace {

// Runs the test in a fresh temporary folder, where "Log.mat.txt" lands.
class MatrixFiles : public ::testing::Test {
protected:
    // SetUp stores the previous working directory only after mkdtemp and getcwd succeed, so
    // TearDown changes back only when there is somewhere to return to.
    void SetUp() override {
        char name[] = "/tmp/matrixtestXXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder_ = name;
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        previous_ = cwd;
        ASSERT_EQ(chdir(folder_.c_str()), 0);
    }
    void TearDown() override {
        if (!previous_.empty()) {
            EXPECT_EQ(chdir(previous_.c_str()), 0);
        }
        // Deletes the folder and everything written into it.
        std::system(("rm -rf '" + folder_ + "'").c_str());
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The log's lines with their time-stamp prefix checked and removed.
    static std::vector<std::string> LogMessages() {
        std::vector<std::string> out;
        std::istringstream in(Read(kMatrixLogName));
        std::string line;
        while (std::getline(in, line)) {
            int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, n = 0;
            // The %n conversion does not count toward sscanf's return, so 6 means the whole stamp
            // matched; n is the offset just past it and past the trailing blanks.
            EXPECT_EQ(std::sscanf(line.c_str(), "time_stamp= %d.%d.%d.%d.%d.%d %n", &y, &mo, &d, &h, &mi, &s, &n), 6)
                << line;
            EXPECT_GE(y, 2000);
            out.push_back(line.substr(static_cast<std::size_t>(n)));
        }
        return out;
    }

    std::string folder_, previous_;
};

MatrixT<float>* Filled2x3() {
    auto* m = new MatrixT<float>;
    EXPECT_TRUE(m->Allocate(2, 3));
    // k runs through the data in 3-element rows: k = 0 gives 11, and k = 5 gives 23.
    for (int k = 0; k < 6; ++k) m->data[k] = static_cast<float>(10 * (k / 3 + 1) + k % 3 + 1);  // (i, j) = 10 i + j
    return m;
}

void FillColumnMajor(MatrixTCM<float>& m, int rows, int cols) {
    // Allocate receives the columns first; rows and cols are then set directly before filling (i,
    // j) = 10 i + j through the 1-based operator.
    ASSERT_TRUE(m.Allocate(cols, rows));
    m.rows = rows;
    m.cols = cols;
    for (int i = 1; i <= rows; ++i)
        for (int j = 1; j <= cols; ++j) m(i, j) = static_cast<float>(10 * i + j);
}

TEST_F(MatrixFiles, BadSubscriptsWriteTheirLinesAndUseTheErrorElement) {
    MatrixT<float>* rm = Filled2x3();
    const MatrixT<float>& crm = *rm;
    MatrixTCM<float> cm;
    FillColumnMajor(cm, 2, 3);
    const MatrixTCM<float>& ccm = cm;
    rm->errorElement = -7.0f;

    struct Case {
        std::function<float()> access;
        const char* message;
    };
    const std::vector<Case> cases = {
        {[&] { return crm(3, 1); }, "MatrixT<float>::operator() : invalid subscript(3,1)"},
        {[&] { return (*rm)(0, 3) = 99.0f; }, "nonconst MatrixT<float>::operator() : invalid subscript(0,3)"},
        {[&] { return ccm(3, 1); }, "MatrixTCM<float>::operator() : invalid subscript(3,1)"},
        {[&] { return cm(1, 4); }, "nonconst MatrixTCM<float>::operator() : invalid subscript(1,4)"},
        {[&] { return crm(7); }, "const MatrixT<float>::operator() : invalid subscript(7)"},
        {[&] { return (*rm)(0); }, "const MatrixT<float>::operator() : invalid subscript(0)"},
        {[&] { return ccm(7); }, "const MatrixT<float>::operator() : invalid subscript(7)"},
        {[&] { return crm[-1]; }, "const MatrixT<float>::operator[] : invalid subscript [-1]"},
        {[&] { return (*rm)[6]; }, "nonconst MatrixT<float>::operator[] : invalid subscript [6]"},
    };
    // The nine accesses run in order and each is expected to add exactly one log line, matched by
    // position.
    for (const Case& c : cases) c.access();
    const std::vector<std::string> lines = LogMessages();
    ASSERT_EQ(lines.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(lines[i], cases[i].message);

    // The write through a bad subscript landed in the error element only.
    EXPECT_EQ(rm->errorElement, 99.0f);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(rm->data[k], static_cast<float>(10 * (k / 3 + 1) + k % 3 + 1));
    // Every bad subscript resolves to the same errorElement, which still holds the 99 written
    // above.
    EXPECT_EQ(crm(4, 4), 99.0f);
    delete rm;
}

TEST_F(MatrixFiles, ElementAndLinearNumbering) {
    std::unique_ptr<MatrixT<float>> rm(Filled2x3());
    EXPECT_EQ((*rm)(2, 3), 23.0f);
    // 1-based linear numbers in a 2 x 3 run down the columns: 1 is (1, 1), 2 is (2, 1), 3 is (1,
    // 2), 4 is (2, 2).
    EXPECT_EQ((*rm)(4), 22.0f);  // column-major: k = 4 is (2, 2)
    EXPECT_EQ((*rm)(1), 11.0f);
    EXPECT_EQ((*rm)(6), 23.0f);
    EXPECT_EQ(rm->Get(1, 2), 23.0f);
    rm->Set(0, 0, 5.0f);
    EXPECT_EQ((*rm)(1, 1), 5.0f);

    MatrixTCM<float> cm;
    FillColumnMajor(cm, 2, 3);
    EXPECT_EQ(cm(4), 22.0f);
    // k = 5 is (1, 3).
    EXPECT_EQ(cm(5), 13.0f);
    EXPECT_EQ(cm.Get(1, 2), 23.0f);  // 0-based (row, column)
    // A column vector: every element reachable by its linear number.
    MatrixTCM<float> v;
    FillColumnMajor(v, 4, 1);
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(v(k), static_cast<float>(10 * k + 1)) << k;
    std::ifstream log(kMatrixLogName);
    // The log file exists only after a bad access, so its absence shows that every subscript above
    // was valid.
    EXPECT_FALSE(log.good()) << "no access above was bad";
}

TEST_F(MatrixFiles, SaveWritesItsColumnsAndLoadsBack) {
    MatrixTCM<float> m;
    FillColumnMajor(m, 3, 5);
    m(2, 4) = -0.125f;
    m.Save(2, "two.txt");
    // Save(2) writes only the first two columns, with a header giving the row count and the number
    // of columns written.
    EXPECT_EQ(Read("two.txt"), "Row= 3, Col= 2\nMatrix= \n11.000000 \t12.000000 \t\n21.000000 \t22.000000 \t\n"
                               "31.000000 \t32.000000 \t\n\n");

    m.Save(0, "all.txt");
    // 0 and -1 both write all five columns, since both records load back as 3 x 5.
    m.Save(-1, "all.txt");  // records are appended
    std::FILE* f = std::fopen("all.txt", "r");
    ASSERT_NE(f, nullptr);
    for (int pass = 0; pass < 2; ++pass) {
        MatrixTCM<float> back;
        // Each Load consumes one record and leaves the FILE positioned at the next.
        ASSERT_TRUE(back.Load(f));
        ASSERT_EQ(back.rows, 3);
        ASSERT_EQ(back.cols, 5);
        for (int i = 1; i <= 3; ++i)
            for (int j = 1; j <= 5; ++j) EXPECT_EQ(back(i, j), m(i, j)) << i << "," << j;
    }
    std::fclose(f);
}

TEST_F(MatrixFiles, LoadRefusesSizesAndRecordsItCannotTake) {
    const char* records[] = {
        "Row= 0, Col= 3\nMatrix= \n",
        "Row= 2, Col= -1\nMatrix= \n",
        "Row= 65536, Col= 65536\nMatrix= \n",          // 2^32 elements
        "Row= 2147483647, Col= 2147483647\nMatrix= \n",  // the product overflows 32 bits
        "Row= 2, Col= 2\nMatrix= \n1.0 \t2.0 \t\n3.0 \t",  // cut short
        "Rows 2\n",
    };
    for (const char* text : records) {
        std::FILE* f = std::fopen("r.txt", "w+");
        ASSERT_NE(f, nullptr);
        std::fputs(text, f);
        std::rewind(f);
        MatrixTCM<float> m;
        EXPECT_FALSE(m.Load(f)) << text;
        // size stays at 4 or below, so no refused record allocates; 4 is the 2 x 2 record that is
        // cut short.
        EXPECT_LE(m.size, 4) << text;
        std::fclose(f);
    }
    // An over-long "Matrix=" word is read in bounded pieces, never overrun.
    std::FILE* f = std::fopen("r.txt", "w+");
    ASSERT_NE(f, nullptr);
    std::fputs(("Row= 1, Col= 1\n" + std::string(5000, 'M') + " \n").c_str(), f);
    std::rewind(f);
    MatrixTCM<float> m;
    EXPECT_FALSE(m.Load(f));
    std::fclose(f);
}

TEST_F(MatrixFiles, DumpsHaveTheirHeadersAndLayout) {
    std::unique_ptr<MatrixT<float>> rm(Filled2x3());
    rm->WriteText("w.txt");
    EXPECT_EQ(Read("w.txt"), "Row= 2, Col= 3\nMatrix= \n11.000000 12.000000 13.000000 \n"
                             "21.000000 22.000000 23.000000 \n\n");
    rm->PrintMat("p.txt");
    const std::string p = Read("p.txt");
    const std::size_t at = p.find("\nMatrixT<float>::PrintMat: Row=2, Col=3\n11.000000 12.000000 13.000000 \n");
    EXPECT_NE(at, std::string::npos) << p;
    // PrintMat starts with a time stamp line before its header.
    EXPECT_EQ(p.rfind("time_stamp= ", 0), 0u);

    MatrixTCM<float> cm;
    FillColumnMajor(cm, 2, 3);
    cm.PrintMat("c.txt");
    // MatrixTCM's PrintMat separates values with tabs.
    EXPECT_NE(Read("c.txt").find("Row=2, Col=3\n11.000000 \t12.000000 \t13.000000 \t\n21.000000"), std::string::npos);
}

TEST(LogFileRecord, TouchRefusesAPathLongerThanItsBuffer) {
    LogFile log;
    const std::string longPath = "/tmp/" + std::string(600, 'x');
    // The path is 605 characters and is refused as too long for LogFile's buffer, which stays
    // empty.
    EXPECT_FALSE(log.Touch(longPath.c_str(), "a+t"));
    EXPECT_EQ(log.path[0], '\0');
    EXPECT_FALSE(log.WriteTimeStamp());  // nothing open
    EXPECT_FALSE(log.isOpen);
}

}  // namespace
