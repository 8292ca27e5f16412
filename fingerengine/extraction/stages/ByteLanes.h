#pragma once
// Eight bytes as eight 16-bit lanes and back. A plain conversion between byte
// and 16-bit vectors compiles to a chain of shuffles here; with SSE2 a widening
// is one load and one unpack, a narrowing one pack and one store.
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dy6t {
namespace lanes {

using Bytes8 = std::uint8_t __attribute__((vector_size(8)));

// The eight bytes from p on, each in a 16-bit lane of V (eight 16-bit lanes,
// signed or not).
template <class V>
inline V widened(const std::uint8_t* p) {
    static_assert(sizeof(V) == 16 && sizeof(V{}[0]) == 2, "eight 16-bit lanes");
#if defined(__SSE2__)
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return reinterpret_cast<V>(_mm_unpacklo_epi8(b, _mm_setzero_si128()));
#else
    Bytes8 b;
    std::memcpy(&b, p, sizeof b);
    return __builtin_convertvector(b, V);
#endif
}

// Stores the eight lanes of v, every one of them 0..255, as bytes from p on.
template <class V>
inline void storeNarrowed(std::uint8_t* p, V v) {
    static_assert(sizeof(V) == 16 && sizeof(V{}[0]) == 2, "eight 16-bit lanes");
#if defined(__SSE2__)
    const __m128i w = reinterpret_cast<__m128i>(v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(w, w));
#else
    const Bytes8 b = __builtin_convertvector(v, Bytes8);
    std::memcpy(p, &b, sizeof b);
#endif
}

}  // namespace lanes
}  // namespace dy6t
