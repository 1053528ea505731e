#pragma once

#include "model/pretty_writer.hpp"
#include "model/session.hpp"
#include "platform/error.hpp"

namespace quinvel {

// Records as pretty JSON text at the writer's current depth: keys in declaration
// order, absent optional fields left out, date-times ending in "Z".
void write_meta_pretty(PrettyWriter& out, const QuinvelMeta& meta);
void write_session_info_pretty(PrettyWriter& out, const SessionInfo& info);
void write_role_pretty(PrettyWriter& out, Role role);
void write_source_metadata_pretty(PrettyWriter& out, const SourceMetadata& source);
void write_token_usage_pretty(PrettyWriter& out, const TokenUsage& usage);
// "source", "model", "usage", then extra's entries in ascending key order. Fails with
// "can only flatten structs and maps (got {})" when extra is neither null nor an object.
Result<void> write_message_metadata_pretty(PrettyWriter& out, const MessageMetadata& metadata);
Result<void> write_message_pretty(PrettyWriter& out, const QuinvelMessage& message);

} // namespace quinvel
