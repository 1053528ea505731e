/*
 * Defines the data model of a session: one meta record, one info record and an ordered list of
 * messages, each with content blocks and optional metadata. An absent optional is distinct from an
 * empty string, an empty list or zero. Defaulted equality compares the records member by member.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/content_block.hpp"
#include "json/value.hpp"
#include "platform/time.hpp"

namespace quinvel {

inline constexpr std::string_view k_interchange_version = "1.0";
inline constexpr std::string_view k_quinvel_version = "0.1.0";
inline constexpr std::string_view k_converted_by = "quinvel-cli";

// The values run from 0 in this order and index the table behind role_name. A new role needs its
// name at the same position there.
enum class Role { user, assistant, tool, system, developer };

// "user", "assistant", "tool", "system", "developer".
std::string_view role_name(Role r);
// Exact, case-sensitive match of the five names.
std::optional<Role> role_from_name(std::string_view name);

// make_read_meta fills this with designated initializers, which C++ requires in declaration order,
// so swapping members stops it from compiling.
struct QuinvelMeta {
  std::string version;
  std::string converted_from;
  UtcTime converted_at;
  std::string quinvel_version;
  std::string source_session_id;
  std::string source_provider;
  std::optional<std::string> converted_by;
  friend bool operator==(const QuinvelMeta&, const QuinvelMeta&) = default;
};

struct SessionInfo {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> project_dir;
  std::optional<UtcTime> created_at;
  std::optional<UtcTime> last_active_at;
  std::optional<std::vector<std::string>> tags;
  friend bool operator==(const SessionInfo&, const SessionInfo&) = default;
};

struct SourceMetadata {
  std::string provider;
  std::optional<std::string> original_id;
  std::optional<std::string> original_role;
  friend bool operator==(const SourceMetadata&, const SourceMetadata&) = default;
};

// A count of 0 is written, while an absent count leaves its key out. The total is written as
// stored, not added up from the other two.
struct TokenUsage {
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<std::uint64_t> total_tokens;
  friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

// A null extra and an empty object produce the same JSON, but reading that JSON back gives the
// empty object.
struct MessageMetadata {
  std::optional<SourceMetadata> source;
  std::optional<std::string> model;
  std::optional<TokenUsage> usage;
  // Null or an object of every further key; never holds "source", "model" or "usage".
  json::Value extra;
  friend bool operator==(const MessageMetadata&, const MessageMetadata&) = default;
};

struct QuinvelMessage {
  std::string id;
  // Without this initializer, a default-initialized message would hold an indeterminate role.
  Role role = Role::user;
  std::vector<ContentBlock> content;
  UtcTime timestamp;
  std::optional<MessageMetadata> metadata;
  std::optional<std::string> parent_id;
  std::optional<std::uint32_t> turn_index;
  friend bool operator==(const QuinvelMessage&, const QuinvelMessage&) = default;
};

struct QuinvelSession {
  QuinvelMeta meta;
  SessionInfo session;
  std::vector<QuinvelMessage> messages;
  friend bool operator==(const QuinvelSession&, const QuinvelSession&) = default;
};

// The meta every provider's read_session fills: "1.0", the provider as converted_from
// and source_provider, now as converted_at, "0.1.0", the id read, "quinvel-cli".
QuinvelMeta make_read_meta(std::string_view provider, std::string source_session_id,
                           UtcTime converted_at);

} // namespace quinvel
