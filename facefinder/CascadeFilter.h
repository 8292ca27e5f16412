#pragma once
// Fast rejection cascade of the window detector. It works on a reduced copy of
// the image in which the smallest search window measures about 22 pixels and
// decides for one window with a contrast test and four stages of Haar-like
// rectangle features whose normalised responses index small score tables.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace Halvern {

class VOzeroReviRuzuru {
public:
    static constexpr int kFeatureCount = 8;
    static constexpr int kTableSize = 64;
    // Reduced window side the smallest search window maps to.
    static constexpr int kUnit = 22;

    // tables: kFeatureCount x kTableSize scores; null takes the built-in model.
    explicit VOzeroReviRuzuru(const std::int16_t* tables = nullptr);
    virtual ~VOzeroReviRuzuru();
    VOzeroReviRuzuru(const VOzeroReviRuzuru&) = delete;
    VOzeroReviRuzuru& operator=(const VOzeroReviRuzuru&) = delete;

    // Builds the reduced image and both integral images for one scan whose
    // smallest window is `smallest` image pixels.
    void Prepare(const std::uint8_t* pixels, int width, int height, int smallest);
    // Window side in image pixels for the following Test calls.
    void SetWindowSize(int w);
    // 1 keeps the window whose top-left corner is (x, y) in image pixels, -1
    // rejects it. A window whose features would leave the reduced image is not
    // decided here and is kept.
    int Test(int x, int y);
    // The same decision after the contrast stage, for a window whose feature
    // table indices are `bins` (as Measure gives them): 1 keeps, -1 rejects.
    // Training calibrates its tables through this, so that it tunes the very
    // stages the scan runs.
    int Test(const int bins[kFeatureCount]) const;

    // What Test looks at: false when the contrast stage rejects the window or
    // it leaves the reduced image (inside says which); otherwise the table
    // index 0..63 of every feature.
    bool Measure(int x, int y, int bins[kFeatureCount], bool* inside = nullptr);

    // Sums over the reduced pixels with x0 < x <= x1 and y0 < y <= y1.
    std::int64_t BoxSum(int x0, int y0, int x1, int y1) const { return boxSum(x0, y0, x1, y1); }
    std::uint64_t BoxSquares(int x0, int y0, int x1, int y1) const { return boxSquares(x0, y0, x1, y1); }

    int reducedWidth() const { return W_; }
    int reducedHeight() const { return H_; }
    int reduction() const { return f_; }
    int windowScale() const { return s_; }
    const std::uint8_t* reducedImage() const { return reduced_.get(); }

private:
    std::int64_t boxSum(int x0, int y0, int x1, int y1) const;
    std::uint64_t boxSquares(int x0, int y0, int x1, int y1) const;
    // Stage 1 at (x, y); sets the window's reduced position and N.
    bool contrast(int x, int y, bool* inside);
    int featureBin(int feature) const;
    // Stages 2..5 on the scores score(0..7), each asked for only once its
    // stage is reached.
    template <class Score>
    static int stages(Score score);

    std::unique_ptr<std::uint8_t[]> reduced_;
    // Inclusive integral images; unsigned so that box sums stay exact under
    // wrap-around as long as the true box sum fits in 32 bits.
    std::unique_ptr<std::uint32_t[]> integral_;
    std::unique_ptr<std::uint32_t[]> squares_;
    // Both summed in 64 bits, built only once a window's reduced side passes
    // 256 (where a box sum of squares may pass 2^32).
    std::unique_ptr<std::uint64_t[]> integral64_;
    std::unique_ptr<std::uint64_t[]> squares64_;
    int W_ = 0;
    int H_ = 0;
    int f_ = 1024;
    int column_ = 0;
    int row_ = 0;
    int s_ = 1024;
    std::int64_t K_ = 1024;
    std::int64_t N_ = 0;
    int side_ = 0;       // reduced window side n
    int reach_ = 0;      // furthest reduced offset any stage reads
    int units_[23] = {}; // u(k) for k = 0..22
    const std::int16_t* tables_;
};

}  // namespace Halvern
