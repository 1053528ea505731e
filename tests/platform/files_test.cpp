/*
 * Runs the file functions against a real folder: atomic replacement, plain output, reading,
 * removal, directory handling and the check of single path components. Each test that touches the
 * disk makes its own TempHome, whose `home` and `work` folders therefore turn up in listings of
 * the root. The AtomicFile tests follow one path, create, write, then commit or drop, and
 * afterwards compare the target's bytes and often the folder's exact contents, so that a leftover
 * pending file is noticed.
 */
#include "platform/files.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "platform/signals.hpp"
#include "support/temp_home.hpp"

namespace quinvel {
namespace {

std::vector<std::string> names_in(const fs::path& dir)
{
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    out.push_back(e.path().filename().string());
  }
  // The directory iterator gives no fixed order, so the names are sorted to allow a compare with a
  // literal list.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(AtomicFile, CommitReplacesTargetAndKeepsItsMode)
{
  test::TempHome home;
  const fs::path target = home.root / "index.jsonl";
  test::write_text(target, "old contents\n");
  ::chmod(target.c_str(), 0640);
  {
    auto f = AtomicFile::create(target);
    ASSERT_TRUE(f) << f.error().display();
    ASSERT_TRUE(f->write("new "));
    ASSERT_TRUE(f->write("contents\n"));
    // Both writes have succeeded, yet the target still shows its old text; only commit() makes the
    // new text visible under this name.
    EXPECT_EQ(test::read_text(target), "old contents\n");
    ASSERT_TRUE(f->commit());
  }
  EXPECT_EQ(test::read_text(target), "new contents\n");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // st_mode also carries the file type, so the mask keeps just the permission bits and the three
  // special bits.
  EXPECT_EQ(st.st_mode & 07777, 0640U);
  EXPECT_EQ(names_in(home.root), (std::vector<std::string>{"home", "index.jsonl", "work"}));
}

TEST(AtomicFile, WithoutCommitTargetStaysAndNoTempRemains)
{
  test::TempHome home;
  const fs::path existing = home.root / "kept.json";
  test::write_text(existing, "original");
  // One target exists and the other does not: the first must keep its text, the second must not
  // appear at all.
  for (const fs::path& target : {existing, home.root / "never.json"}) {
    auto f = AtomicFile::create(target);
    ASSERT_TRUE(f) << f.error().display();
    ASSERT_TRUE(f->write("half-written"));
    // Moving the pending file must not commit or leak it either, nor may assigning
    // over another pending file.
    AtomicFile moved = std::move(*f);
    auto other = AtomicFile::create(target);
    ASSERT_TRUE(other);
    // Ends the first pending file and takes over the second, which is dropped in turn at the end
    // of the loop body. The listing after the loop shows that neither left anything behind.
    moved = std::move(*other);
  }
  EXPECT_EQ(test::read_text(existing), "original");
  EXPECT_EQ(names_in(home.root), (std::vector<std::string>{"home", "kept.json", "work"}));
}

// Writes are collected and flushed in blocks; the bytes come out as written whatever
// the sizes of the pieces, those larger than the buffer included.
TEST(AtomicFile, BufferedWritesKeepEveryByteInOrder)
{
  test::TempHome home;
  const fs::path target = home.root / "big.quelt";
  std::string expected;
  {
    auto f = AtomicFile::create(target);
    ASSERT_TRUE(f) << f.error().display();
    for (std::size_t size : {1u, 65535u, 2u, 200000u, 70000u, 0u, 3u}) {
      // The letter depends on the number of bytes written so far: the pieces start with a, then b
      // after 1 byte, then q after 65536. Neighbouring non-empty pieces differ in their letter, so
      // lost, doubled or swapped bytes show in the compare.
      const std::string piece(size, static_cast<char>('a' + expected.size() % 26));
      ASSERT_TRUE(f->write(piece));
      expected += piece;
    }
    ASSERT_TRUE(f->commit());
  }
  EXPECT_EQ(test::read_text(target), expected);
}

// Writes 500 KB under a 100 KB file-size limit; true when the failure is reported.
bool write_fails_under_a_size_limit(const fs::path& target)
{
  // Has to happen before the first write: by default SIGXFSZ ends the process, and the write could
  // not return its error.
  ignore_file_size_signal();
  const rlimit limit{100000, 100000};
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
    return false;
  }
  auto f = AtomicFile::create(target);
  if (!f) {
    return false;
  }
  Result<void> r;
  // Stops at the first failure. Two pieces of 50000 bytes just fit the limit of 100000, and
  // anything past them can't be stored.
  for (int i = 0; i < 10 && r; ++i) {
    r = f->write(std::string(50000, 'x'));
  }
  // Writes are buffered, so the error may not show until the last bytes are flushed; commit() has
  // to be checked as well.
  if (r) {
    r = f->commit();
  }
  return !r && r.error().display() == "File too large (os error 27)";
}

// A write that fails part way (here a file-size limit, with SIGXFSZ ignored as the
// program does) is reported, and the old file and the folder stay as they were.
TEST(AtomicFile, AFailedWriteLeavesTheOldFileWhole)
{
  test::TempHome home;
  const fs::path target = home.root / "export.quelt";
  test::write_text(target, "old export\n");
  // The statement runs in a child process, which keeps the file-size limit and the ignored signal
  // away from the other tests. The result travels back as the exit code, 0 meaning that the
  // expected error was reported. By the time _Exit is called the function has returned, so its
  // AtomicFile has already been destroyed and had its chance to tidy up.
  EXPECT_EXIT(std::_Exit(write_fails_under_a_size_limit(target) ? 0 : 1), testing::ExitedWithCode(0), "");
  EXPECT_EQ(test::read_text(target), "old export\n");
  EXPECT_EQ(names_in(home.root), (std::vector<std::string>{"export.quelt", "home", "work"}));
}

TEST(AtomicFile, ADirectoryTargetFailsBeforeAnythingIsWritten)
{
  test::TempHome home;
  fs::create_directories(home.root / "taken.json");
  auto f = AtomicFile::create(home.root / "taken.json");
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().display(), "Is a directory (os error 21)");
  EXPECT_EQ(names_in(home.root), (std::vector<std::string>{"home", "taken.json", "work"}));
}

