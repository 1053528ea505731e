/*
 * Writes sessions to files in a temporary folder and compares the file, or its last line, byte for
 * byte with literal text. Failures are checked through the error's display text, and one case also
 * checks that a file already there survives. The large sample comes from test::rich_session(), so
 * its expected text and that function have to change together.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "format/quelt_writer.hpp"
#include "format/rich_session.hpp"
#include "support/temp_home.hpp"

namespace quinvel {
namespace {

namespace fs = std::filesystem;

// One JSON object per line, the meta line first and then a line per message, with the keys of each
// object in sorted order. Thus in m2's metadata the extra keys agent and mode come before model,
// and type falls between source and usage. Message times end in +00:00, meta and session times in
// Z. Absent message fields such as turn_index are written as null, but absent block fields, such
// as the content of a.txt, are left out.
constexpr std::string_view k_rich_quelt = R"__({"_quinvel":{"converted_at":"2025-01-02T03:04:05.120Z","converted_by":"quinvel-cli","converted_from":"claude","quinvel_version":"0.1.0","source_provider":"claude","source_session_id":"s-1","version":"1.0"},"session":{"created_at":"2025-01-02T03:04:05Z","id":"s-1","last_active_at":"2025-01-02T03:05:05.123456Z","project_dir":"/home/u/proj","tags":["a","b"],"title":"Fix \"bug\"\\\tnow"},"type":"meta"}
{"content":{"blocks":[{"text":"hello/wörld\n\u0001","type":"text"}]},"id":"m1","metadata":null,"parent_id":null,"role":"user","timestamp":"2025-01-02T03:04:06.123456789+00:00","turn_index":null,"type":"message"}
{"content":{"blocks":[{"signature":"sig","thinking":"hmm","type":"thinking"},{"id":"t1","input":{"a":[true,null,2.5],"b":1},"name":"bash","type":"tool_use"},{"text":"done","type":"text"}]},"id":"m2","metadata":{"agent":"x","mode":"fast","model":"m","source":{"original_id":"o1","provider":"claude"},"type":"t","usage":{"input_tokens":10,"output_tokens":20},"zz":{"k":-1}},"parent_id":"","role":"assistant","timestamp":"2025-01-02T03:04:07+00:00","turn_index":0,"type":"message"}
{"content":{"blocks":[{"content":"out","is_error":true,"tool_use_id":"t1","type":"tool_result"},{"data":"AAA=","mime_type":"image/png","type":"image"},{"path":"a.txt","type":"file"},{"content":"B","path":"b.txt","type":"file"},{"thinking":"plain","type":"thinking"},{"id":"t2","name":"ls","type":"tool_use"}]},"id":"m3","metadata":{},"parent_id":"m2","role":"tool","timestamp":"2025-01-02T03:04:08.000001+00:00","turn_index":4294967295,"type":"message"}
)__";

TEST(QueltWriter, RichSessionIsExact)
{
  test::TempHome home;
  const fs::path path = home.work / "s.quelt";
  auto written = write_quelt_file(path.string(), test::rich_session());
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(test::read_text(path), k_rich_quelt);
}

TEST(QueltWriter, SmallSessionsAndReplacedFiles)
{
  test::TempHome home;
  const fs::path path = home.work / "s.quelt";
  // The old content is far longer than the new line, so a tail left behind would break the exact
  // comparison.
  test::write_text(path, std::string(10000, 'x'));

  QuinvelSession s;
  // The nullopt is converted_by, which is left out of the line rather than written as null.
  s.meta = QuinvelMeta{"1.0", "codex", {0, 0}, "0.1.0", "x", "codex", std::nullopt};
  s.session.id = "x";
  ASSERT_TRUE(write_quelt_file(path.string(), s));
  EXPECT_EQ(test::read_text(path),
            R"({"_quinvel":{"converted_at":"1970-01-01T00:00:00Z","converted_from":"codex",)"
            R"("quinvel_version":"0.1.0","source_provider":"codex","source_session_id":"x",)"
            R"("version":"1.0"},"session":{"id":"x"},"type":"meta"})"
            "\n");

  QuinvelMessage m;
  m.id = "m";
  m.role = Role::developer;
  m.timestamp = {0, 120'000'000};
  s.messages = {m};
  ASSERT_TRUE(write_quelt_file(path.string(), s));
  const std::string text = test::read_text(path);
  // The leading line feed proves that the message starts a line of its own after the meta line.
  // 120'000'000 nanoseconds print as .120.
  EXPECT_TRUE(text.ends_with(
    "\n"
    R"({"content":{"blocks":[]},"id":"m","metadata":null,"parent_id":null,"role":"developer",)"
    R"("timestamp":"1970-01-01T00:00:00.120+00:00","turn_index":null,"type":"message"})"
    "\n"))
    << text;
}

TEST(QueltWriter, CreateFailureNamesThePathAsPassed)
{
  test::TempHome home;
  // The folder "no" is not there, so creating the file fails with error 2; the second half passes
  // an existing folder and gets error 21.
  const std::string missing = (home.work / "no" / "s.quelt").string();
  auto written = write_quelt_file(missing, test::rich_session());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().display(),
            "Failed to create quelt file: " + missing + ": No such file or directory (os error 2)");

  const std::string folder = home.work.string();
  written = write_quelt_file(folder, test::rich_session());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().display(),
            "Failed to create quelt file: " + folder + ": Is a directory (os error 21)");
}

TEST(QueltWriter, UnwritableMetadataLeavesAnExistingFileAlone)
{
  test::TempHome home;
  const fs::path path = home.work / "s.quelt";
  test::write_text(path, "keep\n");
  QuinvelSession s = test::rich_session();
  // This message's metadata is present though empty, so the access is valid. An array has no keys
  // to merge into the metadata object. As the bad message is the last of three, the old file
  // survives only if it stays untouched until every message has been converted.
  s.messages[2].metadata->extra = json::Value(json::Array{});
  auto written = write_quelt_file(path.string(), s);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().display(), "can only flatten structs and maps (got a sequence)");
  EXPECT_EQ(test::read_text(path), "keep\n");
}

} // namespace
} // namespace quinvel
