// The kernels of x86-64 processors, and which of them this one runs: SSE2 always, AVX2 when
// the processor has it and the system keeps the upper halves of its registers.
#include <cstdint>

#include "utf8_kernel.hpp"

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#else
#include <cpuid.h>
#endif

namespace utf8::kernel {

State avx2(State from, std::string_view piece);  // utf8_avx2.cpp

namespace {

struct Registers {
    std::uint32_t a, b, c, d;
};

Registers processor_says(std::uint32_t leaf) {
#if defined(_MSC_VER) && !defined(__clang__)
    int words[4];
    __cpuidex(words, static_cast<int>(leaf), 0);
    return {static_cast<std::uint32_t>(words[0]), static_cast<std::uint32_t>(words[1]),
            static_cast<std::uint32_t>(words[2]), static_cast<std::uint32_t>(words[3])};
#else
    Registers r{};
    __cpuid_count(leaf, 0, r.a, r.b, r.c, r.d);
    return r;
#endif
}

// The register state the system saves and restores (XCR0).
std::uint64_t saved_state() {
#if defined(_MSC_VER) && !defined(__clang__)
    return _xgetbv(0);
#else
    std::uint32_t low, high;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (std::uint64_t{high} << 32) | low;
#endif
}

bool has_avx2() {
    constexpr std::uint32_t osxsave = 1u << 27, avx = 1u << 28;          // leaf 1, ECX
    constexpr std::uint64_t sse_and_avx_state = (1u << 1) | (1u << 2);  // XCR0
    constexpr std::uint32_t avx2_bit = 1u << 5;                          // leaf 7, EBX
    if (processor_says(0).a < 7) return false;
    if ((processor_says(1).c & (osxsave | avx)) != (osxsave | avx)) return false;
    if ((saved_state() & sse_and_avx_state) != sse_and_avx_state) return false;
    return (processor_says(7).b & avx2_bit) != 0;
}

bool always() { return true; }

constexpr Kernel x86_64_kernels[] = {
    {"scalar", scalar, always},
    {"sse2", baseline, always},
    {"avx2", avx2, has_avx2},
};

}  // namespace

std::span<const Kernel> kernels() { return x86_64_kernels; }

}  // namespace utf8::kernel
