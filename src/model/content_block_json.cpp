/*
 * Converts content blocks to and from JSON. Writing visits the variant with one of three writers:
 * pretty text, a value object or compact text. Reading first settles the block kind from the tag,
 * then `dispatch` picks that kind's layout, and `from_entries` or `from_elements` feeds each field
 * to the layout's setter by index. Those indexes come from the key tables behind
 * `block_field_keys`, so tables, setters and required flags must keep the same field order.
 */
#include "model/content_block_json.hpp"

#include <array>

#include <fmt/format.h>

#include "model/record_errors.hpp"
#include "model/record_fields.hpp"
#include "json/describe.hpp"
#include "json/writer.hpp"

namespace quinvel {

namespace {

// Writes only the members; `write_content_block_pretty` opens and closes the object around the
// visit.
struct PrettyBlockWriter {
  PrettyWriter& out;

  void type(std::string_view tag)
  {
    out.key("type");
    out.string(tag);
  }
  void text(std::string_view key, std::string_view s)
  {
    out.key(key);
    out.string(s);
  }

  void operator()(const TextBlock& b)
  {
    type("text");
    text("text", b.text);
  }
  void operator()(const ThinkingBlock& b)
  {
    type("thinking");
    text("thinking", b.thinking);
    if (b.signature) {
      text("signature", *b.signature);
    }
  }
  void operator()(const ToolUseBlock& b)
  {
    type("tool_use");
    text("id", b.id);
    text("name", b.name);
    // Tests presence, not content: an input that holds null is still written. Reading it back
    // gives an absent input, because `set_tool_use` treats null that way.
    if (b.input) {
      out.key("input");
      out.value(*b.input);
    }
  }
  void operator()(const ToolResultBlock& b)
  {
    type("tool_result");
    text("tool_use_id", b.tool_use_id);
    text("content", b.content);
    if (b.is_error) {
      out.key("is_error");
      out.boolean(*b.is_error);
    }
  }
  void operator()(const ImageBlock& b)
  {
    type("image");
    text("mime_type", b.mime_type);
    text("data", b.data);
  }
  void operator()(const FileBlock& b)
  {
    type("file");
    text("path", b.path);
    if (b.content) {
      text("content", *b.content);
    }
  }
};

// Builds the block as an object value. Required fields go into the initial list and optional ones
// are added by `set` when present; the order of these calls does not matter, as the object sorts
// its keys.
struct ValueBlockWriter {
  json::Value operator()(const TextBlock& b) const
  {
    return json::Value(json::Object{{"type", "text"}, {"text", b.text}});
  }
  json::Value operator()(const ThinkingBlock& b) const
  {
    json::Value v(json::Object{{"type", "thinking"}, {"thinking", b.thinking}});
    if (b.signature) {
      v.set("signature", *b.signature);
    }
    return v;
  }
  json::Value operator()(const ToolUseBlock& b) const
  {
    json::Value v(json::Object{{"type", "tool_use"}, {"id", b.id}, {"name", b.name}});
    if (b.input) {
      v.set("input", *b.input);
    }
    return v;
  }
  json::Value operator()(const ToolResultBlock& b) const
  {
    json::Value v(json::Object{
      {"type", "tool_result"}, {"tool_use_id", b.tool_use_id}, {"content", b.content}});
    if (b.is_error) {
      v.set("is_error", *b.is_error);
    }
    return v;
  }
  json::Value operator()(const ImageBlock& b) const
  {
    return json::Value(
      json::Object{{"type", "image"}, {"mime_type", b.mime_type}, {"data", b.data}});
  }
  json::Value operator()(const FileBlock& b) const
  {
    json::Value v(json::Object{{"type", "file"}, {"path", b.path}});
    if (b.content) {
      v.set("content", *b.content);
    }
    return v;
  }
};

// Compact text with the keys in ascending byte order, as a value object would give them.
struct CompactBlockWriter {
  std::string& out;

  // `first` leaves out the comma, so exactly one member of each object must pass it as true.
  void key(std::string_view k, bool first = false)
  {
    if (!first) {
      out += ',';
    }
    json::append_quoted(out, k);
    out += ':';
  }
  void text(std::string_view k, std::string_view v, bool first = false)
  {
    key(k, first);
    json::append_quoted(out, v);
  }
  // Also closes the object, so it must be the last call for a block. That fits the sorted order,
  // since "type" comes after every other key of the six kinds, even "tool_use_id" and "thinking".
  void type(std::string_view tag)
  {
    text("type", tag);
    out += '}';
  }