TEST(AtomicFile, ALinkedTargetIsRewrittenWhereItPoints)
{
  test::TempHome home;
  const fs::path real = home.work / "index.jsonl";
  const fs::path link = home.home / "index.jsonl";
  test::write_text(real, "old\n");
  fs::create_symlink(real, link);
  // Renaming a new file onto the link's own path would replace the link and leave the real file
  // old. The checks below therefore want the link still a link, the new text in the file it points
  // to, and no extra name in either folder.
  ASSERT_TRUE(replace_file_atomically(link, "new\n"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(test::read_text(real), "new\n");
  EXPECT_EQ(names_in(home.home), (std::vector<std::string>{"index.jsonl"}));
  EXPECT_EQ(names_in(home.work), (std::vector<std::string>{"index.jsonl"}));
}

TEST(AtomicFile, MissingFolderFails)
{
  test::TempHome home;
  // Creating the file does not create the folders above it; a caller has to do that first.
  auto f = AtomicFile::create(home.root / "absent" / "file");
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().display(), "No such file or directory (os error 2)");
  ASSERT_FALSE(replace_file_atomically(home.root / "absent" / "file", "x"));
}

TEST(Files, RemoveFileNeverRemovesADirectory)
{
  test::TempHome home;
  test::write_text(home.root / "dir" / "inner.txt", "x");
  const auto r = remove_file(home.root / "dir");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::exists(home.root / "dir" / "inner.txt"));

  test::write_text(home.root / "file.txt", "x");
  EXPECT_TRUE(remove_file(home.root / "file.txt"));
  EXPECT_FALSE(fs::exists(home.root / "file.txt"));
  // Removing a file that is already gone is an error and not a silent success.
  EXPECT_EQ(remove_file(home.root / "file.txt").error().display(),
            "No such file or directory (os error 2)");
}

TEST(Files, RemoveDirTreeRemovesLinkAsLink)
{
  test::TempHome home;
  const fs::path outside = home.root / "outside";
  test::write_text(outside / "precious.txt", "keep me");
  const fs::path tree = home.root / "tree";
  test::write_text(tree / "a" / "b" / "c.txt", "x");
  test::write_text(tree / "top.txt", "x");
  // Two links lead to the same outside folder, one within the tree and one used as the root of a
  // removal. Following either would delete precious.txt.
  fs::create_directory_symlink(outside, tree / "a" / "link-inside");
  fs::create_directory_symlink(outside, home.root / "link-root");

  ASSERT_TRUE(remove_dir_tree(home.root / "link-root"));
  // symlink_status looks at the link itself, so a link left behind would be seen whatever its
  // target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(home.root / "link-root")));
  ASSERT_TRUE(remove_dir_tree(tree));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(test::read_text(outside / "precious.txt"), "keep me");

  EXPECT_EQ(remove_dir_tree(tree).error().display(), "No such file or directory (os error 2)");
  EXPECT_EQ(remove_dir_tree(outside / "precious.txt").error().display(),
            "Not a directory (os error 20)");
  EXPECT_TRUE(fs::exists(outside / "precious.txt"));
}

