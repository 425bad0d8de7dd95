/*
 * Keeps responses in a list ordered by use, with a hash map from each key to its list node, all
 * under one mutex. find moves a hit to the front, insert evicts from the back until the new cost
 * fits, and erase keeps size_ equal to the summed cost of the entries.
 */
#include "byte_cache.hpp"

namespace ferngate_cli {

std::shared_ptr<const CachedResponse> ByteCache::find(const std::string& key) {
  const std::scoped_lock lock(mutex_);
  const auto found = index_.find(key);
  if (found == index_.end()) return nullptr;
  // splice relinks the node without copying it, so the iterators stored in index_ stay valid.
  order_.splice(order_.begin(), order_, found->second);
  return found->second->second;
}

void ByteCache::insert(const std::string& key, std::shared_ptr<const CachedResponse> value) {
  Entry entry{key, std::move(value)};
  const std::size_t entry_cost = cost(entry);
  // With capacity 4096 the cut is 1024, so key, body and type together may take at most 768 bytes
  // beside the 256 overhead.
  if (entry_cost > capacity_ / 4) return;
  const std::scoped_lock lock(mutex_);
  // The old entry is removed first, so its cost is freed before any eviction is counted.
  if (const auto found = index_.find(key); found != index_.end()) erase(found->second);
  while (!order_.empty() && size_ + entry_cost > capacity_) erase(std::prev(order_.end()));
  order_.push_front(std::move(entry));
  index_.emplace(key, order_.begin());
  size_ += entry_cost;
}

void ByteCache::clear() {
  const std::scoped_lock lock(mutex_);
  order_.clear();
  index_.clear();
  size_ = 0;
}

std::size_t ByteCache::size_bytes() const {
  const std::scoped_lock lock(mutex_);
  return size_;
}

void ByteCache::erase(std::list<Entry>::iterator it) {
  size_ -= cost(*it);
  index_.erase(it->first);
  order_.erase(it);
}

}  // namespace ferngate_cli
