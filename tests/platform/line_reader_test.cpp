#include "platform/line_reader.hpp"
#include "platform/files.hpp"

#include <chrono>
#include <future>
#include <random>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_home.hpp"

namespace quinvel {
namespace {

// Every line as text, or "<error: message>" for a line that failed.
std::vector<std::string> read_all(const std::filesystem::path& p)
{
  auto reader = LineReader::open(p);
  EXPECT_TRUE(reader) << reader.error().display();
  std::vector<std::string> out;
  for (int guard = 0; guard < 1000; ++guard) {
    auto line = reader->next();
    if (!line) {
      out.push_back("<error: " + line.error().display() + ">");
      continue;
    }
    if (!*line) {
      return out;
    }
    out.push_back(**line);
  }
  ADD_FAILURE() << "the reader did not end";
  return out;
}

TEST(LineReader, SplitsLinesAsWritten)
{
  const std::string long_line(20000, 'x');
  struct Case {
    std::string content;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
    {"", {}},
    {"a\nb\n", {"a", "b"}},
    {"a\r\nb\r\n", {"a", "b"}},
    {"a\nlast", {"a", "last"}},
    {"\n\n", {"", ""}},
    {"mid\rdle\n", {"mid\rdle"}},
    {"two\r\r\n", {"two\r"}},
    {"end\r", {"end\r"}},
    {"bad \xFF line\ngood\n", {"<error: stream did not contain valid UTF-8>", "good"}},
    {long_line + "\r\n" + long_line, {long_line, long_line}},
  };
  test::TempHome home;
  for (const Case& c : cases) {
    const auto p = home.root / "lines.txt";
    test::write_text(p, c.content);
    EXPECT_EQ(read_all(p), c.lines) << testing::PrintToString(c.content.substr(0, 40));
  }
}

// A listing shows what it can: the bad bytes of a line become U+FFFD, the line stays.
TEST(LineReader, LossyLinesKeepTheirGoodBytes)
{
  test::TempHome home;
  const auto p = home.root / "lossy.txt";
  test::write_text(p, "bad \xFF line\r\ncaf\xC3\xA9\ncut \xC3");
  auto reader = LineReader::open(p);
  ASSERT_TRUE(reader) << reader.error().display();
  std::vector<std::string> lines;
  for (auto line = reader->next_lossy(); line && *line; line = reader->next_lossy()) {
    lines.push_back(**line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"bad \xEF\xBF\xBD line", "caf\xC3\xA9", "cut \xEF\xBF\xBD"}));
}

TEST(LineReader, LineSplitAcrossBufferBoundaries)
{
  // Lines of every length around the 8 KiB buffer size, CRLF straddling the edge.
  test::TempHome home;
  std::string content;
  std::vector<std::string> expected;
  for (std::size_t n = 8180; n < 8200; ++n) {
    expected.push_back(std::string(n, static_cast<char>('a' + n % 26)));
    content += expected.back() + "\r\n";
  }
  test::write_text(home.root / "edge.txt", content);
  EXPECT_EQ(read_all(home.root / "edge.txt"), expected);
}

// Past the first blocks the reads grow; lines and CRLF pairs must still split exactly
// at every later block edge.
TEST(LineReader, LongFileSplitsExactlyAsReadsGrow)
{
  test::TempHome home;
  std::mt19937 rng(5);
  std::string content;
  std::vector<std::string> expected;
  while (content.size() < 1'500'000) {
    std::string line(rng() % 30'000, static_cast<char>('a' + rng() % 26));
    const bool crlf = rng() % 2 == 0;
    if (crlf && !line.empty() && rng() % 4 == 0) {
      line.back() = '\r'; // only the CR right before the LF goes
    }
    expected.push_back(line);
    content += line + (crlf ? "\r\n" : "\n");
  }
  expected.push_back("last line without a feed\r");
  content += expected.back();
  test::write_text(home.root / "long.txt", content);
  EXPECT_TRUE(read_all(home.root / "long.txt") == expected);
}

TEST(LineReader, DirectoryEndsAfterOneError)
{
  test::TempHome home;
  auto reader = LineReader::open(home.root);
  ASSERT_TRUE(reader) << reader.error().display();
  auto first = reader->next();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().display(), "Is a directory (os error 21)");
  EXPECT_TRUE(reader->io_failed());
  auto second = reader->next();
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
}

TEST(LineReader, MissingFileFailsToOpen)
{
  test::TempHome home;
  auto reader = LineReader::open(home.root / "absent.txt");
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error().display(), "No such file or directory (os error 2)");
  EXPECT_EQ(reader.error().code(), 2);
}

} // namespace
} // namespace quinvel

namespace quinvel {
namespace {

// Only regular files are read: a FIFO could wait for a writer forever and a device
// (/dev/zero) never ends. Each reader refuses them at once; a link to a file is followed.
TEST(LineReader, OnlyRegularFilesAreRead)
{
  test::TempHome home;
  const std::filesystem::path fifo = home.root / "pipe.jsonl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::filesystem::path zero_link = home.root / "zero.quelt";
  std::filesystem::create_symlink("/dev/zero", zero_link);
  for (const std::filesystem::path& p : {fifo, zero_link, std::filesystem::path("/dev/null")}) {
    SCOPED_TRACE(p.string());
    auto done = std::async(std::launch::async, [&] {
      const auto reader = LineReader::open(p);
      const auto whole = read_file_bytes(p);
      const auto input = InputFile::open_regular(p);
      return !reader && reader.error().display() == "Not a regular file" && !whole &&
             whole.error().display() == "Not a regular file" && !input &&
             input.error().display() == "Not a regular file";
    });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready)
      << "reading a special file waited or did not end";
    EXPECT_TRUE(done.get());
  }
  const std::filesystem::path file = home.root / "real.jsonl";
  test::write_text(file, "line\n");
  std::filesystem::create_symlink(file, home.root / "link.jsonl");
  auto linked = LineReader::open(home.root / "link.jsonl");
  ASSERT_TRUE(linked) << linked.error().display();
  EXPECT_EQ(linked->next().value(), "line");
}

} // namespace
} // namespace quinvel
