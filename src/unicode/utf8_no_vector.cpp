// Processors without a vector kernel here check with the portable one.
#include "utf8_kernel.hpp"

namespace utf8::kernel {
namespace {

bool always() { return true; }

constexpr Kernel portable_kernels[] = {{"scalar", scalar, always}};

}  // namespace

State baseline(State from, std::string_view piece) { return scalar(from, piece); }

std::span<const Kernel> kernels() { return portable_kernels; }

}  // namespace utf8::kernel
