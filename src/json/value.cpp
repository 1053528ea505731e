/*
 * Reads and builds JSON value trees. Lookups go through the typed accessors and report a wrong
 * kind or an absent key as nullptr or nullopt, while the building calls turn a null value into the
 * container they need. The path lookups chain `find`, and `set` stores through `operator[]`.
 */
#include "json/value.hpp"

#include <limits>

namespace quinvel::json {

bool Value::is_number() const
{
  const Kind k = kind();
  return k == Kind::uint || k == Kind::sint || k == Kind::real;
}

std::optional<std::uint64_t> Value::if_uint() const
{
  if (const auto* u = std::get_if<std::uint64_t>(&m_v)) {
    return *u;
  }
  return std::nullopt;
}

std::optional<std::int64_t> Value::if_int64() const
{
  if (const auto* u = std::get_if<std::uint64_t>(&m_v)) {
    // 2^63 - 1 still fits and is returned; 2^63 and above lie outside the signed range and give
    // nullopt.
    if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(*u);
    }
    return std::nullopt;
  }
  if (const auto* i = std::get_if<std::int64_t>(&m_v)) {
    return *i;
  }
  return std::nullopt;
}

std::optional<double> Value::if_number() const
{
  switch (kind()) {
  case Kind::uint:
    // Integers above 2^53 may be rounded here, as a double has 53 significant bits.
    return static_cast<double>(uint_value());
  case Kind::sint:
    return static_cast<double>(sint_value());
  case Kind::real:
    return real_value();
  default:
    return std::nullopt;
  }
}

const Value* Value::find(std::string_view key) const
{
  const Object* o = if_object();
  if (o == nullptr) {
    return nullptr;
  }
  auto it = o->find(key);
  return it == o->end() ? nullptr : &it->second;
}

Value* Value::find(std::string_view key)
{
  Object* o = if_object();
  if (o == nullptr) {
    return nullptr;
  }
  auto it = o->find(key);
  return it == o->end() ? nullptr : &it->second;
}

const Value* Value::find_path(std::initializer_list<std::string_view> keys) const
{
  // An empty key list yields this value itself; a step into a non-object ends the walk, since
  // `find` gives nullptr for it.
  const Value* v = this;
  for (std::string_view k : keys) {
    v = v->find(k);
    if (v == nullptr) {
      return nullptr;
    }
  }
  return v;
}

const std::string* Value::string_at(std::string_view key) const
{
  const Value* v = find(key);
  return v == nullptr ? nullptr : v->if_string();
}

const std::string* Value::string_at_path(std::initializer_list<std::string_view> keys) const
{
  const Value* v = find_path(keys);
  return v == nullptr ? nullptr : v->if_string();
}

Value& Value::operator[](std::string_view key)
{
  if (is_null()) {
    m_v = Object{};
  }
  // Throws std::bad_variant_access when the value is neither null nor an object; otherwise a
  // missing key is added holding null.
  Object& o = std::get<Object>(m_v);
  auto it = o.find(key);
  if (it == o.end()) {
    it = o.emplace(std::string(key), Value()).first;
  }
  return it->second;
}

Value& Value::set(std::string_view key, Value v)
{
  Value& slot = (*this)[key];
  slot = std::move(v);
  return slot;
}

bool Value::erase(std::string_view key)
{
  Object* o = if_object();
  if (o == nullptr) {
    return false;
  }
  auto it = o->find(key);
  if (it == o->end()) {
    return false;
  }
  o->erase(it);
  return true;
}

void Value::push_back(Value v)
{
  if (is_null()) {
    m_v = Array{};
  }
  std::get<Array>(m_v).push_back(std::move(v));
}

} // namespace quinvel::json
