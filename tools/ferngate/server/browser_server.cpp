// Routing, the safety rules every request passes first, and the caching headers.
#include "browser_server.hpp"

#include <algorithm>
#include <charconv>
#include <functional>
#include <optional>
#include <semaphore>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_json.hpp"
#include "byte_cache.hpp"
#include "byte_range.hpp"
#include "commands/arguments.hpp"
#include "commands/error_text.hpp"
#include "host_check.hpp"
#include "http_transport.hpp"
#include "image_responses.hpp"
#include "texture_query.hpp"
#include "web_assets.hpp"

namespace ferngate_cli {

namespace {

using nlohmann::json;

constexpr char kJsonType[] = "application/json; charset=utf-8";

// Everything the pages load comes from this server; scripts only from their own files.
constexpr char kContentSecurityPolicy[] =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; "
    "frame-ancestors 'none'";

// Limits on what a request may carry before it is looked at. The transport itself refuses a
// request whose line and header fields together pass 32 KiB (414 or 431), and never reads a body.
constexpr std::size_t kMaxTargetLength = 2048;
constexpr std::size_t kMaxHeaderCount = 64;

constexpr std::uint32_t kMinThumbnail = 16;
constexpr std::uint32_t kMaxThumbnail = 1024;

void send_json(HttpResponse& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), kJsonType);
}

void send_error(HttpResponse& res, int status, std::string_view message) {
  send_json(res, status, error_json(message));
}

// A path segment that climbs, or a byte no URL path of ours holds.
bool is_suspicious_path(std::string_view path) {
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) {
    return true;
  }
  for (std::size_t at = 0; at != std::string_view::npos;) {
    const std::size_t next = path.find('/', at + 1);
    const std::string_view segment = path.substr(at + 1, next - at - 1);
    if (segment == ".." || segment == ".") return true;
    at = next;
  }
  return false;
}

// The one path segment between `prefix` and `suffix` that makes up `path`, if it does.
std::optional<std::string_view> segment_between(std::string_view path, std::string_view prefix,
                                                std::string_view suffix) {
  if (path.size() <= prefix.size() + suffix.size() || !path.starts_with(prefix) ||
      !path.ends_with(suffix)) {
    return std::nullopt;
  }
  const std::string_view segment =
      path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
  if (segment.find('/') != std::string_view::npos) return std::nullopt;
  return segment;
}

std::string hex_hash(std::string_view bytes) {
  return fmt::format("{:016x}", std::hash<std::string_view>{}(bytes));
}

}  // namespace

struct BrowserServer::State {
  const ferngate_dat::DatDatabase& dat;
  std::filesystem::path archive;
  std::vector<TextureFacts> catalog;
  BrowserServerOptions options;
  ByteCache cache;
  // Images are made by at most twice as many threads at once as there are cores: enough that
  // no core waits while a thread reads the archive or its answer is written, few enough that
  // the decoded pixels held at once stay bounded whatever the clients ask for.
  std::counting_semaphore<> making{
      std::max<std::ptrdiff_t>(2, 2 * std::ptrdiff_t{std::thread::hardware_concurrency()})};

  // What `make` returns, made while holding one of the places to make images.
  template <typename Make>
  auto made_in_turn(Make make) {
    struct Place {
      std::counting_semaphore<>& places;
      explicit Place(std::counting_semaphore<>& p) : places(p) { places.acquire(); }
      Place(const Place&) = delete;
      Place& operator=(const Place&) = delete;
      ~Place() { places.release(); }
    } place(making);
    return make();
  }
  HttpTransport http;
  std::string bound_address;
  std::uint16_t port = 0;
  // Names this archive in ETags: the archive is not written while it is served, so its size and
  // modification time tell one archive's responses from another's.
  std::string archive_tag;

