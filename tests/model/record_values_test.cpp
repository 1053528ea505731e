/*
 * Checks the conversion of metadata records to json::Value and back. The tables feed JSON text
 * through parse() to the readers, and outcome() turns each result into one string, so success and
 * the exact error text fit in the same column. Further checks look into the records themselves for
 * what "ok" can't show, such as the time converted to UTC and the keys gathered in `extra`.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "model/record_values.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace quinvel {
namespace {

json::Value parse(std::string_view text)
{
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  // Malformed text marks the test as failed and yields a null value, so the empty result is never
  // dereferenced.
  return v ? *v : json::Value();
}

// The display of a read's error, or "ok".
template <class T>
std::string outcome(const Result<T>& r)
{
  return r ? "ok" : r.error().display();
}

TEST(RecordValues, MetadataValueSortsNamedKeysAmongExtra)
{
  // The keys of `extra` are written on the same level as the named ones and sorted among them:
  // agent and mode come before model, zeta after usage. The absent member of `source` is left out,
  // but a usage without any counts is still written as {}.
  MessageMetadata md;
  md.source = SourceMetadata{"codex", std::nullopt, "agent"};
  md.model = "gpt";
  md.usage = TokenUsage{};
  md.extra = json::Value(json::Object{{"mode", "m"}, {"agent", "a"}, {"zeta", json::Value::array()}});
  auto v = message_metadata_to_value(md);
  ASSERT_TRUE(v);
  EXPECT_EQ(json::to_compact(*v), R"({"agent":"a","mode":"m","model":"gpt",)"
                                  R"("source":{"original_role":"agent","provider":"codex"},)"
                                  R"("usage":{},"zeta":[]})");

  EXPECT_EQ(json::to_compact(*message_metadata_to_value(MessageMetadata{})), "{}");
}

TEST(RecordValues, MetaAndSessionInfoReadersFollowTheValueRules)
{
  struct Case {
    std::string_view name;
    std::string_view json;
    std::string_view meta;    // outcome of the meta readers
    std::string_view session; // outcome of the session info readers
  };
  // Every text goes to both readers, and each ignores the keys that only the other knows. A null
  // in a required field is a type error and is reported ahead of any missing field. In the array
  // of eight, the session reader accepts the first six elements and only then objects to the
  // length, while the meta reader already stops at the null in second place.
  const Case cases[] = {
    {"full object",
     R"({"version":"1","converted_from":"c","converted_at":"2025-01-02T03:04:05+02:00",
         "quinvel_version":"q","source_session_id":"s","source_provider":"p","id":"i"})",
     "ok", "ok"},
    {"unknown keys and nulls for optional fields",
     R"({"version":"1","converted_from":"c","converted_at":"2025-01-02T03:04:05Z",
         "quinvel_version":"q","source_session_id":"s","source_provider":"p",
         "converted_by":null,"id":"i","title":null,"tags":null,"other":[1]})",
     "ok", "ok"},
    {"required text null", R"({"version":null,"id":null})",
     "invalid type: null, expected a string", "invalid type: null, expected a string"},
    {"missing reported after values pass", R"({"title":"t","version":"1"})",
     "missing field `converted_from`", "missing field `id`"},
    {"bad date-time text", R"({"converted_at":"yesterday","created_at":"2025-01-02T03:04:05Z x"})",
     "input contains invalid characters", "trailing input"},
    {"date-time of the wrong kind", R"({"converted_at":true,"last_active_at":1.5})",
     "invalid type: boolean `true`, expected an RFC 3339 formatted date and time string",
     "invalid type: floating point `1.5`, expected an RFC 3339 formatted date and time string"},
    {"array forms of exact length",
     R"(["1","c","2025-01-02T03:04:05Z","q","s","p",null])", "ok",
     "input contains invalid characters"}, // "q" as created_at
    {"array forms too short", R"(["1","c"])",
     "invalid length 2, expected struct QuinvelMeta with 7 elements",
     "invalid length 2, expected struct SessionInfo with 6 elements"},
    {"array forms too long", R"(["i",null,null,null,null,["t"],null,1])",
     "invalid type: null, expected a string", // elements are read before the length
     "invalid length 8, expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    const json::Value v = parse(c.json);
    // The kind of the parsed value selects the pair of readers. The other branch takes an array
    // for granted, so the table may hold only objects and arrays.
    if (const auto* o = v.if_object()) {
      EXPECT_EQ(outcome(meta_from_value_object(*o)), c.meta) << c.name;
      EXPECT_EQ(outcome(session_info_from_value_object(*o)), c.session) << c.name;
    } else {
      EXPECT_EQ(outcome(meta_from_value_array(*v.if_array())), c.meta) << c.name;
      EXPECT_EQ(outcome(session_info_from_value_array(*v.if_array())), c.session) << c.name;
    }
  }

  // Uses the first row by its index, so the full object with the +02:00 offset has to stay at the
  // top of the table.
  auto meta = meta_from_value_object(*parse(cases[0].json).if_object());
  ASSERT_TRUE(meta);
  // 03:04:05 at +02:00 is 01:04:05 UTC. Midnight of 2 January 2025 is 1735776000, and 3845 seconds
  // more give 1735779845.
  EXPECT_EQ(meta->converted_at, (UtcTime{1735779845, 0})); // two hours back to UTC
  ASSERT_NE(meta_to_value(*meta).string_at("converted_at"), nullptr);
  EXPECT_EQ(*meta_to_value(*meta).string_at("converted_at"), "2025-01-02T01:04:05Z");
}

TEST(RecordValues, MetadataAndItsParts)
{
  struct Case {
    std::string_view json;
    std::string_view outcome;
  };
  // Counts cover the whole unsigned 64-bit range, up to 18446744073709551615. A negative integer
  // is an invalid value, but 2.0 is already the wrong type although it is a whole number. Faults
  // inside `usage` and `source` come through with the same wording as faults at the top level.
  const Case cases[] = {
    {R"({"usage":{"input_tokens":1,"output_tokens":0,"total_tokens":18446744073709551615}})", "ok"},
    {R"({"usage":[1,null,3]})", "ok"},
    {R"({"usage":{"input_tokens":-1}})", "invalid value: integer `-1`, expected u64"},
    {R"({"usage":{"input_tokens":2.0}})", "invalid type: floating point `2.0`, expected u64"},
    {R"({"usage":{"output_tokens":"3"}})", "invalid type: string \"3\", expected u64"},
    {R"({"usage":7})", "invalid type: integer `7`, expected struct TokenUsage"},
    {R"({"source":{"original_id":"o"}})", "missing field `provider`"},
    {R"({"source":["p","o"]})", "invalid length 2, expected struct SourceMetadata with 3 elements"},
    {R"({"source":"claude"})", "invalid type: string \"claude\", expected struct SourceMetadata"},
    {R"({"model":{"name":"x"}})", "invalid type: map, expected a string"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(message_metadata_from_value_object(*parse(c.json).if_object())), c.outcome)
      << c.json;
  }

  // Null means absent only for the named fields: `source` and `model` come back empty, while the
  // unknown key `note` keeps its null in `extra`. An empty `usage` object still gives a TokenUsage
  // that is present, just without counts.
  auto md = message_metadata_from_value_object(
    *parse(R"({"source":null,"model":null,"usage":{},"note":null,"agent":{"b":1}})").if_object());
  ASSERT_TRUE(md);
  EXPECT_EQ(md->source, std::nullopt);
  EXPECT_EQ(md->model, std::nullopt);
  EXPECT_EQ(md->usage, TokenUsage{});
  EXPECT_EQ(md->extra, parse(R"({"agent":{"b":1},"note":null})"));

  md = message_metadata_from_value_object({});
  ASSERT_TRUE(md);
  // With no unknown keys `extra` is an empty object and not a null value.
  EXPECT_EQ(md->extra, json::Value::object());
}

} // namespace
} // namespace quinvel
