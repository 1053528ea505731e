#include "providers/claude/line_windows.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/files.hpp"
#include "platform/utf8.hpp"

namespace quinvel {

namespace {

constexpr std::size_t k_head_buffer = 8192;
// Tail reads start small, as 30 lines of a transcript usually fit a few KiB, and
// double up to the largest chunk for files of long lines.
constexpr std::size_t k_tail_first_chunk = 4 * 1024;
constexpr std::size_t k_tail_max_chunk = 64 * 1024;
// The middle of a transcript is only searched, backward, in pieces that grow: Claude Code
// writes its title again after every 32 KiB it appends, so the first two pieces usually
// find it.
constexpr std::size_t k_scan_first_chunk = 16 * 1024;
constexpr std::size_t k_scan_max_chunk = 1024 * 1024;

// How a line was ended: by "\n" (a "\r" before it belongs to the line end) or by the
// end of the file (then an empty rest is no line at all).
enum class LineEnd { newline, end_of_file };

void keep_line(std::vector<std::string>& lines, std::string line, LineEnd end)
{
  if (end == LineEnd::newline) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
  } else if (line.empty()) {
    return;
  }
  if (is_valid_utf8(line)) {
    lines.push_back(std::move(line));
  }
}

struct HeadResult {
  bool complete = false;      // the whole file was read
  std::uint64_t end = 0;      // offset just past the head's last line end
};

std::optional<HeadResult> read_head(InputFile& f, std::size_t count,
                                    std::vector<std::string>& head)
{
  std::vector<char> buf(k_head_buffer);
  std::string partial;
  std::uint64_t offset = 0;
  while (head.size() < count) {
    const Result<std::size_t> got = f.read(buf.data(), buf.size());
    if (!got) {
      return std::nullopt;
    }
    const std::size_t n = *got;
    if (n == 0) {
      keep_line(head, std::move(partial), LineEnd::end_of_file);
      return HeadResult{true, offset};
    }
    const std::uint64_t buf_start = offset;
    offset += n;
    std::size_t start = 0;
    while (start < n) {
      const void* nl = std::memchr(buf.data() + start, '\n', n - start);
      if (nl == nullptr) {
        partial.append(buf.data() + start, n - start);
        break;
      }
      const auto idx = static_cast<std::size_t>(static_cast<const char*>(nl) - buf.data());
      partial.append(buf.data() + start, idx - start);
      keep_line(head, std::move(partial), LineEnd::newline);
      partial.clear();
      start = idx + 1;
      if (head.size() == count) {
        return HeadResult{false, buf_start + start};
      }
    }
  }
  return HeadResult{false, offset};
}

struct TailResult {
  std::vector<std::string> lines; // the newest first
  std::uint64_t start = 0;        // offset of the oldest line read
};

// Lines of the file after `region_start` (a line start), read backward from the end
// until `count` lines are kept; the newest line comes first.
std::optional<TailResult> read_tail(const InputFile& f, std::uint64_t region_start,
                                    std::size_t count)
{
  const Result<std::uint64_t> size = f.size();
  if (!size) {
    return std::nullopt;
  }
  std::uint64_t pos = *size;
  // The file may have shrunk since the head was read.
  region_start = std::min(region_start, pos);
  TailResult out{{}, pos};
  std::vector<std::string>& lines = out.lines;
  if (count == 0) {
    return out;
  }

  std::vector<char> chunk;
  std::size_t chunk_size = k_tail_first_chunk;
  // Pieces of the line being assembled, the last piece first; a long line spans chunks.
  std::vector<std::string> pieces;
  auto take_line = [&](const char* begin, std::size_t len) {
    std::string line(begin, len);
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
      line.append(*it);
    }
    pieces.clear();
    return line;
  };
  LineEnd next_end = LineEnd::end_of_file;
  while (pos > region_start) {
    const std::size_t n =
      static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size, pos - region_start));
    chunk_size = std::min(chunk_size * 2, k_tail_max_chunk);
    if (chunk.size() < n) {
      chunk.resize(n);
    }
    pos -= n;
    if (!f.read_exact_at(pos, chunk.data(), n)) {
      return std::nullopt;
    }
    std::size_t end = n;
    for (std::size_t j = n; j-- > 0;) {
      if (chunk[j] != '\n') {
        continue;
      }
      keep_line(lines, take_line(chunk.data() + j + 1, end - j - 1), next_end);
      next_end = LineEnd::newline;
      end = j;
      if (lines.size() == count) {
        out.start = pos + j + 1;
        return out;
      }
    }
    pieces.emplace_back(chunk.data(), end);
  }
  if (*size > region_start) {
    // The region's first line, which starts at `region_start`.
    keep_line(lines, take_line("", 0), next_end);
  }
  out.start = region_start;
  return out;
}

