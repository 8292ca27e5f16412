/*
 * Implements checked matrices that keep one contiguous block and a table of pointers to its lines.
 * MatrixT treats lines as rows; MatrixTCM treats them as columns and adds its own logical rows and
 * cols. Every checked accessor falls back to LogBadSubscript, which appends a time-stamped message
 * to the matrix log and hands back errorElement. Text output goes through OpenForAppend,
 * CNumericLocale and WriteGrid, and Load parses the Row/Col record that Save writes. Only float
 * instances are compiled here.
 */
#include "facequality/toolkit/Matrix.h"

#include <climits>
#include <cstdint>
#include <new>

#include "facequality/toolkit/LogFile.h"

namespace OMRA {

namespace {

// Per-type name and printf/scanf formats: float prints fixed-point "%f", double prints "%e", and a
// type without a specialization fails to compile.
template <class T> struct ElementText;
template <> struct ElementText<float> {
    static constexpr const char* name = "float";
    static constexpr const char* print = "%f ";
    static constexpr const char* printTab = "%f \t";
    static constexpr const char* scan = "%f \t";
};
template <> struct ElementText<double> {
    static constexpr const char* name = "double";
    static constexpr const char* print = "%e ";
    static constexpr const char* printTab = "%e \t";
    static constexpr const char* scan = "%lf \t";
};
template <> struct ElementText<int> {
    static constexpr const char* name = "int";
    static constexpr const char* print = "%d ";
    static constexpr const char* printTab = "%d \t";
    static constexpr const char* scan = "%d \t";
};

// The switch names every enumerator, so the empty string is reached only for a value outside the
// enum.
const char* MessageOf(MatrixAccess access) {
    switch (access) {
        case MatrixAccess::Linear: return "const MatrixT<%s>::operator() : invalid subscript(%d)\n";
        case MatrixAccess::RowMajorConst: return "MatrixT<%s>::operator() : invalid subscript(%d,%d)\n";
        case MatrixAccess::RowMajorWrite: return "nonconst MatrixT<%s>::operator() : invalid subscript(%d,%d)\n";
        case MatrixAccess::ColMajorConst: return "MatrixTCM<%s>::operator() : invalid subscript(%d,%d)\n";
        case MatrixAccess::ColMajorWrite: return "nonconst MatrixTCM<%s>::operator() : invalid subscript(%d,%d)\n";
        case MatrixAccess::IndexConst: return "const MatrixT<%s>::operator[] : invalid subscript [%d]\n";
        case MatrixAccess::IndexWrite: return "nonconst MatrixT<%s>::operator[] : invalid subscript [%d]\n";
    }
    return "";
}

// Opens path for appending through the record; false when it cannot.
bool OpenForAppend(LogFile& log, const char* path) {
    // Touch stores the path and creates a missing file, and Open then reopens that stored path for
    // appending.
    if (!log.Touch(path, "a+t")) return false;
    return log.Open("a+t");
}

// rows lines of cols values get(r, c), each value in `format`, each line
// ending in "\n", then one more "\n".
template <class Get>
void WriteGrid(std::FILE* f, int rows, int cols, const char* format, Get get) {
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) std::fprintf(f, format, get(r, c));
        std::fputs("\n", f);
    }
    // The extra newline leaves a blank line between successive dumps appended to the same file.
    std::fputs("\n", f);
}

}  // namespace

template <class T>
void LogBadSubscript(MatrixAccess access, int a, int b) {
    LogFile log;
    // If the log cannot be opened, the bad subscript goes unrecorded, and the caller still
    // receives the error element.
    if (!OpenForAppend(log, kMatrixLogName)) return;
    CNumericLocale c;
    log.WriteTimeStamp();
    const char* format = MessageOf(access);
    // The linear and index messages carry one %d, so only a is passed to them.
    switch (access) {
        case MatrixAccess::Linear:
        case MatrixAccess::IndexConst:
        case MatrixAccess::IndexWrite:
            std::fprintf(log.file, format, ElementText<T>::name, a);
            break;
        default:
            std::fprintf(log.file, format, ElementText<T>::name, a, b);
            break;
    }
    log.Close();
}