  State(const ferngate_dat::DatDatabase& dat_in, std::filesystem::path archive_in,
        std::vector<TextureFacts> catalog_in, const BrowserServerOptions& options_in)
      : dat(dat_in),
        archive(std::move(archive_in)),
        catalog(std::move(catalog_in)),
        options(options_in),
        cache(options_in.cache_bytes),
        http([this](const HttpRequest& req, HttpResponse& res) { answer(req, res); },
             {.threads = options_in.threads, .max_connections = options_in.max_connections}) {
    std::error_code error;
    const auto modified = std::filesystem::last_write_time(archive, error);
    const auto size = std::filesystem::file_size(archive, error);
    archive_tag = fmt::format("{:x}-{:x}", size, modified.time_since_epoch().count());
  }

  const TextureFacts* find_texture(std::uint32_t id) const {
    const auto found =
        std::lower_bound(catalog.begin(), catalog.end(), id,
                         [](const TextureFacts& f, std::uint32_t v) { return f.id < v; });
    return found != catalog.end() && found->id == id ? &*found : nullptr;
  }

  // Sets the validators of a response that stays the same while the archive is served; true
  // (and a 304) when the browser's copy is current.
  static bool not_modified(const HttpRequest& req, HttpResponse& res, const std::string& etag,
                           const char* cache_control) {
    res.set_header("ETag", etag);
    res.set_header("Cache-Control", cache_control);
    if (req.header("If-None-Match") != etag) return false;
    res.status = 304;
    return true;
  }

  std::string archive_etag(std::string_view what) const {
    return fmt::format("\"{}-{}\"", archive_tag, what);
  }

  // The ID that `segment` of the path names, with a 400 or 404 sent when it names no file.
  std::optional<std::uint32_t> file_id(std::string_view segment, HttpResponse& res,
                                       bool texture_only) const {
    auto id = parse_file_id(std::string(segment));
    if (!id) {
      send_error(res, 400, id.error());
      return std::nullopt;
    }
    const bool known = texture_only ? find_texture(*id) != nullptr : dat.files().contains(*id);
    if (!known) {
      send_error(res, 404,
                 fmt::format("no {} with ID {}", texture_only ? "texture" : "file", id_text(*id)));
      return std::nullopt;
    }
    return *id;
  }

  static void send_asset(const HttpRequest& req, HttpResponse& res, std::string_view path) {
    const auto asset = find_web_asset(path);
    if (!asset) {
      send_error(res, 404, "no such page");
      return;
    }
    if (not_modified(req, res, fmt::format("\"{}\"", hex_hash(asset->content)), "no-cache")) {
      return;
    }
    res.set_content(std::string(asset->content), std::string(asset->content_type));
  }

  // Refuses what the routes must never see; true when the request was answered here.
  bool screen(const HttpRequest& req, HttpResponse& res) const {
    if (req.method != "GET" && req.method != "HEAD") {
      res.set_header("Allow", "GET, HEAD");
      send_error(res, 405, fmt::format("method {} not allowed: only GET and HEAD", req.method));
      return true;
    }
    if (!is_allowed_host(req.header("Host"), bound_address, port)) {
      send_error(res, 403, "this server answers only requests addressed to its own address");
      return true;
    }
    if (req.headers.size() > kMaxHeaderCount) {
      send_error(res, 431, fmt::format("more than {} header fields", kMaxHeaderCount));
      return true;
    }
    if (req.target.size() > kMaxTargetLength) {
      send_error(res, 414, fmt::format("request target longer than {} bytes", kMaxTargetLength));
      return true;
    }
    // A decoded NUL would cut the path short; refuse it before decoding hides it.
    const std::string_view raw_path = std::string_view(req.target).substr(0, req.target.find('?'));
    if (is_suspicious_path(req.path) || raw_path.find("%00") != std::string_view::npos) {
      send_error(res, 400, "invalid path");
      return true;
    }
    return false;
  }

