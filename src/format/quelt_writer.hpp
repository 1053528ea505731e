#pragma once

#include <string_view>

#include "model/session.hpp"
#include "platform/error.hpp"

namespace quinvel {

// Writes the session as a quelt file: a meta line, then one line per message, each
// compact JSON with sorted keys and a line feed. Creates or replaces the file at
// `path` and writes each line the moment it is built. A failure to create the file is
// "Failed to create quelt file: {path}"; a failed write is passed up unchanged and
// leaves the file as far as it got.
Result<void> write_quelt_file(std::string_view path, const QuinvelSession& session);

} // namespace quinvel