// ---- MatrixT ----------------------------------------------------------------

template <class T>
MatrixT<T>::MatrixT() : errorElement(), data(nullptr), lines(nullptr), lineCount(0), lineLength(0), size(0) {}

template <class T>
MatrixT<T>::~MatrixT() {
    Free();
}

template <class T>
void MatrixT<T>::Free() {
    delete[] data;
    delete[] lines;
    data = nullptr;
    lines = nullptr;
    lineCount = lineLength = size = 0;
}

template <class T>
bool MatrixT<T>::Allocate(int count, int length) {
    Free();
    // Free runs first, so every failure below leaves an empty matrix rather than the old storage.
    if (count < 0 || length < 0) return false;
    const std::int64_t n = static_cast<std::int64_t>(count) * length;
    // The product is formed in 64 bits, so 65536 x 65536 is seen to exceed INT_MAX instead of
    // wrapping.
    if (n > INT_MAX) return false;
    // A zero dimension succeeds with no storage; lineCount and lineLength stay 0 from Free, so
    // every checked access fails.
    if (n == 0) return true;
    T* block = new (std::nothrow) T[static_cast<std::size_t>(n)]();
    T** table = new (std::nothrow) T*[static_cast<std::size_t>(count)];
    // Either allocation may fail on its own; both pointers are deleted so the one that succeeded
    // is released.
    if (block == nullptr || table == nullptr) {
        delete[] block;
        delete[] table;
        return false;
    }
    data = block;
    lines = table;
    // Line i starts i * length elements into the block, so lines[i][j] and data[i * length + j]
    // name the same element.
    for (int i = 0; i < count; ++i) lines[i] = data + static_cast<std::ptrdiff_t>(i) * length;
    lineCount = count;
    lineLength = length;
    size = static_cast<int>(n);
    return true;
}

template <class T>
bool MatrixT<T>::InRange(int i, int j) const {
    return i >= 1 && i <= lineCount && j >= 1 && j <= lineLength;
}

template <class T>
bool MatrixT<T>::InRange0(int i, int j) const {
    return i >= 0 && i < lineCount && j >= 0 && j < lineLength;
}

template <class T>
const T& MatrixT<T>::LinearAt(int k, int numberingRows, bool linesAreColumns) const {
    // k is 1-based and runs down each column of numberingRows rows. With 3 rows, k = 5 gives k0 =
    // 4, i = 1, j = 1, which is element (2, 2). A numberingRows of 0 rejects every k.
    if (numberingRows > 0) {
        const long long k0 = static_cast<long long>(k) - 1;
        if (k0 >= 0) {
            const int i = static_cast<int>(k0 % numberingRows), j = static_cast<int>(k0 / numberingRows);
            // The quotient check keeps j + 1 within int. InRange is virtual, so a MatrixTCM
            // applies its own logical and storage bounds here.
            if (k0 / numberingRows <= INT_MAX - 1 && InRange(i + 1, j + 1)) {
                // When lines are columns, the line index is the column j.
                return linesAreColumns ? lines[j][i] : lines[i][j];
            }
        }
    }
    LogBadSubscript<T>(MatrixAccess::Linear, k);
    return errorElement;
}

template <class T>
T MatrixT<T>::operator()(int k) const {
    // For MatrixT the numbering runs over lineCount stored rows, so k walks down the columns
    // across rows.
    return LinearAt(k, lineCount, false);
}

template <class T>
T& MatrixT<T>::operator()(int k) {
    // The reference points either into this object's block or at its own errorElement.
    return const_cast<T&>(LinearAt(k, lineCount, false));
}

template <class T>
T MatrixT<T>::operator()(int i, int j) const {
    if (InRange(i, j)) return lines[i - 1][j - 1];
    LogBadSubscript<T>(MatrixAccess::RowMajorConst, i, j);
    return errorElement;
}