TEST(Files, ReadWriteAndAppend)
{
  test::TempHome home;
  const fs::path p = home.root / "out.txt";
  ASSERT_TRUE(replace_file_atomically(p, "one\n"));
  {
    auto f = OutputFile::open(p, OutputFile::Mode::append);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write("two\n"));
  }
  EXPECT_EQ(read_file_bytes(p).value(), "one\ntwo\n");
  ASSERT_TRUE(replace_file_atomically(p, "\xFF"));
  EXPECT_EQ(read_file_bytes(p).value(), "\xFF");
  // The byte 0xFF can't occur in UTF-8, so the text reader refuses the file that the byte reader
  // has just returned unchanged.
  EXPECT_EQ(read_text_file(p).error().display(), "stream did not contain valid UTF-8");
  EXPECT_EQ(read_file_bytes(home.root).error().display(), "Is a directory (os error 21)");
  EXPECT_EQ(read_file_bytes(home.root / "none").error().display(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(OutputFile::open(home.root, OutputFile::Mode::truncate).error().display(),
            "Is a directory (os error 21)");
}

TEST(Files, CreateDirsAndList)
{
  test::TempHome home;
  const fs::path deep = home.root / "a" / "b" / "c";
  ASSERT_TRUE(create_dirs(deep));
  ASSERT_TRUE(create_dirs(deep));  // already there
  EXPECT_TRUE(is_real_dir(deep));
  test::write_text(home.root / "file", "x");
  // The two errors differ by where the file stands in the path: as the last part it is in the way
  // of the new folder, and in the middle it can't be entered.
  EXPECT_EQ(create_dirs(home.root / "file").error().display(), "File exists (os error 17)");
  EXPECT_EQ(create_dirs(home.root / "file" / "sub").error().display(),
            "Not a directory (os error 20)");

  fs::create_directory_symlink(home.root / "a", home.root / "link");
  // is_real_dir() judges the link itself and says no, although the link leads to a directory.
  EXPECT_FALSE(is_real_dir(home.root / "link"));
  EXPECT_TRUE(path_exists(home.root / "link"));
  // `link` resolves to `a`, then `b` and `..` cancel out, which leaves a/b.
  EXPECT_EQ(canonical_path(home.root / "link" / "b" / ".." / "b").value(), home.root / "a" / "b");
  EXPECT_FALSE(canonical_path(home.root / "missing"));

  auto listed = list_dir(home.root / "a");
  ASSERT_TRUE(listed);
  // The listing gives full paths and stays on one level: `b` is there, but not the `c` inside it.
  EXPECT_EQ(*listed, std::vector<fs::path>{home.root / "a" / "b"});
  ASSERT_TRUE(remove_empty_dir(deep));
  // Only `c` has been removed so far, so `a` still holds `b`.
  EXPECT_FALSE(remove_empty_dir(home.root / "a"));  // not empty
}

TEST(Files, PlainComponent)
{
  struct Case {
    std::string name;
    bool plain;
  };
  // Only the exact names "." and ".." are refused, so "..x" passes. A colon is refused after a
  // leading letter, as in "c:evil", but accepted in "1:2". Both kinds of slash are refused,
  // whatever the platform. The explicit length 3 keeps the NUL and the b after it in the last
  // name.
  const Case cases[] = {
    {"session-1", true}, {"a.b", true},   {"..x", true},     {"1:2", true},
    {"", false},         {".", false},    {"..", false},     {"a/b", false},
    {"a\\b", false},     {"/abs", false}, {"C:", false},     {"c:evil", false},
    {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_plain_component(c.name), c.plain) << testing::PrintToString(c.name);
  }
}

} // namespace
} // namespace quinvel

namespace quinvel {
namespace {

TEST(InputFile, OpensOnlyRegularFilesAndReadsAtOffsets)
{
  test::TempHome home;
  const fs::path file = home.root / "t.jsonl";
  test::write_text(file, "0123456789");
  const fs::path fifo = home.root / "pipe.jsonl";
  // Nothing ever writes to this pipe, and an ordinary blocking open for reading would wait for a
  // writer. The refusal below must therefore come back without hanging.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(file, home.root / "link.jsonl");

  for (const fs::path& refused : {fifo, home.work, home.root / "absent"}) {
    EXPECT_FALSE(InputFile::open_regular(refused)) << refused;
  }
  // A link to a regular file is accepted, since the type of the file it leads to is what counts.
  auto f = InputFile::open_regular(home.root / "link.jsonl");
  ASSERT_TRUE(f) << f.error().display();
  EXPECT_EQ(f->size().value_or(0), 10U);
  char buf[4] = {};
  // Offset 6 plus 4 bytes ends exactly at the file's size of 10. The read at offset 8 would need
  // 12 bytes and has to fail instead of returning the two that exist.
  ASSERT_TRUE(f->read_exact_at(6, buf, 4));
  EXPECT_EQ(std::string(buf, 4), "6789");
  EXPECT_FALSE(f->read_exact_at(8, buf, 4)); // the file ends sooner
  char head[16] = {};
  // The sequential read still starts at the first byte, so the positioned reads above have not
  // moved it. It returns the 10 bytes there are although 16 were asked for.
  EXPECT_EQ(f->read(head, sizeof head).value_or(0), 10U);
  // At the end of the file a read succeeds with 0 bytes. The fallback of 1 keeps an error from
  // passing as that 0.
  EXPECT_EQ(f->read(head, sizeof head).value_or(1), 0U);
}

} // namespace
} // namespace quinvel
