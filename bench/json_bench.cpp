// Reading and writing JSON lines shaped like session transcripts.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "json/pull_reader.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace {

using namespace quinvel;

// corpus() tests this size before it adds a record, so the finished text is larger than 33,554,432
// bytes by less than one record.
constexpr std::size_t k_target_bytes = 32u << 20;

std::string prose(std::mt19937_64& rng, std::size_t words)
{
  // Plain ASCII is mixed with multi-byte UTF-8 and with characters JSON has to escape (quote,
  // backslash, tab, newline), so strings don't consist of one easy run.
  static const char* const k_words[] = {"the", "session", "reads", "file", "caf\xC3\xA9", "error:",
                                        "\"quoted\"", "path\\to\\x", "tab\there", "line\nbreak",
                                        "\xE2\x9C\x93", "function", "return", "value", "42"};
  std::string out;
  for (std::size_t i = 0; i < words; ++i) {
    if (i != 0) {
      out += ' ';
    }
    out += k_words[rng() % std::size(k_words)];
  }
  return out;
}

// `n` fixes the shape and `rng` the contents: n = 0 is a user record with a tool call and a null
// parent, n = 1 an assistant record with text only.
json::Value record(std::mt19937_64& rng, std::size_t n)
{
  using json::Array;
  using json::Object;
  using json::Value;
  Value content = Value::array();
  content.push_back(Value(Object{{"type", Value("text")}, {"text", Value(prose(rng, 20 + rng() % 200))}}));
  if (n % 3 == 0) {
    Value input = Value::object();
    input.set("command", Value(prose(rng, 8)));
    input.set("timeout", Value(120000));
    input.set("paths", Value(Array{Value("/home/u/p/src/a.cpp"), Value("/home/u/p/src/b.cpp")}));
    content.push_back(Value(Object{{"type", Value("tool_use")}, {"id", Value(fmt::format("toolu_{:016x}", rng()))},
                                   {"name", Value("Bash")}, {"input", std::move(input)}}));
  }
  Value usage = Value::object();
  usage.set("input_tokens", Value(rng() % 100000));
  usage.set("output_tokens", Value(rng() % 4000));
  // Dividing by 7 gives mostly fractions without a short decimal form, so number reading and
  // writing get long digits too.
  usage.set("cost", Value(static_cast<double>(rng() % 100000) / 7.0));
  Value message = Value::object();
  message.set("role", Value(n % 2 == 0 ? "user" : "assistant"));
  message.set("model", Value("claude-sonnet-4"));
  message.set("content", std::move(content));
  message.set("usage", std::move(usage));
  Value line = Value::object();
  line.set("type", Value(n % 2 == 0 ? "user" : "assistant"));
  // The widths in the format are minimums only; the masks keep a 64-bit draw from printing more
  // digits than its group has.
  line.set("uuid", Value(fmt::format("{:08x}-{:04x}-4{:03x}-8{:03x}-{:012x}", rng() & 0xffffffff, rng() & 0xffff,
                                     rng() & 0xfff, rng() & 0xfff, rng() & 0xffffffffffff)));
  // Day and minute wrap to stay valid: n = 60 gives day 5, minute 0. Times therefore don't rise
  // steadily with n.
  line.set("timestamp", Value(fmt::format("2026-03-{:02}T10:{:02}:{:02}.{:03}Z", 1 + n % 28, n % 60, rng() % 60,
                                          rng() % 1000)));
  line.set("cwd", Value("/home/u/projects/quinvel"));
  line.set("isSidechain", Value(false));
  line.set("parentUuid", n == 0 ? Value() : Value(fmt::format("{:032x}", rng())));
  line.set("message", std::move(message));
  return line;
}

// `lines` points into `text`, so `text` must not change once the lines are cut.
struct Corpus {
  std::string text; // JSON lines, each ending in "\n"
  std::vector<std::string_view> lines;
  std::vector<json::Value> values;
};

const Corpus& corpus()
{
  static const Corpus c = [] {
    Corpus out;
    std::mt19937_64 rng(7);
    for (std::size_t n = 0; out.text.size() < k_target_bytes; ++n) {
      json::Value v = record(rng, n);
      json::append_compact(out.text, v);
      out.text += '\n';
      out.values.push_back(std::move(v));
    }
    // Cutting waits until the text is complete, because appending can move the buffer. The loop
    // relies on the closing newline of the last record: without it `end + 1` would wrap to 0 and
    // the loop would never finish.
    std::string_view rest = out.text;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      out.lines.push_back(rest.substr(0, end));
      rest.remove_prefix(end + 1);
    }
    return out;
  }();
  return c;
}

// The parsed value dies inside the inner loop, so the time covers freeing it as well as building
// it.
void BM_ParseLines(benchmark::State& state)
{
  const Corpus& c = corpus();
  for (auto _ : state) {
    for (std::string_view line : c.lines) {
      auto v = json::parse(line);
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.text.size()));
}
BENCHMARK(BM_ParseLines)->Unit(benchmark::kMillisecond);

// Passes over the same lines as BM_ParseLines without keeping a value, so the gap between the two
// shows what building values costs.
void BM_SkipLines(benchmark::State& state)
{
  const Corpus& c = corpus();
  for (auto _ : state) {
    for (std::string_view line : c.lines) {
      json::PullReader r(line);
      auto ok = r.skip_value();
      benchmark::DoNotOptimize(ok);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.text.size()));
}
BENCHMARK(BM_SkipLines)->Unit(benchmark::kMillisecond);

void BM_WriteCompact(benchmark::State& state)
{
  const Corpus& c = corpus();
  std::string out;
  // Output is as long as the corpus text, since both come from append_compact plus a newline;
  // reserving here keeps buffer growth out of the timing.
  out.reserve(c.text.size());
  for (auto _ : state) {
    out.clear();
    for (const json::Value& v : c.values) {
      json::append_compact(out, v);
      out += '\n';
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.text.size()));
}
BENCHMARK(BM_WriteCompact)->Unit(benchmark::kMillisecond);

void BM_WritePretty(benchmark::State& state)
{
  const Corpus& c = corpus();
  std::string out;
  for (auto _ : state) {
    out.clear();
    for (const json::Value& v : c.values) {
      json::append_pretty(out, v);
    }
    benchmark::DoNotOptimize(out.data());
  }
  // Counts the compact input bytes, not the longer pretty output, so the rate can be set beside
  // BM_WriteCompact's.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.text.size()));
}
BENCHMARK(BM_WritePretty)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
