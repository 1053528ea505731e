#pragma once

#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace quinvel::json {

// The members of a JSON object: keys in ascending byte order, each key once. It offers
// the interface of std::map<std::string, V, std::less<>> (the type it replaces), but
// keeps the members in one sorted vector: a parsed object costs one allocation instead
// of one per member, and walking it touches contiguous memory.
//
// Unlike a map, adding or erasing a member moves the others: references and iterators
// into the object are invalidated by every insertion and erasure. A key must not be
// changed through an iterator.
template <class V>
class BasicObject {
public:
  using key_type = std::string;
  using mapped_type = V;
  using value_type = std::pair<std::string, V>;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = value_type&;
  using const_reference = const value_type&;
  using Items = std::vector<value_type>;
  using iterator = typename Items::iterator;
  using const_iterator = typename Items::const_iterator;
  using reverse_iterator = typename Items::reverse_iterator;
  using const_reverse_iterator = typename Items::const_reverse_iterator;

  BasicObject() = default;
  // As a map built from a list: of a repeated key the first stays.
  BasicObject(std::initializer_list<value_type> items) { insert(items.begin(), items.end()); }
  template <class It>
  BasicObject(It first, It last)
  {
    insert(first, last);
  }

  iterator begin() noexcept { return m_items.begin(); }
  iterator end() noexcept { return m_items.end(); }
  const_iterator begin() const noexcept { return m_items.begin(); }
  const_iterator end() const noexcept { return m_items.end(); }
  const_iterator cbegin() const noexcept { return m_items.cbegin(); }
  const_iterator cend() const noexcept { return m_items.cend(); }
  reverse_iterator rbegin() noexcept { return m_items.rbegin(); }
  reverse_iterator rend() noexcept { return m_items.rend(); }
  const_reverse_iterator rbegin() const noexcept { return m_items.rbegin(); }
  const_reverse_iterator rend() const noexcept { return m_items.rend(); }

  bool empty() const noexcept { return m_items.empty(); }
  size_type size() const noexcept { return m_items.size(); }
  void clear() noexcept { m_items.clear(); }
  void reserve(size_type n) { m_items.reserve(n); }
  void swap(BasicObject& other) noexcept { m_items.swap(other.m_items); }

  iterator lower_bound(std::string_view key) { return begin() + lower_index(key); }
  const_iterator lower_bound(std::string_view key) const { return begin() + lower_index(key); }
  iterator upper_bound(std::string_view key)
  {
    const iterator it = lower_bound(key);
    return it != end() && it->first == key ? it + 1 : it;
  }
  const_iterator upper_bound(std::string_view key) const
  {
    const const_iterator it = lower_bound(key);
    return it != end() && it->first == key ? it + 1 : it;
  }
  std::pair<iterator, iterator> equal_range(std::string_view key)
  {
    return {lower_bound(key), upper_bound(key)};
  }
  std::pair<const_iterator, const_iterator> equal_range(std::string_view key) const
  {
    return {lower_bound(key), upper_bound(key)};
  }

  iterator find(std::string_view key)
  {
    const iterator it = lower_bound(key);
    return it != end() && it->first == key ? it : end();
  }
  const_iterator find(std::string_view key) const
  {
    const const_iterator it = lower_bound(key);
    return it != end() && it->first == key ? it : end();
  }
  bool contains(std::string_view key) const { return find(key) != end(); }
  size_type count(std::string_view key) const { return contains(key) ? 1 : 0; }

  V& at(std::string_view key)
  {
    const iterator it = find(key);
    if (it == end()) {
      throw std::out_of_range("json::Object::at");
    }
    return it->second;
  }
  const V& at(std::string_view key) const
  {
    const const_iterator it = find(key);
    if (it == end()) {
      throw std::out_of_range("json::Object::at");
    }
    return it->second;
  }
  V& operator[](std::string_view key) { return try_emplace(key).first->second; }