// Where the line holding `pos` starts: just after the last "\n" before it, or `begin`.
std::optional<std::uint64_t> line_start_before(const InputFile& f, std::uint64_t begin,
                                               std::uint64_t pos)
{
  std::vector<char> buf(k_tail_max_chunk);
  while (pos > begin) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), pos - begin));
    pos -= n;
    if (!f.read_exact_at(pos, buf.data(), n)) {
      return std::nullopt;
    }
    if (const void* nl = ::memrchr(buf.data(), '\n', n)) {
      return pos + static_cast<std::uint64_t>(static_cast<const char*>(nl) - buf.data()) + 1;
    }
  }
  return begin;
}

// The line that starts at `start`, up to its "\n" or `end`.
std::optional<std::string> line_at(const InputFile& f, std::uint64_t start, std::uint64_t end)
{
  std::string line;
  std::vector<char> buf(k_head_buffer);
  for (std::uint64_t pos = start; pos < end;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), end - pos));
    if (!f.read_exact_at(pos, buf.data(), n)) {
      return std::nullopt;
    }
    const void* nl = std::memchr(buf.data(), '\n', n);
    if (nl != nullptr) {
      line.append(buf.data(), static_cast<const char*>(nl) - buf.data());
      return line;
    }
    line.append(buf.data(), n);
    pos += n;
  }
  return line;
}

} // namespace

std::optional<LineWindows> read_line_windows(const std::filesystem::path& path,
                                             std::size_t head_count, std::size_t tail_count)
{
  // Only regular files are read: a FIFO could wait for a writer and a device might
  // never end.
  Result<InputFile> f = InputFile::open_regular(path);
  if (!f) {
    return std::nullopt;
  }

  LineWindows w;
  const std::optional<HeadResult> head = read_head(*f, head_count, w.head);
  if (!head) {
    return std::nullopt;
  }
  if (!head->complete) {
    std::optional<TailResult> tail = read_tail(*f, head->end, tail_count);
    if (!tail) {
      return std::nullopt;
    }
    w.tail = std::move(tail->lines);
    w.middle_begin = head->end;
    w.middle_end = std::max(head->end, tail->start);
  }
  // Fewer lines after the head than the tail needs: the windows overlap.
  for (auto it = w.head.rbegin(); it != w.head.rend() && w.tail.size() < tail_count; ++it) {
    w.tail.push_back(*it);
  }
  return w;
}

bool holds_marker(std::string_view text, std::string_view marker)
{
  return ::memmem(text.data(), text.size(), marker.data(), marker.size()) != nullptr;
}

std::optional<std::string> last_marked_line(const std::filesystem::path& path, std::uint64_t begin,
                                            std::uint64_t end, std::string_view marker,
                                            const std::function<bool(std::string_view)>& accept)
{
  Result<InputFile> f = InputFile::open_regular(path);
  if (!f || marker.empty()) {
    return std::nullopt;
  }
  // Backward from the end, so the newest qualifying line ends the search: a title
  // record sits near the end of most transcripts that have one.
  // Not zeroed: most searches read only the first, small piece of it.
  const auto chunk = std::make_unique_for_overwrite<char[]>(k_scan_max_chunk);
  std::size_t chunk_size = k_scan_first_chunk;
  std::vector<std::uint64_t> hits;
  std::uint64_t limit = end; // a hit must end at or before this offset
  while (limit > begin) {
    const std::uint64_t pos = limit - std::min<std::uint64_t>(chunk_size, limit - begin);
    chunk_size = std::min(chunk_size * 2, k_scan_max_chunk);
    const auto n = static_cast<std::size_t>(limit - pos);
    if (!f->read_exact_at(pos, chunk.get(), n)) {
      return std::nullopt;
    }
    hits.clear();
    for (std::size_t from = 0; from + marker.size() <= n;) {
      // memmem, not find: a marker starting with '"' would stop find at every quote.
      const void* at = ::memmem(chunk.get() + from, n - from, marker.data(), marker.size());
      if (at == nullptr) {
        break;
      }
      const auto hit = static_cast<std::size_t>(static_cast<const char*>(at) - chunk.get());
      hits.push_back(pos + hit);
      from = hit + 1;
    }
    for (auto it = hits.rbegin(); it != hits.rend(); ++it) {
      if (*it + marker.size() > limit) {
        continue; // in a line already looked at
      }
      const auto in_chunk = static_cast<std::size_t>(*it - pos);
      const char* nl = static_cast<const char*>(::memrchr(chunk.get(), '\n', in_chunk));
      const std::optional<std::uint64_t> start =
        nl != nullptr ? std::optional<std::uint64_t>(pos + static_cast<std::uint64_t>(nl - chunk.get()) + 1)
                      : line_start_before(*f, begin, pos);
      if (!start) {
        return std::nullopt;
      }
      std::optional<std::string> line = line_at(*f, *start, end);
      if (!line) {
        return std::nullopt;
      }
      if (!line->empty() && line->back() == '\r') {
        line->pop_back();
      }
      if (is_valid_utf8(*line) && accept(*line)) {
        return line;
      }
      limit = *start;
    }
    if (pos == begin) {
      break;
    }
    // The next piece ends where a marker cut by this piece's start would end.
    limit = std::min(limit, pos + marker.size() - 1);
  }
  return std::nullopt;
}

} // namespace quinvel
