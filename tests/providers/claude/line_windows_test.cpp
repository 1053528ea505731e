#include "providers/claude/line_windows.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/line_reader.hpp"
#include "support/temp_home.hpp"

namespace quinvel {
namespace {

constexpr std::size_t k_head = 20;
constexpr std::size_t k_tail = 30;

struct PlainWindows {
  std::vector<std::string> head;
  std::vector<std::string> tail;
  std::optional<std::string> middle_marked; // the last line between them holding "n":
};

// The plain front-to-back reading the windows must agree with.
std::optional<PlainWindows> read_windows_front_to_back(const std::filesystem::path& path)
{
  Result<LineReader> reader = LineReader::open(path);
  if (!reader) {
    return std::nullopt;
  }
  std::vector<std::string> lines;
  for (;;) {
    Result<std::optional<std::string>> line = reader->next();
    if (!line) {
      if (reader->io_failed()) {
        return std::nullopt;
      }
      continue; // a line that is not valid UTF-8 is dropped
    }
    if (!*line) {
      break;
    }
    lines.push_back(std::move(**line));
  }
  PlainWindows w;
  for (std::size_t i = 0; i < lines.size() && i < k_head; ++i) {
    w.head.push_back(lines[i]);
  }
  for (std::size_t i = lines.size(); i-- > 0 && w.tail.size() < k_tail;) {
    w.tail.push_back(lines[i]);
  }
  for (std::size_t i = k_head; i + k_tail < lines.size(); ++i) {
    if (lines[i].find("\"n\":") != std::string::npos) {
      w.middle_marked = lines[i];
    }
  }
  return w;
}

void expect_same_windows(const std::filesystem::path& path, const std::string& label)
{
  const std::optional<LineWindows> fast = read_line_windows(path, k_head, k_tail);
  const std::optional<PlainWindows> plain = read_windows_front_to_back(path);
  ASSERT_EQ(fast.has_value(), plain.has_value()) << label;
  if (fast) {
    EXPECT_EQ(fast->head, plain->head) << label;
    EXPECT_EQ(fast->tail, plain->tail) << label;
    // The bytes between the windows hold exactly the lines neither window has.
    const std::string marker = "\"n\":";
    const std::optional<std::string> marked = last_marked_line(
      path, fast->middle_begin, fast->middle_end, marker, [](std::string_view) { return true; });
    EXPECT_EQ(marked, plain->middle_marked) << label;
  }
}

// One line of a generated file, line end included.
std::string random_line(std::mt19937& rng, std::size_t index)
{
  const std::string body = "{\"n\":" + std::to_string(index) + "}";
  switch (rng() % 12) {
  case 0:
    return "\n"; // blank
  case 1:
    return "  \t\n"; // white space only
  case 2:
    return body + "\r\n";
  case 3:
    return "bad \xC3\x28 byte\n"; // not valid UTF-8
  case 4:
    return "\xFF\r\n";
  case 5:
    return "caf\xC3\xA9 " + body + "\n";
  case 6:
    return std::string(3000 + rng() % 3000, 'm') + "\n"; // many lines per tail chunk
  case 7:
    if (rng() % 4 == 0) {
      return std::string(70000 + rng() % 70000, 'L') + "\n"; // spans read chunks
    }
    return body + "\n";
  case 8:
    return "\r\n"; // empty once its line end is dropped
  default:
    return body + "\n";
  }
}

TEST(LineWindows, AgreeWithAFrontToBackReading)
{
  test::TempHome temp;
  std::mt19937 rng(20260101);
  const std::size_t interesting[] = {0, 1, 19, 20, 21, 29, 30, 31, 49, 50, 51, 80, 120};
  int file_no = 0;
  for (int round = 0; round < 40; ++round) {
    for (const std::size_t count : interesting) {
      std::string bytes;
      for (std::size_t i = 0; i < count; ++i) {
        bytes += random_line(rng, i);
      }
      // Vary how the file ends: no final "\n", a lone "\r", a "\r" without "\n".
      switch (rng() % 5) {
      case 0:
        if (!bytes.empty()) {
          bytes.pop_back();
        }
        break;
      case 1:
        bytes += "\r";
        break;
      case 2:
        bytes += "{\"last\":1}\r";
        break;
      default:
        break;
      }
      const auto path = temp.work / ("f" + std::to_string(file_no++) + ".jsonl");
      test::write_text(path, bytes);
      expect_same_windows(path, path.filename().string() + " lines=" + std::to_string(count));
    }
  }
}

TEST(LineWindows, InvalidAndBlankLinesAtTheWindowEdges)
{
  test::TempHome temp;
  // Bad lines right at the head's end and the tail's start move both windows.
  struct Case {
    std::size_t lines;
    std::vector<std::size_t> bad;
    std::vector<std::size_t> blank;
  };
  const Case cases[] = {
    {60, {19, 20}, {21}},
    {60, {29, 30, 59}, {28}},
    {45, {0, 19, 44}, {20, 25}},
    {52, {20, 21, 22}, {}},
    {25, {5, 6, 7, 8, 9, 10}, {24}},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string bytes;
    for (std::size_t i = 0; i < c.lines; ++i) {
      if (std::find(c.bad.begin(), c.bad.end(), i) != c.bad.end()) {
        bytes += "\xC0\xAF\n";
      } else if (std::find(c.blank.begin(), c.blank.end(), i) != c.blank.end()) {
        bytes += "\n";
      } else {
        bytes += "line " + std::to_string(i) + "\n";
      }
    }
    const auto path = temp.work / ("edge" + std::to_string(n++) + ".jsonl");
    test::write_text(path, bytes);
    expect_same_windows(path, path.filename().string());
  }
}

// The middle is searched backward in pieces, the first of 16 KiB: markers and lines on
// either side of a piece's start, and lines that span pieces, are all found, the newest
// first.
TEST(LastMarkedLine, FindsMarkedLinesAcrossPieces)
{
  constexpr std::size_t k_piece = 16 * 1024;
  const std::string marker = "<MARK>";
  struct Case {
    std::string name;
    std::size_t marker_from_end; // where the marker starts, counted back from the end
    std::size_t before_marker;   // how much of its line stands before the marker
  };
  const Case cases[] = {
    {"inside the last piece", k_piece - 100, 10},
    {"marker across the piece start", k_piece + 3, 10},
    {"marker just before the piece start", k_piece + marker.size(), 10},
    {"line from one piece into the next", k_piece - 10, 3000},
    {"a line longer than a piece", k_piece - 10, k_piece + 50},
    {"far back, in a later and larger piece", 40 * k_piece + 7, 10},
  };
  test::TempHome temp;
  int n = 0;
  for (const Case& c : cases) {
    const std::string head = "head line\n";
    const std::string line = std::string(c.before_marker, 'y') + marker + "end";
    const std::string later = "later \xC3\x28 " + marker + "\n" + "rejected " + marker + "\n";
    const std::size_t after_marker = marker.size() + 3 + 1 + later.size() + 1;
    ASSERT_GE(c.marker_from_end, after_marker) << c.name;
    const std::string middle = std::string(1000, 'x') + "\n" + line + "\n" + later +
                               std::string(c.marker_from_end - after_marker, 'z') + "\n";
    const auto path = temp.work / ("m" + std::to_string(n++) + ".jsonl");
    test::write_text(path, head + middle + "tail\n");
    std::vector<std::string> offered;
    const std::optional<std::string> found =
      last_marked_line(path, head.size(), head.size() + middle.size(), marker, [&](std::string_view l) {
        offered.emplace_back(l.substr(0, 9));
        return !l.starts_with("rejected");
      });
    EXPECT_EQ(found, line) << c.name;
    // The line that is not text is never offered.
    EXPECT_EQ(offered, (std::vector<std::string>{"rejected ", line.substr(0, 9)})) << c.name;
  }
}

TEST(LastMarkedLine, NothingMarkedOrNothingToRead)
{
  test::TempHome temp;
  const auto path = temp.work / "plain.jsonl";
  test::write_text(path, "a\nb <M>\r\nc\n");
  const auto all = [](std::string_view) { return true; };
  EXPECT_EQ(last_marked_line(path, 0, 11, "<M>", all), "b <M>");
  EXPECT_EQ(last_marked_line(path, 0, 2, "<M>", all), std::nullopt);
  EXPECT_EQ(last_marked_line(path, 4, 4, "<M>", all), std::nullopt);
  EXPECT_EQ(last_marked_line(temp.work / "missing", 0, 10, "<M>", all), std::nullopt);
}

TEST(LineWindows, ShortFileFillsBothWindows)
{
  test::TempHome temp;
  std::string bytes;
  for (int i = 1; i <= 10; ++i) {
    bytes += std::to_string(i) + "\n";
  }
  const auto path = temp.work / "short.jsonl";
  test::write_text(path, bytes);
  const std::optional<LineWindows> w = read_line_windows(path, k_head, k_tail);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->head, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
  EXPECT_EQ(w->tail, (std::vector<std::string>{"10", "9", "8", "7", "6", "5", "4", "3", "2", "1"}));
}

TEST(LineWindows, UnreadableFilesGiveNothing)
{
  test::TempHome temp;
  std::filesystem::create_directories(temp.work / "dir.jsonl");
  EXPECT_FALSE(read_line_windows(temp.work / "dir.jsonl", k_head, k_tail));
  EXPECT_FALSE(read_line_windows(temp.work / "missing.jsonl", k_head, k_tail));
}

TEST(LineWindows, FifoIsLeftOutWithoutWaiting)
{
  test::TempHome temp;
  const auto fifo = temp.work / "fifo.jsonl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto reading = std::async(std::launch::async,
                            [&] { return read_line_windows(fifo, k_head, k_tail).has_value(); });
  if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "reading a FIFO waits for a writer";
    // Be that writer, so the reading ends and the test can finish.
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd >= 0) {
      ::close(fd);
    }
  }
  EXPECT_FALSE(reading.get());
}

} // namespace
} // namespace quinvel
