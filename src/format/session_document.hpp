#pragma once

#include <string>
#include <string_view>

#include "model/session.hpp"
#include "platform/error.hpp"

namespace quinvel {

// The whole session as one pretty JSON object: "meta", "session", "messages", no line
// feed after the closing brace. Fails only for a metadata extra that is neither null
// nor an object.
Result<std::string> write_session_document_pretty(const QuinvelSession& session);

// Reads the document text strictly; errors end in " at line L column C".
Result<QuinvelSession> deserialize_session_document_json(std::string_view text);

// Checks first that the session can be written (see above), then writes the text as it
// is produced, in blocks of about 64 KiB, so the whole text never sits in memory, to a
// temporary file renamed over `path` when complete; file errors are the system's,
// unchanged.
Result<void> write_session_document_file(std::string_view path, const QuinvelSession& session);
// Reads the whole file as UTF-8 text, then the document; errors are passed up unchanged.
Result<QuinvelSession> read_session_document_file(std::string_view path);

} // namespace quinvel
