// Cache: a least-recently-used cache of bounded size, generic over a
// hashable key and a value. A hash map from key to a node of a list of
// entries, the most recently used at the front. No lock: one user at a time
// (lookups reorder the list). Unrelated to the 128-bit-key U128LRU.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ombrix::lru {

template <class K, class V, class Hash = std::hash<K>>
class Cache {
 public:
  // A cache of at most `capacity` entries; with 0 or less every new key is
  // evicted by its own insertion.
  explicit Cache(int capacity) : capacity_(capacity) {}

  // Present key: becomes the most recent; returns the stored value and
  // true. Absent: inserts the value (evicting the least recent entry once
  // when over capacity) and returns it and false.
  std::pair<V, bool> AddOrGet(const K& key, V value) {
    auto [it, fresh] = insert(key);
    if (!fresh) return {it->second, true};
    it->second = value;
    evictAfterInsert();
    return {std::move(value), false};
  }
  // As AddOrGet, but a present key takes the new value.
  void Add(const K& key, V value) {
    auto [it, fresh] = insert(key);
    it->second = std::move(value);
    if (fresh) evictAfterInsert();
  }
  // The value and true (the key becomes the most recent), or V{} and false.
  std::pair<V, bool> Get(const K& key) {
    if (!map_) return {V{}, false};
    auto f = map_->find(key);
    if (f == map_->end()) return {V{}, false};
    list_->splice(list_->begin(), *list_, f->second);
    return {f->second->second, true};
  }
  bool Contain(const K& key) const { return map_ && map_->contains(key); }
  std::pair<V, bool> Peek(const K& key) const {
    if (!map_) return {V{}, false};
    auto f = map_->find(key);
    if (f == map_->end()) return {V{}, false};
    return {f->second->second, true};
  }
  // From the least to the most recently used.
  std::vector<K> Keys() const {
    std::vector<K> out;
    if (!list_) return out;
    out.reserve(map_->size());
    for (auto it = list_->rbegin(); it != list_->rend(); ++it) out.push_back(it->first);
    return out;
  }
  std::vector<V> Values() const {
    std::vector<V> out;
    if (!list_) return out;
    out.reserve(map_->size());
    for (auto it = list_->rbegin(); it != list_->rend(); ++it) out.push_back(it->second);
    return out;
  }
  void Remove(const K& key) {
    if (!map_) return;
    auto f = map_->find(key);
    if (f != map_->end()) removeElement(f);
  }
  int Len() const { return list_ ? static_cast<int>(list_->size()) : 0; }
  // Drops every entry; the capacity stays.
  void Clear() {
    map_.reset();
    list_.reset();
  }

 private:
  using List = std::list<std::pair<K, V>>;
  using Map = std::unordered_map<K, typename List::iterator, Hash>;

  // The key's node, moved to the front; a new node (value V{}) when absent.
  std::pair<typename List::iterator, bool> insert(const K& key) {
    if (!map_) {
      map_ = std::make_unique<Map>();
      list_ = std::make_unique<List>();
    }
    if (auto f = map_->find(key); f != map_->end()) {
      list_->splice(list_->begin(), *list_, f->second);
      return {f->second, false};
    }
    list_->emplace_front(key, V{});
    map_->emplace(key, list_->begin());
    return {list_->begin(), true};
  }
  void evictAfterInsert() {
    if (static_cast<long>(list_->size()) > capacity_) removeOldest();
  }
  void removeOldest() {
    if (!map_ || list_->empty()) return;
    removeElement(map_->find(list_->back().first));
  }
  void removeElement(typename Map::iterator f) {
    list_->erase(f->second);
    map_->erase(f);
  }

  long capacity_;
  std::unique_ptr<List> list_;
  std::unique_ptr<Map> map_;
};

}  // namespace ombrix::lru
