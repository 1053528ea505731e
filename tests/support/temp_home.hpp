#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quinvel::test {

namespace fs = std::filesystem;

// A fresh temporary folder holding `home` (the HOME of the run) and `work` (a project
// directory), removed again by the destructor. Tests never touch the real home.
struct TempHome {
  fs::path root;
  fs::path home;
  fs::path work;

  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
};

// Writes a file, creating its folders.
void write_text(const fs::path& p, std::string_view text);
// The whole file; empty when it cannot be read.
std::string read_text(const fs::path& p);
// The lines of a text whose every line ends in "\n", without their line ends.
std::vector<std::string> split_lines(const std::string& text);

} // namespace quinvel::test
