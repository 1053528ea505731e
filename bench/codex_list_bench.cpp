// Lists generated Codex stores of 1,000 and 10,000 threads. The listing walks the rollout
// folders once per call and reads a few lines at each file's start and a window at its
// end, so the larger store should cost about ten times the smaller.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

#include <fmt/format.h>

#include "providers/codex/provider.hpp"
#include "providers/codex/store.hpp"

namespace {

namespace fs = std::filesystem;

std::string thread_id(int i) { return fmt::format("0194b0c2-{:04x}-4aaa-8aaa-{:012x}", i % 65536, i); }

void write_file(const fs::path& p, const std::string& text)
{
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A Codex home with `n` threads: rollout files spread over day folders (a header, a
// prompt, a closing event), an index line for two threads in three (as `codex exec`
// threads have none), and a thread database that knows every other thread.
class GeneratedStore {
public:
  explicit GeneratedStore(int n)
  {
    std::random_device rd;
    m_root = fs::temp_directory_path() / fmt::format("quinvel-codex-bench-{}-{}", n, rd());
    const fs::path home = m_root / ".codex";
    std::string index;
    sqlite3* db = nullptr;
    fs::create_directories(home);
    sqlite3_open((home / "state_5.sqlite").c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE threads (id TEXT PRIMARY KEY, cwd TEXT)", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < n; ++i) {
      const std::string id = thread_id(i);
      const std::string day = fmt::format("{:02}/{:02}", 1 + (i / 28) % 12, 1 + i % 28);
      const fs::path folder = i % 10 == 0 ? home / "archived_sessions" : home / "sessions" / "2025" / day;
      write_file(folder / fmt::format("rollout-2025-01-31T09-05-07-{}.jsonl", id),
                 fmt::format(R"({{"payload":{{"cwd":"/work/p{}","id":"{}"}},"timestamp":"2025-01-31T09:05:07Z","type":"session_meta"}})"
                             "\n"
                             R"({{"payload":{{"content":[{{"text":"prompt {}","type":"input_text"}}],"role":"user","type":"message"}},"timestamp":"2025-01-31T09:05:08Z","type":"response_item"}})"
                             "\n"
                             R"({{"payload":{{"type":"task_complete"}},"timestamp":"2025-01-31T09:06:00Z","type":"event_msg"}})"
                             "\n",
                             i, id, i));
      if (i % 3 != 0) {
        index += fmt::format(R"({{"id":"{}","thread_name":"thread {}","updated_at":"2025-01-31T09:05:07+00:00"}})"
                             "\n",
                             id, i);
      }
      if (i % 2 == 0) {
        const std::string sql = fmt::format("INSERT INTO threads VALUES ('{}', '/db/p{}')", id, i);
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
      }
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    write_file(home / "session_index.jsonl", index);
  }
  ~GeneratedStore()
  {
    std::error_code ec;
    fs::remove_all(m_root, ec);
  }
  const fs::path& user_home() const { return m_root; }

private:
  fs::path m_root;
};

const GeneratedStore& store_of(int n)
{
  static std::map<int, std::unique_ptr<GeneratedStore>> stores;
  auto& slot = stores[n];
  if (!slot) {
    slot = std::make_unique<GeneratedStore>(n);
  }
  return *slot;
}

void BM_CodexListSessions(benchmark::State& state)
{
  const int n = static_cast<int>(state.range(0));
  const quinvel::ProviderEnv env{store_of(n).user_home(), nullptr};
  for (auto _ : state) {
    auto sessions = quinvel::codex_provider().list_sessions(env);
    if (!sessions || sessions->size() != static_cast<std::size_t>(n)) {
      state.SkipWithError("listing failed");
      break;
    }
    benchmark::DoNotOptimize(sessions);
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_CodexListSessions)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity();

// For comparison: one walk per id, as a listing without the shared walk would do.
void BM_CodexFindEachIdByWalking(benchmark::State& state)
{
  const int n = static_cast<int>(state.range(0));
  const fs::path home = store_of(n).user_home() / ".codex";
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      benchmark::DoNotOptimize(quinvel::find_codex_rollout_file(home, thread_id(i)));
    }
  }
}
BENCHMARK(BM_CodexFindEachIdByWalking)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
