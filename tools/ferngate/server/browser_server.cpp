// Routing, the safety rules every request passes first, and the caching headers.
#include "browser_server.hpp"

#include <algorithm>
#include <charconv>
#include <functional>
#include <optional>
#include <semaphore>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "api_json.hpp"
#include "arguments.hpp"
#include "bounded_task_queue.hpp"
#include "byte_cache.hpp"
#include "error_text.hpp"
#include "host_check.hpp"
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

// Limits on what a request may carry before it is looked at. cpp-httplib itself refuses a
// request line over 8 KiB (414) and a header line over 8 KiB (400).
constexpr std::size_t kMaxTargetLength = 2048;
constexpr std::size_t kMaxHeaderCount = 64;
constexpr std::size_t kMaxBodyLength = 4096;

constexpr std::uint32_t kMinThumbnail = 16;
constexpr std::uint32_t kMaxThumbnail = 1024;

void send_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), kJsonType);
}

void send_error(httplib::Response& res, int status, std::string_view message) {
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

// What the library's own refusals (sent without a body) mean, for the JSON error body.
std::string_view refusal_text(int status) {
  switch (status) {
    case 400:
      return "malformed request";
    case 404:
      return "no such page";
    case 413:
      return "request body too large";
    case 414:
      return "request line too long";
    default:
      return "request refused";
  }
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
  // Images are made by at most as many threads at once as there are cores: more would only
  // take turns on them, each holding its decoded pixels meanwhile.
  std::counting_semaphore<> making{
      std::max<std::ptrdiff_t>(1, std::thread::hardware_concurrency())};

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
  httplib::Server http;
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
        cache(options_in.cache_bytes) {
    std::error_code error;
    const auto modified = std::filesystem::last_write_time(archive, error);
    const auto size = std::filesystem::file_size(archive, error);
    archive_tag = fmt::format("{:x}-{:x}", size, modified.time_since_epoch().count());
    set_up();
  }

  const TextureFacts* find_texture(std::uint32_t id) const {
    const auto found =
        std::lower_bound(catalog.begin(), catalog.end(), id,
                         [](const TextureFacts& f, std::uint32_t v) { return f.id < v; });
    return found != catalog.end() && found->id == id ? &*found : nullptr;
  }

  // Sets the validators of a response that stays the same while the archive is served; true
  // (and a 304) when the browser's copy is current.
  static bool not_modified(const httplib::Request& req, httplib::Response& res,
                           const std::string& etag, const char* cache_control) {
    res.set_header("ETag", etag);
    res.set_header("Cache-Control", cache_control);
    if (req.get_header_value("If-None-Match") != etag) return false;
    res.status = 304;
    return true;
  }

  std::string archive_etag(std::string_view what) const {
    return fmt::format("\"{}-{}\"", archive_tag, what);
  }

  // The ID in the first capture of the route, with a 400 or 404 sent when it names no file.
  std::optional<std::uint32_t> file_id(const httplib::Request& req, httplib::Response& res,
                                       bool texture_only) const {
    auto id = parse_file_id(req.matches[1].str());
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

  static void send_asset(const httplib::Request& req, httplib::Response& res,
                         std::string_view path) {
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

  // Refuses what the routes must never see; Handled when the request was answered here.
  httplib::Server::HandlerResponse screen(const httplib::Request& req,
                                          httplib::Response& res) const {
    using Outcome = httplib::Server::HandlerResponse;
    if (req.method != "GET" && req.method != "HEAD") {
      res.set_header("Allow", "GET, HEAD");
      send_error(res, 405, fmt::format("method {} not allowed: only GET and HEAD", req.method));
      return Outcome::Handled;
    }
    if (!is_allowed_host(req.get_header_value("Host"), bound_address, port)) {
      send_error(res, 403, "this server answers only requests addressed to its own address");
      return Outcome::Handled;
    }
    if (req.headers.size() > kMaxHeaderCount) {
      send_error(res, 431, fmt::format("more than {} header fields", kMaxHeaderCount));
      return Outcome::Handled;
    }
    if (req.target.size() > kMaxTargetLength) {
      send_error(res, 414, fmt::format("request target longer than {} bytes", kMaxTargetLength));
      return Outcome::Handled;
    }
    if (is_suspicious_path(req.path)) {
      send_error(res, 400, "invalid path");
      return Outcome::Handled;
    }
    return Outcome::Unhandled;
  }

  void set_up() {
    http.new_task_queue = [this] {
      return new BoundedTaskQueue(options.threads, options.waiting_connections);
    };
    // Headers and body go out in separate writes: without this, Nagle's algorithm holds the body
    // back until the client's delayed acknowledgement of the headers.
    http.set_tcp_nodelay(true);
    http.set_keep_alive_timeout(2);
    http.set_keep_alive_max_count(1000);
    http.set_read_timeout(5);
    http.set_write_timeout(5);
    http.set_payload_max_length(kMaxBodyLength);
    http.set_default_headers({
        {"X-Content-Type-Options", "nosniff"},
        {"Content-Security-Policy", kContentSecurityPolicy},
        {"Referrer-Policy", "no-referrer"},
        {"X-Frame-Options", "DENY"},
        {"Cross-Origin-Resource-Policy", "same-origin"},
    });
    http.set_pre_routing_handler([this](const auto& req, auto& res) { return screen(req, res); });
    // Responses the routes left empty: the library's own refusals and unknown paths.
    http.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
          if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
          send_error(res, res.status, refusal_text(res.status));
          return httplib::Server::HandlerResponse::Handled;
        }));
    http.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, const std::exception_ptr& thrown) {
          std::string what = "unexpected failure";
          try {
            std::rethrow_exception(thrown);
          } catch (const std::exception& error) {
            what = error.what();
          } catch (...) {
            what = "unexpected failure (not a standard exception)";
          }
          send_error(res, 500, what);
        });

    // The pages and their files.
    http.Get("/", [](const auto& req, auto& res) { send_asset(req, res, "/grid.html"); });
    http.Get("/archive", [](const auto& req, auto& res) { send_asset(req, res, "/archive.html"); });
    http.Get(R"(/textures/([^/]+))", [this](const auto& req, auto& res) {
      if (file_id(req, res, true)) send_asset(req, res, "/texture.html");
    });
    http.Get(R"(/static(/[A-Za-z0-9_-]+\.[a-z]+))",
             [](const auto& req, auto& res) { send_asset(req, res, req.matches[1].str()); });

    // The API.
    http.Get("/api/info", [this](const auto& req, auto& res) {
      if (not_modified(req, res, archive_etag("info"), "no-cache")) return;
      send_json(res, 200, archive_json(dat, archive, catalog));
    });
    http.Get("/api/textures", [this](const auto& req, auto& res) { list_textures(req, res); });
    http.Get("/api/files", [this](const auto& req, auto& res) { list_files(req, res); });
    http.Get(R"(/api/files/([^/]+))", [this](const auto& req, auto& res) {
      const auto id = file_id(req, res, false);
      if (id) describe_file(req, res, *id);
    });

    // The images and stored files.
    http.Get(R"(/files/([^/]+)\.png)", [this](const auto& req, auto& res) {
      const auto id = file_id(req, res, true);
      if (id) send_png(req, res, *id);
    });
    http.Get(R"(/files/([^/]+)\.dds)", [this](const auto& req, auto& res) {
      const auto id = file_id(req, res, true);
      if (id) send_dds(req, res, *id);
    });
    http.Get(R"(/files/([^/]+)/raw)", [this](const auto& req, auto& res) {
      const auto id = file_id(req, res, false);
      if (id) send_raw(req, res, *id);
    });
  }

  void list_textures(const httplib::Request& req, httplib::Response& res) const {
    auto query = parse_texture_query(req.params);
    if (!query) {
      send_error(res, 400, query.error());
      return;
    }
    std::optional<std::uint32_t> at;
    if (req.has_param("at")) {
      auto id = parse_file_id(req.get_param_value("at"));
      if (!id) {
        send_error(res, 400, id.error());
        return;
      }
      at = *id;
    }
    send_json(res, 200, texture_page_json(select_textures(catalog, *query), *query, at));
  }

  void list_files(const httplib::Request& req, httplib::Response& res) const {
    const auto query = parse_texture_query({{"top", req.get_param_value("top")}});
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

  void describe_file(const httplib::Request& req, httplib::Response& res, std::uint32_t id) const {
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

  void send_png(const httplib::Request& req, httplib::Response& res, std::uint32_t id) {
    std::optional<std::uint32_t> box;
    if (req.has_param("size")) {
      const std::string text = req.get_param_value("size");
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
  void send_dds(const httplib::Request& req, httplib::Response& res, std::uint32_t id) {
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

  void send_raw(const httplib::Request& req, httplib::Response& res, std::uint32_t id) const {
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
  int bound = port;
  if (port == 0) {
    bound = state_->http.bind_to_any_port(address);
  } else if (!state_->http.bind_to_port(address, port)) {
    bound = -1;
  }
  if (bound <= 0) {
    return std::unexpected(port == 0 ? fmt::format("cannot listen on {}", address)
                                     : fmt::format("cannot listen on {} port {}", address, port));
  }
  state_->bound_address = address;
  state_->port = static_cast<std::uint16_t>(bound);
  return state_->port;
}

bool BrowserServer::listen() { return state_->http.listen_after_bind(); }

void BrowserServer::stop() { state_->http.stop(); }

std::size_t BrowserServer::cached_bytes() const { return state_->cache.size_bytes(); }

void BrowserServer::clear_cache() { state_->cache.clear(); }

}  // namespace ferngate_cli
