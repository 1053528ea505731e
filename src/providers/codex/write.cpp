#include "providers/codex/operations.hpp"

#include "providers/codex/store.hpp"
#include "providers/codex/threads_db.hpp"
#include "providers/codex/turns.hpp"
#include "model/provider.hpp"
#include "json/writer.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/utf8.hpp"
#include "platform/uuid.hpp"

namespace quinvel {

namespace {

std::optional<std::string> output_if_success(const ProcessOutput& out)
{
  if (!out.success()) {
    return std::nullopt;
  }
  return std::string(trim_unicode(utf8_lossy(out.stdout_bytes)));
}

// The first Text of the first system message; later system messages are not looked at.
std::optional<std::string> base_instructions_of(const std::vector<QuinvelMessage>& messages)
{
  for (const QuinvelMessage& m : messages) {
    if (m.role != Role::system) {
      continue;
    }
    for (const ContentBlock& b : m.content) {
      if (const auto* t = std::get_if<TextBlock>(&b)) {
        return t->text;
      }
    }
    return std::nullopt;
  }
  return std::nullopt;
}

} // namespace

std::optional<CodexGitInfo> codex_git_info(std::string_view dir)
{
  const std::string d(dir);
  std::optional<ProcessOutput> branch = run_git({"-C", d, "rev-parse", "--abbrev-ref", "HEAD"});
  if (!branch) {
    return std::nullopt;
  }
  std::optional<ProcessOutput> commit = run_git({"-C", d, "rev-parse", "HEAD"});
  if (!commit) {
    return std::nullopt;
  }
  return CodexGitInfo{output_if_success(*branch), output_if_success(*commit)};
}

json::Value codex_header_record(const CodexHeader& header)
{
  json::Value payload = json::Value::object();
  if (header.base_instructions) {
    json::Value instructions = json::Value::object();
    instructions.set("text", *header.base_instructions);
    payload.set("base_instructions", std::move(instructions));
  } else {
    payload.set("base_instructions", nullptr);
  }
  payload.set("cli_version", header.cli_version);
  payload.set("cwd", header.cwd);
  json::Value git = json::Value::object();
  const std::optional<std::string> none;
  const std::optional<std::string>& branch = header.git ? header.git->branch : none;
  const std::optional<std::string>& commit = header.git ? header.git->commit_hash : none;
  git.set("branch", branch.value_or(std::string()));
  git.set("commit_hash", commit.value_or(std::string()));
  payload.set("git", std::move(git));
  payload.set("id", header.thread_id);
  payload.set("model_provider", header.model_provider);
  payload.set("originator", "quinvel-cli");
  payload.set("source", "cli");
  payload.set("timestamp", codex_time_text(header.written_at));
  return codex_record("session_meta", header.written_at, std::move(payload));
}

Result<void> codex_append_index_line(const fs::path& home, std::string_view thread_id,
                                     std::string_view thread_name, UtcTime written_at)
{
  const fs::path index_path = home / k_codex_index_file;
  json::Value entry = json::Value::object();
  entry.set("id", thread_id);
  entry.set("thread_name", thread_name);
  entry.set("updated_at", codex_time_text(written_at));
  std::string line;
  // A last line without its "\n" would swallow the new line and hide both threads.
  if (path_exists(index_path)) {
    QV_TRY_ASSIGN(std::string existing, read_file_bytes(index_path));
    if (!existing.empty() && !existing.ends_with('\n')) {
      line += '\n';
    }
  }
  line += json::to_compact(entry);
  line += '\n';
  QV_TRY_ASSIGN(OutputFile out, OutputFile::open(index_path, OutputFile::Mode::append));
  return out.write(line);
}

Result<std::string> codex_write_session(const fs::path& home, const QuinvelSession& session,
                                        const fs::path& target_dir)
{
  const std::string thread_id = new_uuid_v4();
  const UtcTime written_at = utc_now();
  const std::string file_name = fmt::format(
    "rollout-{}-{}.jsonl", format_utc(written_at, "%Y-%m-%dT%H-%M-%S"), thread_id);
  const fs::path day_dir = home / "sessions" / format_utc(written_at, "%Y") /
                           format_utc(written_at, "%m") / format_utc(written_at, "%d");
  QV_TRY(create_dirs(day_dir));
  const fs::path rollout_path = day_dir / file_name;
  const std::string cwd = path_to_text(target_dir);
  {
    // Renamed into place only when whole: a full disk or a crash leaves no torn rollout.
    QV_TRY_ASSIGN(AtomicFile out, AtomicFile::create(rollout_path));
    CodexHeader header{thread_id,
                       written_at,
                       cwd,
                       base_instructions_of(session.messages),
                       codex_git_info(cwd),
                       codex_cli_version(home),
                       codex_config_model_provider(home)};
    QV_TRY(codex_write_record(out, codex_header_record(header)));
    for (const CodexTurn& turn : codex_group_turns(session.messages)) {
      QV_TRY(codex_write_turn(out, turn, cwd));
    }
    QV_TRY(out.commit());
  }

  const std::string thread_name =
    session_title_or_first_prompt(session.session.title, session.messages)
      .value_or(std::string(codex_default_import_title()));
  QV_TRY(codex_append_index_line(home, thread_id, thread_name, written_at));
  QV_TRY(codex_register_thread(home, thread_id, path_to_text(rollout_path), target_dir,
                               thread_name, written_at));
  return thread_id;
}

} // namespace quinvel
