/*
 * Checks the indented JSON form of a session in both directions: session to text, text to session,
 * and the same through files. Exact texts pin the writer's layout, and comparing sessions shows
 * what the reader restores. Further cases feed the reader forms the writer does not emit, cut
 * documents short, and make file writes fail to see that the old target stays as it was. The
 * sessions are mostly test::rich_session() or variations of it, so a change there reaches many of
 * these tests.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <string_view>

#include "format/rich_session.hpp"
#include "format/session_document.hpp"
#include "support/temp_home.hpp"
#include "platform/files.hpp"
#include "platform/signals.hpp"

namespace quinvel {
namespace {

// Keys stand in a fixed order here, not a sorted one, and the extra metadata keys follow source,
// model and usage. Absent optional fields are left out, where the quelt form writes null for those
// of a message. All times end in Z. There is no line feed after the last brace, which the
// truncation test depends on.
constexpr std::string_view k_rich_document = R"__({
  "meta": {
    "version": "1.0",
    "converted_from": "claude",
    "converted_at": "2025-01-02T03:04:05.120Z",
    "quinvel_version": "0.1.0",
    "source_session_id": "s-1",
    "source_provider": "claude",
    "converted_by": "quinvel-cli"
  },
  "session": {
    "id": "s-1",
    "title": "Fix \"bug\"\\\tnow",
    "project_dir": "/home/u/proj",
    "created_at": "2025-01-02T03:04:05Z",
    "last_active_at": "2025-01-02T03:05:05.123456Z",
    "tags": [
      "a",
      "b"
    ]
  },
  "messages": [
    {
      "id": "m1",
      "role": "user",
      "content": [
        {
          "type": "text",
          "text": "hello/wörld\n\u0001"
        }
      ],
      "timestamp": "2025-01-02T03:04:06.123456789Z"
    },
    {
      "id": "m2",
      "role": "assistant",
      "content": [
        {
          "type": "thinking",
          "thinking": "hmm",
          "signature": "sig"
        },
        {
          "type": "tool_use",
          "id": "t1",
          "name": "bash",
          "input": {
            "a": [
              true,
              null,
              2.5
            ],
            "b": 1
          }
        },
        {
          "type": "text",
          "text": "done"
        }
      ],
      "timestamp": "2025-01-02T03:04:07Z",
      "metadata": {
        "source": {
          "provider": "claude",
          "original_id": "o1"
        },
        "model": "m",
        "usage": {
          "input_tokens": 10,
          "output_tokens": 20
        },
        "agent": "x",
        "mode": "fast",
        "type": "t",
        "zz": {
          "k": -1
        }
      },
      "parent_id": "",
      "turn_index": 0
    },
    {
      "id": "m3",
      "role": "tool",
      "content": [
        {
          "type": "tool_result",
          "tool_use_id": "t1",
          "content": "out",
          "is_error": true
        },
        {
          "type": "image",
          "mime_type": "image/png",
          "data": "AAA="
        },
        {
          "type": "file",
          "path": "a.txt"
        },
        {
          "type": "file",
          "path": "b.txt",
          "content": "B"
        },
        {
          "type": "thinking",
          "thinking": "plain"
        },
        {
          "type": "tool_use",
          "id": "t2",
          "name": "ls"
        }
      ],
      "timestamp": "2025-01-02T03:04:08.000001Z",
      "metadata": {},
      "parent_id": "m2",
      "turn_index": 4294967295
    }
  ]
})__";

TEST(SessionDocumentWriter, RichSessionIsExact)
{
  auto text = write_session_document_pretty(test::rich_session());
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_EQ(*text, k_rich_document);
}

TEST(SessionDocumentWriter, MinimalSessionKeepsEmptyListsAndObjects)
{
  QuinvelSession s;
  s.meta = QuinvelMeta{"1.0", "codex", {0, 0}, "0.1.0", "x", "codex", std::nullopt};
  s.session.id = "x";
  // A list that is present but empty is written as [], while the absent title and times leave no
  // key behind.
  s.session.tags = std::vector<std::string>{};
  QuinvelMessage m;
  m.id = "m";
  // Seven nanoseconds need all nine digits: .000000007. The role is not set, so the expected
  // "user" is the default of a new message.
  m.timestamp = {0, 7};
  m.metadata = MessageMetadata{};
  // A present but empty usage is written as {}. A null extra adds no keys and is not an error,
  // unlike the other non-object values tested further down.
  m.metadata->usage = TokenUsage{}; // extra stays null
  s.messages = {m};
  auto text = write_session_document_pretty(s);
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_EQ(*text, R"({
  "meta": {
    "version": "1.0",
    "converted_from": "codex",
    "converted_at": "1970-01-01T00:00:00Z",
    "quinvel_version": "0.1.0",
    "source_session_id": "x",
    "source_provider": "codex"
  },
  "session": {
    "id": "x",
    "tags": []
  },
  "messages": [
    {
      "id": "m",
      "role": "user",
      "content": [],
      "timestamp": "1970-01-01T00:00:00.000000007Z",
      "metadata": {
        "usage": {}
      }
    }
  ]
})");

  // Without messages the key still appears, with both brackets on one line.
  s.messages.clear();
  text = write_session_document_pretty(s);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->ends_with("\n  \"messages\": []\n}")) << *text;
}

TEST(SessionDocumentReader, EmptyListsAndObjectsReadBackPresent)
{
  QuinvelSession s;
  s.meta = QuinvelMeta{"1.0", "codex", {0, 0}, "0.1.0", "x", "codex", std::nullopt};
  s.session.id = "x";
  s.session.tags = std::vector<std::string>{};
  QuinvelMessage m;
  m.id = "m";
  m.metadata = MessageMetadata{};
  m.metadata->usage = TokenUsage{};
  s.messages = {m};
  auto text = write_session_document_pretty(s);
  ASSERT_TRUE(text) << text.error().display();
  auto back = deserialize_session_document_json(*text);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->session.tags, std::vector<std::string>{});
  ASSERT_EQ(back->messages.size(), 1u);
  ASSERT_TRUE(back->messages[0].metadata);
  EXPECT_EQ(back->messages[0].metadata->usage, TokenUsage{});
  // The extra was null when written but reads back as an empty object, so the message would not
  // compare equal to the original. That is why its fields are checked one by one.
  EXPECT_EQ(back->messages[0].metadata->extra, json::Value::object());
  // Null and empty extras give the same text, so a second write matches the first despite that
  // difference.
  auto again = write_session_document_pretty(*back);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *text);

  // With the message gone nothing differs any more, and the whole session can be compared.
  s.messages.clear();
  back = deserialize_session_document_json(*write_session_document_pretty(s));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, s);
}

TEST(SessionDocumentReader, RepeatedExtraKeyKeepsTheLaterValue)
{
  // The key "note" occurs twice with a known field between them: the value 1 gives way to [2], and
  // model keeps "a".
  const std::string text =
    R"({"meta": {"version": "1.0", "converted_from": "c", "converted_at": "2025-01-02T03:04:05Z",)"
    R"( "quinvel_version": "0.1.0", "source_session_id": "s", "source_provider": "c"},)"
    R"( "session": {"id": "s"}, "messages": [{"id": "m", "role": "user", "content": [],)"
    R"( "timestamp": "2025-01-02T03:04:05Z",)"
    R"( "metadata": {"note": 1, "model": "a", "note": [2]}}]})";
  auto session = deserialize_session_document_json(text);
  ASSERT_TRUE(session) << session.error().display();
  const auto& metadata = session->messages.at(0).metadata;
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->model, "a");
  EXPECT_EQ(metadata->extra, json::Value(json::Object{{"note", json::Value(json::Array{2})}}));
}

// Extra keys are merged into the metadata object itself, so the extra must be an object or null.
// The string form and the file form have to give the same message.
TEST(SessionDocumentWriter, ExtraThatIsNoObjectFailsBeforeTheFileIsTouched)
{
  struct Case {
    json::Value extra;
    std::string_view got;
  };
  // The words name only the kind of value, so 5 and -5 share one text and an array is called a
  // sequence.
  const Case cases[] = {
    {true, "a boolean"}, {5, "an integer"}, {-5, "an integer"},
    {1.5, "a float"},    {"s", "a string"}, {json::Value::array(), "a sequence"},
  };
  test::TempHome home;
  for (const Case& c : cases) {
    QuinvelSession s = test::rich_session();
    // Message 1 is the assistant's, whose metadata is filled in, so only the extra makes this
    // session unwritable.
    s.messages[1].metadata->extra = c.extra;
    const std::string expected = "can only flatten structs and maps (got " + std::string(c.got) + ")";
    auto text = write_session_document_pretty(s);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().display(), expected);

    const fs::path path = home.work / "out.json";
    auto written = write_session_document_file(path.string(), s);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().display(), expected);
    // No file existed before, so finding one here would mean the target was created before the
    // metadata was checked.
    EXPECT_FALSE(fs::exists(path));
  }
}

TEST(SessionDocumentReader, RoundTripIsByteIdentical)
{
  auto session = deserialize_session_document_json(k_rich_document);
  ASSERT_TRUE(session) << session.error().display();
  // Comparing with the session built in memory tests the reader by itself; a write and read alone
  // could hide an error made in both directions.
  EXPECT_EQ(*session, test::rich_session());
  auto again = write_session_document_pretty(*session);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, k_rich_document);
}

TEST(SessionDocumentReader, AcceptsWhatTheWriterNeverProduces)
{
  // Keys in another order, unknown members (nested deeper than the limit), nulls for
  // optional fields, the array forms, a role object, a tag last, trailing line feeds.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // The array forms give the fields by position, in the order the writer lists its keys. A message
  // is id, role, content, timestamp, metadata, parent_id, turn_index, and a block starts with its
  // type tag. "meta" comes last, so the reader cannot count on having seen it before the messages.
  const std::string text = R"({"comment": )" + deep + R"(,
    "messages": [
      {"turn_index": null, "parent_id": null, "metadata": null, "skip": )" + deep + R"(,
       "timestamp": "2025-01-02 05:04:05.5+02:00", "content": [
         {"text": "hi", "extra": 1, "type": "text"},
         ["tool_use", "t", "n", null],
         {"type": "tool_use", "id": "u", "name": "n", "input": {}}],
       "role": {"assistant": null}, "id": "m"},
      ["m2", "user", [], "2025-01-02T03:04:05Z", {"model": null, "note": null}, "p", 7]
    ],
    "session": ["s", null, null, null, null, null],
    "meta": {"converted_by": null, "source_provider": "c", "source_session_id": "s",
             "quinvel_version": "0.1.0", "converted_at": "2025-01-02T03:04:05z",
             "converted_from": "c", "version": "1.0", "unknown": {"a": [1]}}
  }


)";
  auto session = deserialize_session_document_json(text);
  ASSERT_TRUE(session) << session.error().display();
  EXPECT_EQ(session->meta.converted_by, std::nullopt);
  // The text ends in a lower-case z, which is read as UTC.
  EXPECT_EQ(session->meta.converted_at, (UtcTime{1735787045, 0}));
  SessionInfo only_id;
  only_id.id = "s";
  // Five nulls after the id leave all the optional session fields absent, the tags included,
  // rather than giving an empty list.
  EXPECT_EQ(session->session, only_id);
  ASSERT_EQ(session->messages.size(), 2u);
  const QuinvelMessage& first = session->messages[0];
  EXPECT_EQ(first.role, Role::assistant);
  // A space may stand in place of the T, and the offset is taken off: 05:04:05.5 at +02:00 is
  // 03:04:05.5 UTC, the same second as above plus 500'000'000 nanoseconds.
  EXPECT_EQ(first.timestamp, (UtcTime{1735787045, 500'000'000}));
  EXPECT_EQ(first.metadata, std::nullopt);
  EXPECT_EQ(first.parent_id, std::nullopt);
  ASSERT_EQ(first.content.size(), 3u);
  EXPECT_EQ(first.content[0], ContentBlock(TextBlock{"hi"}));
  // A null input means no input, while the {} of the next block stays a present, empty object.
  EXPECT_EQ(first.content[1], ContentBlock(ToolUseBlock{"t", "n", std::nullopt}));
  EXPECT_EQ(first.content[2], ContentBlock(ToolUseBlock{"u", "n", json::Value::object()}));
  const QuinvelMessage& second = session->messages[1];
  ASSERT_TRUE(second.metadata);
  EXPECT_EQ(second.metadata->model, std::nullopt);
  // Null has two meanings in metadata: for the known field model it means absent, but under an
  // unknown key it is a value and is kept.
  EXPECT_EQ(second.metadata->extra, json::Value(json::Object{{"note", nullptr}}));
  EXPECT_EQ(second.parent_id, "p");
  EXPECT_EQ(second.turn_index, 7u);

  auto written = write_session_document_pretty(*session);
  ASSERT_TRUE(written);
  // The kept null must also survive writing, and the absent model must not come back as a key.
  EXPECT_NE(written->find(R"("metadata": {
        "note": null
      })"), std::string::npos) << *written;
  EXPECT_NE(written->find(R"("input": {})"), std::string::npos);
}

// Tries each proper prefix, from the empty text to the one lacking just the last brace. All must
// fail because that brace is the document's last character; with a line feed after it, the longest
// prefix would be a complete document. One prefix also ends between the two bytes of the ö.
TEST(SessionDocumentReader, TruncatedDocumentsFailWithoutCrashing)
{
  const std::string text(k_rich_document);
  for (std::size_t n = 0; n < text.size(); ++n) {
    auto session = deserialize_session_document_json(std::string_view(text).substr(0, n));
    ASSERT_FALSE(session) << n;
    // Each failure must carry a position, so a cut document is reported as a parse error at a
    // line.
    EXPECT_NE(session.error().display().find(" at line "), std::string::npos) << n;
  }
}

TEST(SessionDocumentFile, WritesTheTextAndReadsItBack)
{
  test::TempHome home;
  const fs::path path = home.work / "s.json";
  test::write_text(path, std::string(5000, 'x')); // replaced entirely
  ASSERT_TRUE(write_session_document_file(path.string(), test::rich_session()));
  EXPECT_EQ(test::read_text(path), k_rich_document);
  auto session = read_session_document_file(path.string());
  ASSERT_TRUE(session) << session.error().display();
  EXPECT_EQ(*session, test::rich_session());
}

TEST(SessionDocumentFile, FileErrorsPassUpUnchanged)
{
  test::TempHome home;
  const fs::path bad_utf8 = home.work / "bad.json";
  // The byte ff cannot occur in UTF-8, so reading fails on the encoding and not on the JSON.
  test::write_text(bad_utf8, "{\"meta\": \"\xff\"}");
  auto read = read_session_document_file(bad_utf8.string());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().display(), "stream did not contain valid UTF-8");

  read = read_session_document_file((home.work / "missing.json").string());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().display(), "No such file or directory (os error 2)");

  // The folder "no" does not exist. The message is the bare system error, without the path that
  // write_quelt_file puts in front.
  auto written = write_session_document_file((home.work / "no" / "s.json").string(),
                                             test::rich_session());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().display(), "No such file or directory (os error 2)");
}

// A session of many blocks' worth of text, one message far larger than a block, so
// the file is written in many pieces that must join to exactly the string form.
QuinvelSession long_session()
{
  QuinvelSession s = test::rich_session();
  // A copy, because the loop below appends to s.messages; walking that vector while it grows could
  // leave the iterators dangling.
  const std::vector<QuinvelMessage> base = s.messages;
  for (int i = 0; i < 400; ++i) {
    // Taken by value so that the id can change per round, as in "m1-0" and "m1-1", without
    // altering base.
    for (QuinvelMessage m : base) {
      m.id += "-" + std::to_string(i);
      s.messages.push_back(std::move(m));
    }
  }
  QuinvelMessage big = base[0];
  // The quote, the line feed and the two-byte letter come after 200'000 plain characters, so
  // escaping and multi-byte text are also tested far into one long string.
  big.content = {TextBlock{std::string(200'000, 'x') + "\"\n\xc3\xa9"}};
  // Three base messages, the three of round 0 and "m1-1" come before position 7, so ordinary
  // messages stand on both sides of the large one.
  s.messages.insert(s.messages.begin() + 7, big);
  return s;
}

TEST(SessionDocumentFile, ALongSessionIsStreamedByteForByte)
{
  const QuinvelSession s = long_session();
  auto text = write_session_document_pretty(s);
  ASSERT_TRUE(text);
  // Guards the test itself: the text must exceed 262'144 bytes, or it would not be long enough to
  // be written in many pieces.
  ASSERT_GT(text->size(), 4u * 64 * 1024);
  test::TempHome home;
  const fs::path path = home.work / "long.json";
  ASSERT_TRUE(write_session_document_file(path.string(), s));
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both long texts.
  EXPECT_TRUE(test::read_text(path) == *text);
  auto back = read_session_document_file(path.string());
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_TRUE(*back == s);
}

// Writes the long session under a file-size limit (SIGXFSZ ignored, as the program
// does); true when the failure part way is reported.
bool write_fails_under_a_size_limit(const fs::path& path)
{
  // Must come before the write: by default the signal ends the process, but when it is ignored the
  // write call fails with error 27, which can be reported.
  ignore_file_size_signal();
  // The large message alone is twice this many bytes, so the limit is hit after part of the text
  // has been written. The hard limit is lowered too, and an ordinary process cannot raise it
  // again.
  const rlimit limit{100'000, 100'000};
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
    return false;
  }
  auto written = write_session_document_file(path.string(), long_session());
  return !written && written.error().display() == "File too large (os error 27)";
}

// A write that fails part way is reported and leaves the old document whole.
TEST(SessionDocumentFile, AWriteErrorPartWayIsReported)
{
  test::TempHome home;
  const fs::path path = home.work / "old.json";
  test::write_text(path, "{\"old\": true}");
  // The call runs in a child process, so the lowered limit and the ignored signal end with it.
  // Exit code 0 stands for the expected error; a failed setrlimit or another outcome gives 1. The
  // empty pattern accepts whatever the child prints.
  EXPECT_EXIT(std::_Exit(write_fails_under_a_size_limit(path) ? 0 : 1), testing::ExitedWithCode(0), "");
  EXPECT_EQ(test::read_text(path), "{\"old\": true}");
  // Only old.json may remain in the folder; a partly written file left beside it would make the
  // count 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(home.work), fs::directory_iterator()), 1);
}

// A device named as the target is refused, never replaced by a plain file.
TEST(SessionDocumentFile, ADeviceTargetIsLeftAlone)
{
  if (!fs::exists("/dev/full")) {
    GTEST_SKIP() << "no /dev/full";
  }
  auto written = write_session_document_file("/dev/full", long_session());
  ASSERT_FALSE(written);
  // Writing to this device would fail for lack of space, so this message shows that the target was
  // refused for its type before any text was sent.
  EXPECT_EQ(written.error().display(), "Not a regular file");
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

} // namespace
} // namespace quinvel
