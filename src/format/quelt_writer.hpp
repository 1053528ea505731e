#pragma once

#include <string_view>

#include "model/session.hpp"
#include "platform/error.hpp"

namespace quinvel {

// Writes the session as a quelt file: a meta line, then one line per message, each
// compact JSON with sorted keys and a line feed. The file at `path` is created or
// replaced whole, through a temporary file renamed into place when complete. A failure
// to create it is "Failed to create quelt file: {path}"; a failed write is passed up
// unchanged and leaves an existing file as it was.
Result<void> write_quelt_file(std::string_view path, const QuinvelSession& session);

} // namespace quinvel
