// Processors without a vector kernel here check with the portable one.
#include "utf8_kernel.hpp"

namespace utf8::kernel {

State vector(State from, std::string_view piece) { return scalar(from, piece); }
const std::string_view vector_name = "scalar";

}  // namespace utf8::kernel
