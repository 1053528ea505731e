#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/object.hpp"

namespace quinvel::json {

class Value;
using Array = std::vector<Value>;
// Keys in ascending byte order (see BasicObject); a repeated key read from text keeps
// the last value.
using Object = BasicObject<Value>;

enum class Kind { null, boolean, uint, sint, real, string, array, object };

// A JSON value tree. Numbers come in three kinds: `uint` for non-negative integers,
// `sint` for negative integers and `real` for everything else; building a Value
// from a non-negative signed integer stores it as `uint`, so `sint` is always < 0.
class Value {
public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : m_v(b) {}
  Value(int i) : m_v(integer(i)) {}
  Value(long i) : m_v(integer(i)) {}
  Value(long long i) : m_v(integer(i)) {}
  Value(unsigned i) : m_v(static_cast<std::uint64_t>(i)) {}
  Value(unsigned long i) : m_v(static_cast<std::uint64_t>(i)) {}
  Value(unsigned long long i) : m_v(static_cast<std::uint64_t>(i)) {}
  Value(double d) : m_v(d) {}
  Value(const char* s) : m_v(std::string(s)) {}
  Value(std::string s) : m_v(std::move(s)) {}
  Value(std::string_view s) : m_v(std::string(s)) {}
  Value(Array a) : m_v(std::move(a)) {}
  Value(Object o) : m_v(std::move(o)) {}

  static Value object() { return Value(Object{}); }
  static Value array() { return Value(Array{}); }

  Kind kind() const { return static_cast<Kind>(m_v.index()); }
  bool is_null() const { return kind() == Kind::null; }
  bool is_bool() const { return kind() == Kind::boolean; }
  bool is_string() const { return kind() == Kind::string; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_object() const { return kind() == Kind::object; }
  bool is_number() const;
  bool is_integer() const { return kind() == Kind::uint || kind() == Kind::sint; }

  // Typed access; nullptr / nullopt when the value is of another kind.
  const bool* if_bool() const { return std::get_if<bool>(&m_v); }
  const std::string* if_string() const { return std::get_if<std::string>(&m_v); }
  const Array* if_array() const { return std::get_if<Array>(&m_v); }
  const Object* if_object() const { return std::get_if<Object>(&m_v); }
  std::string* if_string() { return std::get_if<std::string>(&m_v); }
  Array* if_array() { return std::get_if<Array>(&m_v); }
  Object* if_object() { return std::get_if<Object>(&m_v); }
  std::optional<std::uint64_t> if_uint() const;
  // Integers that fit a signed 64-bit value (never a real).
  std::optional<std::int64_t> if_int64() const;
  // Any number as a double.
  std::optional<double> if_number() const;
  // Exact kind access for writers.
  std::uint64_t uint_value() const { return std::get<std::uint64_t>(m_v); }
  std::int64_t sint_value() const { return std::get<std::int64_t>(m_v); }
  double real_value() const { return std::get<double>(m_v); }

  // Member lookup: nullptr when this is not an object or has no such key.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Looks up each key in turn ("time", "created").
  const Value* find_path(std::initializer_list<std::string_view> keys) const;
  // The string member at `key`, or nullptr.
  const std::string* string_at(std::string_view key) const;
  const std::string* string_at_path(std::initializer_list<std::string_view> keys) const;

  // Object building: turns a null value into an empty object first.
  Value& operator[](std::string_view key);
  Value& set(std::string_view key, Value v);
  bool erase(std::string_view key);
  // Array building: turns a null value into an empty array first.
  void push_back(Value v);

  friend bool operator==(const Value&, const Value&) = default;

private:
  using Storage = std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double,
                               std::string, Array, Object>;
  static Storage integer(long long i)
  {
    if (i >= 0) {
      return Storage(std::in_place_type<std::uint64_t>, static_cast<std::uint64_t>(i));
    }
    return Storage(std::in_place_type<std::int64_t>, static_cast<std::int64_t>(i));
  }

  Storage m_v;
};

} // namespace quinvel::json
