// Whole commands on a long session: generates a Claude Code transcript of about 200 MB,
// then times the built binary exporting and importing it, alternating the commands
// round by round, against a simdjson parse+minify of every line and a plain copy.
// Also times `list --all` over stores of 1,000 and 5,000 sessions each.
//
//   transfer_bench [--quinvel PATH] [--records N] [--rounds N] [--keep]
//   transfer_bench --generate DIR [--records N]   (only writes DIR/home, for profiling)
//
// Run by hand (scripts/bench.sh); never a test.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#if QUINVEL_BENCH_SIMDJSON
#include <simdjson.h>
#endif

#include "transfer_corpus.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quinvel::bench;

struct Options {
  std::string quinvel = QUINVEL_BIN;
  std::size_t records = 120'000;
  int rounds = 3;
  bool keep = false;
  std::string generate; // only write the store here
};

// Throws on an unknown argument or a missing value, which main() turns into a message and exit
// code 1. When an option is repeated, the last one wins.
Options parse_options(int argc, char** argv)
{
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // Moves `i` on to the value, so the loop doesn't read it again as an option.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        throw std::runtime_error(fmt::format("{} needs a value", a));
      }
      return argv[++i];
    };
    if (a == "--quinvel") {
      // The child changes its directory before execve, so a relative path would be looked up in
      // the wrong place.
      o.quinvel = fs::absolute(value()).string();
    } else if (a == "--records") {
      o.records = std::stoul(value());
    } else if (a == "--rounds") {
      o.rounds = std::stoi(value());
    } else if (a == "--generate") {
      o.generate = value();
    } else if (a == "--keep") {
      o.keep = true;
    } else if (!a.starts_with("--benchmark")) { // scripts/bench.sh passes these to every bench
      throw std::runtime_error(fmt::format("unknown argument {}", a));
    }
  }
  return o;
}

struct Sample {
  double seconds = 0;
  long peak_kb = 0; // resident set of the child (0 for in-process baselines)
};

using Clock = std::chrono::steady_clock;

// The steady clock doesn't jump when the system time is set during a run.
double since(Clock::time_point start)
{
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs the binary with HOME = `home` in `cwd`, its output thrown away (errors kept in
// `log` for the failure message).
Sample run_quinvel(const Options& o, const std::vector<std::string>& args, const fs::path& home,
                   const fs::path& cwd, const fs::path& log)
{
  // `argv` points into these strings, so the list must be complete before the pointers are taken:
  // growing it later could move them.
  std::vector<std::string> argv_text{o.quinvel};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argv_text) {
    argv.push_back(s.data());
  }
  argv.push_back(nullptr);
  const std::string home_var = "HOME=" + home.string();
  // This is the child's whole environment. Nothing set in the caller's shell, such as another
  // config directory, can change which store it uses.
  std::vector<char*> envp{const_cast<char*>(home_var.c_str()), const_cast<char*>("LC_ALL=C"),
                          nullptr};

  // Argument and environment arrays are ready by now, so the time covers process start, the
  // command and its exit, but not this preparation.
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  // The child must leave through execve or _exit. Returning or throwing would run the benchmark's
  // own code twice, and a normal exit could flush output buffers copied from the parent.
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_WRONLY);
    // Truncated on each run, so a failure message can't show errors of an earlier command.
    const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (null_fd < 0 || log_fd < 0 || ::chdir(cwd.c_str()) != 0) {
      ::_exit(126);
    }
    ::dup2(null_fd, STDOUT_FILENO);
    ::dup2(log_fd, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child. getrusage for children would give the largest peak
  // of all those waited for so far, and a small command would inherit a big one's figure.
  if (::wait4(pid, &status, 0, &usage) != pid) {
    throw std::runtime_error("wait4 failed");
  }
  Sample s{since(start), usage.ru_maxrss};
  // A child killed by a signal counts as failed too. The message prints the raw wait status, so on
  // Linux exit code 1 appears as 256.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string text;
    if (std::FILE* f = std::fopen(log.c_str(), "rb")) {
      // At most the first 4096 bytes of the error output go into the message.
      char buf[4096];
      const std::size_t n = std::fread(buf, 1, sizeof buf, f);
      text.assign(buf, n);
      std::fclose(f);
    }
    throw std::runtime_error(fmt::format("quinvel {} failed (status {}): {}", fmt::join(args, " "),
                                         status, text));
  }
  return s;
}

