// Generated stores for transfer_bench: one long Claude Code transcript, and many small
// sessions in each of the three stores for listing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

namespace quinvel::bench {

namespace fs = std::filesystem;

// Claude Code's project folder for a working directory that is plain ASCII.
std::string claude_folder_for(std::string_view dir);

// A random UUID text from `rng` (version 4 layout).
std::string uuid_text(std::mt19937_64& rng);

// Writes a transcript of `records` records to `path`: assistant records with thinking,
// text and a tool call, each answered by a user record with the tool's result (now and
// then a plain prompt instead). Text holds non-ASCII letters as \u escapes, surrogate
// pairs included, and the usual \n, \" and \\ escapes. Returns the bytes written.
std::uint64_t write_long_transcript(const fs::path& path, std::string_view session_id,
                                    std::string_view cwd, std::size_t records);

// An opencode.db with OpenCode's tables (project, session, message, part), empty.
void create_opencode_db(const fs::path& db_path);

// `sessions` small sessions in each of the Claude, Codex and OpenCode stores below
// `home`, all in the working directory `cwd`.
void write_listing_stores(const fs::path& home, std::string_view cwd, std::size_t sessions);

} // namespace quinvel::bench
