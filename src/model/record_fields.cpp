/*
 * Converts single JSON values to C++ types and ties each flat record to a layout table that drives
 * its reading. A reader looks a key up, gets its index and calls the layout's `set` with that
 * index and the value; the setter casts the index to the field enum, picks a converter and stores
 * the result. The key array, the enum, the required flags and the shapes are therefore parallel
 * and must change together. Converters fail with a bare message, and the caller adds the position.
 */
#include "model/record_fields.hpp"

#include <array>
#include <limits>

#include "model/key_matchers.hpp"
#include "model/record_errors.hpp"
#include "json/describe.hpp"

namespace quinvel {

Result<std::string> text_from_value(const json::Value& v)
{
  if (const auto* s = v.if_string()) {
    return *s;
  }
  return fail(invalid_type(json::describe_unexpected(v), "a string"));
}

// Null is settled here, before text_from_value, which would refuse it; an empty string stays a
// present value.
Result<std::optional<std::string>> optional_text_from_value(const json::Value& v)
{
  if (v.is_null()) {
    return std::nullopt;
  }
  QV_TRY_ASSIGN(std::string s, text_from_value(v));
  return s;
}

Result<bool> bool_from_value(const json::Value& v)
{
  if (const auto* b = v.if_bool()) {
    return *b;
  }
  return fail(invalid_type(json::describe_unexpected(v), "a boolean"));
}

Result<UtcTime> time_from_value(const json::Value& v)
{
  if (const auto* s = v.if_string()) {
    return parse_rfc3339_lenient(*s);
  }
  return fail(invalid_type(json::describe_unexpected(v), "an RFC 3339 formatted date and time string"));
}

Result<std::uint64_t> u64_from_value(const json::Value& v)
{
  if (v.kind() == json::Kind::uint) {
    return v.uint_value();
  }
  // Splits two faults: a sint is an integer that is not accepted here, so its value is blamed,
  // while a string or a boolean has the wrong type.
  if (v.kind() == json::Kind::sint) {
    return fail(invalid_value(json::describe_unexpected(v), "u64"));
  }
  return fail(invalid_type(json::describe_unexpected(v), "u64"));
}

Result<std::uint32_t> u32_from_value(const json::Value& v)
{
  // The range is tested before the cast, which would wrap: 4294967295 passes, while 4294967296
  // would become 0 and is instead reported below as an invalid value.
  if (v.kind() == json::Kind::uint && v.uint_value() <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(v.uint_value());
  }
  if (v.is_integer()) {
    return fail(invalid_value(json::describe_unexpected(v), "u32"));
  }
  return fail(invalid_type(json::describe_unexpected(v), "u32"));
}

Result<std::vector<std::string>> string_list_from_value(const json::Value& v)
{
  const auto* items = v.if_array();
  if (items == nullptr) {
    return fail(invalid_type(json::describe_unexpected(v), "a sequence"));
  }
  std::vector<std::string> out;
  out.reserve(items->size());
  for (const json::Value& item : *items) {
    QV_TRY_ASSIGN(std::string s, text_from_value(item));
    out.push_back(std::move(s));
  }
  return out;
}

namespace {

// Writes the slot after a successful conversion, so a failed one leaves the record's old value in
// place. T may be an optional while `convert` yields the plain type; the assignment then fills the
// optional.
template <class T, class F>
Result<void> assign(T& slot, F&& convert)
{
  auto r = convert();
  if (!r) {
    return fail(std::move(r).error());
  }
  slot = std::move(*r);
  return {};
}

template <class T>
Result<void> assign_optional(std::optional<T>& slot, const json::Value& v,
                             Result<T> (*convert)(const json::Value&))
{
  // Null clears the slot and counts as success, so an optional field given as null ends up the
  // same as one left out.
  if (v.is_null()) {
    slot.reset();
    return {};
  }
  return assign(slot, [&] { return convert(v); });
}

// `field` is an index into k_meta_keys, which lists the keys in MetaField's order: index 2 is
// "converted_at" and goes to time_from_value. The first six fields use assign, whose converters
// refuse null; converted_by takes it.
Result<void> set_meta(QuinvelMeta& m, std::size_t field, const json::Value& v)
{
  switch (static_cast<MetaField>(field)) {
  case MetaField::version: return assign(m.version, [&] { return text_from_value(v); });
  case MetaField::converted_from: return assign(m.converted_from, [&] { return text_from_value(v); });
  case MetaField::converted_at: return assign(m.converted_at, [&] { return time_from_value(v); });
  case MetaField::quinvel_version: return assign(m.quinvel_version, [&] { return text_from_value(v); });
  case MetaField::source_session_id:
    return assign(m.source_session_id, [&] { return text_from_value(v); });
  case MetaField::source_provider: return assign(m.source_provider, [&] { return text_from_value(v); });
  case MetaField::converted_by: return assign_optional(m.converted_by, v, &text_from_value);
  }
  // Reached for an index outside the enum: nothing is stored and the call still succeeds.
  return {};
}

Result<void> set_session_info(SessionInfo& s, std::size_t field, const json::Value& v)
{
  switch (static_cast<SessionInfoField>(field)) {
  case SessionInfoField::id: return assign(s.id, [&] { return text_from_value(v); });
  case SessionInfoField::title: return assign_optional(s.title, v, &text_from_value);
  case SessionInfoField::project_dir: return assign_optional(s.project_dir, v, &text_from_value);
  case SessionInfoField::created_at: return assign_optional(s.created_at, v, &time_from_value);
  case SessionInfoField::last_active_at: return assign_optional(s.last_active_at, v, &time_from_value);
  case SessionInfoField::tags: return assign_optional(s.tags, v, &string_list_from_value);
  }
  return {};
}

Result<void> set_source_metadata(SourceMetadata& s, std::size_t field, const json::Value& v)
{
  switch (static_cast<SourceMetadataField>(field)) {
  case SourceMetadataField::provider: return assign(s.provider, [&] { return text_from_value(v); });
  case SourceMetadataField::original_id: return assign_optional(s.original_id, v, &text_from_value);
  case SourceMetadataField::original_role: return assign_optional(s.original_role, v, &text_from_value);
  }
  return {};
}

Result<void> set_token_usage(TokenUsage& u, std::size_t field, const json::Value& v)
{
  switch (static_cast<TokenUsageField>(field)) {
  case TokenUsageField::input_tokens: return assign_optional(u.input_tokens, v, &u64_from_value);
  case TokenUsageField::output_tokens: return assign_optional(u.output_tokens, v, &u64_from_value);
  case TokenUsageField::total_tokens: return assign_optional(u.total_tokens, v, &u64_from_value);
  }
  return {};
}

using enum FieldShape;
// One flag per key, by the same index: converted_by, the last, is the one field that may be
// missing.
constexpr std::array k_meta_required{true, true, true, true, true, true, false};
constexpr std::array k_meta_shapes{scalar, scalar, scalar, scalar, scalar, scalar, scalar};
constexpr std::array k_session_info_required{true, false, false, false, false, false};
constexpr std::array k_session_info_shapes{scalar, scalar, scalar, scalar, scalar, text_list};
constexpr std::array k_source_required{true, false, false};
constexpr std::array k_usage_required{false, false, false};
// Shared by the source and usage layouts, so a fourth key in either needs a shapes array of its
// own.
constexpr std::array k_three_scalars{scalar, scalar, scalar};

} // namespace

const RecordLayout<QuinvelMeta>& meta_layout()
{
  // Built on the first call and kept for the program's life; its spans view constant arrays that
  // live as long, so callers may hold the reference.
  static const RecordLayout<QuinvelMeta> layout{"struct QuinvelMeta", k_meta_keys, k_meta_required,
                                            k_meta_shapes, &set_meta};
  return layout;
}

const RecordLayout<SessionInfo>& session_info_layout()
{
  static const RecordLayout<SessionInfo> layout{"struct SessionInfo", k_session_info_keys,
                                            k_session_info_required, k_session_info_shapes,
                                            &set_session_info};
  return layout;
}

const RecordLayout<SourceMetadata>& source_metadata_layout()
{
  static const RecordLayout<SourceMetadata> layout{"struct SourceMetadata", k_source_metadata_keys,
                                               k_source_required, k_three_scalars,
                                               &set_source_metadata};
  return layout;
}

const RecordLayout<TokenUsage>& token_usage_layout()
{
  static const RecordLayout<TokenUsage> layout{"struct TokenUsage", k_token_usage_keys,
                                           k_usage_required, k_three_scalars, &set_token_usage};
  return layout;
}

} // namespace quinvel
