/*
 * Pins the exact results of the helpers that find and interpret a Claude store, from folder names
 * and home directories to timestamps and preview text. Several tests walk a table of inputs and
 * print the input when a row fails. JSON inputs go through json::parse first, and one that does
 * not parse ends its test there. The Git test builds real folders in a temporary home, while the
 * home directory tests compare paths without creating them.
 */
#include "providers/claude/store.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "json/reader.hpp"
#include "support/claude_store.hpp"
#include "support/temp_home.hpp"

namespace quinvel {
namespace {

TEST(ClaudeProjectFolderName, MatchesClaudeCodeNaming)
{
  struct Case {
    std::string dir;
    std::string expected;
  };
  const std::string x190(190, 'x');
  // A UTF-16 code unit that is not an ASCII letter or digit becomes one dash, and so does an
  // invalid byte. Names of up to 200 units stay whole: a slash and 199 letters give 200. With one
  // letter more, the first 200 units are kept and a dash and a hash follow. In the last row the
  // slash, two surrogates and slash fill units 197 to 200, so four dashes stand before the
  // separator.
  const Case cases[] = {
    {"/home/ann/my_app", "-home-ann-my-app"},
    {"/home/ann/site.v2", "-home-ann-site-v2"},
    {"C:\\Users\\ann\\My Project", "C--Users-ann-My-Project"},
    {" /a b/c_d ", "-a-b-c-d"},
    {"\\\\?\\C:\\work", "----C--work"},
    {"/w/caf\xC3\xA9", "-w-caf-"},
    {"/a\xFF" "b", "-a-b"},
    // A character beyond the BMP is two UTF-16 code units, so two dashes.
    {"/w/caf\xC3\xA9_\xF0\x9F\x98\x80x", "-w-caf----x"},
    {"/" + std::string(199, 'a'), "-" + std::string(199, 'a')},
    {"/" + std::string(200, 'a'), "-" + std::string(199, 'a') + "-b6ymvl"},
    // The hash counts UTF-16 code units, the emoji as a surrogate pair.
    {"/home/" + x190 + "/\xF0\x9F\x98\x80/end", "-home-" + x190 + "-----uayq1p"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(claude_project_folder_name(c.dir), c.expected) << c.dir;
  }
}

TEST(JsonTimestampToMillis, ReadsTextAndNumbersWithoutOverflow)
{
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::string json;
    std::optional<std::int64_t> expected;
  };
  // A number above 1000000000000 is taken as milliseconds, and that value itself still as seconds,
  // hence the jump between the two neighbouring rows. Seconds lose their fraction towards zero
  // before scaling, so -1.5 gives -1000. Results beyond the 64-bit range stop at its ends instead
  // of wrapping. Text keeps its milliseconds and applies its offset: -01:30 adds 5400 seconds.
  const Case cases[] = {
    {R"("2025-01-02T03:04:05Z")", 1735787045000},
    {R"("2025-01-02T03:04:05.123987Z")", 1735787045123},
    {R"("2025-01-02T05:04:05+02:00")", 1735787045000},
    {R"("2025-01-02 03:04:05.9Z")", 1735787045900},
    {R"("2025-01-02t03:04:05.123456789-01:30")", 1735792445123},
    {R"("1969-12-31T23:59:59.5Z")", -500},
    {"1000000000000", 1000000000000000},
    {"1000000000001", 1000000000001},
    {"1735787045", 1735787045000},
    {"1735787045.9", 1735787045000},
    {"-1.5", -1000},
    {"1e300", max},
    {"-1e300", min},
    {"18446744073709551615", max},
    {"-9223372036854775807", min},
    {R"("yesterday")", std::nullopt},
    {"true", std::nullopt},
    {"null", std::nullopt},
    {"[1]", std::nullopt},
  };
  for (const Case& c : cases) {
    const Result<json::Value> v = json::parse(c.json);
    ASSERT_TRUE(v) << c.json;
    EXPECT_EQ(json_timestamp_to_millis(*v), c.expected) << c.json;
  }
}

TEST(DatetimeFromMillisOrNow, FloorsNegativeAndFallsBackOutOfRange)
{
  // Nanoseconds count forward from the second, so -1 ms is second -1 plus 999 ms, not second 0
  // minus 1 ms.
  EXPECT_EQ(datetime_from_millis_or_now(-1), (UtcTime{-1, 999'000'000}));
  EXPECT_EQ(datetime_from_millis_or_now(1735787045123), (UtcTime{1735787045, 123'000'000}));
  // The fallback is the current time, which has no fixed value, so it is bracketed by two clock
  // readings.
  const UtcTime before = utc_now();
  const UtcTime now = datetime_from_millis_or_now(std::numeric_limits<std::int64_t>::max());
  EXPECT_GE(now.seconds, before.seconds);
  EXPECT_LE(now.seconds, utc_now().seconds);
}

TEST(ClaudeContentText, JoinsPreviewParts)
{
  const std::string thinking150(150, 't');
  struct Case {
    std::string json;
    std::string expected;
  };
  // Parts are joined with newlines. A bare string inside an array and an item with none of the
  // three keys add nothing, and thinking is cut to 100 characters.
  const Case cases[] = {
    {R"("plain")", "plain"},
    {R"(["bare",{"text":"x"},{"thinking":"t"},{"name":"Read"},{"text":"  "},{"type":"image"}])",
     "x\n[Thinking: t]\n[Tool: Read]"},
    // A blank text is dropped, not replaced by the thinking or the name.
    {R"([{"text":" ","thinking":"t","name":"n"},{"text":" keep "}])", " keep "},
    {R"([{"thinking":")" + thinking150 + R"("}])", "[Thinking: " + std::string(100, 't') + "]"},
    {R"({"text":"obj"})", "obj"},
    {R"({"type":"text"})", ""},
    {"5", ""},
    {"null", ""},
  };
  for (const Case& c : cases) {
    const Result<json::Value> v = json::parse(c.json);
    ASSERT_TRUE(v) << c.json;
    EXPECT_EQ(claude_content_text(*v), c.expected) << c.json;
  }
}

TEST(ClaudeTextHelpers, PathComponentsAndTruncation)
{
  const std::pair<std::string, std::optional<std::string>> components[] = {
    {"C:\\work\\app\\", "app"}, {"/home/ann/my-app", "my-app"}, {" name ", "name"},
    {"///", std::nullopt},      {"   ", std::nullopt},
  };
  for (const auto& [path, expected] : components) {
    EXPECT_EQ(last_path_component(path), expected) << path;
  }

  const std::string t80(80, 'a');
  // Multi-byte characters count once each.
  const std::string e81 = [] {
    std::string s;
    for (int i = 0; i < 81; ++i) {
      s += "\xC3\xA9";
    }
    return s;
  }();
  EXPECT_EQ(truncate_with_ellipsis(t80 + "b", 80), t80 + "...");
  EXPECT_EQ(truncate_with_ellipsis(t80, 80), t80);
  // Trimming comes before counting: 84 characters shrink to 80 and get no ellipsis.
  EXPECT_EQ(truncate_with_ellipsis("   " + t80 + " ", 80), t80);
  // Cutting at 80 characters keeps 160 bytes here, as each one takes two bytes.
  EXPECT_EQ(truncate_with_ellipsis(e81, 80), e81.substr(0, 160) + "...");

  EXPECT_EQ(strip_dashes("0f1e2d3c-4b5a-4968-8776-655443322110"),
            "0f1e2d3c4b5a49688776655443322110");
}

TEST(GitCurrentBranch, ReadsTheBranchOrNothing)
{
  test::TempHome temp;
  const std::filesystem::path repo = temp.work / "repo";
  test::make_git_repo(repo, "feature/x");
  std::filesystem::create_directories(temp.work / "plain");
  EXPECT_EQ(git_current_branch(repo), "feature/x");
  EXPECT_EQ(git_current_branch(temp.work / "plain"), std::nullopt);
  EXPECT_EQ(git_current_branch(temp.work / "missing"), std::nullopt);
}

TEST(ClaudeHomeDir, FollowsTheKnownHome)
{
  EXPECT_EQ(claude_home_dir(ProviderEnv{std::filesystem::path("/h"), nullptr}),
            std::filesystem::path("/h/.claude"));
  // Without a known home the result is a relative path.
  EXPECT_EQ(claude_home_dir(ProviderEnv{}), std::filesystem::path(".claude"));
}

TEST(ClaudeHomeDir, ClaudeConfigDirWinsWhenSet)
{
  struct Case {
    std::map<std::string, std::string, std::less<>> vars;
    std::filesystem::path expected;
  };
  const Case cases[] = {
    {{{"CLAUDE_CONFIG_DIR", "/cfg/claude"}}, "/cfg/claude"},
    {{{"CLAUDE_CONFIG_DIR", "rel dir"}}, "rel dir"},
    // Claude Code treats an empty value as unset.
    {{{"CLAUDE_CONFIG_DIR", ""}}, "/h/.claude"},
    {{{"CODEX_HOME", "/cfg/codex"}}, "/h/.claude"},
  };
  for (const Case& c : cases) {
    // The provider environment receives the address of this object, so it must be declared first
    // and outlive the calls below.
    const Environment environment{c.vars};
    const ProviderEnv env{std::filesystem::path("/h"), nullptr, &environment};
    EXPECT_EQ(claude_home_dir(env), c.expected);
    EXPECT_EQ(claude_projects_dir(env), c.expected / "projects");
  }
}

} // namespace
} // namespace quinvel
