/*
 * Turns session records into json::Value trees and back. The writers build an object field by
 * field and leave out absent optionals. The readers share templates driven by a RecordLayout,
 * whose keys fix the field order and whose set parses and stores one field, so the object and
 * array forms obey the same field rules. Message metadata takes its own path, because keys it does
 * not know are kept rather than dropped. It is also the one writer that can fail, which is why a
 * whole message list can be checked ahead of writing.
 */
#include "model/record_values.hpp"

#include "model/key_matchers.hpp"
#include "model/record_errors.hpp"
#include "model/record_fields.hpp"
#include "json/describe.hpp"

namespace quinvel {

namespace {

// The writers here send their date-times through this function, so the suffix is the same in all
// of them.
json::Value time_value(UtcTime t)
{
  return json::Value(format_rfc3339(t, UtcSuffix::z));
}

// The seen flags are indexed by position in layout.keys, the same index that set takes. They
// record that a key was present, whatever its value, and first_missing reads them after the loop.
template <class R>
Result<R> record_from_object(const RecordLayout<R>& layout, const json::Object& object)
{
  R record{};
  std::vector<bool> seen(layout.keys.size(), false);
  for (const auto& [key, value] : object) {
    const auto field = match_key(layout.keys, key);
    if (!field) {
      continue;
    }
    seen[*field] = true;
    QV_TRY(layout.set(record, *field, value));
  }
  if (auto missing = first_missing(layout, seen)) {
    return fail(missing_field(*missing));
  }
  return record;
}

// Element i belongs to field i. With three keys and two elements, fields 0 and 1 are set and i = 2
// fails, reporting length 2. A bad value in an earlier element is therefore reported before the
// short length.
template <class R>
Result<R> record_from_array(const RecordLayout<R>& layout, const json::Array& array)
{
  R record{};
  const std::size_t n = layout.keys.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i >= array.size()) {
      return fail(invalid_length(array.size(), with_elements(layout.name, n)));
    }
    QV_TRY(layout.set(record, i, array[i]));
  }
  // Surplus elements are refused only after the first n have been parsed, so a bad value among
  // those takes precedence.
  if (array.size() > n) {
    return fail(invalid_length(array.size(), "fewer elements in array"));
  }
  return record;
}

// Used for records nested in others, where the value's kind is not yet known. A value of any other
// kind, null included, fails with the layout's name as what was expected.
template <class R>
Result<R> record_from_value(const RecordLayout<R>& layout, const json::Value& v)
{
  if (const auto* o = v.if_object()) {
    return record_from_object(layout, *o);
  }
  if (const auto* a = v.if_array()) {
    return record_from_array(layout, *a);
  }
  return fail(invalid_type(json::describe_unexpected(v), layout.name));
}

// The caller has already ruled out null and objects, which leaves arrays for the default case.
const char* flatten_kind(const json::Value& v)
{
  switch (v.kind()) {
  case json::Kind::boolean: return "a boolean";
  case json::Kind::uint:
  case json::Kind::sint: return "an integer";
  case json::Kind::real: return "a float";
  case json::Kind::string: return "a string";
  default: return "a sequence";
  }
}

} // namespace

json::Value meta_to_value(const QuinvelMeta& meta)
{
  json::Value v = json::Value::object();
  v.set("version", meta.version);
  v.set("converted_from", meta.converted_from);
  v.set("converted_at", time_value(meta.converted_at));
  v.set("quinvel_version", meta.quinvel_version);
  v.set("source_session_id", meta.source_session_id);
  v.set("source_provider", meta.source_provider);
  if (meta.converted_by) {
    v.set("converted_by", *meta.converted_by);
  }
  return v;
}

json::Value session_info_to_value(const SessionInfo& info)
{
  json::Value v = json::Value::object();
  v.set("id", info.id);
  if (info.title) {
    v.set("title", *info.title);
  }
  if (info.project_dir) {
    v.set("project_dir", *info.project_dir);
  }
  if (info.created_at) {
    v.set("created_at", time_value(*info.created_at));
  }
  if (info.last_active_at) {
    v.set("last_active_at", time_value(*info.last_active_at));
  }
  // An empty tag list is written as an empty array while absent tags write no key, so the two stay
  // distinct.
  if (info.tags) {
    json::Array tags;
    for (const std::string& t : *info.tags) {
      tags.emplace_back(t);
    }
    v.set("tags", json::Value(std::move(tags)));
  }
  return v;
}