template <class T>
T& MatrixT<T>::operator()(int i, int j) {
    if (InRange(i, j)) return lines[i - 1][j - 1];
    LogBadSubscript<T>(MatrixAccess::RowMajorWrite, i, j);
    // Writes through this reference land in errorElement, so a later bad read returns the value
    // written.
    return errorElement;
}

template <class T>
T MatrixT<T>::operator[](int k) const {
    // The check is against size, the whole block, not the logical shape.
    if (k >= 0 && k < size) return data[k];
    LogBadSubscript<T>(MatrixAccess::IndexConst, k);
    return errorElement;
}

template <class T>
T& MatrixT<T>::operator[](int k) {
    if (k >= 0 && k < size) return data[k];
    LogBadSubscript<T>(MatrixAccess::IndexWrite, k);
    return errorElement;
}

template <class T>
void MatrixT<T>::Set(int i, int j, T v) {
    // Indices are 0-based and unchecked; callers must keep them within InRange0. lines is null for
    // an empty matrix.
    lines[i][j] = v;
}

template <class T>
T MatrixT<T>::Get(int i, int j) {
    return lines[i][j];
}

template <class T>
void MatrixT<T>::PrintMat(const char* path) {
    LogFile log;
    if (!OpenForAppend(log, path)) return;
    CNumericLocale c;
    log.WriteTimeStamp();
    std::fprintf(log.file, "\nMatrixT<%s>::PrintMat: Row=%d, Col=%d\n", ElementText<T>::name, lineCount, lineLength);
    WriteGrid(log.file, lineCount, lineLength, ElementText<T>::print, [this](int r, int k) { return lines[r][k]; });
    log.Close();
}

template <class T>
void MatrixT<T>::WriteText(const char* path) {
    LogFile log;
    if (!OpenForAppend(log, path)) return;
    CNumericLocale c;
    // Writes the storage shape lineCount x lineLength and no time stamp, unlike PrintMat.
    std::fprintf(log.file, "Row= %d, Col= %d\n", lineCount, lineLength);
    std::fputs("Matrix= \n", log.file);
    WriteGrid(log.file, lineCount, lineLength, ElementText<T>::print, [this](int r, int k) { return lines[r][k]; });
    log.Close();
}

// ---- MatrixTCM --------------------------------------------------------------

template <class T>
MatrixTCM<T>::MatrixTCM() : rows(0), cols(0) {}

template <class T>
MatrixTCM<T>::~MatrixTCM() {
    // Only the logical size is reset here; the base destructor frees the storage.
    rows = cols = 0;
}

template <class T>
bool MatrixTCM<T>::InRange(int i, int j) const {
    // The logical size must also lie inside the storage (lines are columns).
    return i >= 1 && i <= rows && j >= 1 && j <= cols && j <= this->lineCount && i <= this->lineLength;
}

template <class T>
bool MatrixTCM<T>::InRange0(int i, int j) const {
    // This 0-based check compares against the logical rows and cols only, not the storage.
    return i >= 0 && i < rows && j >= 0 && j < cols;
}

template <class T>
T MatrixTCM<T>::operator()(int k) const {
    // Numbers over the logical rows, with lines as columns: with rows = 4, k = 6 gives k0 = 5, i =
    // 1, j = 1, so lines[1][1], element (2, 2).
    return this->LinearAt(k, rows, true);
}

template <class T>
T& MatrixTCM<T>::operator()(int k) {
    return const_cast<T&>(this->LinearAt(k, rows, true));
}

template <class T>
T MatrixTCM<T>::operator()(int i, int j) const {
    // Column j is line j - 1, and row i is the position within it.
    if (InRange(i, j)) return this->lines[j - 1][i - 1];
    LogBadSubscript<T>(MatrixAccess::ColMajorConst, i, j);
    return this->errorElement;
}

