#pragma once

#include <cstdint>
#include <string_view>

namespace quinvel {

// SipHash-1-3 with both 64-bit keys zero.
std::uint64_t siphash13_zero_keys(std::string_view bytes);

} // namespace quinvel
