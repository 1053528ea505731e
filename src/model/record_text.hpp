#pragma once

#include <vector>

#include "model/session.hpp"
#include "json/pull_reader.hpp"
#include "platform/error.hpp"

namespace quinvel {

// Records read straight from JSON text, the reader positioned at the value. Each
// takes the object form (keys in any order, unknown ones skipped, a repeated field a
// duplicate) or the array form (every field in declaration order). Errors end in
// " at line L column C", pointing just after the last byte consumed.
Result<QuinvelMeta> deserialize_meta_json(json::PullReader& in);
Result<SessionInfo> deserialize_session_info_json(json::PullReader& in);
Result<std::vector<QuinvelMessage>> deserialize_message_list_json(json::PullReader& in);
Result<QuinvelMessage> deserialize_message_json(json::PullReader& in);
// A role name as a string, or an object whose one key is the name and whose value is
// null; any other kind of value is "expected value".
Result<Role> deserialize_role_json(json::PullReader& in);
// Object only; keys other than "source", "model" and "usage" go to extra.
Result<MessageMetadata> deserialize_message_metadata_json(json::PullReader& in);
Result<SourceMetadata> deserialize_source_metadata_json(json::PullReader& in);
Result<TokenUsage> deserialize_token_usage_json(json::PullReader& in);
// The object is held until its "type" is known, so the tag may stand anywhere.
Result<ContentBlock> deserialize_content_block_json(json::PullReader& in);

// Places an unpositioned record-layer error at the reader's current offset.
Error positioned(const json::PullReader& in, const Error& e);

} // namespace quinvel
