#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "model/content_block.hpp"
#include "model/key_matchers.hpp"
#include "model/pretty_writer.hpp"
#include "json/value.hpp"
#include "platform/error.hpp"

namespace quinvel {

// "type" first, then the kind's fields in declaration order; absent ones left out.
void write_content_block_pretty(PrettyWriter& out, const ContentBlock& block);
// The same keys in a JSON value object (so sorted).
json::Value content_block_to_value(const ContentBlock& block);
// Appends exactly json::to_compact(content_block_to_value(block)), without building the
// value: a long session's text is copied once, not twice.
void append_content_block_compact(std::string& out, const ContentBlock& block);
// Object form (the tag may stand anywhere) or array form (tag first, then every field
// in declaration order). Errors carry no position.
Result<ContentBlock> content_block_from_value(const json::Value& v);

// One object member of a block held until the tag is known, in the order met.
using BlockEntry = std::pair<std::string, json::Value>;

// The kind's fields from the held members: unknown keys dropped, a field held twice
// is a duplicate, the first missing required field in declaration order is reported.
Result<ContentBlock> read_block_entries(BlockKind kind, std::span<const BlockEntry> entries);
// The kind's fields from the array form's elements after the tag.
Result<ContentBlock> read_block_elements(BlockKind kind, std::span<const json::Value> elements);

// "struct variant ContentBlock::Text with 1 element" and the like.
std::string block_variant_text(BlockKind kind);

// What a block that is neither an object nor an array is refused as.
inline constexpr std::string_view k_block_expected = "internally tagged enum ContentBlock";
inline constexpr std::string_view k_tag_expected = "variant identifier";

} // namespace quinvel