// A plain read/write copy in 1 MiB blocks: the floor any command that reads and writes
// the file stands on.
Sample copy_file_plain(const fs::path& from, const fs::path& to)
{
  // Opening and closing the files is timed as well, as it is in simdjson_minify. Nothing is
  // synced, so the time ends when the kernel has taken the data.
  const auto start = Clock::now();
  const int in = ::open(from.c_str(), O_RDONLY);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) {
    throw std::runtime_error("copy: cannot open");
  }
  std::vector<char> buf(1u << 20);
  for (ssize_t n; (n = ::read(in, buf.data(), buf.size())) > 0;) {
    if (::write(out, buf.data(), static_cast<std::size_t>(n)) != n) {
      throw std::runtime_error("copy: short write");
    }
  }
  ::close(in);
  ::close(out);
  return {since(start), 0};
}

#if QUINVEL_BENCH_SIMDJSON
// Reads the transcript in 1 MiB blocks, parses every line with simdjson and writes it
// minified, 1 MiB at a time.
Sample simdjson_minify(const fs::path& from, const fs::path& to)
{
  const auto start = Clock::now();
  const int in = ::open(from.c_str(), O_RDONLY);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) {
    throw std::runtime_error("simdjson: cannot open");
  }
  // One parser serves all lines, so its internal buffers are reused instead of allocated per line.
  simdjson::dom::parser parser;
  // Holds the start of a line that was cut by the end of a block, until the next block brings the
  // rest.
  std::string pending;
  std::string output;
  std::vector<char> padded;
  std::vector<char> buf(1u << 20);
  // Writes once 1 MiB has gathered; with `all` set it also writes a smaller remainder.
  auto flush = [&](bool all) {
    if (output.size() >= (1u << 20) || (all && !output.empty())) {
      if (::write(out, output.data(), output.size()) != static_cast<ssize_t>(output.size())) {
        throw std::runtime_error("simdjson: short write");
      }
      output.clear();
    }
  };
  auto line = [&](std::string_view text) {
    // Lets the final call pass an empty remainder, which is the usual case for a file that ends in
    // a newline.
    if (text.empty()) {
      return;
    }
    padded.assign(text.begin(), text.end());
    // simdjson may read past the end of its input and needs this many extra bytes there. The
    // `false` below tells it that the padding exists, so it makes no copy of its own.
    padded.resize(text.size() + simdjson::SIMDJSON_PADDING);
    simdjson::dom::element doc;
    if (parser.parse(padded.data(), text.size(), false).get(doc) != simdjson::SUCCESS) {
      throw std::runtime_error("simdjson: a line does not parse");
    }
    // The element lives in the parser's memory and is valid only until the next parse, so it is
    // turned into text at once.
    output += simdjson::minify(doc);
    output += '\n';
    flush(false);
  };
  for (ssize_t n; (n = ::read(in, buf.data(), buf.size())) > 0;) {
    pending.append(buf.data(), static_cast<std::size_t>(n));
    std::size_t from_pos = 0;
    for (std::size_t nl; (nl = pending.find('\n', from_pos)) != std::string::npos; from_pos = nl + 1) {
      line(std::string_view(pending).substr(from_pos, nl - from_pos));
    }
    // Finished lines are dropped once per block. Erasing after each line would move the rest of
    // the block every time.
    pending.erase(0, from_pos);
  }
  // A last line without a newline is still waiting here.
  line(pending);
  flush(true);
  ::close(in);
  ::close(out);
  return {since(start), 0};
}
#endif

// Takes a copy because it sorts. With an even count it returns the upper middle value: 1, 2, 3, 4
// gives 3. No values give 0.
double median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One line of the result table: `seconds` gains an entry per round, while `peak_kb` keeps the
// highest peak of all rounds.
struct Row {
  std::string name;
  std::uintmax_t input_bytes = 0; // the file the command reads
  std::function<Sample()> run;
  std::vector<double> seconds;
  long peak_kb = 0;
};

