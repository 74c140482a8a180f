#pragma once
// Bytes compared many at a time, for the scans that look for a few kinds of byte in long
// text. Bytes16 is the vector every x86-64 processor has; Bytes32 the one of twice the width
// that processors with AVX2 add. A scan written once over the vector type runs at either
// width: its 32-byte copy runs only where hasAvx2(), from a function marked KESTROV_AVX2, and
// the scan itself is KESTROV_SCAN, so that it is compiled into that function for AVX2.
//
// A compare gives a vector of bytes that are all ones where it holds and zero elsewhere;
// mask() has bit i set where byte i is all ones.

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define KESTROV_BYTES16 1
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KESTROV_BYTES32 1
#define KESTROV_AVX2 __attribute__((target("avx2")))
#define KESTROV_SCAN [[gnu::always_inline]] inline
#else
#define KESTROV_SCAN inline
#endif

namespace simd {

#ifdef KESTROV_BYTES16
struct Bytes16 {
    static constexpr std::size_t kWidth = 16;
    __m128i v;

    static Bytes16 load(const char* p) {
        return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))};
    }
    static Bytes16 all(char c) { return {_mm_set1_epi8(c)}; }
    friend Bytes16 equal(Bytes16 a, Bytes16 b) { return {_mm_cmpeq_epi8(a.v, b.v)}; }
    friend Bytes16 operator&(Bytes16 a, Bytes16 b) { return {_mm_and_si128(a.v, b.v)}; }
    friend Bytes16 operator|(Bytes16 a, Bytes16 b) { return {_mm_or_si128(a.v, b.v)}; }
    friend Bytes16 operator^(Bytes16 a, Bytes16 b) { return {_mm_xor_si128(a.v, b.v)}; }
    // Byte by byte, modulo 256.
    friend Bytes16 operator-(Bytes16 a, Bytes16 b) { return {_mm_sub_epi8(a.v, b.v)}; }
    std::uint32_t mask() const { return static_cast<std::uint32_t>(_mm_movemask_epi8(v)); }
    // The bytes added up, each as a number from 0 to 255.
    std::size_t sum() const {
        const __m128i halves = _mm_sad_epu8(v, _mm_setzero_si128());
        return static_cast<std::size_t>(_mm_cvtsi128_si32(halves)) +
               static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(halves, 8)));
    }
};
#endif

#ifdef KESTROV_BYTES32
inline bool hasAvx2() {
    return __builtin_cpu_supports("avx2");
}

struct Bytes32 {
    static constexpr std::size_t kWidth = 32;
    __m256i v;

    KESTROV_AVX2 static Bytes32 load(const char* p) {
        return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))};
    }
    KESTROV_AVX2 static Bytes32 all(char c) { return {_mm256_set1_epi8(c)}; }
    KESTROV_AVX2 friend Bytes32 equal(Bytes32 a, Bytes32 b) {
        return {_mm256_cmpeq_epi8(a.v, b.v)};
    }
    KESTROV_AVX2 friend Bytes32 operator&(Bytes32 a, Bytes32 b) {
        return {_mm256_and_si256(a.v, b.v)};
    }
    KESTROV_AVX2 friend Bytes32 operator|(Bytes32 a, Bytes32 b) {
        return {_mm256_or_si256(a.v, b.v)};
    }
    KESTROV_AVX2 std::uint32_t mask() const {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
    }
};
#endif

} // namespace simd
