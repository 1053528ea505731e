/*
 * Exercises the pull reader through a small hand-written record reader and through direct calls,
 * checking values, nesting depth and the exact text and position of errors. A container is entered
 * with a begin call, walked with next_element or next_key until nothing is left, and closed with
 * the matching end call; finish then refuses leftover text. Several tests use parse, which builds
 * a tree, as a second opinion: skipping must report the same faults except where it is
 * deliberately more lenient.
 */
#include <string>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "json/pull_reader.hpp"
#include "json/reader.hpp"

namespace quinvel::json {
namespace {

// A small record reader of the shape the model layer builds: object {"name": string,
// "tags": [strings]} or the array form [name, tags], unknown keys skipped.
struct Rec {
  // The object form requires `name` but lets `tags` be absent, leaving the vector empty; the array
  // form requires both.
  std::string name;
  std::vector<std::string> tags;
};

// Expects the reader to stand before the array. next_element must be asked before each string,
// since it deals with the commas and tells when the list ends; the closing bracket is still left
// for end_array.
Result<std::vector<std::string>> read_tags(PullReader& r)
{
  std::vector<std::string> tags;
  QV_TRY(r.begin_array());
  while (true) {
    QV_TRY_ASSIGN(const bool more, r.next_element());
    if (!more) {
      break;
    }
    QV_TRY_ASSIGN(std::string tag, r.read_string("a string"));
    tags.push_back(std::move(tag));
  }
  QV_TRY(r.end_array());
  return tags;
}

// Peeks first, because the two accepted forms need different begin calls. A failure at any step is
// handed to the caller, so messages from the text layer arrive unchanged.
Result<Rec> read_rec(PullReader& r)
{
  Rec rec;
  QV_TRY_ASSIGN(const NextKind next, r.peek());
  if (next == NextKind::array) {
    QV_TRY(r.begin_array());
    QV_TRY_ASSIGN(const bool has_name, r.next_element());
    if (!has_name) {
      // The bracket is consumed before the error is made so that the position includes it: `[]`
      // reports column 2, and `["n"]` column 5.
      QV_TRY(r.end_array());
      return fail(r.error_here("invalid length 0, expected struct Rec with 2 elements"));
    }
    QV_TRY_ASSIGN(rec.name, r.read_string("a string"));
    QV_TRY_ASSIGN(const bool has_tags, r.next_element());
    if (!has_tags) {
      QV_TRY(r.end_array());
      return fail(r.error_here("invalid length 1, expected struct Rec with 2 elements"));
    }
    QV_TRY_ASSIGN(rec.tags, read_tags(r));
    // No next_element call follows the second field, so end_array is what meets a surplus element.
    // For `["n", [], 3]` it reports trailing characters at column 11, where the 3 stands.
    QV_TRY(r.end_array());
    return rec;
  }
  if (next != NextKind::object) {
    // Reading the token lets the message name the value found and point just past it: `null` gives
    // column 4.
    QV_TRY_ASSIGN(const Token found, r.read_token());
    return fail(r.invalid_type(found, "struct Rec"));
  }
  QV_TRY(r.begin_object());
  bool seen_name = false;
  bool seen_tags = false;
  while (true) {
    QV_TRY_ASSIGN(const std::optional<std::string_view> key, r.next_key());
    if (!key) {
      break;
    }
    const std::string_view name = *key;
    if (name == "name" || name == "tags") {
      bool& seen = name == "name" ? seen_name : seen_tags;
      if (seen) {
        // Raised before the second value is read. In `{"name": "a", "name" : "b"}` the repeated
        // key ends at column 20 and one space follows, hence column 21.
        return fail(r.error_after_whitespace(fmt::format("duplicate field `{}`", name)));
      }
      seen = true;
      if (name == "name") {
        QV_TRY_ASSIGN(rec.name, r.read_string("a string"));
      } else {
        QV_TRY_ASSIGN(rec.tags, read_tags(r));
      }
    }
    // Other keys: next_key skips their values.
  }
  QV_TRY(r.end_object());
  if (!seen_name) {
    // Checked after end_object, so the position lies past the brace: `{"tags": []}` is 12 bytes
    // long and reports column 12.
    return fail(r.error_here("missing field `name`"));
  }
  return rec;
}

Result<Rec> read_rec_text(std::string_view text)
{
  PullReader r(text);
  QV_TRY_ASSIGN(Rec rec, read_rec(r));
  // Without this call, text after a complete record, such as the x in `{"name": "a"} x`, would go
  // unnoticed.
  QV_TRY(r.finish());
  return rec;
}

TEST(PullReader, ReadsRecordsInBothForms)
{
  // A thousand levels is far beyond what a tree may have, so this also shows that a skipped value
  // is not held to that limit.
  const std::string skipped_deep = std::string(1000, '[') + std::string(1000, ']');
  const std::string texts[] = {
    R"({"name": "n", "tags": ["a", "b"]})",
    R"( { "x": {"deep": [1, {"y": null}], "s": "\u00e9"}, "tags" : ["a","b"], "name":"n", "z": -1.5e3 } )" "\n",
    R"(["n", ["a", "b"]])",
    "{\"skip\": " + skipped_deep + ", \"name\": \"n\", \"tags\": [\"a\", \"b\"]}",
  };
  for (const std::string& text : texts) {
    auto rec = read_rec_text(text);
    ASSERT_TRUE(rec.has_value()) << text << ": " << rec.error().display();
    EXPECT_EQ(rec->name, "n");
    EXPECT_EQ(rec->tags, (std::vector<std::string>{"a", "b"}));
  }
}

TEST(PullReader, RecordErrorsPointWhereTheFaultIs)
{
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
    // Missing field: just after the closing brace.
    {R"({"tags": []})", "missing field `name` at line 1 column 12"},
    {"{\n}", "missing field `name` at line 2 column 1"},
    // Duplicate key: after its closing quote and the white space that follows.
    {R"({"name": "a", "name" : "b"})", "duplicate field `name` at line 1 column 21"},
    {"{\"name\": \"a\", \"name\"\n\n: 1}", "duplicate field `name` at line 3 column 0"},
    // Wrong scalar: just after its last byte.
    {R"({"name": true})", "invalid type: boolean `true`, expected a string at line 1 column 13"},
    {R"({"name": -2.50})", "invalid type: floating point `-2.5`, expected a string at line 1 column 14"},
    {R"({"name": "s", "tags": ["a", 7]})", "invalid type: integer `7`, expected a string at line 1 column 29"},
    {R"(null)", "invalid type: null, expected struct Rec at line 1 column 4"},
    // Array or object where another kind is due: before its opening bracket.
    {R"({"name": [1]})", "invalid type: sequence, expected a string at line 1 column 9"},
    {R"({"name": "s", "tags": {"a": 1}})", "invalid type: map, expected a sequence at line 1 column 22"},
    {R"({"name": "s", "tags": "a"})", "invalid type: string \"a\", expected a sequence at line 1 column 25"},
    // Array form: short ones at the closing bracket, long ones at the extra element.
    {R"([])", "invalid length 0, expected struct Rec with 2 elements at line 1 column 2"},
    {R"(["n"])", "invalid length 1, expected struct Rec with 2 elements at line 1 column 5"},
    {R"(["n", [], 3])", "trailing characters at line 1 column 11"},
    {R"(["n", [], ])", "trailing comma at line 1 column 11"},
    // Syntax inside a record and inside a skipped value keeps the text layer's words.
    {R"({"name" "a"})", "expected `:` at line 1 column 9"},
    {R"({"x": [1,], "name": "a"})", "trailing comma at line 1 column 10"},
    {R"({"x": {"a" 1}, "name": "a"})", "expected `:` at line 1 column 12"},
    {R"({"x": [1 2], "name": "a"})", "expected `,` or `]` at line 1 column 10"},
    {R"({"x": {"a": 1 "b"}, "name": "a"})", "expected `,` or `}` at line 1 column 15"},
    {R"({"x": {,}, "name": "a"})", "key must be a string at line 1 column 8"},
    {R"({"x": tru, "name": "a"})", "expected ident at line 1 column 10"},
    {R"({"x": 01, "name": "a"})", "invalid number at line 1 column 8"},
    {R"({"x": "\q", "name": "a"})", "invalid escape at line 1 column 9"},
    {R"({"x": [}, "name": "a"})", "expected value at line 1 column 8"},
    {R"({"name": "a",})", "trailing comma at line 1 column 14"},
    {R"({"name": "a"} x)", "trailing characters at line 1 column 15"},
    {R"({"x": [[[)", "EOF while parsing a list at line 1 column 9"},
    {R"({"x": {"a")", "EOF while parsing an object at line 1 column 10"},
  };
  for (const Case& c : cases) {
    auto rec = read_rec_text(c.text);
    ASSERT_FALSE(rec.has_value()) << c.text;
    EXPECT_EQ(rec.error().display(), c.expected) << c.text;
  }
}

// A skipped value is checked for its form only: numbers too large for a double and
// unpaired surrogates are still well-formed JSON.
TEST(PullReader, SkipChecksFormNotRange)
{
  // parse stops at its first fault, here 1e400, so the unpaired surrogate has a second text of its
  // own to show that parse refuses it too. The tiny -0.5e-999 is no fault for either.
  for (const std::string_view text : {R"([1e400, "\udc00", {"a": [-0.5e-999]}])", R"("\ud800x")"}) {
    PullReader r(text);
    EXPECT_TRUE(r.skip_value().has_value()) << text;
    EXPECT_TRUE(r.finish().has_value()) << text;
    EXPECT_FALSE(parse(text).has_value()) << text;
  }
}

TEST(PullReader, SkipHandlesAMillionLevelsWithoutRecursion)
{
  constexpr std::size_t k_levels = 1'000'000;
  std::string deep = "{\"a\": " + std::string(k_levels, '[') + std::string(k_levels, ']') + ", \"b\": 1}";
  PullReader r(deep);
  ASSERT_TRUE(r.begin_object().has_value());
  auto key = r.next_key();
  ASSERT_TRUE(key.has_value() && *key == "a");
  ASSERT_TRUE(r.skip_value().has_value());
  // The skipped brackets must leave no trace in the count: just the outer object is still open.
  EXPECT_EQ(r.depth(), 1);
  key = r.next_key();
  ASSERT_TRUE(key.has_value() && *key == "b");
  auto token = r.read_token();
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(token->value, Value(1));

  // Unclosed, it ends in an error at the end of the text; as a tree, at level 128.
  const std::string open(k_levels, '[');
  PullReader unclosed(open);
  EXPECT_EQ(unclosed.skip_value().error().display(), "EOF while parsing a list at line 1 column 1000000");
  EXPECT_EQ(parse(open).error().display(), "recursion limit exceeded at line 1 column 128");
}

TEST(PullReader, DepthIsCountedAcrossRecordLevelsAndTrees)
{
  // 126 levels entered by hand leave room for exactly one more level in a tree.
  const std::string text = std::string(126, '[') + "[[]]";
  // The tree's outer bracket is level 127, which is allowed; the one inside it is level 128 and is
  // refused at column 128.
  PullReader r(text);
  for (int level = 1; level <= 126; ++level) {
    ASSERT_TRUE(r.begin_array().has_value());
    ASSERT_TRUE(*r.next_element());
  }
  EXPECT_EQ(r.depth(), 126);
  EXPECT_EQ(r.read_value().error().display(), "recursion limit exceeded at line 1 column 128");

  const std::string balanced = std::string(127, '[') + std::string(127, ']');
  PullReader ok(balanced);
  for (int level = 1; level <= 127; ++level) {
    ASSERT_TRUE(ok.begin_array().has_value()) << level;
    // The innermost array is empty, so its next_element has to return false and is checked after
    // the loop.
    if (level < 127) {
      ASSERT_TRUE(*ok.next_element());
    }
  }
  EXPECT_FALSE(*ok.next_element());
  for (int level = 127; level >= 1; --level) {
    // From level 126 outwards end_array is called straight after a nested array, with no
    // next_element in between; it must accept that when the bracket comes next.
    ASSERT_TRUE(ok.end_array().has_value());
  }
  EXPECT_EQ(ok.depth(), 0);
  EXPECT_TRUE(ok.finish().has_value());
}

TEST(PullReader, PeekTellsTheKindWithoutConsuming)
{
  struct Case {
    std::string_view text;
    NextKind kind;
  };
  const Case cases[] = {
    {" null", NextKind::null}, {"true", NextKind::boolean}, {"false", NextKind::boolean},
    {"-1", NextKind::number},  {"7", NextKind::number},     {"\"s\"", NextKind::string},
    {"[1]", NextKind::array},  {"{}", NextKind::object},
  };
  for (const Case& c : cases) {
    PullReader r(c.text);
    auto kind = r.peek();
    ASSERT_TRUE(kind.has_value()) << c.text;
    EXPECT_EQ(*kind, c.kind) << c.text;
    EXPECT_TRUE(r.skip_value().has_value()) << c.text;
    // Skipping after the peek must still cover the whole value and stop exactly at the end of the
    // text.
    EXPECT_EQ(r.offset(), c.text.size()) << c.text;
  }
  PullReader bad("\n x");
  // The column counts the offending byte itself: after the line feed come a space and then x, so x
  // is column 2.
  EXPECT_EQ(bad.peek().error().display(), "expected value at line 2 column 2");
}

TEST(PullReader, TokensAndValuesAfterKeys)
{
  // The first number is the largest unsigned 64-bit value, so it would not fit a signed integer;
  // 2.0 must stay a real although it is whole.
  PullReader r(R"({"u": 18446744073709551615, "s": -3, "d": 2.0, "v": {"b": [1, {"c": null}], "a": 1}})");
  ASSERT_TRUE(r.begin_object().has_value());
  const Value expected[] = {Value(18446744073709551615ull), Value(-3), Value(2.0)};
  for (const Value& want : expected) {
    // The arrow reaches through the result to the optional inside it, so this asserts that a key
    // was found, not merely that reading succeeded.
    ASSERT_TRUE(r.next_key()->has_value());
    auto token = r.read_token();
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(token->kind, want.kind());
    EXPECT_EQ(token->value, want);
  }
  ASSERT_EQ(**r.next_key(), "v");
  auto tree = r.read_value();
  ASSERT_TRUE(tree.has_value());
  // The members are written in the other order here; equality must not depend on it.
  EXPECT_EQ(*tree, *parse(R"({"a": 1, "b": [1, {"c": null}]})"));
  EXPECT_EQ(r.depth(), 1);
  EXPECT_FALSE(r.next_key()->has_value());
  EXPECT_TRUE(r.end_object().has_value());
  EXPECT_TRUE(r.finish().has_value());
}

TEST(PullReader, ErrorAtCountsLinesAndBytes)
{
  const PullReader r("ab\ncd\n\xC3\xA9x\n");
  struct Case {
    std::size_t offset;
    std::string expected;
  };
  const Case cases[] = {
    {0, "m at line 1 column 0"}, {2, "m at line 1 column 2"}, {3, "m at line 2 column 0"},
    {5, "m at line 2 column 2"}, {9, "m at line 3 column 3"}, {10, "m at line 4 column 0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(r.error_at(c.offset, "m").display(), c.expected);
  }
}

// Every prefix of a record either reads or fails with a message; skipping included.
TEST(PullReader, TruncationSweep)
{
  const std::string text = "{\"x\": {\"k\": [1.5, \"\\ud83d\\ude00\", null]}, \"name\": \"n\\u00e9\",\n"
                           " \"tags\": [\"a\", \"b\"]}";
  ASSERT_TRUE(read_rec_text(text).has_value());
  // The closing brace is the last byte, so no shorter prefix can be a complete record and each
  // must fail.
  for (std::size_t n = 0; n < text.size(); ++n) {
    auto rec = read_rec_text(text.substr(0, n));
    ASSERT_FALSE(rec.has_value()) << n;
    EXPECT_TRUE(rec.error().display().starts_with("EOF while parsing")) << n << ": " << rec.error().display();
    PullReader skipper(std::string_view(text).substr(0, n));
    auto skipped = skipper.skip_value();
    ASSERT_FALSE(skipped.has_value()) << n;
    // The surrogate pair in the text is a proper one, so skipping has no reason to be more lenient
    // than parse, and the messages must be identical at each cut.
    EXPECT_EQ(skipped.error().display(), parse(text.substr(0, n)).error().display()) << n;
  }
}

} // namespace
} // namespace quinvel::json