void print_rows(const std::vector<Row>& rows, const std::string& base_name)
{
  double base = 0;
  for (const Row& r : rows) {
    if (r.name == base_name) {
      base = median(r.seconds);
    }
  }
  // The ratio column is headed by the first eight characters of the base row: "x simdjson", or "x
  // plain co" when simdjson isn't built in.
  fmt::print("\n{:<26} {:>9} {:>9} {:>12} {:>10} {:>11}\n", "", "median s", "best s",
             "x " + base_name.substr(0, 8), "peak MB", "peak/input");
  for (const Row& r : rows) {
    const double m = median(r.seconds);
    const double best = *std::min_element(r.seconds.begin(), r.seconds.end());
    const std::string ratio = base > 0 ? fmt::format("{:.2f}", m / base) : "-";
    const std::string peak = r.peak_kb > 0 ? fmt::format("{:.0f}", r.peak_kb / 1024.0) : "-";
    // Both sides are in bytes: a peak of 102,400 KB on an input of 209,715,200 bytes prints 0.50.
    // In-process rows have no peak and show a dash.
    const std::string rel = r.peak_kb > 0 && r.input_bytes > 0
                              ? fmt::format("{:.2f}", r.peak_kb * 1024.0 / static_cast<double>(r.input_bytes))
                              : "-";
    fmt::print("{:<26} {:>9.3f} {:>9.3f} {:>12} {:>10} {:>11}\n", r.name, m, best, ratio, peak, rel);
  }
}

// Removing a folder that doesn't exist is no error, so the first call works like the later ones.
void reset_dir(const fs::path& p)
{
  fs::remove_all(p);
  fs::create_directories(p);
}

// The home with the long transcript; returns its session id.
std::string generate_store(const Options& o, const fs::path& home, const fs::path& cwd)
{
  fs::create_directories(cwd);
  // The fixed seed gives the same session id on each run. The transcript's contents come from a
  // separate generator in write_long_transcript.
  std::mt19937_64 rng(7);
  const std::string session_id = uuid_text(rng);
  const fs::path folder = home / ".claude" / "projects" / claude_folder_for(cwd.string());
  fs::create_directories(folder);
  const fs::path transcript = folder / (session_id + ".jsonl");
  const auto start = Clock::now();
  const std::uint64_t bytes = write_long_transcript(transcript, session_id, cwd.string(), o.records);
  fmt::print("transcript {}: {} records, {:.1f} MB, written in {:.1f} s ({} cores)\n",
             transcript.string(), o.records, static_cast<double>(bytes) / 1e6, since(start),
             std::thread::hardware_concurrency());
  return session_id;
}

void transfer(const Options& o, const fs::path& root)
{
  const fs::path home = root / "home";
  const fs::path cwd = home / "work" / "demo";
  const std::string session_id = generate_store(o, home, cwd);
  // Built from the same parts as in generate_store; a change to the layout there must be made here
  // too.
  const fs::path transcript =
    home / ".claude" / "projects" / claude_folder_for(cwd.string()) / (session_id + ".jsonl");
  const std::uint64_t bytes = fs::file_size(transcript);
  // Imports get a home of their own, because it is wiped before each one and the exports still
  // need the source transcript.
  const fs::path import_home = root / "import-home";
  const fs::path import_cwd = import_home / "work" / "demo";
  const fs::path out = root / "out";
  const fs::path log = root / "stderr.txt";
  fs::create_directories(out);

  const std::string prefix = (out / "session").string();
  const fs::path quelt = prefix + ".quelt";
  const fs::path document = prefix + ".json";
  // Every file the rows read exists before the first timed round.
  run_quinvel(o, {"export", "claude", session_id, "-f", "both", "-o", prefix}, home, cwd, log);
  // file_size throws when the file is missing, so this also confirms that the export above wrote
  // it.
  const auto quelt_bytes = fs::file_size(quelt);
  fmt::print("quelt file {:.1f} MB, session document {:.1f} MB\n", quelt_bytes / 1e6,
             fs::file_size(document) / 1e6);

  // The returned function outlives this call, so it holds copies of the three parameters; the
  // captured references are to locals of transfer(), which last until the rows have run. Wiping
  // and preparing the store happen before run_quinvel starts its clock and aren't counted.
  auto import_into = [&](std::string provider, fs::path file, bool with_db) {
    return [&o, &import_home, &import_cwd, &log, provider, file, with_db] {
      // A fresh store each time, so every round imports into the same state.
      reset_dir(import_home);
      fs::create_directories(import_cwd);
      // Only the opencode row asks for this: its store is a database whose tables must exist
      // before the import.
      if (with_db) {
        create_opencode_db(import_home / ".local" / "share" / "opencode" / "opencode.db");
      }
      return run_quinvel(o, {"import", provider, file.string()}, import_home, import_cwd, log);
    };
  };
  std::vector<Row> rows;
  auto add = [&rows](std::string name, std::uintmax_t input_bytes, std::function<Sample()> run) {
    Row r;
    r.name = std::move(name);
    r.input_bytes = input_bytes;
    r.run = std::move(run);
    rows.push_back(std::move(r));
  };
#if QUINVEL_BENCH_SIMDJSON
  add("simdjson parse+minify", bytes,
                  [&] { return simdjson_minify(transcript, out / "minified.jsonl"); });
#endif
  // Without simdjson this is the first row, and so becomes the base of the ratio column.
  add("plain copy", bytes, [&] { return copy_file_plain(transcript, out / "copy.jsonl"); });
  add("export -f quelt", bytes, [&] {
                    return run_quinvel(o, {"export", "claude", session_id, "-f", "quelt", "-o", prefix},
                                       home, cwd, log);
                  });
  add("export -f json", bytes, [&] {
                    return run_quinvel(o, {"export", "claude", session_id, "-f", "json", "-o", prefix},
                                       home, cwd, log);
                  });
  add("import claude (quelt)", quelt_bytes, import_into("claude", quelt, false));
  add("import codex (quelt)", quelt_bytes, import_into("codex", quelt, false));
  add("import opencode (quelt)", quelt_bytes, import_into("opencode", quelt, true));
  add("import claude (json)", fs::file_size(document), import_into("claude", document, false));

  // Going through all rows in each round spreads a slow phase of the machine over them, instead of
  // charging it to one command.
  for (int round = 0; round < o.rounds; ++round) {
    for (Row& r : rows) {
      const Sample s = r.run();
      r.seconds.push_back(s.seconds);
      r.peak_kb = std::max(r.peak_kb, s.peak_kb);
    }
    fmt::print("round {} done\n", round + 1);
    std::fflush(stdout);
  }
  print_rows(rows, rows.front().name);
  // Removed even with --keep; the source home and the exported files stay in that case.
  fs::remove_all(import_home);
}

