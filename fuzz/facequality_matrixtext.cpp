// Matrix text records from arbitrary bytes: Load must refuse or read them
// within the sizes it accepts, never overrun its word buffer or allocate
// beyond its limit; what it accepted reads back through checked access.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "facequality/toolkit/Matrix.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> copy(data, data + size);
    copy.push_back(0);
    std::FILE* f = fmemopen(copy.data(), size, "r");
    if (f == nullptr) return 0;
    OMRA::MatrixTCM<float> m;
    while (m.Load(f)) {
        if (m.rows * static_cast<long long>(m.cols) > OMRA::MatrixTCM<float>::kLoadLimit) __builtin_trap();
        volatile float sum = 0;
        for (int k = 1; k <= m.rows * m.cols; ++k) sum = sum + m(k);
    }
    std::fclose(f);
    return 0;
}
