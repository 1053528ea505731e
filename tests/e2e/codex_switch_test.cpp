/*
 * Switches sessions between Codex and Claude Code with the binary and reads the copies back
 * through the providers. One fixture holds both stores in a single home and can seed either with
 * the same short exchange, tied to the project directory that the binary runs in. Each test saves
 * the source's text first, switches, checks the printed report, and then confirms that the source
 * is unchanged and the copy carries the same messages. The second test goes on to switch the new
 * thread back.
 */
#include <gtest/gtest.h>

#include <regex>

#include <fmt/format.h>

#include "providers/claude/provider.hpp"
#include "providers/codex/provider.hpp"
#include "platform/utf8.hpp"
#include "support/claude_store.hpp"
#include "support/codex_store.hpp"
#include "support/run_binary.hpp"
#include "e2e/session_text.hpp"
#include "support/temp_home.hpp"

namespace quinvel::test {
namespace {

constexpr std::string_view k_codex_id = "0194b0c2-1111-4aaa-8aaa-aaaaaaaaaaaa";
constexpr std::string_view k_claude_id = "5f0c1d2e-3a4b-4c5d-8e6f-7a8b9c0d1e2f";

// Both stores in one temporary HOME; the binary runs in the project directory, whose
// text (as the system reports it) is the workspace every session below belongs to.
struct SwitchFixture {
  // Declared first because both stores, the workspace text and the run options are made from its
  // paths.
  TempHome temp;
  CodexStore codex{temp.home};
  ClaudeStoreBuilder claude{temp.home};
  // Resolved through canonical, since the child sees its working directory with symbolic links
  // removed. Sessions stored under another spelling might not match the workspace.
  std::string workspace = path_to_text(fs::canonical(temp.work));
  RunOptions options{.cwd = temp.work, .home = temp.home};

  RunResult run(const std::vector<std::string>& args) const { return run_quinvel(args, options); }
  ProviderEnv env() const { return ProviderEnv{temp.home, nullptr}; }

  // Writes one thread to the rollout, the index and the database, and returns the rollout's path
  // so that a test can compare its bytes later. It creates the threads table itself; a test that
  // does not call it has to create the table on its own.
  fs::path add_codex_thread()
  {
    const fs::path rollout = codex.add_rollout(k_codex_id, {
      codex_meta_line(R"({"cwd":")" + workspace + R"(","id":")" + std::string(k_codex_id) +
                      R"(","model":"gpt-5","timestamp":"2025-01-31T09:05:07Z"})"),
      codex_message_line("user", R"([{"text":"fix the parser","type":"input_text"}])", "2025-01-31T09:06:00Z"),
      codex_message_line("assistant", R"([{"text":"fixed it","type":"output_text"}])", "2025-01-31T09:06:02Z", "final_answer"),
    });
    codex.write_index(R"({"id":")" + std::string(k_codex_id) +
                      R"(","thread_name":"Parser fix","updated_at":"2025-01-31T09:06:02+00:00"})" "\n");
    codex.create_threads_db();
    codex.insert_thread(k_codex_id, workspace);
    return rollout;
  }

  // Writes a two-record transcript and returns its path. Neither record sets a title.
  fs::path add_claude_session() const
  {
    ClaudeRecord user;
    user.session_id = std::string(k_claude_id);
    user.cwd = workspace;
    // The value includes its own JSON quotes, unlike the plain strings in the other fields.
    user.timestamp = "\"2025-01-31T09:06:00Z\"";
    user.uuid = "11111111-1111-4111-8111-111111111111";
    user.message = message_with_text("user", "fix the parser");
    // Copying the user record keeps the session id and cwd the same in both; only what differs is
    // set below.
    ClaudeRecord assistant = user;
    assistant.type = "assistant";
    assistant.timestamp = "\"2025-01-31T09:06:02Z\"";
    assistant.uuid = "22222222-2222-4222-8222-222222222222";
    // Links the reply to the user's record, so the two form one chain.
    assistant.parent_uuid = user.uuid;
    assistant.message = message_with_items("assistant", {text_item("fixed it")});
    return claude.add_transcript("-work", std::string(k_claude_id) + ".jsonl",
                                 {user.line(), assistant.line()});
  }
};


