/*
 * Creates a new Codex thread from a session: a rollout file, a row in the threads database and a
 * line in the session index. codex_write_session collects the settings, writes the rollout,
 * inserts the row in a transaction it leaves open, appends the index line and only then commits.
 * Each step has its undo: a guard removes the rollout, an uncommitted row rolls back, and the
 * index line is taken out again if the commit fails.
 */
#include "providers/codex/operations.hpp"

#include "providers/codex/config.hpp"
#include "providers/codex/session_index.hpp"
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

// Used for the database row only. The rollout header writes an empty branch when git names none.
constexpr std::string_view k_default_git_branch = "main";

// Git ends its output with a line break, which the trim removes. A command that ran but failed
// gives no value, so its output is not mistaken for a branch or commit.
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

// Takes back a rollout that is already in place unless the import gets through.
class RolloutGuard {
public:
  explicit RolloutGuard(fs::path path) : m_path(std::move(path)) {}
  // No copies: a second guard on the same path would still remove the file after keep() was called
  // on the first.
  RolloutGuard(const RolloutGuard&) = delete;
  RolloutGuard& operator=(const RolloutGuard&) = delete;
  ~RolloutGuard()
  {
    // The result is ignored because a destructor cannot return it, and the error that ended the
    // import is already on its way to the caller.
    if (!m_kept) {
      (void)remove_file(m_path);
    }
  }
  void keep() { m_kept = true; }

private:
  fs::path m_path;
  bool m_kept = false;
};

Result<void> write_rollout(const fs::path& path, const CodexHeader& header,
                           const std::vector<QuinvelMessage>& messages, const CodexTurnSettings& settings)
{
  // Renamed into place only when whole: a full disk or a crash leaves no torn rollout.
  QV_TRY_ASSIGN(AtomicFile out, AtomicFile::create(path));
  // The header must be the first line. It also carries the base instructions, which appear nowhere
  // else because codex_group_turns leaves out the first system message.
  QV_TRY(codex_write_record(out, codex_header_record(header)));
  for (const CodexTurn& turn : codex_group_turns(messages)) {
    QV_TRY(codex_write_turn(out, turn, settings));
  }
  return out.commit();
}

// Takes the thread's index line back out after a failed registration.
Result<void> drop_index_line(const fs::path& home, std::string_view thread_id)
{
  // No rewrite means there is nothing to take out, which counts as success.
  QV_TRY_ASSIGN(std::optional<CodexIndexRewrite> rewrite, CodexIndexRewrite::prepare(home, thread_id));
  return rewrite ? rewrite->commit() : Result<void>{};
}

} // namespace

// Gives nothing when run_git yields no output object. Outside a repository both commands run but
// fail, so the result exists with both fields empty. On a detached HEAD git prints "HEAD" as the
// branch.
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
  // A named empty value, so both arms of the choices below are lvalues of one type and the
  // references bind without a copy.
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

// Searches from the newest message back and passes over those with no model, no source or another
// provider. With codex "a", codex "b" and then another provider's "c", the result is "b".
std::optional<std::string> codex_session_openai_model(const QuinvelSession& session)
{
  for (auto it = session.messages.rbegin(); it != session.messages.rend(); ++it) {
    const std::optional<MessageMetadata>& meta = it->metadata;
    if (!meta || !meta->model || !meta->source) {
      continue;
    }
    if (meta->source->provider == "codex" || meta->source->provider == "openai") {
      return meta->model;
    }
  }
  return std::nullopt;
}

Result<std::string> codex_write_session(const fs::path& home, const QuinvelSession& session,
                                        const fs::path& target_dir)
{
  const std::string thread_id = new_uuid_v4();
  // Read once and used for the folder, the file name, the header, the row and the index line.
  // Separate readings around midnight could put the file into a folder that its name contradicts.
  const UtcTime written_at = utc_now();
  // Hyphens stand in for the colons of the time, which Windows does not allow in file names:
  // 05:06:07 becomes "T05-06-07".
  const std::string file_name = fmt::format(
    "rollout-{}-{}.jsonl", format_utc(written_at, "%Y-%m-%dT%H-%M-%S"), thread_id);
  const fs::path day_dir = home / "sessions" / format_utc(written_at, "%Y") /
                           format_utc(written_at, "%m") / format_utc(written_at, "%d");
  QV_TRY(create_dirs(day_dir));
  const fs::path rollout_path = day_dir / file_name;
  const std::string cwd = path_to_text(target_dir);

  const CodexConfig config = codex_read_config(home);
  // The user's configured model, else the session's own; with neither, Codex's default
  // applies on resume, as for its own threads with no model chosen.
  const std::optional<std::string> model = config.model ? config.model : codex_session_openai_model(session);
  const std::optional<CodexGitInfo> git = codex_git_info(cwd);
  const CodexHeader header{thread_id, written_at, cwd, base_instructions_of(session.messages), git,
                           codex_cli_version(home), config.model_provider};
  // Without a model the turn contexts get an empty string, while the row below stores NULL.
  QV_TRY(write_rollout(rollout_path, header, session.messages, CodexTurnSettings{cwd, model.value_or("")}));
  // From here on a failure takes back what was written: the thread is whole or absent.
  RolloutGuard rollout(rollout_path);

  // The title comes first, then the first prompt, then the default title. The record's
  // `first_prompt` passes no title, so there the prompt itself wins and this name is only the
  // fallback.
  const std::string thread_name =
    session_title_or_first_prompt(session.session.title, session.messages)
      .value_or(std::string(codex_default_import_title()));
  const CodexThreadRecord record{
    .id = thread_id,
    .rollout_path = path_to_text(rollout_path),
    .cwd = cwd,
    .name = thread_name,
    .first_prompt = session_title_or_first_prompt(std::nullopt, session.messages).value_or(thread_name),
    .written_at = written_at,
    .cli_version = header.cli_version,
    .model_provider = config.model_provider,
    .model = model,
    .reasoning_effort = config.reasoning_effort,
    .git_branch = git && git->branch ? *git->branch : std::string(k_default_git_branch),
  };
  // The row waits in an open transaction until the index line is written, so a locked,
  // read-only or foreign database fails before the thread shows anywhere.
  QV_TRY_ASSIGN(std::optional<CodexDbChange> row, codex_insert_thread_row(home, record));
  // If this fails, leaving the function rolls the row back and the guard removes the rollout.
  QV_TRY(codex_append_index_line(home, thread_id, thread_name, written_at));
  if (row) {
    // The index line is already on disk by now, so it needs an undo of its own. That undo's result
    // is dropped so that the caller gets the commit error.
    if (Result<void> committed = row->commit(); !committed) {
      (void)drop_index_line(home, thread_id);
      return fail(Error::with_cause(std::move(committed).error(), "Failed to insert thread into Codex SQLite"));
    }
  }
  // Comes after the last step that can fail; any earlier and a failed commit would leave the
  // rollout behind.
  rollout.keep();
  return thread_id;
}

} // namespace quinvel
