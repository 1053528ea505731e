/*
 * Runs the OpenCode provider against recorded stores, one per entry of k_fixtures, and checks
 * listing, reading, writing back and removal. Every test loops over the versions and builds a new
 * FixtureHome for each pass, so what one pass writes or removes cannot reach the next. Messages
 * are compared through shape_of, which flattens them to strings, while the write and removal tests
 * also ask the database directly with SQL. Sessions are looked up by the ids in k_fixtures, so
 * those literals must match the stored data exactly.
 */
#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "providers/opencode/store.hpp"
#include "test_env.hpp"

namespace quinvel {
namespace {

using test::OpenCodeHome;

// The sessions each version wrote (tests/fixtures/opencode/README.md).
struct Fixture {
  // Picks the fixture to load; tests also compare it as text to choose the expected title and
  // whether the event tables are queried.
  std::string version;
  std::string tool_ok;
  std::string tool_failed;
  std::string attachment;
  std::string renamed;
  std::string child;
  // Empty where the store has none, which the listing test uses to decide how many sessions to
  // expect and at which index.
  std::string archived; // 1.19.5 only
  // The id that ties a tool use to its result; both appear in the expected shapes.
  std::string ok_call;
  std::string failed_call;
  std::string prompt_end; // 1.3.2 ends the prompt text with a line feed
  std::string content_start; // 1.19.5 starts the read tool's content with one
};

// Filled by position and every field is a string, so two swapped values would still compile. A new
// field needs its value at the same place in both entries.
const Fixture k_fixtures[] = {
  {"1.3.2", "ses_d65d19a0fffe9AyjggsoS4He63", "ses_d65d18cb4ffe81lhcyJcWeFmbp",
   "ses_d65d17edbffe6n4LJbulumMpM1", "ses_d65d172e3ffeIvjL9Dk7BK4Wtt",
   "ses_d65d1662fffe5yEyoq4qX5U8Iv", "", "call_2_0", "call_8_0", "\n", ""},
  {"1.19.5", "ses_d65d19a38ffeCgZ0Xy0QSpnaZu", "ses_d65d1847fffeSgwaZGNgtMJQNk",
   "ses_d65d16daeffe7p5kcLpqQF6Ged", "ses_d65d15aceffeiS7QA1vtW06jQo",
   "ses_d65d13f18ffef0gcXmIwxyXYP1", "ses_d65d1262cffeZh1yPHlv2afwx8", "call_5_0", "call_13_0",
   "", "\n"},
};

// A temporary home holding the store one version wrote.
struct FixtureHome : OpenCodeHome {
  // The base is constructed before this body runs, so temp.home is ready when the fixture is
  // loaded into it.
  explicit FixtureHome(const Fixture& f) { test::load_opencode_fixture(temp.home, f.version); }
};

// A text that does not parse marks the test as failed but does not stop it; the caller goes on
// with a default value instead of dereferencing an empty result.
json::Value parse(std::string_view text)
{
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// "role: kind(detail) ..." for each message, the details that a switch must carry.
std::vector<std::string> shape_of(const QuinvelSession& s)
{
  // One string per message, in message order, so comparing two results also compares the number
  // and order of messages and blocks.
  std::vector<std::string> out;
  for (const QuinvelMessage& m : s.messages) {
    std::string line = std::string(role_name(m.role)) + ":";
    for (const ContentBlock& b : m.content) {
      if (const auto* t = std::get_if<TextBlock>(&b)) {
        line += " text(" + t->text + ")";
      } else if (std::holds_alternative<ThinkingBlock>(b)) {
        // Only the presence of thinking is recorded, so a change in its text would not show in a
        // comparison.
        line += " thinking";
      } else if (const auto* u = std::get_if<ToolUseBlock>(&b)) {
        // A call without input prints "-", which keeps it apart from one whose input is an empty
        // object.
        line += " use(" + u->id + " " + u->name + " " + (u->input ? json::to_compact(*u->input) : "-") + ")";
      } else if (const auto* r = std::get_if<ToolResultBlock>(&b)) {
        // An unset error flag counts as no error. With it set, the result reads "result(call_8_0
        // error File not found: ...)"; otherwise a single space separates id and content.
        line += " result(" + r->tool_use_id + (r->is_error.value_or(false) ? " error " : " ") +
                r->content + ")";
      } else if (const auto* f = std::get_if<FileBlock>(&b)) {
        line += " file(" + f->path + ")";
      }
    }
    out.push_back(line);
  }
  return out;
}

// Keeps the order of the list, so comparing the ids also checks the sorting.
std::vector<std::string> ids_of(const std::vector<SessionSummary>& list)
{
  std::vector<std::string> out;
  for (const SessionSummary& s : list) {
    out.push_back(s.id);
  }
  return out;
}

TEST(OpenCodeFixture, ListsWhatOpenCodeLists)
{
  for (const Fixture& f : k_fixtures) {
    FixtureHome h(f);
    auto list = h.provider.list_sessions(h.env);
    ASSERT_TRUE(list) << f.version;
    // Newest first; the child session is hidden, the archived one is listed.
    std::vector<std::string> expected = {f.renamed, f.attachment, f.tool_failed, f.tool_ok};
    // The archived session is the newest of its store, so it goes to the front and moves the
    // others back by one.
    if (!f.archived.empty()) {
      expected.insert(expected.begin(), f.archived);
    }
    EXPECT_EQ(ids_of(*list), expected) << f.version;
    // The renamed session is first when nothing is archived and second otherwise, hence index 0
    // for 1.3.2 and 1 for 1.19.5.
    EXPECT_EQ((*list)[f.archived.empty() ? 0 : 1].title, "Renamed fixture " +
                                                            std::string(f.version == "1.3.2" ? "132" : "1195"));
    // A complete store must be listed without any warning.
    EXPECT_EQ(h.err.str(), "");
  }
}

// Each tool session has four messages: prompt, call, result, answer. The result has to come back
// as a message of its own with the tool role, carrying the id of the call before it.
TEST(OpenCodeFixture, ToolCallsComeBackWithNameInputOutputAndError)
{
  for (const Fixture& f : k_fixtures) {
    FixtureHome h(f);
    auto ok = h.provider.read_session(h.env, f.tool_ok);
    ASSERT_TRUE(ok) << ok.error().display();
    // The parentheses around the vector keep the preprocessor from splitting the braced list at
    // its commas into extra macro arguments.
    EXPECT_EQ(shape_of(*ok),
              (std::vector<std::string>{
                "user: text(\"USE_TOOL please run a command\"" + f.prompt_end + ")",
                "assistant: thinking use(" + f.ok_call +
                  R"( bash {"command":"echo hello-from-tool","description":"Echo hello"}))",
                "tool: result(" + f.ok_call + " hello-from-tool\n)",
                "assistant: thinking text(Tool said: hello-from-tool)",
              }))
      << f.version;

    auto failed = h.provider.read_session(h.env, f.tool_failed);
    ASSERT_TRUE(failed) << failed.error().display();
    // Same four messages as above, but the result must carry the error flag and the error text as
    // its content.
    EXPECT_EQ(shape_of(*failed),
              (std::vector<std::string>{
                "user: text(\"FAIL_TOOL read a file that is missing\"" + f.prompt_end + ")",
                "assistant: thinking use(" + f.failed_call +
                  R"( read {"filePath":"/nonexistent/probe.txt"}))",
                "tool: result(" + f.failed_call + " error File not found: /nonexistent/probe.txt)",
                "assistant: thinking text(Tool said: File not found: /nonexistent/probe.txt)",
              }))
      << f.version;
    // The real usage stays; the tool message does not count it again.
    EXPECT_EQ(failed->messages[1].metadata->usage, (TokenUsage{100, 20, 120}));
    EXPECT_FALSE(failed->messages[2].metadata->usage);
    EXPECT_EQ(failed->messages[1].metadata->model, "probe-model");
  }
}

// The attachment must turn into one FileBlock placed before the prompt text, with no tool call or
// result left in that message.
TEST(OpenCodeFixture, AttachedFileComesBackWithItsContent)
{
  for (const Fixture& f : k_fixtures) {
    FixtureHome h(f);
    auto s = h.provider.read_session(h.env, f.attachment);
    ASSERT_TRUE(s) << s.error().display();
    ASSERT_FALSE(s->messages.empty());
    EXPECT_EQ(s->messages[0].content,
              (std::vector<ContentBlock>{
                FileBlock{"/home/user/code/oca-plain/notes.txt",
                          f.content_start + "1: notes line 1\n\n(End of file - total 1 lines)\n"},
                TextBlock{"\"Summarize the attached file\"" + f.prompt_end}}))
      << f.version;
  }
}

// Read from OpenCode and written back into it, a session keeps its calls and results.
TEST(OpenCodeFixture, RoundTripIntoTheSameStore)
{
  for (const Fixture& f : k_fixtures) {
    for (const std::string& id : {f.tool_ok, f.tool_failed, f.attachment}) {
      // A new home for each id as well, so a session written for one id is not in the store when
      // the next is tested.
      FixtureHome h(f);
      auto original = h.provider.read_session(h.env, id);
      ASSERT_TRUE(original) << original.error().display();
      // Returns the id of the new session, which the read and the SQL below use in place of the
      // original id.
      auto written = h.provider.write_session(h.env, *original, "/home/user/code/oca-repo");
      ASSERT_TRUE(written) << written.error().display();
      auto back = h.provider.read_session(h.env, *written);
      ASSERT_TRUE(back) << back.error().display();
      // Compares what shape_of prints and nothing more: thinking text, usage and message ids may
      // differ without failing here.
      EXPECT_EQ(shape_of(*back), shape_of(*original)) << f.version << " " << id;
      // The written session lands in the repository's project, its user messages name
      // the model this OpenCode ran, and its calls are tool parts with their results.
      EXPECT_EQ(test::opencode_query(h.temp.home, "SELECT project_id FROM session WHERE id = '" + *written + "'"),
                (std::vector<test::OpenCodeRow>{{"6b74d54e46d00b16d37320f3899cf5ec9ed149d4"}}));
      for (const test::OpenCodeRow& row :
           test::opencode_query(h.temp.home, "SELECT data FROM message WHERE session_id = '" + *written +
                                               "' AND json_extract(data, '$.role') = 'user'")) {
        EXPECT_EQ(json::to_compact(*parse(*row[0]).find("model")),
                  R"({"modelID":"probe-model","providerID":"probe"})");
      }
      const auto tools = test::opencode_query(
        h.temp.home, "SELECT json_extract(data, '$.state.status') FROM part WHERE session_id = '" +
                       *written + "' AND json_extract(data, '$.type') = 'tool'");
      // The two tool sessions hold one call each, so one tool part is expected. The attachment
      // session reads back as a file block without a call, so it must write none.
      const std::size_t expected = id == f.attachment ? 0 : 1;
      EXPECT_EQ(tools.size(), expected) << f.version << " " << id;
    }
  }
}

// Gives the first cell of the first row as text, whatever the query returns, so it serves the
// integrity check too. A query without rows throws from at(0) and fails the test; an SQL NULL
// becomes "NULL".
std::string count(const std::filesystem::path& home, const std::string& sql)
{
  return test::opencode_query(home, sql).at(0).at(0).value_or("NULL");
}

// What OpenCode's own delete removes: the child session too, and every row keyed by them.
TEST(OpenCodeFixture, RemoveTakesTheChildAndItsRowsAlong)
{
  for (const Fixture& f : k_fixtures) {
    FixtureHome h(f);
    const auto& home = h.temp.home;
    // Only the 1.19.5 store is asked for event and event_sequence rows, so every query on those
    // tables must stay behind this flag.
    const bool events = f.version == "1.19.5";
    const std::string others = "('" + f.tool_failed + "', '" + f.attachment + "', '" + f.renamed + "')";
    // Taken before the removal, so that the same query afterwards shows whether rows of unrelated
    // sessions were lost.
    const std::string other_messages = count(home, "SELECT count(*) FROM message WHERE session_id IN " + others);
    const std::string other_events =
      events ? count(home, "SELECT count(*) FROM event WHERE aggregate_id IN " + others) : "";
    ASSERT_TRUE(h.provider.remove_session(h.env, f.tool_ok)) << f.version;

    // Only the parent's id is passed to remove_session; the child is in this list because its rows
    // must go as well.
    const std::string family = "('" + f.tool_ok + "', '" + f.child + "')";
    EXPECT_EQ(count(home, "SELECT count(*) FROM session WHERE id IN " + family), "0");
    EXPECT_EQ(count(home, "SELECT count(*) FROM message WHERE session_id IN " + family), "0");
    EXPECT_EQ(count(home, "SELECT count(*) FROM part WHERE session_id IN " + family), "0");
    EXPECT_EQ(count(home, "SELECT count(*) FROM message WHERE session_id IN " + others), other_messages);
    if (events) {
      EXPECT_EQ(count(home, "SELECT count(*) FROM event WHERE aggregate_id IN " + family), "0");
      EXPECT_EQ(count(home, "SELECT count(*) FROM event_sequence WHERE aggregate_id IN " + family), "0");
      EXPECT_EQ(count(home, "SELECT count(*) FROM event WHERE aggregate_id IN " + others), other_events);
    }
    EXPECT_EQ(count(home, "PRAGMA integrity_check"), "ok");
    auto list = h.provider.list_sessions(h.env);
    ASSERT_TRUE(list);
    // One listed session less than before: five become four in 1.19.5 and four become three in
    // 1.3.2. The child was hidden already, so its removal does not change the number.
    EXPECT_EQ(list->size(), events ? 4u : 3u) << f.version;
  }
}

} // namespace
} // namespace quinvel