  std::pair<iterator, bool> insert(const value_type& item) { return insert_item(value_type(item)); }
  std::pair<iterator, bool> insert(value_type&& item) { return insert_item(std::move(item)); }
  iterator insert(const_iterator, const value_type& item) { return insert(item).first; }
  iterator insert(const_iterator, value_type&& item) { return insert(std::move(item)).first; }
  template <class It>
  void insert(It first, It last)
  {
    for (; first != last; ++first) {
      insert_item(value_type(*first));
    }
  }
  void insert(std::initializer_list<value_type> items) { insert(items.begin(), items.end()); }

  // As std::map::emplace: the member is built, then dropped when its key is present.
  template <class... Args>
  std::pair<iterator, bool> emplace(Args&&... args)
  {
    return insert_item(value_type(std::forward<Args>(args)...));
  }
  // The hint is taken when the key belongs right before it (appending sorted keys is
  // one comparison each).
  template <class... Args>
  iterator emplace_hint(const_iterator hint, Args&&... args)
  {
    value_type item(std::forward<Args>(args)...);
    const auto at = static_cast<std::size_t>(hint - cbegin());
    const bool after_previous = at == 0 || m_items[at - 1].first < item.first;
    const bool before_next = at == m_items.size() || item.first < m_items[at].first;
    if (after_previous && before_next) {
      return m_items.insert(begin() + static_cast<difference_type>(at), std::move(item));
    }
    return insert_item(std::move(item)).first;
  }
  // Builds the value only when the key is absent.
  template <class K, class... Args>
  std::pair<iterator, bool> try_emplace(K&& key, Args&&... args)
  {
    const std::string_view k(key);
    const std::size_t at = lower_index(k);
    if (at < m_items.size() && m_items[at].first == k) {
      return {begin() + static_cast<difference_type>(at), false};
    }
    const iterator it = m_items.emplace(begin() + static_cast<difference_type>(at),
                                        std::piecewise_construct,
                                        std::forward_as_tuple(std::forward<K>(key)),
                                        std::forward_as_tuple(std::forward<Args>(args)...));
    return {it, true};
  }
  template <class K, class M>
  std::pair<iterator, bool> insert_or_assign(K&& key, M&& value)
  {
    const std::string_view k(key);
    const std::size_t at = lower_index(k);
    if (at < m_items.size() && m_items[at].first == k) {
      m_items[at].second = std::forward<M>(value);
      return {begin() + static_cast<difference_type>(at), false};
    }
    const iterator it = m_items.emplace(begin() + static_cast<difference_type>(at),
                                        std::forward<K>(key), std::forward<M>(value));
    return {it, true};
  }

  iterator erase(const_iterator pos) { return m_items.erase(pos); }
  iterator erase(iterator pos) { return m_items.erase(pos); }
  iterator erase(const_iterator first, const_iterator last) { return m_items.erase(first, last); }
  size_type erase(std::string_view key)
  {
    const const_iterator it = std::as_const(*this).find(key);
    if (it == cend()) {
      return 0;
    }
    m_items.erase(it);
    return 1;
  }

  friend bool operator==(const BasicObject&, const BasicObject&) = default;

private:
  std::size_t lower_index(std::string_view key) const
  {
    // Keys compare as std::string does: bytes as unsigned char, shorter first.
    std::size_t lo = 0;
    std::size_t hi = m_items.size();
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (std::string_view(m_items[mid].first) < key) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }

  std::pair<iterator, bool> insert_item(value_type&& item)
  {
    // Keys that arrive in order (our own output) take the quick way.
    if (m_items.empty() || m_items.back().first < item.first) {
      m_items.push_back(std::move(item));
      return {end() - 1, true};
    }
    const std::size_t at = lower_index(item.first);
    if (m_items[at].first == item.first) {
      return {begin() + static_cast<difference_type>(at), false};
    }
    return {m_items.insert(begin() + static_cast<difference_type>(at), std::move(item)), true};
  }

  Items m_items;
};

template <class V>
void swap(BasicObject<V>& a, BasicObject<V>& b) noexcept
{
  a.swap(b);
}

} // namespace quinvel::json