template <class T>
T& MatrixTCM<T>::operator()(int i, int j) {
    if (InRange(i, j)) return this->lines[j - 1][i - 1];
    LogBadSubscript<T>(MatrixAccess::ColMajorWrite, i, j);
    return this->errorElement;
}

template <class T>
void MatrixTCM<T>::Set(int i, int j, T v) {
    this->lines[j][i] = v;
}

template <class T>
T MatrixTCM<T>::Get(int i, int j) {
    return this->lines[j][i];
}

namespace {

// Element (r, c), 0-based, of a column-major matrix whose logical size may
// exceed its storage: outside the storage the error element stands in.
template <class T>
T Stored(const MatrixTCM<T>& m, int r, int c) {
    // c selects a storage line (column) and r the position in it; either beyond the storage yields
    // errorElement.
    return c < m.lineCount && r < m.lineLength ? m.lines[c][r] : m.errorElement;
}

}  // namespace

template <class T>
void MatrixTCM<T>::PrintMat(const char* path) {
    LogFile log;
    if (!OpenForAppend(log, path)) return;
    CNumericLocale c;
    log.WriteTimeStamp();
    std::fprintf(log.file, "\nMatrixT<%s>::PrintMat: Row=%d, Col=%d\n", ElementText<T>::name, rows, cols);
    // Dumps the logical rows x cols with tab-separated values, so cells beyond storage show
    // errorElement.
    WriteGrid(log.file, rows, cols, ElementText<T>::printTab, [this](int r, int k) { return Stored(*this, r, k); });
    log.Close();
}

template <class T>
bool MatrixTCM<T>::Save(int count, const char* path) {
    // A count that is not between 0 and cols exclusive means all columns: with cols = 10, count 3
    // writes 3 columns, while count 0 or 12 writes 10.
    const int c = count > 0 && count < cols ? count : cols;
    LogFile log;
    if (!OpenForAppend(log, path)) return true;
    CNumericLocale locale;
    std::fprintf(log.file, "Row= %d, Col= %d\n", rows, c);
    std::fputs("Matrix= \n", log.file);
    WriteGrid(log.file, rows, c, ElementText<T>::printTab, [this](int r, int k) { return Stored(*this, r, k); });
    log.Close();
    return true;
}

template <class T>
bool MatrixTCM<T>::Load(std::FILE* file) {
    if (file == nullptr) return false;
    CNumericLocale locale;
    int r = 0, c = 0;
    // Parses the heading Save writes; spaces and the newline in the format skip any whitespace.
    if (std::fscanf(file, "Row= %d, Col= %d\n", &r, &c) != 2) return false;
    char word[64];
    // Reads and discards the "Matrix=" word; %63s keeps it within the 64-byte buffer.
    if (std::fscanf(file, "%63s \n", word) != 1) return false;
    // r * c is formed in long long so large sizes cannot wrap before the limit check against
    // 16777216 elements.
    if (r < 1 || c < 1 || static_cast<long long>(r) * c > kLoadLimit) return false;
    // Storage is reallocated only when the logical size or the stored shape differs; otherwise the
    // block is overwritten in place. Allocate takes c lines of r elements because lines are
    // columns.
    if (r != rows || c != cols || this->lineCount != c || this->lineLength != r) {
        if (!this->Allocate(c, r)) return false;
        rows = r;
        cols = c;
    }
    for (int i = 0; i < r; ++i) {
        for (int j = 0; j < c; ++j) {
            T v{};
            // A value that fails to parse stops the load with false, and the elements read before
            // it stay written.
            if (std::fscanf(file, ElementText<T>::scan, &v) != 1) return false;
            this->lines[j][i] = v;
        }
    }
    return true;
}

// Only float instances are defined, so any other element type has no definitions to link against.
template class MatrixT<float>;
template class MatrixTCM<float>;
template void LogBadSubscript<float>(MatrixAccess, int, int);

}  // namespace OMRA
