/*
 * Moves sessions between a provider's store and files, and holds the lookup and target directory
 * helpers that switching uses too. Export lists the provider's sessions, picks one by id, reads it
 * through its source path, stamps its origin and writes one or both file formats. Import goes the
 * other way: it fills a QuinvelSession from a file or from a listed session and hands it to the
 * target provider, which returns the new id. A failing step returns before the success message is
 * printed.
 */
#include "cli/commands.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "cli/providers.hpp"
#include "format/quelt_reader.hpp"
#include "format/quelt_writer.hpp"
#include "format/session_document.hpp"
#include "platform/files.hpp"
#include "platform/terminal_text.hpp"

namespace quinvel {

namespace {

// The summary travels with the session because cmd_export falls back on its title.
struct Found {
  QuinvelSession session;
  SessionSummary summary;
};

// Lists the provider's sessions and reads the one with `session_id`.
Result<Found> read_listed_session(Context& ctx, std::string_view provider_id, std::string_view session_id)
{
  const Provider* provider = provider_by_name(ctx.providers, provider_id);
  if (provider == nullptr) {
    return fail("Unknown provider: {}", terminal_text(provider_id));
  }
  QV_TRY_ASSIGN(const std::vector<SessionSummary> summaries, provider->list_sessions(ctx.provider_env()));
  const SessionSummary* summary = find_session_summary_by_id(summaries, session_id);
  if (summary == nullptr) {
    return fail("Session not found: {}", terminal_text(session_id));
  }
  // The id only selects the summary; reading goes by source path, so a listed session without one
  // ends here.
  QV_TRY_ASSIGN(const std::string source, require_source_path(*summary));
  QV_TRY_ASSIGN(QuinvelSession session, provider->read_session(ctx.provider_env(), source));
  // The summary is copied because the pointer refers into a local vector that ends with this
  // function.
  return Found{std::move(session), *summary};
}

} // namespace

// Splits at either kind of slash and joins the parts with underscores, changing a part only when
// it is exactly two dots. "../a/b" becomes "___a_b": two underscores for the dots and one for the
// slash, then a, one more underscore and b. A name such as "a..b" stays as it is.
std::string default_export_prefix(std::string_view session_id)
{
  // An id is outside text (an OpenCode id may hold "../"): the name it gives must stay a
  // file of the current directory.
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = session_id.find_first_of("/\\", start);
    const std::string_view part = session_id.substr(start, end == std::string_view::npos ? end : end - start);
    out += part == ".." ? "__" : std::string(part);
    if (end == std::string_view::npos) {
      return out;
    }
    out += '_';
    // After a trailing separator, start equals the length of the id; substr still accepts that and
    // yields an empty part, so "a/" gives "a_".
    start = end + 1;
  }
}

// The result points into the caller's vector, so it is valid only while that vector lives and is
// not changed.
const SessionSummary* find_session_summary_by_id(const std::vector<SessionSummary>& summaries,
                                                 std::string_view id)
{
  const auto it = std::ranges::find(summaries, id, &SessionSummary::id);
  return it == summaries.end() ? nullptr : &*it;
}

Result<std::string> require_source_path(const SessionSummary& summary)
{
  if (!summary.source_path) {
    return fail("Session has no source path");
  }
  return *summary.source_path;
}

Result<std::filesystem::path> resolve_target_dir(const std::optional<std::string>& to_dir,
                                                 const std::filesystem::path& current_dir)
{
  if (!to_dir) {
    return current_dir;
  }
  // A session needs a directory its tool can start in; a plain file is none.
  if (!is_dir(*to_dir)) {
    return fail("Target directory does not exist: {}", terminal_text(*to_dir));
  }
  return canonical_path(*to_dir);
}

Result<void> cmd_export(const Export& args, Context& ctx)
{
  QV_TRY_ASSIGN(Found found, read_listed_session(ctx, args.provider, args.session_id));
  QuinvelSession& session = found.session;
  // The origin is set from the arguments, replacing whatever the provider's reader left there.
  session.meta.source_session_id = args.session_id;
  session.meta.source_provider = args.provider;
  // A title held by the session itself wins; the one from the listing only fills a gap.
  if (!session.session.title) {
    session.session.title = found.summary.title;
  }

  const std::string prefix = args.output ? *args.output : default_export_prefix(args.session_id);
  const std::string quelt_path = prefix + ".quelt";
  const std::string json_path = prefix + ".json";
  if (args.format == "both") {
    QV_TRY(write_quelt_file(quelt_path, session));
    QV_TRY(write_session_document_file(json_path, session));
    ctx.out << fmt::format("Exported to {}.quelt and {}.json\n", terminal_text(prefix), terminal_text(prefix));
  } else if (args.format == "json") {
    QV_TRY(write_session_document_file(json_path, session));
    ctx.out << fmt::format("Exported to {}.json\n", terminal_text(prefix));
  } else if (args.format == "quelt") {
    QV_TRY(write_quelt_file(quelt_path, session));
    ctx.out << fmt::format("Exported to {}.quelt\n", terminal_text(prefix));
  } else {
    // The format is examined only after the session has been read, but an unknown one still leaves
    // no file behind.
    return fail("Unsupported format: {}. Use 'json', 'quelt', or 'both'", terminal_text(args.format));
  }
  return {};
}

Result<void> cmd_import(const Import& args, Context& ctx)
{
  // Needed even with --to-dir, because the resume hint takes the current directory as well.
  if (!ctx.current_dir) {
    return fail(ctx.current_dir.error());
  }
  QV_TRY_ASSIGN(const std::filesystem::path target_dir, resolve_target_dir(args.to_dir, *ctx.current_dir));

  QuinvelSession session;
  // The suffix alone decides, case included: "a.json" is read as a file, while "a.JSON" is looked
  // up as a session id.
  if (args.file_or_id.ends_with(".quelt")) {
    QV_TRY_ASSIGN(session, read_quelt_file(args.file_or_id));
  } else if (args.file_or_id.ends_with(".json")) {
    QV_TRY_ASSIGN(session, read_session_document_file(args.file_or_id));
  } else {
    // Here one provider is both source and target: the session is read from it and written back
    // under the id that write_session returns.
    QV_TRY_ASSIGN(Found found, read_listed_session(ctx, args.provider, args.file_or_id));
    session = std::move(found.session);
  }

  // For a file this is the first look at the identifier.
  const Provider* target = provider_by_name(ctx.providers, args.provider);
  if (target == nullptr) {
    return fail("Target provider not available: {}", terminal_text(args.provider));
  }
  QV_TRY_ASSIGN(const std::string new_id, target->write_session(ctx.provider_env(), session, target_dir));
  ctx.out << fmt::format("Imported session into {}: {}\n", target->display_name(), terminal_text(new_id));
  ctx.out << fmt::format("Resume with: {}\n", resume_hint(args.provider, new_id, target_dir, *ctx.current_dir));
  return {};
}

} // namespace quinvel
