// A least-recently-used cache of made responses (thumbnails, full images), bounded by the bytes
// it holds, shared by the server's threads.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace ferngate_cli {

/// A response body made once and served many times.
struct CachedResponse {
  int status = 200;
  std::string content_type;
  std::string body;
};

class ByteCache {
 public:
  /// A cache that holds at most `capacity` bytes of keys and bodies (plus a fixed cost per
  /// entry); an entry larger than a quarter of it is never kept.
  explicit ByteCache(std::size_t capacity) : capacity_(capacity) {}

  /// The entry under `key`, now the most recently used; null when there is none.
  [[nodiscard]] std::shared_ptr<const CachedResponse> find(const std::string& key);
  /// Keeps `value` under `key` (replacing any entry), dropping the least recently used entries
  /// until everything fits.
  void insert(const std::string& key, std::shared_ptr<const CachedResponse> value);

  /// Drops every entry.
  void clear();

  std::size_t size_bytes() const;
  std::size_t capacity() const { return capacity_; }

  /// What an entry costs besides its key and body: the list and map nodes, the strings.
  static constexpr std::size_t kEntryOverhead = 256;

 private:
  using Entry = std::pair<std::string, std::shared_ptr<const CachedResponse>>;

  static std::size_t cost(const Entry& entry) {
    return entry.first.size() + entry.second->body.size() + entry.second->content_type.size() +
           kEntryOverhead;
  }
  void erase(std::list<Entry>::iterator it);

  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::size_t size_ = 0;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

}  // namespace ferngate_cli
