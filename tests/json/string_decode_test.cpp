// The reader's string scanning against a plain byte-at-a-time decoder written from the
// rules alone, on generated strings full of escapes, control bytes and invalid UTF-8,
// placed at every alignment and often cut off at the end of the text.
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "json/pull_reader.hpp"

namespace quinvel::json {
namespace {

// What reading the string gives: its decoded text, or the full error text.
struct Outcome {
  std::optional<std::string> text;
  std::string error;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

int hex_digit(char c)
{
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

void put_utf8(std::string& out, unsigned cp)
{
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The rules, one byte at a time. `decode` false only checks the form, as skipping
// does: surrogates are then not paired.
class Reference {
public:
  Reference(std::string_view text, std::size_t start, bool decode)
    : m_text(text), m_pos(start + 1), m_decode(decode)
  {
  }

  Outcome run()
  {
    std::string out;
    while (true) {
      if (m_pos == m_text.size()) {
        return error("EOF while parsing a string");
      }
      const auto c = static_cast<unsigned char>(m_text[m_pos++]);
      if (c == '"') {
        return {out, {}};
      }
      if (c < 0x20) {
        return error("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (auto failed = escape(out)) {
        return *failed;
      }
    }
  }

private:
  Outcome error(std::string_view message) const
  {
    return {std::nullopt, PullReader(m_text).error_at(m_pos, message).display()};
  }

  std::optional<Outcome> hex4(unsigned& value)
  {
    if (m_text.size() - m_pos < 4) {
      m_pos = m_text.size();
      return error("EOF while parsing a string");
    }
    value = 0;
    for (int k = 0; k < 4; ++k) {
      const int d = hex_digit(m_text[m_pos++]);
      if (d < 0) {
        return error("invalid escape");
      }
      value = value * 16 + static_cast<unsigned>(d);
    }
    return std::nullopt;
  }

  std::optional<Outcome> escape(std::string& out)
  {
    if (m_pos == m_text.size()) {
      return error("EOF while parsing a string");
    }
    const char e = m_text[m_pos++];
    const std::string_view simple_from = "\"\\/bfnrt";
    const std::string_view simple_to = "\"\\/\b\f\n\r\t";
    if (const std::size_t i = simple_from.find(e); i != std::string_view::npos) {
      out += simple_to[i];
      return std::nullopt;
    }
    if (e != 'u') {
      return error("invalid escape");
    }
    unsigned first = 0;
    if (auto failed = hex4(first)) {
      return failed;
    }
    if (!m_decode) {
      return std::nullopt;
    }
    if (first >= 0xDC00 && first <= 0xDFFF) {
      return error("lone leading surrogate in hex escape");
    }
    if (first < 0xD800 || first > 0xDBFF) {
      put_utf8(out, first);
      return std::nullopt;
    }
    for (const char expected : {'\\', 'u'}) {
      if (m_pos == m_text.size()) {
        return error("EOF while parsing a string");
      }
      if (m_text[m_pos++] != expected) {
        return error("unexpected end of hex escape");
      }
    }
    unsigned second = 0;
    if (auto failed = hex4(second)) {
      return failed;
    }
    if (second < 0xDC00 || second > 0xDFFF) {
      return error("lone leading surrogate in hex escape");
    }
    put_utf8(out, 0x10000 + (((first - 0xD800) << 10) | (second - 0xDC00)));
    return std::nullopt;
  }

  std::string_view m_text;
  std::size_t m_pos;
  bool m_decode;
};

// Pieces that a string body is made of, the awkward ones often.
std::string random_body(std::mt19937& rng)
{
  static const char* const k_pieces[] = {
    "\\n", "\\\"", "\\\\", "\\/", "\\b", "\\f", "\\r", "\\t", "\\u00e9", "\\u2713", "\\uFFFF",
    "\\ud83d\\ude80", "\\uD83D\\uDE00", "\\u0000", "\\u001f",
    // Broken escapes.
    "\\x", "\\u12", "\\u12g4", "\\uzzzz", "\\ud83d", "\\ud83dx", "\\ud83d\\n", "\\ud83d\\u0041",
    "\\udc00", "\\ud83d\\udbff", "\\", "\\u",
    // Raw bytes: UTF-8, invalid UTF-8, control bytes, a closing quote.
    "\xc3\xa9", "\xe2\x9c\x93", "\xf0\x9f\x9a\x80", "\x80", "\xff", "\xc3", "\xed\xa0\x80", "\x7f",
    "\x01", "\x1f", "\n", "\t", "\"", " "};
  std::string body;
  const int pieces = static_cast<int>(rng() % 12);
  for (int i = 0; i < pieces; ++i) {
    if (rng() % 2 == 0) {
      // A plain run, so specials land at every offset within a 16-byte block.
      const std::size_t n = rng() % 40;
      for (std::size_t k = 0; k < n; ++k) {
        body += static_cast<char>('a' + rng() % 26);
      }
    } else {
      body += k_pieces[rng() % std::size(k_pieces)];
    }
  }
  return body;
}

// The text in a heap block of exactly its size, so a read past the end is caught by
// the address sanitizer rather than landing in a string's spare capacity.
struct ExactText {
  explicit ExactText(const std::string& s) : size(s.size()), bytes(new char[s.size() + 1])
  {
    s.copy(bytes.get(), s.size());
  }
  std::string_view view() const { return {bytes.get(), size}; }
  std::size_t size;
  std::unique_ptr<char[]> bytes;
};

Outcome read_with_reader(std::string_view text)
{
  PullReader r(text);
  auto token = r.read_token();
  if (!token) {
    return {std::nullopt, token.error().display()};
  }
  return {*token->value.if_string(), {}};
}

Outcome skip_with_reader(std::string_view text)
{
  PullReader r(text);
  auto skipped = r.skip_value();
  if (!skipped) {
    return {std::nullopt, skipped.error().display()};
  }
  return {std::string(), {}};
}

TEST(StringDecode, MatchesTheByteAtATimeRulesOnGeneratedStrings)
{
  std::mt19937 rng(12345);
  int failures = 0;
  for (int n = 0; n < 40000 && failures < 5; ++n) {
    const std::size_t indent = rng() % 17;
    std::string s(indent, ' ');
    s += '"';
    s += random_body(rng);
    // Often the text ends inside the string, right where the scanner looks ahead.
    if (rng() % 3 != 0) {
      s += '"';
    }
    const ExactText text(s);

    const Outcome expected = Reference(text.view(), indent, true).run();
    const Outcome got = read_with_reader(text.view());
    if (got != expected) {
      ++failures;
      ADD_FAILURE() << "input " << ::testing::PrintToString(s) << "\n reader: "
                    << (got.text ? "ok " + ::testing::PrintToString(*got.text) : got.error)
                    << "\n rules:  "
                    << (expected.text ? "ok " + ::testing::PrintToString(*expected.text)
                                      : expected.error);
    }
    Outcome checked = Reference(text.view(), indent, false).run();
    if (checked.text) {
      checked.text = std::string(); // skipping keeps nothing
    }
    EXPECT_EQ(skip_with_reader(text.view()), checked) << ::testing::PrintToString(s);
  }
}

// Every prefix of a string with escapes at the end of the text: the reader must report
// the end of the text, never read beyond it.
TEST(StringDecode, EveryCutOfAnEscapedStringEndsCleanly)
{
  const std::string full = "\"ab\\u00e9\\ud83d\\ude80\\n" + std::string(20, 'x') + "\\\"\"";
  for (std::size_t cut = 1; cut < full.size(); ++cut) {
    const ExactText text(full.substr(0, cut));
    const Outcome got = read_with_reader(text.view());
    EXPECT_EQ(got, Reference(text.view(), 0, true).run()) << cut;
    EXPECT_FALSE(got.text) << cut;
  }
}

} // namespace
} // namespace quinvel::json
