/*
 * Checks how a single session is loaded, from database rows or from JSON files, with its messages
 * and their parts. Most tests write a small store and inspect what read_session returns; others
 * call the steps below it, opencode_load_from_db for the raw JSON and
 * opencode_attach_parts_to_messages for the ordering. If a database exists it alone decides, so a
 * missing or unreadable row is an error and the files are not tried. The storage folders are the
 * source only when there is no database.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "providers/opencode/store.hpp"
#include "test_env.hpp"

namespace quinvel {
namespace {

using test::OpenCodeHome;

// Records a failure for invalid text and returns a default value, so the test goes on without
// dereferencing an empty result.
json::Value parse(std::string_view text)
{
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// Runs through messages and blocks in order and drops the message borders, so a message without
// text leaves no trace in the result.
std::vector<std::string> texts_of(const QuinvelSession& s)
{
  std::vector<std::string> out;
  for (const QuinvelMessage& m : s.messages) {
    for (const ContentBlock& b : m.content) {
      if (const auto* t = std::get_if<TextBlock>(&b)) {
        out.push_back(t->text);
      }
    }
  }
  return out;
}

// A session held in both copies, with different texts so the source shows.
void add_session_everywhere(const OpenCodeHome& h)
{
  // The tables must exist before this is called, because rows are inserted at once.
  const auto& home = h.temp.home;
  test::insert_session_row(home, {.id = "ses_1",
                                  .directory = "/w",
                                  .title = "Rows",
                                  .time_created = 1000,
                                  .time_updated = 2000});
  // Sets the optional columns, one of them unreadable: share_url holds a blob where text belongs.
  // The load has to leave that field out and still succeed.
  test::opencode_exec(home, "UPDATE session SET parent_id = 'ses_0', summary_files = 3, "
                            "summary_diffs = '[]', time_archived = 7, share_url = X'00' "
                            "WHERE id = 'ses_1'");
  // Inserted before msg_a but with a later time, so the rows must be sorted by time. The "id"
  // inside the data is wrong on purpose: the id of the row has to replace it.
  test::insert_message_row(home, "msg_b", "ses_1", 20, R"({"role":"assistant","id":"wrong"})");
  test::insert_message_row(home, "msg_a", "ses_1", 10, R"({"role":"user"})");
  // The earliest message, with data that is not JSON, so it comes first in the raw result.
  test::insert_message_row(home, "msg_x", "ses_1", 5, "not json");
  test::insert_part_row(home, "prt_1", "msg_a", "ses_1", 11, R"({"type":"text","text":"from db"})");
  test::insert_part_row(home, "prt_2", "msg_b", "ses_1", 21, R"({"type":"text","text":"reply"})");
  test::write_storage_session(home, "p", "ses_1", R"({"id":"ses_1","title":"Files"})");
  test::write_storage_message(home, "ses_1", "msg_f", R"({"id":"msg_f","role":"user"})");
  test::write_storage_part(home, "msg_f", "prt_f", R"({"type":"text","text":"from file"})");
}

TEST(OpenCodeLoad, DatabaseRowsWinOverFiles)
{
  OpenCodeHome h;
  test::create_opencode_db(h.temp.home);
  add_session_everywhere(h);

  auto loaded = opencode_load_from_db(test::opencode_db(h.temp.home), "ses_1");
  ASSERT_TRUE(loaded) << loaded.error().display();
  ASSERT_TRUE(*loaded);
  // The first star opens the result, the second the optional inside it. The pointer refers into
  // loaded and is valid only as long as that lives.
  const OpenCodeRawSession* raw = &**loaded;
  // The columns come back under the names the JSON uses: parent_id as parentID, the three times
  // grouped under "time". summaryDiffs stays the string "[]" and is not parsed, and the unreadable
  // share_url has no key at all.
  EXPECT_EQ(json::to_compact(raw->session),
            R"({"directory":"/w","id":"ses_1","parentID":"ses_0","projectID":"proj",)"
            R"("slug":"calm-river","summaryDiffs":"[]","summaryFiles":3,)"
            R"("time":{"archived":7,"created":1000,"updated":2000},"title":"Rows",)"
            R"("version":"1.3.17"})");
  // By time the rows are msg_x at 5, msg_a at 10 and msg_b at 20, so msg_b is at index 2.
  ASSERT_EQ(raw->messages.size(), 3u);
  EXPECT_TRUE(raw->messages[0].first.is_null()); // invalid data keeps its row as null
  EXPECT_EQ(json::to_compact(raw->messages[2].first),
            R"({"id":"msg_b","role":"assistant","sessionID":"ses_1"})");
  // The stored data held just type and text; the three ids are filled in from the columns of the
  // row.
  EXPECT_EQ(
    json::to_compact(raw->parts_by_message.at("msg_a").at(0)),
    R"({"id":"prt_1","messageID":"msg_a","sessionID":"ses_1","text":"from db","type":"text"})");

  auto session = h.provider.read_session(h.env, "ses_1");
  ASSERT_TRUE(session);
  // Nothing from the files shows up here: "from file" would be in the list if both copies were
  // merged.
  EXPECT_EQ(texts_of(*session), (std::vector<std::string>{"from db", "reply"}));
  EXPECT_EQ(session->session.title, "Rows");
  EXPECT_EQ(session->session.project_dir, "/w");
  EXPECT_EQ(session->session.created_at, utc_from_unix_millis(1000));
  EXPECT_EQ(session->session.last_active_at, utc_from_unix_millis(2000));
  // The null message is dropped on conversion, so msg_b moves from index 2 in the raw session to
  // index 1 here.
  EXPECT_EQ(session->messages[1].id, "msg_b");
  EXPECT_EQ(session->meta.source_session_id, "ses_1");
  EXPECT_EQ(session->meta.converted_from, "opencode");
}

TEST(OpenCodeLoad, WithADatabaseFilesAreNeverTheSource)
{
  struct Case {
    std::string breakage; // SQL run after the fixture is built
    std::string error;
  };
  // In contrast to the blob in share_url, one in slug makes the whole session unreadable. The
  // other two cases remove the row and a needed table; each must give its own error instead of the
  // copy in the files.
  const Case cases[] = {
    {"UPDATE session SET slug = X'00' WHERE id = 'ses_1'",
     "Unreadable OpenCode session row: ses_1: Invalid column type Blob at index: 3, name: slug"},
    // A session deleted in OpenCode stays deleted, whatever files it left.
    {"DELETE FROM session", "OpenCode session not found: ses_1"},
    {"DROP TABLE part", "no such table: part"},
  };
  for (const Case& c : cases) {
    OpenCodeHome h;
    test::create_opencode_db(h.temp.home);
    add_session_everywhere(h);
    // Runs after both copies are in place, so complete files are there to fall back on and the
    // error proves they were not used.
    test::opencode_exec(h.temp.home, c.breakage);
    auto session = h.provider.read_session(h.env, "ses_1");
    ASSERT_FALSE(session) << c.breakage;
    EXPECT_EQ(session.error().display(), c.error);
  }
}

TEST(OpenCodeLoad, StorageOrderAndGrouping)
{
  OpenCodeHome h;
  const auto& home = h.temp.home;
  // The file name and the id inside differ, which shows that the lookup goes by file name.
  test::write_storage_session(home, "p", "ses_s", R"({"id":"other","title":"T"})");
  // Written with the largest time first. The messages without a usable time, missing or
  // fractional, must land between -50 and 50.
  const std::pair<std::string, std::string> messages[] = {
    {"m_pos", R"({"id":"m_pos","role":"user","time":{"created":50}})"},
    {"m_none", R"({"id":"m_none","role":"user"})"},
    {"m_frac", R"({"id":"m_frac","role":"user","time":{"created":1.5}})"},
    {"m_neg", R"({"id":"m_neg","role":"user","time":{"created":-50}})"},
  };
  for (const auto& [id, json] : messages) {
    test::write_storage_message(home, "ses_s", id, json);
    // Parts are grouped by folder name, whatever their messageID says.
    test::write_storage_part(home, id, "p1",
                             R"({"type":"text","messageID":"x","text":")" + id + R"("})");
  }
  test::write_text(h.storage() / "message" / "ses_s" / "skip.txt", "not read");

  auto session = h.provider.read_session(h.env, "ses_s");
  ASSERT_TRUE(session);
  const std::vector<std::string> texts = texts_of(*session);
  // Only the two ends are checked below, since m_none and m_frac have no time that would set an
  // order between them.
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts.front(), "m_neg");
  EXPECT_EQ(texts.back(), "m_pos");
  // The session file's own id wins; messages still come from the requested id.
  EXPECT_EQ(session->session.id, "other");
  // Reading from files must not leave a database behind, which would hide those files from the
  // next read.
  EXPECT_FALSE(std::filesystem::exists(test::opencode_db(home)));
}

TEST(OpenCodeLoad, StorageFailures)
{
  {
    OpenCodeHome h;
    auto r = h.provider.read_session(h.env, "ses_missing");
    ASSERT_FALSE(r);
    // With neither a database nor a session file, the read reports an error instead of returning
    // an empty session.
    EXPECT_EQ(r.error().display(), "Session not found in filesystem");
  }
  {
    // Only the session's own folders are read: a broken part file of another session
    // leaves it readable, a broken one of its own does not.
    OpenCodeHome h;
    test::write_storage_session(h.temp.home, "p", "ses_s", R"({"id":"ses_s"})");
    test::write_storage_message(h.temp.home, "ses_s", "msg_s", R"({"id":"msg_s","role":"user"})");
    test::write_storage_part(h.temp.home, "msg_s", "prt_s", R"({"type":"text","text":"mine"})");
    // No message of ses_s has this id, so its folder should never be opened.
    test::write_storage_part(h.temp.home, "msg_other", "prt_x", "{broken");
    auto r = h.provider.read_session(h.env, "ses_s");
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(texts_of(*r), std::vector<std::string>{"mine"});

    // Now the broken part belongs to msg_s. The whole read fails; the part is not skipped
    // silently.
    test::write_storage_part(h.temp.home, "msg_s", "prt_t", "{broken");
    r = h.provider.read_session(h.env, "ses_s");
    ASSERT_FALSE(r);
    // The parser's own message comes through unchanged: after "{" at column 1 a key was expected
    // at column 2.
    EXPECT_EQ(r.error().display(), "key must be a string at line 1 column 2");
  }
  {
    OpenCodeHome h;
    test::write_storage_session(h.temp.home, "p", "ses_s", "[1,");
    // A session file that is cut off is an error as well, not a session without fields.
    EXPECT_FALSE(h.provider.read_session(h.env, "ses_s"));
  }
  {
    // A folder named like the session is none; its file is found past it.
    OpenCodeHome h;
    // A search that stopped at the first matching name would take this folder for the session.
    std::filesystem::create_directories(h.storage() / "session" / "ses_s");
    test::write_storage_session(h.temp.home, "p", "ses_s", R"({"title":"the file"})");
    auto r = h.provider.read_session(h.env, "ses_s");
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->session.title, "the file");
  }
}

TEST(OpenCodeLoad, IdThatIsNoPlainComponentReadsNoMessageFolder)
{
  OpenCodeHome h;
  // "..json" has the stem ".", so the id "." finds it; storage/message/. would be the
  // message root itself, holding another session's folder and a stray file.
  test::write_storage_session(h.temp.home, "p", ".", R"({"title":"dot"})");
  test::write_text(h.storage() / "message" / "stray.json", R"({"id":"msg_stray","role":"user"})");
  // Would put the text "leak" into the session if the stray message were read, together with its
  // parts.
  test::write_storage_part(h.temp.home, "msg_stray", "prt_s", R"({"type":"text","text":"leak"})");

  auto session = h.provider.read_session(h.env, ".");
  ASSERT_TRUE(session);
  EXPECT_EQ(session->session.title, "dot");
  // The session itself still loads; the unusual id only costs it its messages.
  EXPECT_TRUE(session->messages.empty());
}

TEST(OpenCodeLoad, PartsAndEqualTimeMessagesComeBackInIdOrder)
{
  // Enough records that the file system's own listing order would show.
  constexpr int k_count = 12;
  std::vector<std::string> expected;
  for (int i = 0; i < k_count; ++i) {
    // Twelve parts over four messages, three each. For i = 7 this gives "m02-p01", since 7 / 3 is
    // 2 and 7 % 3 is 1. Entry i is also the text of part prt_i.
    expected.push_back(fmt::format("m{:02}-p{:02}", i / 3, i % 3));
  }
  for (bool with_db : {true, false}) {
    OpenCodeHome h;
    const auto& home = h.temp.home;
    if (with_db) {
      test::create_opencode_db(home);
      test::insert_session_row(home, {.id = "ses_o"});
    } else {
      test::write_storage_session(home, "p", "ses_o", R"({"id":"ses_o"})");
    }
    // Written in a shuffled order (5 is prime to 12), so neither the insertion order,
    // nor creation order, nor its reverse is the answer.
    for (int n = 0; n < k_count; ++n) {
      // Yields 7, 0, 5, 10, 3, 8, 1, 6, 11, 4, 9, 2. Every index comes up exactly once because 5
      // and 12 share no factor.
      const int i = (n * 5 + 7) % k_count;
      const std::string message = fmt::format("msg_{:02}", i / 3);
      const std::string part = fmt::format("prt_{:02}", i);
      const std::string text = R"({"type":"text","text":")" + expected[i] + R"("})";
      if (with_db) {
        // Each message comes up three times, once per part, but its row may be inserted only the
        // first time. The file branch can simply write the same file again.
        if (test::opencode_query(home, "SELECT id FROM message WHERE id = '" + message + "'")
              .empty()) {
          test::insert_message_row(home, message, "ses_o", 7, R"({"role":"user"})");
        }
        // All parts share the time 8 and all messages the time 7, so time cannot settle the order
        // and the part ids have to.
        test::insert_part_row(home, part, message, "ses_o", 8, text);
      } else {
        test::write_storage_message(home, "ses_o", message,
                                    R"({"role":"user","id":")" + message +
                                      R"(","time":{"created":7}})");
        test::write_storage_part(home, message, part, text);
      }
    }
    auto session = h.provider.read_session(h.env, "ses_o");
    ASSERT_TRUE(session) << with_db;
    if (with_db) {
      // Messages of equal time keep the database's order; only parts are sorted.
      std::vector<std::string> texts = texts_of(*session);
      // Sorted here only to check that no text is lost or doubled; the order within each message
      // is checked separately below.
      std::sort(texts.begin(), texts.end());
      EXPECT_EQ(texts, expected);
      for (const QuinvelMessage& m : session->messages) {
        ASSERT_EQ(m.content.size(), 3u);
        const std::string first = std::get<TextBlock>(m.content[0]).text;
        // Position 4 skips the "m02-" in front and leaves the part number.
        EXPECT_EQ(first.substr(4), "p00") << first;
        EXPECT_EQ(std::get<TextBlock>(m.content[1]).text.substr(4), "p01");
        EXPECT_EQ(std::get<TextBlock>(m.content[2]).text.substr(4), "p02");
      }
    } else {
      // From files the order is fully determined: messages of equal time follow their ids, and so
      // do the parts in each.
      EXPECT_EQ(texts_of(*session), expected);
    }
  }
}

TEST(OpenCodeLoad, AttachSortsStablyByCreationTime)
{
  // Three entries share the time 5 and two share the id "a", to test ties and repeated ids
  // together.
  std::vector<std::pair<json::Value, std::int64_t>> messages = {
    {parse(R"({"id":"a"})"), 5}, {parse(R"({"id":"b"})"), -1}, {parse(R"({"id":"c"})"), 5},
    {parse(R"({"id":"a"})"), 0}, {parse("null"), 5},
  };
  std::map<std::string, std::vector<json::Value>, std::less<>> parts;
  parts["a"] = {parse("1"), parse("2")};
  // The empty key collects parts for messages that have no id, which here is the null message.
  parts[""] = {parse("3")};
  const auto entries = opencode_attach_parts_to_messages(messages, parts);
  std::vector<std::string> got;
  for (const OpenCodeMessageEntry& e : entries) {
    got.push_back(json::to_compact(e.message) + "/" + std::to_string(e.time_created) + "/" +
                  std::to_string(e.parts.size()));
  }
  // Each entry reads message/time/number of parts. The three with time 5 keep their input order a,
  // c, null. Both "a" entries have two parts, so the first match must not use them up, and "c" has
  // none without that being an error.
  EXPECT_EQ(got, (std::vector<std::string>{R"({"id":"b"}/-1/0)", R"({"id":"a"}/0/2)",
                                           R"({"id":"a"}/5/2)", R"({"id":"c"}/5/0)", "null/5/1"}));
}

} // namespace
} // namespace quinvel
