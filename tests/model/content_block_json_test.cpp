/*
 * Checks how content blocks are read from and written to JSON. One table of texts, each with its
 * expected block or error, runs through two readers: one takes an already parsed json::Value, the
 * other pulls straight from the text. The writing tests pin the key order of the pretty and the
 * value form, then hold the direct compact writer to the text of the value form.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "model/content_block_json.hpp"
#include "model/record_text.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace quinvel {
namespace {

// The tail of the unknown-variant message. Errors are compared as whole texts, so the order and
// the punctuation of this list count too.
constexpr std::string_view k_tags =
  "one of `text`, `thinking`, `tool_use`, `tool_result`, `image`, `file`";

// Built step by step: GCC 12 misreads brace-initialised optional JSON values.
ContentBlock tool_use(std::string id, std::string name, std::optional<json::Value> input = {})
{
  ToolUseBlock b;
  b.id = std::move(id);
  b.name = std::move(name);
  // An absent `input` and one that holds JSON null are different blocks here: std::nullopt leaves
  // b.input empty, while json::Value() fills it with a null. The writer tests rely on this
  // difference.
  if (input) {
    b.input.emplace(std::move(*input));
  }
  return b;
}

struct Case {
  std::string_view json;
  // The alternative held decides what a test demands: a block means the read must succeed and
  // compare equal, a string means it must fail with that message.
  std::variant<ContentBlock, std::string> expected; // the block, or the error text
};

// A block may be an object or an array whose first element is the tag. Lengths in the array errors
// leave the tag out: ["text"] has length 0 and ["tool_result","t"] has length 1. Too few elements
// name the variant, as in "expected struct variant ContentBlock::Text", while too many only give
// the number allowed. Unknown keys such as "dropped" are ignored, and a null in an optional field
// reads as absent.
const Case k_value_cases[] = {
  {R"({"text":"a","type":"text","dropped":1})", TextBlock{"a"}},
  {R"(["text","hello"])", TextBlock{"hello"}},
  {R"(["thinking","t",null])", ThinkingBlock{"t", std::nullopt}},
  {R"({"type":"tool_use","id":"t","name":"n","input":null})", tool_use("t", "n")},
  {R"({"type":"tool_use","id":"t","name":"n","input":{}})",
   tool_use("t", "n", json::Value::object())},
  {R"({"type":"tool_result","tool_use_id":"t","content":"c","is_error":false})",
   ToolResultBlock{"t", "c", false}},
  {R"({"type":"file","path":"p","content":null})", FileBlock{"p", std::nullopt}},
  {R"(["image","image/png","AA=="])", ImageBlock{"image/png", "AA=="}},
  {R"({"text":"a"})", "missing field `type`"},
  {R"([])", "missing field `type`"},
  {R"({"type":"Text","text":"a"})", "unknown variant `Text`, expected " + std::string(k_tags)},
  {R"({"type":0})", "invalid type: integer `0`, expected variant identifier"},
  {R"([null,"a"])", "invalid type: null, expected variant identifier"},
  {R"(5)", "invalid type: integer `5`, expected internally tagged enum ContentBlock"},
  {R"("text")", "invalid type: string \"text\", expected internally tagged enum ContentBlock"},
  {R"(["text"])", "invalid length 0, expected struct variant ContentBlock::Text with 1 element"},
  {R"(["tool_use"])", "invalid length 0, expected struct variant ContentBlock::ToolUse with 3 elements"},
  {R"(["tool_result","t"])",
   "invalid length 1, expected struct variant ContentBlock::ToolResult with 3 elements"},
  {R"(["text","a","b"])", "invalid length 2, expected 1 element in sequence"},
  {R"(["file","p",null,"x"])", "invalid length 3, expected 2 elements in sequence"},
  {R"({"type":"image","data":"d"})", "missing field `mime_type`"},
  {R"({"type":"tool_result","tool_use_id":"t","content":[{"type":"text"}]})",
   "invalid type: sequence, expected a string"},
  {R"({"type":"tool_result","tool_use_id":"t","content":"c","is_error":"true"})",
   "invalid type: string \"true\", expected a boolean"},
  {R"({"type":"thinking","thinking":1.0})", "invalid type: floating point `1.0`, expected a string"},
};

TEST(ContentBlockFromValue, ReadsBothFormsAndNamesEachFault)
{
  for (const Case& c : k_value_cases) {
    auto value = json::parse(c.json);
    // Each text must be well-formed JSON, so that a later failure belongs to the block reader and
    // not to the parser.
    ASSERT_TRUE(value) << c.json;
    auto block = content_block_from_value(*value);
    if (const auto* expected = std::get_if<ContentBlock>(&c.expected)) {
      ASSERT_TRUE(block) << c.json << ": " << block.error().display();
      EXPECT_EQ(*block, *expected) << c.json;
    } else {
      ASSERT_FALSE(block) << c.json;
      EXPECT_EQ(block.error().display(), std::get<std::string>(c.expected)) << c.json;
    }
  }
}

TEST(ContentBlockText, ReadsTheSameBlocksAsTheValueForm)
{
  // From text the good cases agree with the value form; errors differ only by position.
  for (const Case& c : k_value_cases) {
    json::PullReader in(c.json);
    auto block = deserialize_content_block_json(in);
    if (const auto* expected = std::get_if<ContentBlock>(&c.expected)) {
      ASSERT_TRUE(block) << c.json << ": " << block.error().display();
      EXPECT_EQ(*block, *expected) << c.json;
    } else {
      ASSERT_FALSE(block) << c.json;
      // The expected text must be followed at once by the position, so a message with extra words
      // fails. The column differs from case to case and is left open.
      EXPECT_TRUE(block.error().display().starts_with(std::get<std::string>(c.expected) + " at line 1 column "))
        << block.error().display();
    }
  }
}

TEST(ContentBlockText, TagMayStandAnywhereButOnlyOnce)
{
  // The tag comes after the field it governs, so the reader can't count on knowing the block type
  // when it meets `text`. The spaces around the colons and the comma must not matter either.
  json::PullReader last(R"({"text" : "a" , "type" : "text"})");
  auto block = deserialize_content_block_json(last);
  ASSERT_TRUE(block) << block.error().display();
  EXPECT_EQ(*block, ContentBlock(TextBlock{"a"}));

  json::PullReader twice(R"({"type":"text","text":"a","type" :"text"})");
  block = deserialize_content_block_json(twice);
  ASSERT_FALSE(block);
  // Counting from one, the second "type" key covers columns 27 to 32 and its colon stands at 34.
  // Column 33 is therefore the place just after the key, ahead of the repeated value.
  EXPECT_EQ(block.error().display(), "duplicate field `type` at line 1 column 33");
}

TEST(ContentBlockWriters, KeyOrderOfBothForms)
{
  struct WriteCase {
    ContentBlock block;
    std::string_view pretty; // "type" first, declaration order
    std::string_view compact; // sorted keys
  };
  // Only the block's own keys differ in order between the two forms. Keys inside `input` are
  // sorted in both: b is given before a, yet a is written first. Optional fields that are absent,
  // here `is_error` and the second member of ThinkingBlock, leave no key behind instead of a null.
  const WriteCase cases[] = {
    {tool_use("t", "n", json::Value(json::Object{{"b", 1}, {"a", 2}})),
     "{\n  \"type\": \"tool_use\",\n  \"id\": \"t\",\n  \"name\": \"n\",\n  \"input\": {\n"
     "    \"a\": 2,\n    \"b\": 1\n  }\n}",
     R"({"id":"t","input":{"a":2,"b":1},"name":"n","type":"tool_use"})"},
    // A present input holding null is written as null (and so reads back absent).
    {tool_use("t", "n", json::Value()),
     "{\n  \"type\": \"tool_use\",\n  \"id\": \"t\",\n  \"name\": \"n\",\n  \"input\": null\n}",
     R"({"id":"t","input":null,"name":"n","type":"tool_use"})"},
    {ToolResultBlock{"t", "c", std::nullopt},
     "{\n  \"type\": \"tool_result\",\n  \"tool_use_id\": \"t\",\n  \"content\": \"c\"\n}",
     R"({"content":"c","tool_use_id":"t","type":"tool_result"})"},
    {ThinkingBlock{"a\x1b", std::nullopt},
     "{\n  \"type\": \"thinking\",\n  \"thinking\": \"a\\u001b\"\n}",
     R"({"thinking":"a\u001b","type":"thinking"})"},
  };
  for (const WriteCase& c : cases) {
    // Each case gets a fresh writer, so the text taken from it holds this one block and nothing
    // else.
    PrettyWriter out;
    write_content_block_pretty(out, c.block);
    EXPECT_EQ(out.take(), c.pretty);
    EXPECT_EQ(json::to_compact(content_block_to_value(c.block)), c.compact);
  }

  json::PullReader in(R"({"type":"tool_use","id":"t","name":"n","input":null})");
  auto back = deserialize_content_block_json(in);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<ToolUseBlock>(*back).input, std::nullopt);
}

// The direct compact form is byte for byte the compact text of the value form, every
// optional field present and absent, with text that needs escaping.
TEST(ContentBlockCompact, MatchesTheValueForm)
{
  json::Value input = json::Value::object();
  input.set("z", json::Value(json::Array{1, "two", nullptr}));
  input.set("a", json::Value(json::Object{{"k", 2.5}}));
  // The space after \x01 is needed: a hex escape takes in every hex digit that follows, and c, a
  // and f are all hex digits. The text mixes a quote, a backslash, a newline, a control byte and a
  // two-byte UTF-8 character.
  const std::string odd = "q\"b\\s\n\x01 caf\xC3\xA9";
  // Together with the block in the list that has std::nullopt, these two give the last field of
  // ToolResultBlock its three states: true, false and absent.
  ToolResultBlock failed{"call", odd, true};
  ToolResultBlock ok{"call", "out", false};
  const ContentBlock blocks[] = {
    TextBlock{odd},
    ThinkingBlock{odd, std::nullopt},
    ThinkingBlock{"t", odd},
    tool_use("id", odd),
    tool_use("id", "n", input),
    tool_use("id", "n", json::Value()),
    ToolResultBlock{"call", odd, std::nullopt},
    failed,
    ok,
    ImageBlock{"image/png", "AAAA"},
    FileBlock{odd, std::nullopt},
    FileBlock{"p", odd},
  };
  for (const ContentBlock& block : blocks) {
    // The text starts out non-empty to show that the compact writer appends to what is there and
    // does not replace it.
    std::string direct = "[";
    append_content_block_compact(direct, block);
    EXPECT_EQ(direct, "[" + json::to_compact(content_block_to_value(block)));
  }
}

} // namespace
} // namespace quinvel
