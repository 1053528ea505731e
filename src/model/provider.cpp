/*
 * Gives providers access to the environment and warning stream that tolerates their absence, and
 * picks titles and texts out of messages.
 */
#include "model/provider.hpp"

#include <fmt/format.h>

#include "platform/terminal_text.hpp"

namespace quinvel {

std::optional<std::string> ProviderEnv::variable(std::string_view name) const
{
  return environment != nullptr ? environment->non_empty(name) : std::nullopt;
}

void ProviderEnv::warn(std::string_view message) const
{
  // With no stream set, the warning is dropped silently.
  if (err != nullptr) {
    *err << fmt::format("Warning: {}\n", terminal_text(message));
  }
}

std::optional<std::string> session_title_or_first_prompt(
  std::optional<std::string> title, const std::vector<QuinvelMessage>& messages)
{
  // An empty title still counts as present and is returned as it is.
  if (title) {
    return title;
  }
  for (const QuinvelMessage& m : messages) {
    if (m.role != Role::user) {
      continue;
    }
    for (const ContentBlock& b : m.content) {
      // Blocks of other kinds before the text are passed over.
      if (const auto* t = std::get_if<TextBlock>(&b)) {
        return t->text;
      }
    }
    return std::nullopt; // later user messages are not examined
  }
  return std::nullopt;
}

std::vector<std::string_view> collect_text_block_texts(const std::vector<ContentBlock>& content)
{
  std::vector<std::string_view> out;
  for (const ContentBlock& b : content) {
    if (const auto* t = std::get_if<TextBlock>(&b)) {
      // A view, not a copy: `content` must outlive the result.
      out.push_back(t->text);
    }
  }
  return out;
}

} // namespace quinvel
