#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quinvel {

// The first and the last lines of a transcript, as a front-to-back line reading would
// give them: lines end at "\n" (one "\r" before it is dropped too), a last line needs
// no "\n", lines that are not valid UTF-8 do not count, blank lines do.
struct LineWindows {
  std::vector<std::string> head; // the first `head_count` lines, in file order
  std::vector<std::string> tail; // the last `tail_count` lines, the last line first
  // The bytes between the two windows, [middle_begin, middle_end): whole lines, none of
  // them in a window; empty when the windows meet.
  std::uint64_t middle_begin = 0;
  std::uint64_t middle_end = 0;
};

// Reads the head forward and the tail backward from the end, so the middle of a large
// file is never read; on short files the two windows share lines. None when the path
// is not a regular file (a directory, a FIFO, a device), cannot be opened, or any
// read fails.
std::optional<LineWindows> read_line_windows(const std::filesystem::path& path,
                                             std::size_t head_count, std::size_t tail_count);

// Whether `text` holds `marker`; quicker than a find for markers that start with a
// character the text is full of, such as a quotation mark.
bool holds_marker(std::string_view text, std::string_view marker);

// The last line of the file's bytes [begin, end) (whole lines) that holds `marker` and
// that `accept` takes, as the windows give lines. The bytes are searched in large
// pieces and only lines holding the marker are taken out, so a long middle costs one
// read and no line splitting. None when no line qualifies or a read fails.
std::optional<std::string> last_marked_line(const std::filesystem::path& path, std::uint64_t begin,
                                            std::uint64_t end, std::string_view marker,
                                            const std::function<bool(std::string_view)>& accept);

} // namespace quinvel
