// The texture browser's HTTP server: the pages, the JSON API under them and the images, served
// from one opened archive by a bounded pool of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <ferngate/dat/archive.hpp>
#include "catalog.hpp"
#include "commands/commands.hpp"
#include "http_transport.hpp"

namespace ferngate_cli {

struct BrowserServerOptions {
  /// Bytes of made images (thumbnails, full pictures) kept for the next request.
  std::size_t cache_bytes = std::size_t{64} << 20;
  /// Threads, connections and their time limits.
  HttpTransportOptions http;
};

/// Serves the archive `input` names, opened as `dat`, and its catalog. Every request is answered
/// from the archive, the catalog or the pages built into the program; no part of a URL names a
/// file. When the archive file changes on disk (size, times or inode), it is opened again and
/// nothing made from the old bytes is served.
class BrowserServer {
 public:
  BrowserServer(ArchiveInput input, ferngate_dat::DatDatabase dat,
                std::vector<TextureFacts> catalog, const BrowserServerOptions& options);
  BrowserServer(const BrowserServer&) = delete;
  BrowserServer& operator=(const BrowserServer&) = delete;
  ~BrowserServer();

  /// Binds to `address` on `port`; port 0 lets the system pick one. Returns the bound port, or
  /// why it could not bind.
  [[nodiscard]] std::expected<std::uint16_t, BindFailure> bind(const std::string& address,
                                                               std::uint16_t port);
  /// Serves until stop() is called; false when it could not listen. Call after bind().
  bool listen();
  /// Makes listen() return after closing every connection; called before listen(), makes it
  /// return at once. Safe from any thread.
  void stop();

  /// The bytes the image cache holds now.
  [[nodiscard]] std::size_t cached_bytes() const;
  /// Empties the image cache, as if nothing had been asked for yet.
  void clear_cache();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ferngate_cli
