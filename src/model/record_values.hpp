#pragma once

#include "model/session.hpp"
#include "json/value.hpp"
#include "platform/error.hpp"

namespace quinvel {

// Records as JSON values (objects keep their keys sorted). Date-times end in "Z".
json::Value meta_to_value(const QuinvelMeta& meta);
json::Value session_info_to_value(const SessionInfo& info);
json::Value source_metadata_to_value(const SourceMetadata& source);
json::Value token_usage_to_value(const TokenUsage& usage);
// "source", "model", "usage" and extra's entries in one object. Fails with "can only
// flatten structs and maps (got {})" when extra is neither null nor an object.
Result<json::Value> message_metadata_to_value(const MessageMetadata& metadata);
// The one way a session fails to be written: a metadata extra that is neither null nor
// an object, reported as message_metadata_to_value reports it. Writers check it before
// they make a file.
Result<void> check_metadata_writable(const std::vector<QuinvelMessage>& messages);

// Records from JSON values. Keys are examined in ascending order, unknown ones are
// passed over, null makes an optional field absent; a missing required field is
// reported once every present value has passed. Errors carry no position.
Result<QuinvelMeta> meta_from_value_object(const json::Object& object);
Result<QuinvelMeta> meta_from_value_array(const json::Array& array);
Result<SessionInfo> session_info_from_value_object(const json::Object& object);
Result<SessionInfo> session_info_from_value_array(const json::Array& array);
// Object or array form; any other value fails as the wrong type.
Result<SourceMetadata> source_metadata_from_value(const json::Value& v);
Result<TokenUsage> token_usage_from_value(const json::Value& v);
// "source", "model" and "usage" into their fields, every other key into extra (an
// empty object when there is none).
Result<MessageMetadata> message_metadata_from_value_object(const json::Object& object);

} // namespace quinvel