json::Value source_metadata_to_value(const SourceMetadata& source)
{
  json::Value v = json::Value::object();
  v.set("provider", source.provider);
  if (source.original_id) {
    v.set("original_id", *source.original_id);
  }
  if (source.original_role) {
    v.set("original_role", *source.original_role);
  }
  return v;
}

json::Value token_usage_to_value(const TokenUsage& usage)
{
  json::Value v = json::Value::object();
  if (usage.input_tokens) {
    v.set("input_tokens", *usage.input_tokens);
  }
  if (usage.output_tokens) {
    v.set("output_tokens", *usage.output_tokens);
  }
  if (usage.total_tokens) {
    v.set("total_tokens", *usage.total_tokens);
  }
  return v;
}

// A null extra adds nothing, so metadata with no fields becomes an empty object. Extra must be
// free of the three named keys, since its entries share one object with them.
Result<json::Value> message_metadata_to_value(const MessageMetadata& metadata)
{
  json::Value v = json::Value::object();
  if (const auto* extra = metadata.extra.if_object()) {
    for (const auto& [key, value] : *extra) {
      v.set(key, value);
    }
  } else if (!metadata.extra.is_null()) {
    return fail("can only flatten structs and maps (got {})", flatten_kind(metadata.extra));
  }
  if (metadata.source) {
    v.set("source", source_metadata_to_value(*metadata.source));
  }
  if (metadata.model) {
    v.set("model", *metadata.model);
  }
  if (metadata.usage) {
    v.set("usage", token_usage_to_value(*metadata.usage));
  }
  return v;
}

Result<void> check_metadata_writable(const std::vector<QuinvelMessage>& messages)
{
  for (const QuinvelMessage& message : messages) {
    // Only metadata that is bound to fail is converted, which spares building a tree for the rest.
    // Going through the real writer keeps the error text in one place, and QV_TRY stops at the
    // first such message.
    if (message.metadata && !message.metadata->extra.is_null() && !message.metadata->extra.is_object()) {
      QV_TRY(message_metadata_to_value(*message.metadata));
    }
  }
  return {};
}

Result<QuinvelMeta> meta_from_value_object(const json::Object& object)
{
  return record_from_object(meta_layout(), object);
}

Result<QuinvelMeta> meta_from_value_array(const json::Array& array)
{
  return record_from_array(meta_layout(), array);
}

Result<SessionInfo> session_info_from_value_object(const json::Object& object)
{
  return record_from_object(session_info_layout(), object);
}

Result<SessionInfo> session_info_from_value_array(const json::Array& array)
{
  return record_from_array(session_info_layout(), array);
}

Result<SourceMetadata> source_metadata_from_value(const json::Value& v)
{
  return record_from_value(source_metadata_layout(), v);
}

Result<TokenUsage> token_usage_from_value(const json::Value& v)
{
  return record_from_value(token_usage_layout(), v);
}

// Goes without a RecordLayout because unknown keys must survive a read and a later write. No field
// is required, so an empty object is accepted.
Result<MessageMetadata> message_metadata_from_value_object(const json::Object& object)
{
  MessageMetadata metadata;
  metadata.extra = json::Value::object();
  for (const auto& [key, value] : object) {
    const auto named = match_message_metadata_key(key);
    if (!named) {
      // The value is stored unparsed, and a null under an unknown key is kept, unlike a null under
      // a named one.
      metadata.extra.set(key, value);
      continue;
    }
    // Null has to be caught before the switch: source_metadata_from_value and
    // token_usage_from_value accept only objects and arrays and would reject it.
    if (value.is_null()) {
      continue;
    }
    switch (*named) {
    case MessageMetadataKey::source: {
      QV_TRY_ASSIGN(metadata.source, source_metadata_from_value(value));
      break;
    }
    case MessageMetadataKey::model: {
      QV_TRY_ASSIGN(metadata.model, text_from_value(value));
      break;
    }
    case MessageMetadataKey::usage: {
      QV_TRY_ASSIGN(metadata.usage, token_usage_from_value(value));
      break;
    }
    }
  }
  return metadata;
}

} // namespace quinvel
