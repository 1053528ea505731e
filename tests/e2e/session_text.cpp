/*
 * Flattens a session into one string per message, so tests can compare conversations as plain
 * vectors.
 */
#include "e2e/session_text.hpp"

namespace quinvel::test {

std::vector<std::string> role_and_texts(const QuinvelSession& s)
{
  std::vector<std::string> out;
  for (const QuinvelMessage& m : s.messages) {
    std::string line(role_name(m.role));
    for (const ContentBlock& b : m.content) {
      if (const auto* t = std::get_if<TextBlock>(&b)) {
        line += " text:" + t->text;
      } else if (const auto* th = std::get_if<ThinkingBlock>(&b)) {
        line += " thinking:" + th->thinking;
      } else {
        // Other block kinds leave just a marker: their presence and position count, their contents
        // do not.
        line += " other";
      }
    }
    out.push_back(line);
  }
  return out;
}

} // namespace quinvel::test
