/*
 * Builds in memory the session that the writer and reader tests share; each call returns a fresh
 * object, so a test may alter its own. The exact texts k_rich_quelt and k_rich_document spell out
 * these values, and tests reach messages by position (0 user, 1 assistant, 2 tool), so values and
 * order must stay in step with them.
 */
#pragma once

#include "model/session.hpp"

namespace quinvel::test {

// One session that exercises every block kind, metadata with extra keys sorting around
// "model", "source" and "usage", absent and present optional fields, and time
// fractions of 0, 3, 6 and 9 digits.
inline QuinvelSession rich_session()
{
  constexpr std::int64_t t0 = 1735787045; // 2025-01-02T03:04:05Z
  QuinvelSession s;
  s.meta = QuinvelMeta{.version = "1.0",
                       .converted_from = "claude",
                       .converted_at = {t0, 120'000'000},
                       .quinvel_version = "0.1.0",
                       .source_session_id = "s-1",
                       .source_provider = "claude",
                       .converted_by = "quinvel-cli"};
  // The title holds a quote, a backslash and a tab, which JSON must escape. The last time is t0 +
  // 60, so 03:05:05, and its 123'456'000 nanoseconds print as .123456.
  s.session = SessionInfo{.id = "s-1",
                          .title = "Fix \"bug\"\\\tnow",
                          .project_dir = "/home/u/proj",
                          .created_at = UtcTime{t0, 0},
                          .last_active_at = UtcTime{t0 + 60, 123'456'000},
                          .tags = std::vector<std::string>{"a", "b"}};

  QuinvelMessage user;
  user.id = "m1";
  user.role = Role::user;
  user.content = {TextBlock{"hello/w\xc3\xb6rld\n\x01"}};
  user.timestamp = {t0 + 1, 123'456'789};

  QuinvelMessage assistant;
  assistant.id = "m2";
  assistant.role = Role::assistant;
  json::Value input = json::Value::object();
  // Set before "a", yet both expected texts list "a" first: insertion order does not reach the
  // output.
  input.set("b", 1);
  input.set("a", json::Value(json::Array{true, nullptr, 2.5}));
  assistant.content = {ThinkingBlock{"hmm", "sig"}, ToolUseBlock{"t1", "bash", input},
                       TextBlock{"done"}};
  assistant.timestamp = {t0 + 2, 0};
  MessageMetadata md;
  md.source = SourceMetadata{"claude", "o1", std::nullopt};
  md.model = "m";
  md.usage = TokenUsage{10, 20, std::nullopt};
  md.extra = json::Value::object();
  md.extra.set("agent", "x");
  md.extra.set("mode", "fast");
  md.extra.set("type", "t");
  md.extra.set("zz", json::Value(json::Object{{"k", -1}}));
  assistant.metadata = md;
  // An empty parent id and a turn index of 0 count as present and are written as "" and 0, unlike
  // the fields the user message leaves unset.
  assistant.parent_id = "";
  assistant.turn_index = 0;

  QuinvelMessage tool;
  tool.id = "m3";
  tool.role = Role::tool;
  tool.content = {ToolResultBlock{"t1", "out", true},
                  ImageBlock{"image/png", "AAA="},
                  FileBlock{"a.txt", std::nullopt},
                  FileBlock{"b.txt", "B"},
                  ThinkingBlock{"plain", std::nullopt},
                  ToolUseBlock{"t2", "ls", std::nullopt}};
  tool.timestamp = {t0 + 3, 1'000};
  tool.metadata = MessageMetadata{};
  tool.metadata->extra = json::Value::object(); // as an empty metadata object reads
  tool.parent_id = "m2";
  // The largest value of an unsigned 32-bit integer.
  tool.turn_index = 4294967295u;

  s.messages = {user, assistant, tool};
  return s;
}

} // namespace quinvel::test
