/*
 * Turns JSON text into records by pulling tokens from a PullReader, with a nested call for each
 * nested record. read_record walks either form of a record, an object with keys or an array with
 * values by position, and hands each field's index to a callback; flat records use their
 * RecordLayout, messages a switch. Content blocks differ: their members are held as values until
 * the tag is known, then converted together. Errors from converters carry no position, so they
 * pass through `positioned` before the reader moves on. The first error ends the whole read.
 */
#include "model/record_text.hpp"

#include "model/content_block_json.hpp"
#include "model/key_matchers.hpp"
#include "model/record_errors.hpp"
#include "model/record_fields.hpp"
#include "json/describe.hpp"

namespace quinvel {

using json::NextKind;
using json::PullReader;

// Adds the reader's current position to a bare message. Call it before the reader moves on, and
// not on an error that already carries a position.
Error positioned(const PullReader& in, const Error& e)
{
  return in.error_here(e.message());
}

namespace {

// An unread array or object stands in as an empty one, so a converter can name it.
json::Value token_value(json::Token t)
{
  if (t.kind == json::Kind::array) {
    return json::Value::array();
  }
  if (t.kind == json::Kind::object) {
    return json::Value::object();
  }
  return std::move(t.value);
}

// Reads one scalar and converts it; a wrong kind is reported after the scalar, or
// before an array's or object's opening bracket.
template <class Convert>
auto read_scalar(PullReader& in, Convert convert) -> decltype(convert(json::Value{}))
{
  QV_TRY_ASSIGN(json::Token t, in.read_token());
  auto out = convert(token_value(std::move(t)));
  if (!out) {
    return fail(positioned(in, out.error()));
  }
  return out;
}

// Checks each element as it is read, so for `["a", 1]` the fault is placed at the 1 and not at the
// list's end. The setter later gets a list known to hold just strings.
Result<json::Value> read_text_list(PullReader& in)
{
  QV_TRY_ASSIGN(NextKind next, in.peek());
  if (next != NextKind::array) {
    // Null passes through as a value, so the setter can clear an optional list; any other
    // non-array is refused here.
    return read_scalar(in, [](const json::Value& v) -> Result<json::Value> {
      if (v.is_null()) {
        return v;
      }
      return fail(invalid_type(json::describe_unexpected(v), "a sequence"));
    });
  }
  QV_TRY(in.begin_array());
  json::Array items;
  while (true) {
    QV_TRY_ASSIGN(bool more, in.next_element());
    if (!more) {
      break;
    }
    QV_TRY_ASSIGN(std::string s, read_scalar(in, &text_from_value));
    items.emplace_back(std::move(s));
  }
  QV_TRY(in.end_array());
  return json::Value(std::move(items));
}

template <class R>
Result<void> read_layout_field(PullReader& in, const RecordLayout<R>& layout, R& record,
                               std::size_t field)
{
  json::Value v;
  if (layout.shapes[field] == FieldShape::text_list) {
    QV_TRY_ASSIGN(v, read_text_list(in));
  } else {
    QV_TRY_ASSIGN(json::Token t, in.read_token());
    v = token_value(std::move(t));
  }
  // The setter's errors are bare and get their position here; those from read_text_list have
  // returned above with theirs.
  auto r = layout.set(record, field, v);
  if (!r) {
    return fail(positioned(in, r.error()));
  }
  return {};
}

// The object or array form of a record; `read_field` reads the value of field i.
template <class R, class ReadField>
Result<R> read_record(PullReader& in, std::string_view name, std::span<const std::string_view> keys,
                      std::span<const bool> required, ReadField read_field)
{
  QV_TRY_ASSIGN(NextKind next, in.peek());
  R record{};
  if (next == NextKind::object) {
    QV_TRY(in.begin_object());
    std::vector<bool> seen(keys.size(), false);
    while (true) {
      QV_TRY_ASSIGN(std::optional<std::string_view> key, in.next_key());
      if (!key) {
        break;
      }
      // Keys are matched to an index; an unknown key is passed over, even if it is repeated.
      const auto field = match_key(keys, *key);
      if (!field) {
        continue; // next_key skips the unread value
      }
      // Tested before the value is read, so a second copy never overwrites the first. A key whose
      // value was null counts as seen too.
      if (seen[*field]) {
        return fail(in.error_after_whitespace(duplicate_field(*key).message()));
      }
      seen[*field] = true;
      QV_TRY(read_field(record, *field));
    }
    QV_TRY(in.end_object());
    // Runs after the closing brace, since keys may come in any order; with several missing, the
    // first in declaration order is named.
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (required[i] && !seen[i]) {
        return fail(positioned(in, missing_field(keys[i])));
      }
    }
    return record;
  }
  if (next == NextKind::array) {
    QV_TRY(in.begin_array());
    // The array form has no optional places: six elements for QuinvelMeta end the loop at i = 6
    // with "invalid length 6, expected struct QuinvelMeta with 7 elements", though converted_by
    // may be missing from an object. A null fills such a place.
    for (std::size_t i = 0; i < keys.size(); ++i) {
      QV_TRY_ASSIGN(bool more, in.next_element());
      if (!more) {
        QV_TRY(in.end_array());
        return fail(positioned(in, invalid_length(i, with_elements(name, keys.size()))));
      }
      QV_TRY(read_field(record, i));
    }
    QV_TRY(in.end_array());
    return record;
  }
  QV_TRY_ASSIGN(json::Token t, in.read_token());
  return fail(in.invalid_type(t, name));
}

template <class R>
Result<R> read_layout_record(PullReader& in, const RecordLayout<R>& layout)
{
  return read_record<R>(in, layout.name, layout.keys, layout.required,
                        [&](R& record, std::size_t field) {
                          return read_layout_field(in, layout, record, field);
                        });
}

// Null for an absent optional record, else the record.
template <class R>
Result<std::optional<R>> read_optional(PullReader& in, Result<R> (*read)(PullReader&))
{
  // Peeked rather than read, because a record's reader must still find its opening bracket; it
  // would also refuse the null.
  QV_TRY_ASSIGN(NextKind next, in.peek());
  if (next == NextKind::null) {
    QV_TRY(in.read_token());
    return std::optional<R>();
  }
  QV_TRY_ASSIGN(R record, read(in));
  return std::optional<R>(std::move(record));
}

Result<BlockKind> read_block_tag(PullReader& in)
{
  QV_TRY_ASSIGN(json::Token t, in.read_token());
  if (const auto* s = t.value.if_string()) {
    auto kind = match_content_block_tag(*s);
    if (!kind) {
      return fail(positioned(in, kind.error()));
    }
    return *kind;
  }
  return fail(in.invalid_type(t, k_tag_expected));
}

// In MessageField's order: id, role, content and timestamp must be present in an object.
constexpr std::array k_message_required{true, true, true, true, false, false, false};

// On success each case has read exactly one value, which leaves the reader ready for the next key
// or element.
Result<void> read_message_field(PullReader& in, QuinvelMessage& m, std::size_t field)
{
  switch (static_cast<MessageField>(field)) {
  case MessageField::id: {
    QV_TRY_ASSIGN(m.id, read_scalar(in, &text_from_value));
    return {};
  }
  case MessageField::role: {
    QV_TRY_ASSIGN(m.role, deserialize_role_json(in));
    return {};
  }
  case MessageField::content: {
    QV_TRY_ASSIGN(NextKind next, in.peek());
    // Null is refused too: a message without content needs an empty array.
    if (next != NextKind::array) {
      QV_TRY_ASSIGN(json::Token t, in.read_token());
      return fail(in.invalid_type(t, "a sequence"));
    }
    QV_TRY(in.begin_array());
    m.content.clear();
    while (true) {
      QV_TRY_ASSIGN(bool more, in.next_element());
      if (!more) {
        break;
      }
      QV_TRY_ASSIGN(ContentBlock block, deserialize_content_block_json(in));
      m.content.push_back(std::move(block));
    }
    return in.end_array();
  }
  case MessageField::timestamp: {
    QV_TRY_ASSIGN(m.timestamp, read_scalar(in, &time_from_value));
    return {};
  }
  case MessageField::metadata: {
    QV_TRY_ASSIGN(m.metadata, read_optional(in, &deserialize_message_metadata_json));
    return {};
  }
  case MessageField::parent_id: {
    QV_TRY_ASSIGN(m.parent_id, read_scalar(in, &optional_text_from_value));
    return {};
  }
  case MessageField::turn_index: {
    QV_TRY_ASSIGN(m.turn_index,
                  read_scalar(in, [](const json::Value& v) -> Result<std::optional<std::uint32_t>> {
                    // Null means no index; a number goes through the u32 range check, so
                    // 4294967296 fails instead of wrapping to 0.
                    if (v.is_null()) {
                      return std::nullopt;
                    }
                    QV_TRY_ASSIGN(std::uint32_t n, u32_from_value(v));
                    return n;
                  }));
    return {};
  }
  }
  return {};
}

} // namespace