namespace quinvel::json {
namespace {

// Skipping and reading a tree walk the text by different code; on every damaged
// variant of a document they must agree, except where skipping is meant to be lenient
// (number range, surrogate pairing, depth).
TEST(PullReader, SkipAndTreeAgreeOnDamagedText)
{
  const std::string doc = R"({"a": [1, -2.5e3, true, null, "x\u00e9\n"], "b": {"c": {}, "d": []}, "e": 0})";
  // These are bytes that matter to the grammar. The `\\0` is a backslash followed by the digit 0,
  // not a null byte that would end the literal early.
  const std::string bytes = "{}[]:,\"\\0-.eu \n";
  int checked = 0;
  for (std::size_t pos = 0; pos <= doc.size(); ++pos) {
    for (char b : bytes) {
      for (const bool insert : {false, true}) {
        // At the end of the document a byte can be added but there is none to replace.
        if (!insert && pos == doc.size()) {
          continue;
        }
        std::string text = doc;
        if (insert) {
          text.insert(text.begin() + static_cast<std::ptrdiff_t>(pos), b);
        } else {
          text[pos] = b;
        }
        auto tree = parse(text);
        PullReader r(text);
        auto skipped = r.skip_value();
        // parse judges the whole text, while skip_value stops after one value, so finish is needed
        // to make the two comparable.
        if (skipped) {
          skipped = r.finish();
        }
        if (tree) {
          EXPECT_TRUE(skipped.has_value()) << text;
          continue;
        }
        const std::string msg = tree.error().display();
        // For these messages skipping may succeed or go on to meet a different fault later, so
        // neither outcome is checked.
        if (msg.starts_with("number out of range") || msg.starts_with("lone leading") ||
            msg.starts_with("unexpected end of hex")) {
          continue;
        }
        ASSERT_FALSE(skipped.has_value()) << text;
        EXPECT_EQ(skipped.error().display(), msg) << text;
        ++checked;
      }
    }
  }
  // Guards against a sweep that compares nothing, for instance if the exceptions above came to
  // match too much.
  EXPECT_GT(checked, 1000);
}

} // namespace
} // namespace quinvel::json