void listing(const Options& o, const fs::path& root)
{
  fmt::print("\nlist --all, the same number of sessions in each of the three stores\n");
  fmt::print("{:>10} {:>10} {:>14} {:>10}\n", "sessions", "median s", "us / session", "peak MB");
  double first_per = 0;
  for (const std::size_t n : {std::size_t{1000}, std::size_t{5000}}) {
    const fs::path home = root / fmt::format("list-{}", n);
    const fs::path cwd = home / "work" / "demo";
    fs::create_directories(cwd);
    write_listing_stores(home, cwd.string(), n);
    std::vector<double> seconds;
    long peak = 0;
    for (int round = 0; round < o.rounds; ++round) {
      const Sample s = run_quinvel(o, {"list", "--all"}, home, cwd, root / "stderr.txt");
      seconds.push_back(s.seconds);
      peak = std::max(peak, s.peak_kb);
    }
    // Three stores of n sessions each are listed, so n = 1000 means 3000 sessions: a median of
    // 0.030 s is 10 us per session.
    const double per = median(seconds) / static_cast<double>(3 * n) * 1e6;
    // The first size sets the reference. It prints x 1.00, and a second figure near 1 means the
    // cost grows in line with the number of sessions.
    first_per = first_per == 0 ? per : first_per;
    fmt::print("{:>10} {:>10.3f} {:>14.1f} {:>10.0f}   (x {:.2f} per session of the smallest)\n",
               3 * n, median(seconds), per, peak / 1024.0, per / first_per);
    if (!o.keep) {
      fs::remove_all(home);
    }
  }
}

} // namespace

int main(int argc, char** argv)
{
  try {
    const Options o = parse_options(argc, argv);
    // Comes before the check for the binary, since writing the store doesn't run it.
    if (!o.generate.empty()) {
      const fs::path home = fs::absolute(o.generate) / "home";
      generate_store(o, home, home / "work" / "demo");
      return 0;
    }
    if (!fs::exists(o.quinvel)) {
      throw std::runtime_error("no quinvel binary at " + o.quinvel + " (give --quinvel PATH)");
    }
    std::random_device rd;
    const fs::path root = fs::temp_directory_path() / fmt::format("quinvel-transfer-{:08x}", rd());
    fs::create_directories(root);
    fmt::print("binary: {}\nscratch: {}\n", o.quinvel, root.string());
    // The scratch folder is a plain path that no destructor removes, so a failure has to delete it
    // here before the outer handler prints the message.
    try {
      transfer(o, root);
      listing(o, root);
    } catch (...) {
      if (!o.keep) {
        fs::remove_all(root);
      }
      throw;
    }
    if (!o.keep) {
      fs::remove_all(root);
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "transfer_bench: %s\n", e.what());
    return 1;
  }
}