Result<QuinvelMeta> deserialize_meta_json(PullReader& in)
{
  return read_layout_record(in, meta_layout());
}

Result<SessionInfo> deserialize_session_info_json(PullReader& in)
{
  return read_layout_record(in, session_info_layout());
}

Result<SourceMetadata> deserialize_source_metadata_json(PullReader& in)
{
  return read_layout_record(in, source_metadata_layout());
}

Result<TokenUsage> deserialize_token_usage_json(PullReader& in)
{
  return read_layout_record(in, token_usage_layout());
}

Result<QuinvelMessage> deserialize_message_json(PullReader& in)
{
  // Messages have nested fields that a RecordLayout cannot describe, so they use read_record with
  // a callback of their own.
  return read_record<QuinvelMessage>(in, "struct QuinvelMessage", k_message_keys,
                                     k_message_required,
                                     [&](QuinvelMessage& m, std::size_t field) {
                                       return read_message_field(in, m, field);
                                     });
}

Result<std::vector<QuinvelMessage>> deserialize_message_list_json(PullReader& in)
{
  QV_TRY_ASSIGN(NextKind next, in.peek());
  if (next != NextKind::array) {
    QV_TRY_ASSIGN(json::Token t, in.read_token());
    return fail(in.invalid_type(t, "a sequence"));
  }
  QV_TRY(in.begin_array());
  std::vector<QuinvelMessage> messages;
  while (true) {
    QV_TRY_ASSIGN(bool more, in.next_element());
    if (!more) {
      break;
    }
    QV_TRY_ASSIGN(QuinvelMessage m, deserialize_message_json(in));
    messages.push_back(std::move(m));
  }
  QV_TRY(in.end_array());
  return messages;
}