// Puts a backslash before each regex metacharacter; in the replacement, $& stands for the matched
// character. "Codex (OpenAI)" becomes "Codex \(OpenAI\)".
std::string regex_escape(std::string_view text)
{
  return std::regex_replace(std::string(text), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// The four report lines; the new id, or empty when the report has another form.
std::string switched_id(const RunResult& r, std::string_view from, std::string_view to,
                        std::string_view source_id, std::string_view resume)
{
  // Doubled braces come out of fmt as single ones, giving {36}. Escaping the arguments matters for
  // the numbering too: the brackets in "Codex (OpenAI)" would otherwise open a group of their own,
  // and \1 would no longer mean the new id.
  const std::regex report(fmt::format(
    "Switched from {} to {}\n  Source: {}\n  Target: ([0-9a-f-]{{36}})\n  Resume: {} \\1\n",
    regex_escape(from), regex_escape(to), regex_escape(source_id), regex_escape(resume)));
  std::smatch m;
  return std::regex_match(r.out, m, report) ? m[1].str() : std::string();
}

TEST(CodexEndToEnd, SwitchFromCodexToClaudeLeavesTheThreadAndAddsAClaudeSession)
{
  SwitchFixture f;
  const fs::path rollout = f.add_codex_thread();
  const std::string rollout_before = read_text(rollout);
  const std::string index_before = f.codex.index_text();

  // No session id is given, so the command must find the thread from the working directory alone.
  const RunResult r = f.run({"switch", "--codex2claude"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string new_id =
    switched_id(r, "Codex (OpenAI)", "Claude Code", k_codex_id, "claude --resume");
  ASSERT_FALSE(new_id.empty()) << r.out;

  // A switch copies: the rollout and index keep their exact text, and the database gains no row.
  EXPECT_EQ(read_text(rollout), rollout_before);
  EXPECT_EQ(f.codex.index_text(), index_before);
  EXPECT_EQ(f.codex.thread_count(), 1);

  auto listed = claude_provider().list_sessions(f.env());
  ASSERT_TRUE(listed) << listed.error().display();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().id, new_id);
  EXPECT_EQ(listed->front().project_dir, f.workspace);
  ASSERT_TRUE(listed->front().source_path);
  auto copy = claude_provider().read_session(f.env(), *listed->front().source_path);
  ASSERT_TRUE(copy) << copy.error().display();
  EXPECT_EQ(test::role_and_texts(*copy),
            (std::vector<std::string>{"user text:fix the parser", "assistant text:fixed it"}));
}

TEST(CodexEndToEnd, SwitchFromClaudeToCodexWritesAThreadInAllThreePlaces)
{
  SwitchFixture f;
  // Only the empty table is set up, so any thread found later was written by the switch.
  f.codex.create_threads_db();
  const fs::path transcript_path = f.add_claude_session();
  const std::string transcript_before = read_text(transcript_path);

  const RunResult r = f.run({"switch", "--claude2codex"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string new_id =
    switched_id(r, "Claude Code", "Codex (OpenAI)", k_claude_id, "codex resume");
  ASSERT_FALSE(new_id.empty()) << r.out;
  EXPECT_EQ(read_text(transcript_path), transcript_before);

  auto listed = codex_provider().list_sessions(f.env());
  ASSERT_TRUE(listed) << listed.error().display();
  ASSERT_EQ(listed->size(), 1u);
  const SessionSummary& added = listed->front();
  EXPECT_EQ(added.id, new_id);
  // The transcript has no title of its own; the new thread is expected to be named after the
  // user's first message.
  EXPECT_EQ(added.title, "fix the parser");
  EXPECT_EQ(added.project_dir, f.workspace);
  ASSERT_TRUE(added.source_path);
  EXPECT_NE(added.source_path->find("rollout-"), std::string::npos);
  // Together with the listing and the rollout path above, this row accounts for the database side
  // of the new thread.
  ASSERT_EQ(f.codex.thread_rows(new_id).size(), 1u);

  auto copy = codex_provider().read_session(f.env(), *added.source_path);
  ASSERT_TRUE(copy) << copy.error().display();
  EXPECT_EQ(copy->session.id, new_id);
  EXPECT_EQ(copy->session.project_dir, f.workspace);
  EXPECT_EQ(test::role_and_texts(*copy),
            (std::vector<std::string>{"user text:fix the parser", "assistant text:fixed it"}));

  // The new thread is the workspace's newest Codex session, so it switches straight back.
  const RunResult back = f.run({"switch", "--codex2claude"});
  ASSERT_EQ(back.status, 0) << back.err;
  // The report must name new_id as its source, which proves that the thread just written was the
  // one picked up.
  EXPECT_FALSE(switched_id(back, "Codex (OpenAI)", "Claude Code", new_id, "claude --resume").empty())
    << back.out;
}

} // namespace
} // namespace quinvel::test
