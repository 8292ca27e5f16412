#pragma once
// Small matrices with checked 1-based access: MatrixT stores rows, MatrixTCM
// columns. A bad subscript never fails: it appends a time-stamped line to
// "Log.mat.txt" in the current folder and the access yields a spare error
// element (reads give its value, writes land in it).
#include <cstdio>

namespace OMRA {

template <class T>
class MatrixT {
public:
    MatrixT();
    MatrixT(const MatrixT&) = delete;
    MatrixT& operator=(const MatrixT&) = delete;
    virtual ~MatrixT();

    virtual bool InRange(int i, int j) const;
    // Linear 1-based index: k runs down the first column, then the second...
    virtual T operator()(int k) const;
    virtual T& operator()(int k);
    // Element (i, j), 1-based.
    virtual T operator()(int i, int j) const;
    virtual T& operator()(int i, int j);
    virtual bool InRange0(int i, int j) const;
    // Element k of the storage block, 0-based.
    virtual T operator[](int k) const;
    virtual T& operator[](int k);
    // 0-based and unchecked.
    virtual void Set(int i, int j, T v);
    virtual T Get(int i, int j);
    // Appends a time-stamped dump of the logical matrix to path.
    virtual void PrintMat(const char* path);
    // Appends a record of the storage lines (rows here, columns for MatrixTCM).
    virtual void WriteText(const char* path);

    // lineCount lines of lineLength elements in one block; the old storage is
    // freed. False (and an empty matrix) when the size is negative, too large
    // or cannot be allocated.
    bool Allocate(int lineCount, int lineLength);

    T errorElement;
    T* data;
    T** lines;
    int lineCount;
    int lineLength;
    int size;

protected:
    void Free();
    // Element k of the column-major numbering over numberingRows rows (the
    // error element, logged, when outside); the const and writable linear
    // forms share one message.
    const T& LinearAt(int k, int numberingRows, bool linesAreColumns) const;
};

template <class T>
class MatrixTCM : public MatrixT<T> {
public:
    using MatrixT<T>::operator();
    using MatrixT<T>::operator[];

    MatrixTCM();
    ~MatrixTCM() override;

    bool InRange(int i, int j) const override;
    // Numbered column-major over the logical rows and columns.
    T operator()(int k) const override;
    T& operator()(int k) override;
    T operator()(int i, int j) const override;
    T& operator()(int i, int j) override;
    bool InRange0(int i, int j) const override;
    void Set(int i, int j, T v) override;
    T Get(int i, int j) override;
    void PrintMat(const char* path) override;

    // Appends a text record of the first `count` columns (all when count is
    // not between 0 and cols exclusive) to path; true.
    bool Save(int count, const char* path);
    // Reads one record at the stream's position into this matrix, resizing it
    // to the record's size. A size below 1 x 1, beyond kLoadLimit elements or
    // a record that does not parse is refused: false.
    bool Load(std::FILE* file);

    // Largest element count Load accepts.
    static constexpr long long kLoadLimit = 1LL << 24;

    int rows;
    int cols;
};

// The message a bad subscript writes (without the time stamp), for the forms
// below; %s is the element type, then the subscripts as given.
enum class MatrixAccess {
    Linear,          // operator()(k), const or writable
    RowMajorConst,   // MatrixT operator()(i, j) const
    RowMajorWrite,   // MatrixT operator()(i, j)
    ColMajorConst,   // MatrixTCM operator()(i, j) const
    ColMajorWrite,   // MatrixTCM operator()(i, j)
    IndexConst,      // operator[](k) const
    IndexWrite,      // operator[](k)
};

// Name of the log file bad subscripts are appended to.
constexpr const char* kMatrixLogName = "Log.mat.txt";

template <class T>
void LogBadSubscript(MatrixAccess access, int a, int b = 0);

extern template class MatrixT<float>;
extern template class MatrixTCM<float>;

}  // namespace OMRA