  // Every response carries these, refusals included.
  static void add_safety_headers(HttpResponse& res) {
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Content-Security-Policy", kContentSecurityPolicy);
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Cross-Origin-Resource-Policy", "same-origin");
  }

  // The transport's handler: screens the request, routes it, and turns a failure into a 500.
  void answer(const HttpRequest& req, HttpResponse& res) {
    try {
      if (!screen(req, res)) {
        route(req, res);
        apply_byte_range(req, res);
      }
    } catch (const std::exception& error) {
      res = {};
      send_error(res, 500, error.what());
    } catch (...) {
      res = {};
      send_error(res, 500, "unexpected failure (not a standard exception)");
    }
    add_safety_headers(res);
  }

  void route(const HttpRequest& req, HttpResponse& res) {
    const std::string_view path = req.path;
    // The pages and their files, then the API, then the images and stored files.
    if (path == "/") {
      send_asset(req, res, "/grid.html");
    } else if (path == "/archive") {
      send_asset(req, res, "/archive.html");
    } else if (const auto page = segment_between(path, "/textures/", "")) {
      if (file_id(*page, res, true)) send_asset(req, res, "/texture.html");
    } else if (segment_between(path, "/static/", "")) {
      send_asset(req, res, path.substr(std::string_view("/static").size()));
    } else if (path == "/api/info") {
      if (!not_modified(req, res, archive_etag("info"), "no-cache")) {
        send_json(res, 200, archive_json(dat, archive, catalog));
      }
    } else if (path == "/api/textures") {
      list_textures(req, res);
    } else if (path == "/api/files") {
      list_files(req, res);
    } else if (const auto facts = segment_between(path, "/api/files/", "")) {
      if (const auto id = file_id(*facts, res, false)) describe_file(req, res, *id);
    } else if (const auto png = segment_between(path, "/files/", ".png")) {
      if (const auto id = file_id(*png, res, true)) send_png(req, res, *id);
    } else if (const auto dds = segment_between(path, "/files/", ".dds")) {
      if (const auto id = file_id(*dds, res, true)) send_dds(req, res, *id);
    } else if (const auto raw = segment_between(path, "/files/", "/raw")) {
      if (const auto id = file_id(*raw, res, false)) send_raw(req, res, *id);
    } else {
      send_error(res, 404, "no such page");
    }
  }

  void list_textures(const HttpRequest& req, HttpResponse& res) const {
    auto query = parse_texture_query(req.params);
    if (!query) {
      send_error(res, 400, query.error());
      return;
    }
    std::optional<std::uint32_t> at;
    if (req.has_param("at")) {
      auto id = parse_file_id(req.param("at"));
      if (!id) {
        send_error(res, 400, id.error());
        return;
      }
      at = *id;
    }
    send_json(res, 200, texture_page_json(select_textures(catalog, *query), *query, at));
  }

