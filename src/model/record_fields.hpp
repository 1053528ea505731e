#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/session.hpp"
#include "json/value.hpp"
#include "platform/error.hpp"
#include "platform/time.hpp"

namespace quinvel {

// Conversions of one field's value, shared by the text and the value readers. Errors
// carry no position. The optional forms take null as absent.
Result<std::string> text_from_value(const json::Value& v);
Result<std::optional<std::string>> optional_text_from_value(const json::Value& v);
Result<bool> bool_from_value(const json::Value& v);
Result<UtcTime> time_from_value(const json::Value& v);
Result<std::uint64_t> u64_from_value(const json::Value& v);
Result<std::uint32_t> u32_from_value(const json::Value& v);
Result<std::vector<std::string>> string_list_from_value(const json::Value& v);

// How the text reader takes a field's value apart: one scalar, or an array of texts
// read element by element so each element's fault has its own position.
enum class FieldShape { scalar, text_list };

// A record whose fields are all scalars or text lists: its name in messages, keys in
// declaration order, which are required, and how a field is set from its value.
template <class R>
struct RecordLayout {
  std::string_view name; // "struct QuinvelMeta"
  std::span<const std::string_view> keys;
  std::span<const bool> required;
  std::span<const FieldShape> shapes;
  Result<void> (*set)(R& record, std::size_t field, const json::Value& v);
};

const RecordLayout<QuinvelMeta>& meta_layout();
const RecordLayout<SessionInfo>& session_info_layout();
const RecordLayout<SourceMetadata>& source_metadata_layout();
const RecordLayout<TokenUsage>& token_usage_layout();

// The first required field not in `seen`, in declaration order.
template <class R>
std::optional<std::string_view> first_missing(const RecordLayout<R>& layout,
                                              const std::vector<bool>& seen)
{
  for (std::size_t i = 0; i < layout.keys.size(); ++i) {
    if (layout.required[i] && !seen[i]) {
      return layout.keys[i];
    }
  }
  return std::nullopt;
}

} // namespace quinvel
