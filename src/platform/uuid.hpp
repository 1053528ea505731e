#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quinvel {

using UuidBytes = std::array<std::uint8_t, 16>;

// A random version-4 UUID from the operating system's random bytes.
UuidBytes new_uuid_v4_bytes();
// Hyphenated lower-case text: xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx.
std::string uuid_text(const UuidBytes& b);
std::string new_uuid_v4();

// Random bytes from the operating system.
void fill_random(std::uint8_t* out, std::size_t n);

} // namespace quinvel
