#pragma once

#include <optional>
#include <string_view>

#include "model/session.hpp"
#include "json/value.hpp"
#include "platform/error.hpp"

namespace quinvel {

// Reads a quelt file. Strict about meta lines (the last one that reads wins; a faulty
// one fails the whole read with the record reader's message), lenient about message
// lines (every field falls back to its default), and passes over blank lines and
// lines of any other kind. Errors: "Failed to open quelt file: {path}", "Failed to
// read line {n} from {path}", "Failed to parse JSON at line {n} in {path}" (each with
// its cause) and "Missing meta line in quelt file".
Result<QuinvelSession> read_quelt_file(std::string_view path);

// The block read from one element of a message line's "blocks", or nullopt when it
// does not read.
std::optional<ContentBlock> try_content_block_from_value(const json::Value& v);

} // namespace quinvel
