/*
 * Writes a session as one pretty JSON document and reads it back strictly. One function emits the
 * document for both the in-memory and the file version, which differ in where the writer's text
 * goes. Reading takes the document either as an object or as an array of its three parts, with one
 * field reader for both forms. For this the DocumentField values, the key table and the array
 * positions have to share one numbering.
 */
#include "format/session_document.hpp"

#include <array>

#include "model/key_matchers.hpp"
#include "model/pretty_writer.hpp"
#include "model/record_errors.hpp"
#include "model/record_pretty.hpp"
#include "model/record_text.hpp"
#include "model/record_values.hpp"
#include "json/pull_reader.hpp"
#include "platform/files.hpp"

namespace quinvel {

namespace {

Result<void> write_document(PrettyWriter& out, const QuinvelSession& session)
{
  out.begin_object();
  out.key("meta");
  write_meta_pretty(out, session.meta);
  out.key("session");
  write_session_info_pretty(out, session.session);
  out.key("messages");
  out.begin_array();
  for (const QuinvelMessage& message : session.messages) {
    out.element();
    QV_TRY(write_message_pretty(out, message));
  }
  out.end_array();
  out.end_object();
  return {};
}

} // namespace

Result<std::string> write_session_document_pretty(const QuinvelSession& session)
{
  PrettyWriter out;
  // There is no check beforehand as in the file version, so unwritable metadata shows up here and
  // the partial text is dropped with `out`.
  QV_TRY(write_document(out, session));
  return out.take();
}

namespace {

using json::NextKind;

// Fills one part of the session. `field` is a DocumentField value and also the part's position in
// the array form; the reader must stand at that part's value.
Result<void> read_document_field(json::PullReader& in, QuinvelSession& session, std::size_t field)
{
  switch (static_cast<DocumentField>(field)) {
  case DocumentField::meta: {
    QV_TRY_ASSIGN(session.meta, deserialize_meta_json(in));
    return {};
  }
  case DocumentField::session: {
    QV_TRY_ASSIGN(session.session, deserialize_session_info_json(in));
    return {};
  }
  case DocumentField::messages: {
    QV_TRY_ASSIGN(session.messages, deserialize_message_list_json(in));
    return {};
  }
  }
  return {};
}

Result<QuinvelSession> read_document(json::PullReader& in)
{
  constexpr std::string_view k_name = "struct QuinvelSession";
  // Peeking leaves the value unread, so the begin calls and read_token below still find it whole.
  QV_TRY_ASSIGN(NextKind next, in.peek());
  QuinvelSession session;
  if (next == NextKind::object) {
    QV_TRY(in.begin_object());
    std::array<bool, 3> seen{};
    while (true) {
      // The view points into the reader's key buffer, which nested objects overwrite, so the key
      // is used up before the field is read.
      QV_TRY_ASSIGN(std::optional<std::string_view> key, in.next_key());
      if (!key) {
        break;
      }
      const auto field = match_document_field(*key);
      // The value of an unknown key is left unread here; the following next_key call steps over
      // it.
      if (!field) {
        continue; // skipped for well-formedness only
      }
      const auto i = static_cast<std::size_t>(*field);
      // A repeated key is refused before its value is read, so it cannot replace the first one.
      if (seen[i]) {
        return fail(in.error_after_whitespace(duplicate_field(*key).message()));
      }
      seen[i] = true;
      QV_TRY(read_document_field(in, session, i));
    }
    QV_TRY(in.end_object());
    // Runs after the closing brace, so a syntax error there is reported first; of several absent
    // parts the first in table order is named.
    for (std::size_t i = 0; i < seen.size(); ++i) {
      if (!seen[i]) {
        return fail(positioned(in, missing_field(k_document_keys[i])));
      }
    }
    return session;
  }
  if (next == NextKind::array) {
    QV_TRY(in.begin_array());
    for (std::size_t i = 0; i < k_document_keys.size(); ++i) {
      QV_TRY_ASSIGN(bool more, in.next_element());
      // For an array of two parts this turns false at i = 2, and the error then gives 2 as the
      // length found.
      if (!more) {
        QV_TRY(in.end_array());
        return fail(positioned(in, invalid_length(i, with_elements(k_name, k_document_keys.size()))));
      }
      QV_TRY(read_document_field(in, session, i));
    }
    // A fourth element is not read: end_array meets the comma before it and fails.
    QV_TRY(in.end_array());
    return session;
  }
  QV_TRY_ASSIGN(json::Token t, in.read_token());
  return fail(in.invalid_type(t, k_name));
}

} // namespace

Result<QuinvelSession> deserialize_session_document_json(std::string_view text)
{
  json::PullReader in(text);
  QV_TRY_ASSIGN(QuinvelSession session, read_document(in));
  // Anything but white space after the document is an error.
  QV_TRY(in.finish());
  return session;
}

Result<void> write_session_document_file(std::string_view path, const QuinvelSession& session)
{
  // The one unwritable case is found before any file is made.
  QV_TRY(check_metadata_writable(session.messages));
  QV_TRY_ASSIGN(AtomicFile file, AtomicFile::create(fs::path(path)));
  // The callback holds a reference to `file`, so `file` must outlive the writer.
  PrettyWriter out([&file](std::string_view block) { return file.write(block); });
  QV_TRY(write_document(out, session));
  // The text arrives in blocks, so the writer has to be finished before the file is committed.
  QV_TRY(out.finish());
  return file.commit();
}

Result<QuinvelSession> read_session_document_file(std::string_view path)
{
  QV_TRY_ASSIGN(std::string text, read_text_file(fs::path(path)));
  return deserialize_session_document_json(text);
}

} // namespace quinvel
