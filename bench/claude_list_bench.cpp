// Listing a Claude Code store of many transcripts: small ones against large ones of the
// same count (some of many MB). Listing reads each file's head and tail; only a file
// whose tail holds no title record is searched between them for one, so the large
// store costs about the same as the small one while titles sit at the end (where Claude
// Code and a rename put them), and the untitled store shows what that search costs.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "providers/claude/provider.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int k_transcripts = 2000;
constexpr int k_projects = 40;

std::string record_line(int session, int n, std::size_t padding)
{
  return "{\"type\":\"" + std::string(n % 2 == 0 ? "user" : "assistant") +
         "\",\"sessionId\":\"session-" + std::to_string(session) +
         "\",\"cwd\":\"/home/dev/project-" + std::to_string(session % k_projects) +
         "\",\"timestamp\":\"2025-01-02T03:04:05.123Z\",\"uuid\":\"u" + std::to_string(n) +
         "\",\"message\":{\"role\":\"" + (n % 2 == 0 ? "user" : "assistant") +
         "\",\"content\":\"" + std::string(padding, 'x') + "\"}}\n";
}

enum class Title { last, before_tail, none };

// Writes `lines` records with the given padding; the title record comes last, as
// Claude Code appends it, or 40 records before the end (past the tail window, within
// the stretch Claude Code keeps its title in), or not at all.
void write_transcript(const fs::path& path, int session, int lines, std::size_t padding,
                      Title title)
{
  std::ofstream out(path, std::ios::binary);
  std::string chunk;
  const std::string title_line = "{\"type\":\"custom-title\",\"customTitle\":\"Session " +
                                 std::to_string(session) + "\",\"sessionId\":\"session-" +
                                 std::to_string(session) + "\"}\n";
  for (int n = 0; n < lines; ++n) {
    if (title == Title::before_tail && n == lines - 40) {
      chunk += title_line;
    }
    chunk += record_line(session, n, padding);
    if (chunk.size() > (1U << 20)) {
      out << chunk;
      chunk.clear();
    }
  }
  if (title == Title::last) {
    chunk += title_line;
  }
  out << chunk;
}

// A generated home with a Claude store, removed again at exit.
class GeneratedStore {
public:
  enum class Size { small, large, large_title_before_tail, large_untitled };

  explicit GeneratedStore(Size size)
  {
    std::random_device rd;
    m_home = fs::temp_directory_path() /
             ("quinvel-bench-" + std::to_string(rd()) + (size == Size::small ? "-small" : "-large"));
    const Title title = size == Size::large_untitled            ? Title::none
                        : size == Size::large_title_before_tail ? Title::before_tail
                                                                : Title::last;
    const fs::path projects = m_home / ".claude" / "projects";
    for (int i = 0; i < k_transcripts; ++i) {
      const fs::path folder = projects / ("-home-dev-project-" + std::to_string(i % k_projects));
      fs::create_directories(folder);
      const fs::path file = folder / ("session-" + std::to_string(i) + ".jsonl");
      // The same records in both stores; only their number differs.
      if (size == Size::small) {
        write_transcript(file, i, 40, 250, title);        // about 18 KB
      } else if (i % 200 == 0) {
        write_transcript(file, i, 120'000, 250, title);   // about 52 MB
      } else {
        write_transcript(file, i, 1'000, 250, title);     // about 0.45 MB
      }
    }
  }
  ~GeneratedStore()
  {
    std::error_code ec;
    fs::remove_all(m_home, ec);
  }
  GeneratedStore(const GeneratedStore&) = delete;
  GeneratedStore& operator=(const GeneratedStore&) = delete;

  const fs::path& home() const { return m_home; }

private:
  fs::path m_home;
};

// Each store is made on first use only, so running one benchmark makes one store.
const GeneratedStore& store(GeneratedStore::Size size)
{
  switch (size) {
  case GeneratedStore::Size::small: {
    static const GeneratedStore small(size);
    return small;
  }
  case GeneratedStore::Size::large: {
    static const GeneratedStore large(size);
    return large;
  }
  case GeneratedStore::Size::large_title_before_tail: {
    static const GeneratedStore before_tail(size);
    return before_tail;
  }
  case GeneratedStore::Size::large_untitled:
    break;
  }
  static const GeneratedStore untitled(GeneratedStore::Size::large_untitled);
  return untitled;
}

void list_store(benchmark::State& state, GeneratedStore::Size size)
{
  const quinvel::ProviderEnv env{store(size).home(), nullptr};
  const quinvel::Provider& provider = quinvel::claude_provider();
  std::size_t listed = 0;
  for (auto _ : state) {
    auto sessions = provider.list_sessions(env);
    listed = sessions ? sessions->size() : 0;
    benchmark::DoNotOptimize(sessions);
  }
  if (listed != static_cast<std::size_t>(k_transcripts)) {
    state.SkipWithError("not every transcript was listed");
  }
  state.counters["transcripts"] = static_cast<double>(listed);
}

void BM_ClaudeListSmallTranscripts(benchmark::State& state)
{
  list_store(state, GeneratedStore::Size::small);
}
void BM_ClaudeListLargeTranscripts(benchmark::State& state)
{
  list_store(state, GeneratedStore::Size::large);
}

void BM_ClaudeListLargeTitleBeforeTail(benchmark::State& state)
{
  list_store(state, GeneratedStore::Size::large_title_before_tail);
}
void BM_ClaudeListLargeUntitledTranscripts(benchmark::State& state)
{
  list_store(state, GeneratedStore::Size::large_untitled);
}

BENCHMARK(BM_ClaudeListSmallTranscripts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClaudeListLargeTranscripts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClaudeListLargeTitleBeforeTail)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClaudeListLargeUntitledTranscripts)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
