/*
 * Converts between a file block and the OpenCode parts that stand for one attached text file, in
 * both directions. Writing puts out the read call, the content text and then the file part, with
 * one absolute path in all of them. Finding starts from each file part whose url gives a path and
 * looks for the texts that name that path. Its result has one content slot and one taken flag per
 * part, so both are indexed by the part's own position.
 */
#include "providers/opencode/store.hpp"

#include <fmt/format.h>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace quinvel {

namespace {

// OpenCode attaches a text file as two synthetic text parts beside the file part: the
// read call it made for it and the file as that call returned it. The model receives
// the two texts; the file part is what the interface shows.
constexpr std::string_view k_read_call_prefix = "Called the Read tool with the following input: ";
constexpr std::string_view k_content_open = "<content>";
constexpr std::string_view k_content_close = "</content>";

json::Value synthetic_text(std::string text)
{
  json::Value part = json::Value::object();
  part.set("type", "text");
  part.set("text", std::move(text));
  part.set("synthetic", true);
  return part;
}

// Null unless the part is a text whose synthetic flag is the boolean true, so an ordinary text
// that happens to start like a read call stays in the message.
const std::string* synthetic_text_of(const json::Value& part)
{
  const std::string* type = part.string_at("type");
  const json::Value* synthetic = part.find("synthetic");
  if (type == nullptr || *type != "text" || synthetic == nullptr || synthetic->if_bool() == nullptr ||
      !*synthetic->if_bool()) {
    return nullptr;
  }
  return part.string_at("text");
}

// The two synthetic parts that belong to the file at `path`, and its content.
void find_texts_of(const std::vector<json::Value>& parts, std::string_view path,
                   OpenCodeAttachments& out, std::size_t file_index)
{
  // The closing tag is part of the prefix, so a text for /a/bc does not match the path /a/b.
  const std::string path_tag = fmt::format("<path>{}</path>", path);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string* text = synthetic_text_of(parts[i]);
    // When two file parts name the same path, the first claims the first content text and the
    // second finds the next one still free.
    if (text == nullptr || out.taken[i]) {
      continue;
    }
    if (!out.contents[file_index] && text->starts_with(path_tag)) {
      const std::size_t open = text->find(k_content_open, path_tag.size());
      // The last closing tag counts, so a file that itself contains "</content>" comes back whole.
      // For "<path>/a</path>\n<type>file</type>\n<content>hi</content>" open is 34, start 43 and
      // close 45, which gives "hi".
      const std::size_t close = text->rfind(k_content_close);
      // A closing tag that stands before the opening one must be refused, or close - start would
      // wrap around to a huge length.
      if (open != std::string::npos && close != std::string::npos &&
          close >= open + k_content_open.size()) {
        const std::size_t start = open + k_content_open.size();
        out.contents[file_index] = text->substr(start, close - start);
        out.taken[i] = true;
      }
    } else if (text->starts_with(k_read_call_prefix)) {
      auto input = json::parse(std::string_view(*text).substr(k_read_call_prefix.size()));
      const std::string* read = input ? input->string_at("filePath") : nullptr;
      if (read != nullptr && *read == path) {
        out.taken[i] = true;
      }
    }
  }
}

std::string absolute_path(std::string_view path, std::string_view directory)
{
  // With no directory to resolve against, a relative path stays as it is. "src/a.cpp" in "/home/u"
  // becomes "/home/u/src/a.cpp".
  if (path.starts_with('/') || directory.empty()) {
    return std::string(path);
  }
  return fmt::format("{}{}{}", directory, directory.ends_with('/') ? "" : "/", path);
}

std::string base_name(std::string_view path)
{
  const std::size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

} // namespace

OpenCodeAttachments opencode_find_attachments(const std::vector<json::Value>& parts)
{
  OpenCodeAttachments out{.contents = std::vector<std::optional<std::string>>(parts.size()),
                          .taken = std::vector<bool>(parts.size(), false)};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string* type = parts[i].string_at("type");
    const std::string* url = parts[i].string_at("url");
    if (type == nullptr || *type != "file" || url == nullptr) {
      continue;
    }
    if (auto path = opencode_path_from_file_url(*url)) {
      find_texts_of(parts, *path, out, i);
    }
  }
  return out;
}

void opencode_add_file_parts(const FileBlock& file, std::string_view directory,
                             std::vector<json::Value>& out)
{
  const std::string path = absolute_path(file.path, directory);
  // Without content only the file part is written. An empty file still has content, the empty
  // string, and gets both texts.
  if (file.content) {
    json::Value input = json::Value::object();
    input.set("filePath", path);
    out.push_back(synthetic_text(fmt::format("{}{}", k_read_call_prefix, json::to_compact(input))));
    out.push_back(synthetic_text(fmt::format("<path>{}</path>\n<type>file</type>\n{}{}{}", path,
                                             k_content_open, *file.content, k_content_close)));
  }
  json::Value part = json::Value::object();
  part.set("type", "file");
  part.set("mime", "text/plain");
  part.set("filename", base_name(path));
  part.set("url", opencode_file_url(path));
  out.push_back(std::move(part));
}

} // namespace quinvel
