/*
 * Gives tests a private folder tree and small text file helpers. The constructor claims a fresh
 * root and makes home and work inside it; the destructor reopens locked directories before
 * deleting the tree.
 */
#include "support/temp_home.hpp"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace quinvel::test {

TempHome::TempHome()
{
  std::random_device rd;
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = base / ("quinvel-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::error_code ec;
    // Returns false when the name already exists, so a folder made by another run is not taken
    // over.
    if (fs::create_directory(candidate, ec)) {
      // Resolves symbolic links, so paths match those a child process reports for its working
      // directory.
      root = fs::canonical(candidate);
      break;
    }
  }
  if (root.empty()) {
    throw std::runtime_error("cannot create a temporary folder");
  }
  home = root / "home";
  work = root / "work";
  fs::create_directories(home);
  fs::create_directories(work);
}

TempHome::~TempHome()
{
  std::error_code ec;
  // Permission changes made by a test must not keep the tree behind.
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    // Changing permissions through a link would alter its target, perhaps outside the tree.
    // Directories get their rights back before the next increment descends into them.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(root, ec);
}

void write_text(const fs::path& p, std::string_view text)
{
  if (p.has_parent_path()) {
    fs::create_directories(p.parent_path());
  }
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string read_text(const fs::path& p)
{
  std::ifstream f(p, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// "a\n\nb\n" gives "a", "" and "b"; empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text)
{
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

} // namespace quinvel::test