  void list_files(const HttpRequest& req, HttpResponse& res) const {
    const auto query = parse_texture_query({{"top", req.param("top")}});
    const std::optional<std::uint8_t> top = query ? query->top_byte : std::nullopt;
    if (!top) {
      send_error(res, 400, "expected top=XX, the top byte of the files to list");
      return;
    }
    std::vector<const ferngate_dat::DatFileEntry*> entries;
    for (const auto& [id, entry] : dat.files()) {
      if (id >> 24 == *top) entries.push_back(&entry);
    }
    std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->id < b->id; });
    json files = json::array();
    for (const auto* entry : entries) {
      files.push_back({{"id", id_text(entry->id)},
                       {"stored_size", entry->size},
                       {"compressed", entry->is_compressed()}});
    }
    send_json(res, 200, {{"top", fmt::format("{:02X}", *top)}, {"files", files}});
  }

  void describe_file(const HttpRequest& req, HttpResponse& res, std::uint32_t id) const {
    if (not_modified(req, res, archive_etag("facts-" + id_text(id)), "no-cache")) return;
    if (const TextureFacts* facts = find_texture(id)) {
      json out = texture_json(*facts);
      out["is_texture"] = true;
      send_json(res, 200, out);
      return;
    }
    const ferngate_dat::DatFileEntry& entry = dat.files().at(id);
    json out = {{"id", id_text(id)},
                {"is_texture", false},
                {"stored_size", entry.size},
                {"compressed", entry.is_compressed()}};
    auto bytes = dat.get_file(id);
    if (bytes) {
      out["decompressed_size"] = bytes->size();
    } else {
      out["error"] = error_text(bytes.error());
    }
    send_json(res, 200, out);
  }

  void send_png(const HttpRequest& req, HttpResponse& res, std::uint32_t id) {
    std::optional<std::uint32_t> box;
    if (req.has_param("size")) {
      const std::string text = req.param("size");
      std::uint32_t size = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
      if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
          size < kMinThumbnail || size > kMaxThumbnail) {
        send_error(res, 400,
                   fmt::format("invalid size '{}': expected a number from {} to {}", text,
                               kMinThumbnail, kMaxThumbnail));
        return;
      }
      box = size;
    }
    const std::string key = fmt::format("png-{}-{}", id_text(id), box.value_or(0));
    if (not_modified(req, res, archive_etag(key), "private, max-age=600")) return;
    auto made = cache.find(key);
    if (!made) {
      made = made_in_turn(
          [&] { return std::make_shared<const CachedResponse>(texture_png(dat, id, box)); });
      cache.insert(key, made);
    }
    res.status = made->status;
    if (made->status == 200 && !box) {
      res.set_header("Content-Disposition",
                     fmt::format("inline; filename=\"{}.png\"", id_text(id)));
    }
    res.set_content(made->body, made->content_type);
  }

  // Made for each download, not kept: a DDS is as large as the texture.
  void send_dds(const HttpRequest& req, HttpResponse& res, std::uint32_t id) {
    if (not_modified(req, res, archive_etag("dds-" + id_text(id)), "private, max-age=600")) {
      return;
    }
    const CachedResponse made = made_in_turn([&] { return texture_dds(dat, id); });
    res.status = made.status;
    if (made.status == 200) {
      res.set_header("Content-Disposition",
                     fmt::format("attachment; filename=\"{}.dds\"", id_text(id)));
    }
    res.set_content(made.body, made.content_type);
  }

  void send_raw(const HttpRequest& req, HttpResponse& res, std::uint32_t id) const {
    if (not_modified(req, res, archive_etag("raw-" + id_text(id)), "private, max-age=600")) {
      return;
    }
    auto bytes = dat.get_file(id);
    if (!bytes) {
      send_error(res, 500, error_text(bytes.error()));
      return;
    }
    res.set_header("Content-Disposition",
                   fmt::format("attachment; filename=\"{}.bin\"", id_text(id)));
    res.set_content(std::string(bytes->begin(), bytes->end()), "application/octet-stream");
  }
};

BrowserServer::BrowserServer(const ferngate_dat::DatDatabase& dat,
                             const std::filesystem::path& archive,
                             std::vector<TextureFacts> catalog, const BrowserServerOptions& options)
    : state_(std::make_unique<State>(dat, archive, std::move(catalog), options)) {}

BrowserServer::~BrowserServer() = default;

std::expected<std::uint16_t, std::string> BrowserServer::bind(const std::string& address,
                                                              std::uint16_t port) {
  auto bound = state_->http.bind(address, port);
  if (!bound) return bound;
  state_->bound_address = address;
  state_->port = *bound;
  return bound;
}

bool BrowserServer::listen() { return state_->http.serve(); }

void BrowserServer::stop() { state_->http.stop(); }

std::size_t BrowserServer::cached_bytes() const { return state_->cache.size_bytes(); }

void BrowserServer::clear_cache() { state_->cache.clear(); }

}  // namespace ferngate_cli