  void operator()(const TextBlock& b)
  {
    out += '{';
    text("text", b.text, true);
    type("text");
  }
  void operator()(const ThinkingBlock& b)
  {
    out += '{';
    if (b.signature) {
      text("signature", *b.signature, true);
    }
    // "signature" sorts before "thinking", so this member is the first one only when there is no
    // signature.
    text("thinking", b.thinking, !b.signature);
    type("thinking");
  }
  void operator()(const ToolUseBlock& b)
  {
    out += '{';
    // Sorted order puts "input" between "id" and "name", unlike the declaration order used by the
    // pretty writer.
    text("id", b.id, true);
    if (b.input) {
      key("input");
      json::append_compact(out, *b.input);
    }
    text("name", b.name);
    type("tool_use");
  }
  void operator()(const ToolResultBlock& b)
  {
    out += '{';
    text("content", b.content, true);
    if (b.is_error) {
      key("is_error");
      out += *b.is_error ? "true" : "false";
    }
    text("tool_use_id", b.tool_use_id);
    type("tool_result");
  }
  void operator()(const ImageBlock& b)
  {
    out += '{';
    text("data", b.data, true);
    text("mime_type", b.mime_type);
    type("image");
  }
  void operator()(const FileBlock& b)
  {
    out += '{';
    if (b.content) {
      text("content", *b.content, true);
    }
    // Without content the path opens the object and must not be preceded by a comma.
    text("path", b.path, !b.content);
    type("file");
  }
};

// Field setters per kind, indexed as block_field_keys gives them.
template <class T>
Result<void> put(T& slot, Result<T> r)
{
  if (!r) {
    return fail(std::move(r).error());
  }
  slot = std::move(*r);
  return {};
}

// The index is unused because a text block has a single field.
Result<void> set_text(TextBlock& b, std::size_t, const json::Value& v)
{
  return put(b.text, text_from_value(v));
}

Result<void> set_thinking(ThinkingBlock& b, std::size_t field, const json::Value& v)
{
  // The cast relies on the enumerators having the positions of the key table: 0 for "thinking", 1
  // for "signature".
  switch (static_cast<ThinkingField>(field)) {
  case ThinkingField::thinking: return put(b.thinking, text_from_value(v));
  case ThinkingField::signature: return put(b.signature, optional_text_from_value(v));
  }
  return {};
}

Result<void> set_tool_use(ToolUseBlock& b, std::size_t field, const json::Value& v)
{
  // Positions in the key table: 0 is "id", 1 is "name" and 2 is "input".
  switch (field) {
  case 0: return put(b.id, text_from_value(v));
  case 1: return put(b.name, text_from_value(v));
  default:
    // Any JSON value; null reads as absent.
    if (v.is_null()) {
      b.input.reset();
    } else {
      b.input = v;
    }
    return {};
  }
}

Result<void> set_tool_result(ToolResultBlock& b, std::size_t field, const json::Value& v)
{
  switch (static_cast<ToolResultField>(field)) {
  case ToolResultField::tool_use_id: return put(b.tool_use_id, text_from_value(v));
  case ToolResultField::content: return put(b.content, text_from_value(v));
  case ToolResultField::is_error:
    // Null clears the flag, which is then left out on writing; false is kept as a present value.
    if (v.is_null()) {
      b.is_error.reset();
      return {};
    }
    {
      QV_TRY_ASSIGN(bool flag, bool_from_value(v));
      b.is_error = flag;
      return {};
    }
  }
  return {};
}

Result<void> set_image(ImageBlock& b, std::size_t field, const json::Value& v)
{
  return field == 0 ? put(b.mime_type, text_from_value(v)) : put(b.data, text_from_value(v));
}

Result<void> set_file(FileBlock& b, std::size_t field, const json::Value& v)
{
  return field == 0 ? put(b.path, text_from_value(v)) : put(b.content, optional_text_from_value(v));
}

// What the generic readers need to know about one kind. `required` runs parallel to the kind's
// keys and does not own its flags; it views the constant arrays below.
template <class B>
struct BlockLayout {
  std::span<const bool> required;
  Result<void> (*set)(B&, std::size_t, const json::Value&);
};

constexpr std::array k_req_one{true};
constexpr std::array k_req_two{true, true};
// Serves thinking and file blocks, whose second field, "signature" or "content", may be missing.
constexpr std::array k_req_first{true, false};
// Serves tool_use and tool_result blocks, whose third field, "input" or "is_error", may be
// missing.
constexpr std::array k_req_two_of_three{true, true, false};

// Reads fields by key, in whatever order the entries come. `seen` records which positions were
// met, which serves both the duplicate check and the check for missing fields.
template <class B>
Result<ContentBlock> from_entries(BlockKind kind, const BlockLayout<B>& layout,
                                  std::span<const BlockEntry> entries)
{
  const auto keys = block_field_keys(kind);
  B block{};
  std::vector<bool> seen(keys.size(), false);
  for (const auto& [key, value] : entries) {
    const auto field = match_block_field(kind, key);
    if (!field) {
      continue;
    }
    // Checked before the setter runs, so a repeated key is reported as a duplicate even if its
    // second value is also of the wrong type.
    if (seen[*field]) {
      return fail(duplicate_field(key));
    }
    seen[*field] = true;
    QV_TRY(layout.set(block, *field, value));
  }
  // Runs after all entries so that the declaration order decides the report: a tool_use block with
  // neither "id" nor "name" reports "id".
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (layout.required[i] && !seen[i]) {
      return fail(missing_field(keys[i]));
    }
  }
  return ContentBlock(std::move(block));
}

// Reads fields by position. Nothing consults `required` here: optional fields need an element too,
// so a tool_use block without input has to pass null as its third element.
template <class B>
Result<ContentBlock> from_elements(BlockKind kind, const BlockLayout<B>& layout,
                                   std::span<const json::Value> elements)
{
  const std::size_t n = block_field_keys(kind).size();
  B block{};
  for (std::size_t i = 0; i < n; ++i) {
    // Here `i` equals the number of elements given: two elements for tool_use fail at `i` 2 with
    // length 2. A bad value in an earlier element is reported before the short length.
    if (i >= elements.size()) {
      return fail(invalid_length(i, block_variant_text(kind)));
    }
    QV_TRY(layout.set(block, i, elements[i]));
  }
  // Lengths leave out the tag: a text block with two elements after it reports 2 where 1 is
  // expected.
  if (elements.size() > n) {
    return fail(invalid_length(elements.size(), n == 1 ? std::string("1 element in sequence")
                                                       : fmt::format("{} elements in sequence", n)));
  }
  return ContentBlock(std::move(block));
}

// Calls `fn` with the layout of the kind's own block type. That type differs per case, so `fn`
// must be generic, as the lambdas of the two readers are.
template <class Fn>
Result<ContentBlock> dispatch(BlockKind kind, Fn&& fn)
{
  switch (kind) {
  case BlockKind::text: return fn(BlockLayout<TextBlock>{k_req_one, &set_text});
  case BlockKind::thinking: return fn(BlockLayout<ThinkingBlock>{k_req_first, &set_thinking});
  case BlockKind::tool_use: return fn(BlockLayout<ToolUseBlock>{k_req_two_of_three, &set_tool_use});
  case BlockKind::tool_result:
    return fn(BlockLayout<ToolResultBlock>{k_req_two_of_three, &set_tool_result});
  case BlockKind::image: return fn(BlockLayout<ImageBlock>{k_req_two, &set_image});
  case BlockKind::file: return fn(BlockLayout<FileBlock>{k_req_first, &set_file});
  }
  return fail(missing_field("type"));
}

Result<BlockKind> tag_from_value(const json::Value& v)
{
  if (const auto* s = v.if_string()) {
    return match_content_block_tag(*s);
  }
  return fail(invalid_type(json::describe_unexpected(v), k_tag_expected));
}

} // namespace

