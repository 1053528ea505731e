/*
 * Runs the same operations on Object and on a std::map and demands equal results, so the map acts
 * as the specification for order, lookup and insertion. items_of turns either container into the
 * same vector type in iteration order, so one comparison covers keys, values and order. The later
 * tests compare objects built from a list and objects parsed from text, where a repeated key is
 * resolved the other way round.
 */
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace quinvel::json {
namespace {

// The map the object stands in for; every operation must leave both alike.
using Map = std::map<std::string, Value, std::less<>>;

std::vector<std::pair<std::string, Value>> items_of(const Object& o)
{
  std::vector<std::pair<std::string, Value>> out;
  for (const auto& [key, value] : o) {
    out.emplace_back(key, value);
  }
  return out;
}

std::vector<std::pair<std::string, Value>> items_of(const Map& m)
{
  return {m.begin(), m.end()};
}

TEST(Object, BehavesAsTheSortedMapUnderRandomOperations)
{
  // Bytes above 0x7F sort after ASCII, a prefix before its extensions.
  const std::vector<std::string> keys{"", "a", "A", "aa", "ab", "b", "\xff", "\x80" "a", "z",
                                      std::string("a\0b", 3), "zz", "~"};
  // The seed is fixed, so the step number in a failure can be reached again. Adding or moving an
  // rng() call changes the sequence after it.
  std::mt19937 rng(99);
  Object o;
  Map m;
  for (int step = 0; step < 20000; ++step) {
    const std::string& k = keys[rng() % keys.size()];
    const int v = static_cast<int>(rng() % 100);
    // Cases 0 and 3 overwrite the value of a key already present; 1, 2, 4 and 7 must leave it
    // alone.
    switch (rng() % 9) {
    case 0:
      o[k] = v;
      m[k] = v;
      break;
    case 1: {
      const auto [it, added] = o.emplace(k, v);
      const auto [mit, madded] = m.emplace(k, v);
      ASSERT_EQ(added, madded);
      ASSERT_EQ(it->first, mit->first);
      ASSERT_EQ(it->second, mit->second);
      break;
    }
    case 2:
      ASSERT_EQ(o.try_emplace(k, v).second, m.try_emplace(k, v).second);
      break;
    case 3:
      ASSERT_EQ(o.insert_or_assign(k, Value(v)).second, m.insert_or_assign(k, Value(v)).second);
      break;
    case 4:
      ASSERT_EQ(o.insert({k, Value(v)}).second, m.insert({k, Value(v)}).second);
      break;
    case 5:
      ASSERT_EQ(o.erase(k), m.erase(k));
      break;
    case 6: {
      auto it = o.find(k);
      auto mit = m.find(k);
      // Both lookups must agree before either iterator is used, because erasing end() is
      // undefined.
      ASSERT_EQ(it == o.end(), mit == m.end());
      if (it != o.end()) {
        const auto next = o.erase(it);
        const auto mnext = m.erase(mit);
        ASSERT_EQ(next == o.end(), mnext == m.end());
        if (next != o.end()) {
          ASSERT_EQ(next->first, mnext->first);
        }
      }
      break;
    }
    case 7:
      // The end is the wrong hint for a key that does not sort last; the comparison after the
      // switch shows whether order survived it.
      o.emplace_hint(o.end(), k, v);
      m.emplace_hint(m.end(), k, v);
      break;
    default:
      // This clears about one step in 450 (1/9 times 1/50), which leaves time for the containers
      // to fill.
      if (rng() % 50 == 0) {
        o.clear();
        m.clear();
      }
      break;
    }
    ASSERT_EQ(o.size(), m.size());
    ASSERT_EQ(o.contains(k), m.contains(k));
    ASSERT_EQ(o.count(k), m.count(k));
    ASSERT_EQ(items_of(o), items_of(m)) << "step " << step;
  }
}

TEST(Object, LookupsAndBuildingMatchTheMap)
{
  const Object o{{"b", 1}, {"a", 2}, {"b", 3}};
  const Map m{{"b", 1}, {"a", 2}, {"b", 3}};
  // Built from a list, the first of a repeated key stays, as a map's does.
  EXPECT_EQ(items_of(o), items_of(m));
  EXPECT_EQ(o.at("b"), Value(1));
  EXPECT_THROW((void)o.at("c"), std::out_of_range);
  EXPECT_EQ(o.lower_bound("aa")->first, "b");
  EXPECT_EQ(o.upper_bound("a")->first, "b");
  EXPECT_TRUE(o.find(std::string_view("c")) == o.end());
  EXPECT_EQ(o, (Object{{"a", 2}, {"b", 1}}));
  EXPECT_NE(o, (Object{{"a", 2}, {"b", 3}}));

}

// Members read from text come in any order; of a repeated key the last stays.
TEST(Object, MembersInAnyOrderKeepTheLastOfARepeatedKey)
{
  auto parsed = parse(R"({"b":1,"a":2,"b":4,"c":3,"a":5})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(to_compact(*parsed), R"({"a":5,"b":4,"c":3})");

  std::mt19937 rng(3);
  for (const std::size_t members : {0u, 1u, 2u, 5u, 24u, 25u, 60u, 300u}) {
    std::vector<std::pair<std::string, Value>> items;
    Map expected;
    for (std::size_t i = 0; i < members; ++i) {
      // Few names force repeats: 5 members share 3 names and 300 share 151.
      const std::string key = "k" + std::to_string(rng() % (members / 2 + 1));
      items.emplace_back(key, Value(i));
      expected[key] = Value(i);
    }
    std::string text = "{";
    for (const auto& [key, value] : items) {
      // A size of 1 means that just the opening brace is there, so the first member gets no comma.
      text += std::string(text.size() > 1 ? "," : "") + json::quoted(key) + ":" + to_compact(value);
    }
    text += "}";
    auto read = parse(text);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(items_of(*read->if_object()), items_of(expected)) << text;
  }
}

} // namespace
} // namespace quinvel::json
