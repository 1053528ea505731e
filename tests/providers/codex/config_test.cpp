/*
 * Checks how Codex settings are taken from config.toml text, from a single line up to the chosen
 * profile. The tests go from the smallest step to the whole: the value of one line, then the keys
 * at the top level, then the profile laid over them, and last the file in a Codex home. The
 * expected values show a line-based reader with its own rules for prefixes, quotes and empty
 * values, so the odd rows are behaviour to keep when changing it.
 */
#include "providers/codex/config.hpp"

#include <gtest/gtest.h>

#include "support/codex_store.hpp"
#include "support/temp_home.hpp"

namespace quinvel {
namespace {

using test::CodexStore;
using test::TempHome;

TEST(CodexConfigLineValue, CutsAtTheSecondEqualsAndStripsOuterQuotes)
{
  struct Case {
    std::string_view line;
    std::optional<std::string_view> expected;
  };
  // The value is the text between the first and second equals sign, trimmed of blanks and then of
  // quotes at both ends. So "a=b" leaves a quote and the letter a, and the quote goes. Quotes
  // further inside stay, as in the row with a trailing note. A line without an equals sign has no
  // value, which differs from an empty one.
  const Case cases[] = {
    {R"(model_provider = "azure")", "azure"},
    {R"(model_provider = "a=b")", "a"},
    {"model_provider =", ""},
    {R"(model_provider = "x" # note)", R"(x" # note)"},
    {R"(k = ""two"")", "two"},
    {R"(k = "in"side")", R"(in"side)"},
    {"k = \t spaced \t", "spaced"},
    {"model_provider", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line));
    EXPECT_EQ(codex_config_line_value(c.line), c.expected);
  }
}

TEST(CodexConfigModelProvider, TakesTheFirstKeyLineWithAValue)
{
  struct Case {
    std::string_view config;
    std::string_view expected;
  };
  // The first matching line with an equals sign decides, even if its value is empty; a line
  // without one is passed over. Matching is by prefix: model_provider_x counts, but keys that
  // begin with model_providers do not. Without a match the provider is "openai".
  const Case cases[] = {
    {"", "openai"},
    {"model_provider = \"azure\"\n", "azure"},
    {"  model_provider=\"ollama\"  \r\nmodel_provider = \"later\"\n", "ollama"},
    {"model_provider =\nmodel_provider = \"later\"\n", ""},
    {"model_provider\nmodel_provider = \"second\"\n", "second"},
    {"model_providers = \"no\"\n[model_providers.x]\nname = \"y\"\n", "openai"},
    {"model_providersx = \"no\"\n", "openai"},
    {"# model_provider = \"commented\"\n", "openai"},
    {"model_provider_x = \"counts\"\n", "counts"},
    // Codex reads a table's keys only for that table.
    {"[profiles.work]\nmodel_provider = \"in-table\"\n", "openai"},
    {"[model_providers.x]\nmodel_provider = \"nested\"\n", "openai"},
    {"model = \"gpt\"\n", "openai"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.config));
    EXPECT_EQ(codex_config_from_text(c.config).model_provider, c.expected);
  }
}

TEST(CodexConfigModelSettings, TakeTheFirstNonEmptyValueOrNone)
{
  struct Case {
    std::string_view config;
    std::optional<std::string_view> model;
    std::optional<std::string_view> effort;
  };
  // Unlike the provider, an empty model is skipped and the search goes on. The model key needs a
  // space after it, so "model=" does not match and neither does model_provider. The effort key
  // matches by prefix, which is why the longer key gives "low".
  const Case cases[] = {
    {"", std::nullopt, std::nullopt},
    {"model = \"\"\nmodel = \"o3\"\n", "o3", std::nullopt},
    {"model= \"glued\"\nmodel = \"spaced\"\n", "spaced", std::nullopt},
    {"model\nmodel_reasoning_effort = \"high\"\n", std::nullopt, "high"},
    {"model_reasoning_effort_extra = \"low\"\nmodel_reasoning_effort = \"high\"\n", std::nullopt, "low"},
    {"  model = \"a\"  \r\nmodel = \"b\"\n", "a", std::nullopt},
    {"model_provider = \"x\"\n", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.config));
    const CodexConfig config = codex_config_from_text(c.config);
    EXPECT_EQ(config.model, c.model);
    EXPECT_EQ(config.reasoning_effort, c.effort);
  }
}

// A key of an inactive profile once made an imported thread refuse to resume.
TEST(CodexConfig, KeysComeFromTheTopLevelOrTheSelectedProfile)
{
  struct Case {
    std::string name;
    std::string config;
    CodexConfig expected;
  };
  // The projects table comes last and has a model key of its own, so a reader that ignored table
  // headers would pick up the wrong value.
  const std::string profiles = "[profiles.work]\nmodel_provider = \"azure\"\nmodel = \"o3\"\n"
                               "model_reasoning_effort = \"high\"\n"
                               "[profiles.\"home lab\"]\nmodel_provider = \"ollama\"\n"
                               "[projects.\"/p\"]\nmodel = \"not a setting\"\ntrust_level = \"trusted\"\n";
  // Expected values are provider, model and effort in that order. The selected profile overrides
  // key by key: "home lab" sets just a provider, so "gpt-5" remains from the top level. An unknown
  // profile changes nothing, and [[profiles.work]] does not count as the profile's table.
  const Case cases[] = {
    {"no profile selected", "model = \"gpt-5\"\n" + profiles, {"openai", "gpt-5", std::nullopt}},
    {"the profile wins", "profile = \"work\"\nmodel = \"gpt-5\"\n" + profiles, {"azure", "o3", "high"}},
    {"a quoted profile name", "profile = \"home lab\"\nmodel = \"gpt-5\"\n" + profiles,
     {"ollama", "gpt-5", std::nullopt}},
    {"an unknown profile", "profile = \"none\"\n" + profiles, {"openai", std::nullopt, std::nullopt}},
    {"a profile line inside a table", "[tui]\nprofile = \"work\"\n" + profiles,
     {"openai", std::nullopt, std::nullopt}},
    {"an array of tables", "profile = \"work\"\n[[profiles.work]]\nmodel = \"array\"\n",
     {"openai", std::nullopt, std::nullopt}},
    {"profiles key is not profile", "profiles = \"work\"\n" + profiles, {"openai", std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(codex_config_from_text(c.config), c.expected);
  }
}

TEST(CodexConfig, ReadsConfigTomlOfTheHome)
{
  TempHome th;
  CodexStore store(th.home);
  // A home without the file gives the default settings, so this check must run before the file is
  // added.
  EXPECT_EQ(codex_read_config(store.home()), CodexConfig{});
  store.add_file("config.toml", "model_provider = \"azure\"\n");
  EXPECT_EQ(codex_read_config(store.home()).model_provider, "azure");
}

} // namespace
} // namespace quinvel
