#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quinvel {

// The first and the last lines of a transcript, as a front-to-back line reading would
// give them: lines end at "\n" (one "\r" before it is dropped too), a last line needs
// no "\n", lines that are not valid UTF-8 do not count, blank lines do.
struct LineWindows {
  std::vector<std::string> head; // the first `head_count` lines, in file order
  std::vector<std::string> tail; // the last `tail_count` lines, the last line first
};

// Reads the head forward and the tail backward from the end, so the middle of a large
// file is never read; on short files the two windows share lines. None when the path
// is not a regular file (a directory, a FIFO, a device), cannot be opened, or any
// read fails.
std::optional<LineWindows> read_line_windows(const std::filesystem::path& path,
                                             std::size_t head_count, std::size_t tail_count);

} // namespace quinvel
