/*
 * Checks the small helpers below the OpenCode provider: ids for sessions, messages and parts,
 * slugs, the data folder and the splitting of file names. They work without a store, so the tests
 * call them directly with fixed inputs or, where the result is random, match its shape.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "providers/opencode/store.hpp"
#include "test_env.hpp"

namespace quinvel {
namespace {

TEST(OpenCodeStore, SessionIdsCarryUuidDigits)
{
  // The first 24 digits of a version 4 UUID: the 4 is its version digit and [89ab] its variant
  // digit. With "ses_" that makes 28 characters.
  const std::regex shape("ses_[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{7}");
  for (int i = 0; i < 20; ++i) {
    const std::string id = opencode_new_id("ses");
    EXPECT_EQ(id.size(), 28u);
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
  }
}

TEST(OpenCodeStore, SequenceIdsSortInDrawingOrder)
{
  struct Case {
    std::int64_t start_ms;
    std::string first_digits; // of the first id drawn
  };
  // The first 12 digits are the start time times 4096, so 1 gives hex 1000 and -1 wraps to
  // fffffffff000.
  const Case cases[] = {
    {0, "000000000000"},
    {1, "000000001000"},
    // (ms * 4096) mod 2^48 keeps the low 48 bits.
    {1766336400123, "b41da8afb000"},
    {-1, "fffffffff000"},
  };
  const std::regex shape("(msg|prt)_[0-9a-f]{24}");
  for (const Case& c : cases) {
    OpenCodeIdSequence ids(c.start_ms);
    std::vector<std::string> drawn;
    for (int i = 0; i < 10; ++i) {
      // Both prefixes draw from one counter, so messages and parts share a single order.
      drawn.push_back(ids.next(i % 3 == 0 ? "msg" : "prt"));
    }
    EXPECT_EQ(drawn[0].substr(4, 12), c.first_digits) << c.start_ms;
    for (std::size_t i = 0; i < drawn.size(); ++i) {
      EXPECT_TRUE(std::regex_match(drawn[i], shape)) << drawn[i];
      if (i > 0) {
        // Compared without the prefix: the counter alone must order them.
        EXPECT_LT(drawn[i - 1].substr(4), drawn[i].substr(4));
      }
    }
  }
}

TEST(OpenCodeStore, SlugsComeFromTheWordLists)
{
  const std::regex shape("(bright|calm|swift|keen|bold|warm|cool|sharp|clear|steady)-"
                         "(river|forest|mountain|ocean|sky|star|path|garden|valley|horizon)");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string slug = opencode_new_slug();
    EXPECT_TRUE(std::regex_match(slug, shape)) << slug;
    seen.insert(slug);
  }
  // Ten by ten words give 100 slugs; with one word stuck there could be at most 10.
  EXPECT_GT(seen.size(), 20u); // both words vary
}

TEST(OpenCodeStore, DataDirFollowsHome)
{
  EXPECT_EQ(opencode_data_dir(ProviderEnv{.home = "/h", .err = nullptr}),
            std::filesystem::path("/h/.local/share/opencode"));
  // Without a home the path stays relative.
  EXPECT_EQ(opencode_data_dir(ProviderEnv{}), std::filesystem::path(".local/share/opencode"));

  // XDG_DATA_HOME wins over the home, also a relative one; an empty value counts as unset.
  struct Case {
    std::string value;
    std::filesystem::path expected;
  };
  const Case cases[] = {
    {"/xdg", "/xdg/opencode"},
    {"rel/data", "rel/data/opencode"},
    {"", "/h/.local/share/opencode"},
  };
  for (const Case& c : cases) {
    Environment environment;
    environment.vars["XDG_DATA_HOME"] = c.value;
    EXPECT_EQ(opencode_data_dir(ProviderEnv{.home = "/h", .err = nullptr, .environment = &environment}),
              c.expected)
      << c.value;
  }
}

TEST(OpenCodeStore, StemAndExtension)
{
  struct Case {
    std::string name;
    std::string stem;
    bool json;
  };
  // A leading dot starts no extension, so ".json" is all stem, while "..json" splits into "." and
  // ".json". The extension is compared case-sensitively.
  const Case cases[] = {
    {"ses_1.json", "ses_1", true}, {"a.b.json", "a.b", true}, {".json", ".json", false},
    {"..json", ".", true},         {"x.JSON", "x", false},    {"noext", "noext", false},
  };
  for (const Case& c : cases) {
    const std::filesystem::path p = std::filesystem::path("/d") / c.name;
    EXPECT_EQ(opencode_file_stem(p), c.stem) << c.name;
    EXPECT_EQ(opencode_has_json_extension(p), c.json) << c.name;
  }
}

} // namespace
} // namespace quinvel