void write_content_block_pretty(PrettyWriter& out, const ContentBlock& block)
{
  out.begin_object();
  std::visit(PrettyBlockWriter{out}, block);
  out.end_object();
}

json::Value content_block_to_value(const ContentBlock& block)
{
  return std::visit(ValueBlockWriter{}, block);
}

void append_content_block_compact(std::string& out, const ContentBlock& block)
{
  std::visit(CompactBlockWriter{out}, block);
}

std::string block_variant_text(BlockKind kind)
{
  // Indexed by the numeric value of `kind`, so the names must stand in the order of the
  // `BlockKind` enumerators.
  static constexpr std::array<std::string_view, 6> k_names{"Text",       "Thinking", "ToolUse",
                                                           "ToolResult", "Image",    "File"};
  return with_elements(fmt::format("struct variant ContentBlock::{}",
                                   k_names[static_cast<std::size_t>(kind)]),
                       block_field_keys(kind).size());
}

Result<ContentBlock> read_block_entries(BlockKind kind, std::span<const BlockEntry> entries)
{
  return dispatch(kind, [&](const auto& layout) { return from_entries(kind, layout, entries); });
}

Result<ContentBlock> read_block_elements(BlockKind kind, std::span<const json::Value> elements)
{
  return dispatch(kind, [&](const auto& layout) { return from_elements(kind, layout, elements); });
}

Result<ContentBlock> content_block_from_value(const json::Value& v)
{
  if (const auto* object = v.if_object()) {
    // The tag is looked up before any field is read, because the kind decides which keys are known
    // and how they convert.
    const json::Value* tag = object->contains("type") ? &object->at("type") : nullptr;
    if (tag == nullptr) {
      return fail(missing_field("type"));
    }
    QV_TRY_ASSIGN(BlockKind kind, tag_from_value(*tag));
    // The members are copied into a contiguous list, the form `read_block_entries` takes; the tag
    // is left out as it is no field of the block.
    std::vector<BlockEntry> entries;
    entries.reserve(object->size());
    for (const auto& [key, value] : *object) {
      if (key != "type") {
        entries.emplace_back(key, value);
      }
    }
    return read_block_entries(kind, entries);
  }
  if (const auto* array = v.if_array()) {
    if (array->empty()) {
      return fail(missing_field("type"));
    }
    QV_TRY_ASSIGN(BlockKind kind, tag_from_value(array->front()));
    // May be an empty span: an array holding just the tag "text" then fails with length 0.
    return read_block_elements(kind, std::span(*array).subspan(1));
  }
  return fail(invalid_type(json::describe_unexpected(v), k_block_expected));
}

} // namespace quinvel
