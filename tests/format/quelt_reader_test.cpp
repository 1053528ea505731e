/*
 * Writes quelt text to temporary files, reads it with read_quelt_file and checks either the
 * session that comes back or the exact error text. The format goes line by line: a meta line
 * carries the session and its _quinvel record, and each message line adds one message. The cases
 * follow one division: unreadable JSON or a faulty meta line ends the read, while an unusable
 * value in a message field gives a default instead. The fixture's read() rewrites a single file on
 * each call; tests that need other paths call the reader directly.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "format/quelt_reader.hpp"
#include "format/quelt_writer.hpp"
#include "format/rich_session.hpp"
#include "support/temp_home.hpp"
#include "platform/time.hpp"

namespace quinvel {
namespace {

namespace fs = std::filesystem;

// A complete record that reads without error, so a case built on it can fail only through what it
// adds or changes.
constexpr std::string_view k_quinvel =
  R"({"version":"1.0","converted_from":"claude","converted_at":"2025-01-02T03:04:05Z",)"
  R"("quinvel_version":"0.1.0","source_session_id":"s","source_provider":"claude"})";

// The session text is spliced in as it stands, which lets a case pass an array or a wrong value.
// No line feed is added; callers put in their own.
std::string meta_line(std::string_view session = R"({"id":"s"})")
{
  return R"({"type":"meta","_quinvel":)" + std::string(k_quinvel) + R"(,"session":)" +
         std::string(session) + "}";
}

const std::string k_meta = meta_line();

class QueltReader : public ::testing::Test {
protected:
  // Error texts contain the path, so a test that expects one builds it from path().string(), the
  // same string passed here.
  Result<QuinvelSession> read(std::string_view content)
  {
    test::write_text(path(), content);
    return read_quelt_file(path().string());
  }
  fs::path path() const { return home.work / "s.quelt"; }

  test::TempHome home;
};

TEST_F(QueltReader, RoundTripIsByteIdentical)
{
  const fs::path first = home.work / "a.quelt";
  const fs::path second = home.work / "b.quelt";
  ASSERT_TRUE(write_quelt_file(first.string(), test::rich_session()));
  auto session = read_quelt_file(first.string());
  ASSERT_TRUE(session) << session.error().display();
  // Checks the values as well as the bytes: if writer and reader both dropped a field, the two
  // files could still be identical.
  EXPECT_EQ(*session, test::rich_session());
  ASSERT_TRUE(write_quelt_file(second.string(), *session));
  EXPECT_EQ(test::read_text(second), test::read_text(first));
}

TEST_F(QueltReader, TakesLinesInAnyOrderAndPassesOverOthers)
{
  // The keys stand in a different order from k_meta, and "version" occurs twice, first as "2" and
  // then as "3".
  const std::string meta2 = R"({"session":{"id":"second","title":"T"},"type":"meta",)"
                            R"("_quinvel":{"version":"2","converted_from":"c","converted_at":)"
                            R"("2025-01-02T03:04:05Z","quinvel_version":"q","source_session_id":)"
                            R"("x","source_provider":"p","version":"3"}})";
  // Message "a" comes before any meta line and must still be kept. The "Meta" line would be an
  // error if type names ignored case, since its _quinvel is a number. Of the two real meta lines
  // the later one wins, so the id is "second" and not "s".
  const std::string content = std::string(R"({"type":"message","id":"a"})") + "\r\n" +
                              k_meta + "\r\n" +
                              "\n"
                              "  \t\r\n"
                              "\xc2\xa0\xc2\xa0\n" // only non-breaking spaces: blank
                              "[1,2]\n"
                              "\"meta\"\n"
                              "5\n"
                              R"({"type":"Meta","_quinvel":5})" "\n"
                              R"({"type":5})" "\n"
                              R"({"id":"no type"})" "\n"
                              R"({"type":"message","id":"b"})" "\n" +
                              meta2 + "\n" +
                              R"({"type":"message","id":"c"})"; // no final line feed
  auto session = read(content);
  ASSERT_TRUE(session) << session.error().display();
  EXPECT_EQ(session->session.id, "second");
  EXPECT_EQ(session->session.title, "T");
  EXPECT_EQ(session->meta.version, "3"); // a repeated key keeps its last value
  ASSERT_EQ(session->messages.size(), 3u);
  EXPECT_EQ(session->messages[0].id, "a");
  EXPECT_EQ(session->messages[1].id, "b");
  EXPECT_EQ(session->messages[2].id, "c");
}

TEST_F(QueltReader, OnlyAMetaLineGivesASessionWithoutMessages)
{
  auto session = read(meta_line(R"({"id":"s","title":null,"tags":[]})") + "\n");
  ASSERT_TRUE(session) << session.error().display();
  // 1735787045 is 2025-01-02T03:04:05Z, the converted_at of k_quinvel, in seconds since 1970.
  EXPECT_EQ(session->meta.converted_at, (UtcTime{1735787045, 0}));
  EXPECT_EQ(session->session.title, std::nullopt);
  EXPECT_EQ(session->session.tags, std::vector<std::string>{});
  EXPECT_TRUE(session->messages.empty());
}

TEST_F(QueltReader, MessageLineWithOnlyItsTypeTakesEveryDefault)
{
  // A missing timestamp defaults to the time of reading, so the clock is taken on both sides of
  // the read and the value must lie between them, ends included.
  const UtcTime before = utc_now();
  auto session = read(k_meta + "\n" + R"({"type":"message"})" + "\n");
  const UtcTime after = utc_now();
  ASSERT_TRUE(session) << session.error().display();
  ASSERT_EQ(session->messages.size(), 1u);
  const QuinvelMessage& m = session->messages[0];
  EXPECT_EQ(m.id, "");
  EXPECT_EQ(m.role, Role::user);
  EXPECT_TRUE(m.content.empty());
  EXPECT_GE(unix_millis(m.timestamp), unix_millis(before));
  EXPECT_LE(unix_millis(m.timestamp), unix_millis(after));
  EXPECT_EQ(m.metadata, std::nullopt);
  EXPECT_EQ(m.parent_id, std::nullopt);
  EXPECT_EQ(m.turn_index, std::nullopt);
}

TEST_F(QueltReader, EachMessageFieldFallsBackOnItsOwn)
{
  // Metadata that is present but unusable gives this empty value, whereas null gives nullopt. One
  // bad member is enough: with input_tokens at -1, the valid model "m" is dropped too.
  const MessageMetadata empty_metadata{};
  struct Case {
    std::string_view members; // added to {"type":"message", ...}
    std::function<void(const QuinvelMessage&)> check;
  };
  // Expected for a space instead of "T" with a small "z", and for 05:04:05 at +02:00, which is
  // 03:04:05 UTC. The ten fraction digits of that second text are cut to nine, giving 123456789
  // nanoseconds.
  const UtcTime t{1735787045, 0};
  // "User" and 7 both end at Role::user, which is also the default; the "system" row shows that
  // the role is really read. Content counts only as an object with a "blocks" array, and there
  // unusable elements are dropped one by one while the good ones stay. 4294967295 is the largest
  // 32-bit unsigned value.
  const Case cases[] = {
    {R"("role":"User")", [](auto& m) { EXPECT_EQ(m.role, Role::user); }},
    {R"("role":"system")", [](auto& m) { EXPECT_EQ(m.role, Role::system); }},
    {R"("role":7,"id":5)", [](auto& m) { EXPECT_EQ(m.role, Role::user); EXPECT_EQ(m.id, ""); }},
    {R"("timestamp":"2025-01-02 03:04:05z")", [&](auto& m) { EXPECT_EQ(m.timestamp, t); }},
    {R"("timestamp":"2025-01-02T05:04:05.1234567891+02:00")",
     [&](auto& m) { EXPECT_EQ(m.timestamp, (UtcTime{t.seconds, 123'456'789})); }},
    {R"("content":{"blocks":[{"type":"text","text":"ok"},{"type":"nope"},5,{"type":"text"}]})",
     [](auto& m) { EXPECT_EQ(m.content, std::vector<ContentBlock>{TextBlock{"ok"}}); }},
    {R"("content":[{"type":"text","text":"ok"}])", [](auto& m) { EXPECT_TRUE(m.content.empty()); }},
    {R"("content":{"blocks":{"type":"text","text":"ok"}})",
     [](auto& m) { EXPECT_TRUE(m.content.empty()); }},
    {R"("metadata":null)", [](auto& m) { EXPECT_EQ(m.metadata, std::nullopt); }},
    {R"("metadata":"x")", [&](auto& m) { EXPECT_EQ(m.metadata, empty_metadata); }},
    {R"("metadata":{"model":"m","usage":{"input_tokens":-1}})",
     [&](auto& m) { EXPECT_EQ(m.metadata, empty_metadata); }},
    {R"("metadata":{"model":"m","agent":"a","usage":{"total_tokens":3}})",
     [](auto& m) {
       // A fatal failure here returns from the lambda only, which is enough to keep the lines
       // below from using an absent value.
       ASSERT_TRUE(m.metadata);
       EXPECT_EQ(m.metadata->model, "m");
       EXPECT_EQ(m.metadata->usage, (TokenUsage{std::nullopt, std::nullopt, 3}));
       // "agent" has no field of its own and goes to extra, while model and usage must not appear
       // there a second time.
       EXPECT_EQ(m.metadata->extra, json::Value(json::Object{{"agent", "a"}}));
     }},
    {R"("parent_id":"")", [](auto& m) { EXPECT_EQ(m.parent_id, ""); }},
    {R"("parent_id":3)", [](auto& m) { EXPECT_EQ(m.parent_id, std::nullopt); }},
    {R"("turn_index":0)", [](auto& m) { EXPECT_EQ(m.turn_index, 0u); }},
    {R"("turn_index":4294967295)", [](auto& m) { EXPECT_EQ(m.turn_index, 4294967295u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    // The members are pasted after a comma, so each case must give at least one member in valid
    // JSON.
    auto session =
      read(k_meta + "\n{\"type\":\"message\"," + std::string(c.members) + "}\n");
    ASSERT_TRUE(session) << session.error().display();
    ASSERT_EQ(session->messages.size(), 1u);
    c.check(session->messages[0]);
  }
}

TEST_F(QueltReader, UnusableTimestampsAndTurnIndexesGiveTheDefault)
{
  // Each text has one flaw: no zone, a space before the zone, a zone name, an offset without a
  // colon, hour 24, 30 February, a leading space.
  const std::string_view timestamps[] = {
    "2025-01-02T03:04:05",       "2025-01-02T03:04:05 Z",     "2025-01-02T03:04:05UTC",
    "2025-01-02T03:04:05+0200",  "2025-01-02T24:00:00Z",      "2025-02-30T00:00:00Z",
    " 2025-01-02T03:04:05Z",
  };
  for (std::string_view ts : timestamps) {
    const UtcTime before = utc_now();
    auto session = read(k_meta + "\n{\"type\":\"message\",\"timestamp\":\"" +
                        std::string(ts) + "\"}\n");
    ASSERT_TRUE(session) << session.error().display();
    // These texts name times early in 2025, so one that was accepted after all would fall before
    // the clock reading and fail. at(0) throws if the message itself was lost.
    EXPECT_GE(unix_millis(session->messages.at(0).timestamp), unix_millis(before)) << ts;
  }
  // The first is one more than 32 bits can hold. "2.0" and "1e2" are whole in value but written as
  // floating-point numbers, and that form alone rules them out.
  const std::string_view turn_indexes[] = {"4294967296", "-1", "2.0", "1e2", "\"3\"", "true"};
  for (std::string_view n : turn_indexes) {
    auto session = read(k_meta + "\n{\"type\":\"message\",\"turn_index\":" +
                        std::string(n) + "}\n");
    ASSERT_TRUE(session) << session.error().display();
    EXPECT_EQ(session->messages.at(0).turn_index, std::nullopt) << n;
  }
}

TEST_F(QueltReader, FaultsEndTheReadWithTheirExactMessage)
{
  const std::string p = path().string();
  const std::string& meta = k_meta;
  // Faults in reading or parsing a line name the line and the path; faults in the content of a
  // meta line give the bare message.
  struct Case {
    std::string_view name;
    std::string content;
    std::string error;
  };
  const Case cases[] = {
    {"empty file", "", "Missing meta line in quelt file"},
    {"only blank lines", "\n \n\t\r\n", "Missing meta line in quelt file"},
    {"only messages", "{\"type\":\"message\"}\n", "Missing meta line in quelt file"},
    {"byte-order mark", "\xef\xbb\xbf" + meta + "\n",
     "Failed to parse JSON at line 1 in " + p + ": expected value at line 1 column 1"},
    {"non-breaking space after the value", meta + "\xc2\xa0\n",
     "Failed to parse JSON at line 1 in " + p + ": trailing characters at line 1 column " +
       std::to_string(meta.size() + 1)},
    {"bad fourth line after a blank third", meta + "\n{\"type\":\"message\"}\n\n{\"type\":\n",
     "Failed to parse JSON at line 4 in " + p + ": EOF while parsing a value at line 1 column 8"},
    {"invalid UTF-8", meta + "\n{\"id\":\"\xff\"}\n" + meta + "\n",
     "Failed to read line 2 from " + p + ": stream did not contain valid UTF-8"},
    {"meta without session", R"({"type":"meta","_quinvel":)" + std::string(k_quinvel) + "}\n",
     "invalid type: null, expected struct SessionInfo"},
    {"meta without _quinvel", "{\"type\":\"meta\",\"session\":{\"id\":\"s\"}}\n",
     "invalid type: null, expected struct QuinvelMeta"},
    {"_quinvel a number", "{\"type\":\"meta\",\"_quinvel\":5,\"session\":{\"id\":\"s\"}}\n",
     "invalid type: integer `5`, expected struct QuinvelMeta"},
    {"keys examined in ascending order",
     R"({"type":"meta","session":{"id":"s"},"_quinvel":{"version":1,"converted_from":2}})",
     "invalid type: integer `2`, expected a string"},
    {"missing field after every value passed",
     R"({"type":"meta","session":{"id":"s"},"_quinvel":{"version":"1"}})",
     "missing field `converted_from`"},
    {"_quinvel array of six",
     R"({"type":"meta","session":{"id":"s"},"_quinvel":["1","c","2025-01-02T03:04:05Z","q","s","p"]})",
     "invalid length 6, expected struct QuinvelMeta with 7 elements"},
    {"_quinvel array of eight",
     R"({"type":"meta","session":{"id":"s"},"_quinvel":["1","c","2025-01-02T03:04:05Z","q","s","p",null,1]})",
     "invalid length 8, expected fewer elements in array"},
    {"session array with a bad tag list",
     meta_line(R"(["s",null,null,null,null,"t"])"),
     "invalid type: string \"t\", expected a sequence"},
    {"session date-time with the lenient reading failing",
     meta_line(R"({"id":"s","created_at":"2025-01-02"})"),
     "premature end of input"},
    {"second meta line faulty", meta + "\n" + R"({"type":"meta","session":{"id":"s"}})" + "\n",
     "invalid type: null, expected struct QuinvelMeta"},
  };
  for (const Case& c : cases) {
    auto session = read(c.content);
    ASSERT_FALSE(session) << c.name;
    // The whole text is compared, so any change of wording in the reader has to be made here too.
    EXPECT_EQ(session.error().display(), c.error) << c.name;
  }
}

TEST_F(QueltReader, UnopenableFileNamesThePathAsPassed)
{
  const std::string missing = (home.work / "none.quelt").string();
  auto session = read_quelt_file(missing);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().display(),
            "Failed to open quelt file: " + missing + ": No such file or directory (os error 2)");

  // Linux lets a directory be opened for reading and reports error 21 only when it is read, yet
  // the message expected is the one for a failed open.
  const std::string folder = home.work.string();
  session = read_quelt_file(folder);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().display(),
            "Failed to open quelt file: " + folder + ": Is a directory (os error 21)");
}

TEST_F(QueltReader, TruncatedFilesReadOrFailCleanly)
{
  ASSERT_TRUE(write_quelt_file(path().string(), test::rich_session()));
  const std::string bytes = test::read_text(path());
  const fs::path cut = home.work / "cut.quelt";
  // Tries each proper prefix, from the empty file to all but the last byte. A cut between lines
  // can leave a shorter session that reads well; a cut inside a line should give an error, and
  // that error must have a text.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    test::write_text(cut, std::string_view(bytes).substr(0, n));
    auto session = read_quelt_file(cut.string());
    if (session) {
      EXPECT_LE(session->messages.size(), 3u);
    } else {
      EXPECT_FALSE(session.error().display().empty());
    }
  }
}

} // namespace
} // namespace quinvel