// Accepts a role as a bare string or as an object with that name as its one key and null as its
// value: `"user"` and `{"user": null}` give the same Role.
Result<Role> deserialize_role_json(PullReader& in)
{
  QV_TRY_ASSIGN(NextKind next, in.peek());
  if (next == NextKind::string) {
    QV_TRY_ASSIGN(json::Token t, in.read_token());
    auto role = match_role_name(*t.value.if_string());
    if (!role) {
      return fail(positioned(in, role.error()));
    }
    return *role;
  }
  if (next != NextKind::object) {
    return fail(in.peek_error("expected value"));
  }
  QV_TRY(in.begin_object());
  QV_TRY_ASSIGN(std::optional<std::string_view> key, in.next_key());
  if (!key) {
    return fail(in.peek_error("expected value"));
  }
  // The name is judged before its value is read, so an unknown role is reported even when the
  // value is wrong as well.
  auto role = match_role_name(*key);
  if (!role) {
    return fail(positioned(in, role.error()));
  }
  QV_TRY_ASSIGN(json::Token unit, in.read_token());
  if (unit.kind != json::Kind::null) {
    return fail(in.invalid_type(unit, "unit"));
  }
  // Only the closing brace may follow the one member.
  const std::string_view text = in.text();
  // Looks ahead without moving the reader. For `{"user": null, "x": 1}` the scan stops at the
  // comma and the error is placed there; if the text ends first, the matter is left to end_object.
  std::size_t pos = in.offset();
  while (pos < text.size() &&
         (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r')) {
    ++pos;
  }
  if (pos < text.size() && text[pos] != '}') {
    return fail(in.error_at(pos, "expected value"));
  }
  QV_TRY(in.end_object());
  return *role;
}

Result<MessageMetadata> deserialize_message_metadata_json(PullReader& in)
{
  QV_TRY_ASSIGN(NextKind next, in.peek());
  if (next != NextKind::object) {
    QV_TRY_ASSIGN(json::Token t, in.read_token());
    return fail(in.invalid_type(t, "struct MessageMetadata"));
  }
  QV_TRY(in.begin_object());
  MessageMetadata metadata;
  // Set to an object even when no other key follows, so metadata read from text has an empty
  // object here, not null.
  metadata.extra = json::Value::object();
  std::array<bool, 3> seen{};
  while (true) {
    QV_TRY_ASSIGN(std::optional<std::string_view> key, in.next_key());
    if (!key) {
      break;
    }
    const auto named = match_message_metadata_key(*key);
    if (!named) {
      // Read in full, their levels counted from their own start like a block's members.
      std::string name(*key);
      QV_TRY_ASSIGN(json::Value v, in.read_value_own_depth());
      // No duplicate check covers these keys; each repeat is passed to `set` again.
      metadata.extra.set(name, std::move(v));
      continue;
    }
    auto& was_seen = seen[static_cast<std::size_t>(*named)];
    if (was_seen) {
      return fail(in.error_after_whitespace(duplicate_field(*key).message()));
    }
    was_seen = true;
    switch (*named) {
    case MessageMetadataKey::source: {
      QV_TRY_ASSIGN(metadata.source, read_optional(in, &deserialize_source_metadata_json));
      break;
    }
    case MessageMetadataKey::model: {
      QV_TRY_ASSIGN(metadata.model, read_scalar(in, &optional_text_from_value));
      break;
    }
    case MessageMetadataKey::usage: {
      QV_TRY_ASSIGN(metadata.usage, read_optional(in, &deserialize_token_usage_json));
      break;
    }
    }
  }
  QV_TRY(in.end_object());
  return metadata;
}

Result<ContentBlock> deserialize_content_block_json(PullReader& in)
{
  QV_TRY_ASSIGN(NextKind next, in.peek());
  if (next == NextKind::object) {
    QV_TRY(in.begin_object());
    // The tag may stand anywhere among the members, as in `{"text": "hi", "type": "text"}`. Until
    // it is found, nothing tells which fields the other members are.
    std::optional<BlockKind> kind;
    std::vector<BlockEntry> entries;
    while (true) {
      QV_TRY_ASSIGN(std::optional<std::string_view> key, in.next_key());
      if (!key) {
        break;
      }
      if (*key == "type") {
        if (kind) {
          return fail(in.error_after_whitespace(duplicate_field("type").message()));
        }
        QV_TRY_ASSIGN(kind, read_block_tag(in));
        continue;
      }
      // Held whole until the tag is known. A member's levels count from its own start:
      // a tool's input read from a store may nest as deep as a value of its own.
      std::string name(*key);
      QV_TRY_ASSIGN(json::Value v, in.read_value_own_depth());
      entries.emplace_back(std::move(name), std::move(v));
    }
    QV_TRY(in.end_object());
    if (!kind) {
      return fail(positioned(in, missing_field("type")));
    }
    // Conversion starts after the closing brace, so a bad member is reported there and not at its
    // own place.
    auto block = read_block_entries(*kind, entries);
    if (!block) {
      return fail(positioned(in, block.error()));
    }
    return std::move(*block);
  }
  if (next == NextKind::array) {
    QV_TRY(in.begin_array());
    // In the array form the tag must come first, and the elements after it are field values told
    // apart by position. An empty array counts as a missing tag.
    QV_TRY_ASSIGN(bool has_tag, in.next_element());
    if (!has_tag) {
      QV_TRY(in.end_array());
      return fail(positioned(in, missing_field("type")));
    }
    QV_TRY_ASSIGN(BlockKind kind, read_block_tag(in));
    std::vector<json::Value> elements;
    while (true) {
      QV_TRY_ASSIGN(bool more, in.next_element());
      if (!more) {
        break;
      }
      QV_TRY_ASSIGN(json::Value v, in.read_value_own_depth());
      elements.push_back(std::move(v));
    }
    QV_TRY(in.end_array());
    auto block = read_block_elements(kind, elements);
    if (!block) {
      return fail(positioned(in, block.error()));
    }
    return std::move(*block);
  }
  QV_TRY_ASSIGN(json::Token t, in.read_token());
  return fail(in.invalid_type(t, k_block_expected));
}

} // namespace quinvel
