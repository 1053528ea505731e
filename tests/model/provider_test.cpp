/*
 * Checks two helpers that pull text out of messages: one chooses between a session's title and its
 * first user prompt, the other gathers the text blocks of one message's content. Both are run on
 * small messages built in memory by message(), and nothing is read from disk.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "model/provider.hpp"

namespace quinvel {
namespace {

// Sets just the role and the content; the other members keep their defaults.
QuinvelMessage message(Role role, std::vector<ContentBlock> content)
{
  QuinvelMessage m;
  m.role = role;
  m.content = std::move(content);
  return m;
}

TEST(SessionTitleOrFirstPrompt, PicksTitleThenFirstUserText)
{
  struct Case {
    const char* name;
    std::optional<std::string> title;
    std::vector<QuinvelMessage> messages;
    std::optional<std::string> expected;
  };
  // A title wins by being present, even when it is empty. Without one, the first user message
  // alone decides: its first text block is returned untrimmed, as " first \n" shows, and may be
  // empty. If that message has no text block the result is std::nullopt, though a later user
  // message has one.
  const Case cases[] = {
    {"empty title counts as present", "", {message(Role::user, {TextBlock{"hi"}})}, ""},
    {"title wins", "T", {message(Role::user, {TextBlock{"hi"}})}, "T"},
    {"no messages", std::nullopt, {}, std::nullopt},
    {"other roles passed over",
     std::nullopt,
     {message(Role::assistant, {TextBlock{"a"}}), message(Role::tool, {TextBlock{"t"}}),
      message(Role::user, {ThinkingBlock{"x", std::nullopt}, TextBlock{" first \n"},
                           TextBlock{"second"}})},
     " first \n"},
    {"first user message without text ends the search",
     std::nullopt,
     {message(Role::user, {ToolResultBlock{"t", "out", std::nullopt}}),
      message(Role::user, {TextBlock{"later"}})},
     std::nullopt},
    {"empty first text is taken", std::nullopt,
     {message(Role::user, {TextBlock{""}, TextBlock{"next"}})}, ""},
    {"no user message", std::nullopt, {message(Role::system, {TextBlock{"s"}})}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(session_title_or_first_prompt(c.title, c.messages), c.expected) << c.name;
  }
}

TEST(CollectTextBlockTexts, KeepsOnlyTextBlocksInOrder)
{
  // The FileBlock carries the content "text" and must still be passed over, as the block type
  // decides and not whether it holds text.
  const std::vector<ContentBlock> content{ThinkingBlock{"think", "sig"}, TextBlock{"a"},
                                          ToolUseBlock{"id", "tool", std::nullopt},
                                          FileBlock{"p", "text"}, TextBlock{"b"}};
  const auto texts = collect_text_block_texts(content);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "a");
  EXPECT_EQ(texts[1], "b");
  // Equal data pointers prove that the result points into `content`, which must therefore outlive
  // `texts`. The calls on temporaries below only ask whether the result is empty.
  EXPECT_EQ(texts[0].data(), std::get<TextBlock>(content[1]).text.data()); // views, not copies

  EXPECT_TRUE(collect_text_block_texts({ImageBlock{"image/png", "x"}}).empty());
  EXPECT_TRUE(collect_text_block_texts({}).empty());
}

} // namespace
} // namespace quinvel
