/*
 * Exports a hand-built Codex thread through the binary and imports the result back into Codex. The
 * fixture writes the thread in three places, a rollout file, an index line and a database row, all
 * under one id. The tests then read the exported files with the format readers, and the store with
 * the provider's own functions, so what the binary wrote is checked apart from what it printed.
 * Message content is compared as lines of role, block kind and text.
 */
#include <gtest/gtest.h>

#include <regex>

#include "providers/codex/provider.hpp"
#include "format/quelt_reader.hpp"
#include "format/session_document.hpp"
#include "platform/utf8.hpp"
#include "support/codex_store.hpp"
#include "support/run_binary.hpp"
#include "e2e/session_text.hpp"
#include "support/temp_home.hpp"

namespace quinvel::test {
namespace {

constexpr std::string_view k_id = "0194b0c2-1111-4aaa-8aaa-aaaaaaaaaaaa";

// Member order matters: store and options are built from temp's paths, so temp must be declared
// first. Being first, it is also destroyed last, after the members that point into its
// directories.
struct CodexFixture {
  TempHome temp;
  CodexStore store{temp.home};
  RunOptions options{.cwd = temp.work, .home = temp.home};

  CodexFixture()
  {
    // Each line tests one mapping on export: the header's base instructions become a system
    // message, the environment_context message is dropped, the "commentary" phase becomes thinking
    // and "final_answer" stays plain text. Five lines therefore give four expected entries.
    store.add_rollout(k_id, {
      codex_meta_line(R"({"base_instructions":{"text":"be brief"},"cwd":")" + path_to_text(temp.work) +
                      R"(","id":")" + std::string(k_id) + R"(","model":"gpt-5","timestamp":"2025-01-31T09:05:07Z"})"),
      codex_message_line("user", R"([{"text":"<environment_context>cwd</environment_context>","type":"input_text"}])"),
      codex_message_line("user", R"([{"text":"fix the parser","type":"input_text"}])", "2025-01-31T09:06:00Z"),
      codex_message_line("assistant", R"([{"text":"looking","type":"output_text"}])", "2025-01-31T09:06:01Z", "commentary"),
      codex_message_line("assistant", R"([{"text":"fixed it","type":"output_text"}])", "2025-01-31T09:06:02Z", "final_answer"),
    });
    store.write_index(R"({"id":")" + std::string(k_id) +
                      R"(","thread_name":"Parser fix","updated_at":"2025-01-31T09:06:02+00:00"})" "\n");
    store.create_threads_db();
    store.insert_thread(k_id, path_to_text(temp.work));
  }

  RunResult run(const std::vector<std::string>& args) const { return run_quinvel(args, options); }
  // Points in-process provider calls at the same home the binary was given, so both see one store.
  ProviderEnv env() const { return ProviderEnv{temp.home, nullptr}; }
};


// Returns the new id, or an empty string when the output differs in any way from the two-line
// report. The \1 back-reference makes the resume command name the same id as the first line, and
// the "cd ... &&" part may be absent.
std::string new_id_of(const RunResult& r)
{
  std::smatch m;
  const std::regex report(
    "Imported session into Codex \\(OpenAI\\): ([0-9a-f-]{36})\nResume with: (?:cd .+ && )?codex resume \\1\n");
  return std::regex_match(r.out, m, report) ? m[1].str() : std::string();
}

TEST(CodexEndToEnd, ExportWritesBothFormsOfTheSession)
{
  CodexFixture f;
  const RunResult r = f.run({"export", "codex", std::string(k_id)});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string prefix(k_id);
  EXPECT_EQ(r.out, "Exported to " + prefix + ".quelt and " + prefix + ".json\n");

  auto doc = read_session_document_file(path_to_text(f.temp.work / (prefix + ".json")));
  ASSERT_TRUE(doc) << doc.error().display();
  EXPECT_EQ(doc->meta.source_session_id, k_id);
  EXPECT_EQ(doc->meta.source_provider, "codex");
  EXPECT_EQ(doc->session.title, "Parser fix"); // the index's name, stamped by export
  EXPECT_EQ(doc->session.project_dir, path_to_text(f.temp.work));
  EXPECT_EQ(test::role_and_texts(*doc), (std::vector<std::string>{"system text:be brief",
                                                        "user text:fix the parser",
                                                        "assistant thinking:looking",
                                                        "assistant text:fixed it"}));
  auto quelt = read_quelt_file(path_to_text(f.temp.work / (prefix + ".quelt")));
  ASSERT_TRUE(quelt) << quelt.error().display();
  // The JSON form was checked against literal text above, so equality here extends that check to
  // the quelt form.
  EXPECT_EQ(test::role_and_texts(*quelt), test::role_and_texts(*doc));
}

TEST(CodexEndToEnd, ImportedFilesBecomeListedAndReadableThreads)
{
  for (const std::string ext : {".quelt", ".json"}) {
    SCOPED_TRACE(ext);
    // A fresh store for each format keeps the session count below at two: the original and one
    // import.
    CodexFixture f;
    ASSERT_EQ(f.run({"export", "codex", std::string(k_id), "--output", "exported"}).status, 0);
    // The directory lies outside the working directory and has a space in its name, so the project
    // path must come from --to-dir and survive whole.
    const fs::path target = f.temp.root / "target project";
    fs::create_directories(target);

    const RunResult r = f.run({"import", "codex", "exported" + ext, "--to-dir", target.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string new_id = new_id_of(r);
    ASSERT_FALSE(new_id.empty()) << r.out;

    auto listed = codex_provider().list_sessions(f.env());
    ASSERT_TRUE(listed) << listed.error().display();
    ASSERT_EQ(listed->size(), 2u);
    const SessionSummary& added = listed->front(); // the newest
    EXPECT_EQ(added.id, new_id);
    EXPECT_EQ(added.title, "Parser fix");
    // The stored path is expected in canonical form, which matters where the temporary directory
    // is reached through a symbolic link.
    EXPECT_EQ(added.project_dir, path_to_text(fs::canonical(target)));
    ASSERT_TRUE(added.source_path);
    EXPECT_EQ(f.store.thread_rows(new_id).size(), 1u);

    // The list holds exactly two entries and the front is the import, so the back is the original.
    auto original = codex_provider().read_session(f.env(), *listed->back().source_path);
    auto copy = codex_provider().read_session(f.env(), *added.source_path);
    ASSERT_TRUE(original && copy);
    EXPECT_EQ(copy->session.id, new_id);
    // Thinking is written as a marked text item; the header keeps the base instructions.
    EXPECT_EQ(test::role_and_texts(*copy), (std::vector<std::string>{"system text:be brief",
                                                           "user text:fix the parser",
                                                           "assistant text:[Thinking]\nlooking",
                                                           "assistant text:fixed it"}));
    // The original still yields its four entries after the import.
    EXPECT_EQ(test::role_and_texts(*original).size(), 4u);
  }
}

} // namespace
} // namespace quinvel::test
