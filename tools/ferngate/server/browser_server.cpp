// Routing, the safety rules every request passes first, and the caching headers.
#include "browser_server.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <mutex>
#include <optional>
#include <semaphore>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_json.hpp"
#include "byte_cache.hpp"
#include "byte_range.hpp"
#include "commands/archive.hpp"
#include "commands/arguments.hpp"
#include "host_check.hpp"
#include "http_transport.hpp"
#include "image_responses.hpp"
#include "routes.hpp"
#include "texture_query.hpp"
#include "web_assets.hpp"
#include "zip_stream.hpp"

namespace ferngate_cli {

namespace {

using nlohmann::json;

constexpr char kJsonType[] = "application/json; charset=utf-8";

// Everything the pages load comes from this server; scripts only from their own files.
constexpr char kContentSecurityPolicy[] =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' blob:; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; "
    "frame-ancestors 'none'";

// Limits on what a request may carry before it is looked at. The transport gives the server
// every request, one whose line and header fields pass kMaxRequestHeadBytes cut to just past it
// (and closes its connection after the answer), and never reads a body; the server refuses what
// passes the limits here itself, so that every refusal carries its headers.
constexpr std::size_t kMaxTargetLength = 2048;
constexpr std::size_t kMaxHeaderCount = 64;

constexpr std::uint32_t kMinThumbnail = 16;
constexpr std::uint32_t kMaxThumbnail = 1024;

// Answers under these paths are read by scripts and carry JSON; the others are pages a person
// looks at, and their errors are pages too.
bool answers_json(std::string_view path) {
  return path.starts_with("/api/") || path.starts_with("/files/");
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 400:
      return "Bad request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not found";
    case 405:
      return "Method not allowed";
    case 414:
      return "Request target too long";
    case 416:
      return "Range not satisfiable";
    case 422:
      return "Cannot be read";
    case 431:
      return "Request header fields too large";
    case 503:
      return "Archive unavailable";
    default:
      return "Server error";
  }
}

std::string html_escaped(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    switch (ch) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

std::string error_page(int status, std::string_view message) {
  const std::string title = fmt::format("{} {}", status, reason_phrase(status));
  return fmt::format(
      "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>{0} · ferngate</title>\n<link rel=\"stylesheet\" href=\"/static/style.css\">\n"
      "<link rel=\"icon\" href=\"/static/favicon.svg\">\n</head>\n"
      "<body data-page=\"error\" data-status=\"{1}\">\n<header class=\"bar\">"
      "<a class=\"brand\" href=\"/\">ferngate</a><nav><a href=\"/\">Textures</a>"
      "<a href=\"/archive\">Archive</a></nav></header>\n<main class=\"error-page\">"
      "<h1>{0}</h1>\n<p>{2}</p>\n<p><a href=\"/\">Back to the textures</a></p></main>\n"
      "</body>\n</html>\n",
      html_escaped(title), status, html_escaped(message));
}

void send_json(HttpResponse& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), kJsonType);
}

// A refusal or failure: JSON {"error": message} for the API and the files, a page for pages.
void send_error(const HttpRequest& req, HttpResponse& res, int status, std::string_view message) {
  res.status = status;
  if (answers_json(req.path)) {
    res.set_content(error_json(message).dump(), kJsonType);
  } else {
    res.set_content(error_page(status, message), "text/html; charset=utf-8");
  }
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

std::string hex_hash(std::string_view bytes) {
  return fmt::format("{:016x}", std::hash<std::string_view>{}(bytes));
}

// The file as it is on disk now: a change of any of these means the bytes may differ.
struct FileVersion {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileVersion&) const = default;
};

FileVersion version_of(const std::filesystem::path& path) {
  struct stat facts {};
  if (::stat(path.c_str(), &facts) != 0) return {};
  const auto ns = [](const timespec& time) {
    return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
  };
  return {facts.st_dev, facts.st_ino, static_cast<std::uint64_t>(facts.st_size), ns(facts.st_mtim),
          ns(facts.st_ctim)};
}

}  // namespace

// One version of the archive file and everything made from it once: the opened database, the
// catalog, the sorted IDs and the /api/info document. Requests hold the one they started with.
struct ArchiveSnapshot {
  FileVersion version;
  std::string tag;  // names this version in ETags and cache keys
  std::unique_ptr<const ferngate_dat::DatDatabase> dat;  // null when it could not be opened
  std::string unavailable;  // why the file could not be opened again, when it could not
  std::vector<TextureFacts> catalog;
  std::vector<std::uint32_t> ids;  // every file, ascending
  std::string info_body;

  ArchiveSnapshot(FileVersion version_in, ferngate_dat::DatDatabase dat_in,
                  std::vector<TextureFacts> catalog_in, const std::filesystem::path& archive)
      : version(version_in),
        dat(std::make_unique<const ferngate_dat::DatDatabase>(std::move(dat_in))),
        catalog(std::move(catalog_in)) {
    tag = hex_hash(fmt::format("{}-{}-{}-{}-{}", version.device, version.inode, version.size,
                               version.modified_ns, version.changed_ns));
    ids = sorted_ids(*dat, [](std::uint32_t) { return true; });
    json info = archive_json(*dat, archive, catalog);
    std::uint32_t largest = 0;
    for (const TextureFacts& facts : catalog)
      largest = std::max({largest, facts.width, facts.height});
    info["largest_side"] = largest;
    info_body = info.dump();
  }
  ArchiveSnapshot(FileVersion version_in, std::string why)
      : version(version_in), unavailable(std::move(why)) {
    tag = "unavailable";
  }

  const TextureFacts* find_texture(std::uint32_t id) const {
    const auto found =
        std::lower_bound(catalog.begin(), catalog.end(), id,
                         [](const TextureFacts& f, std::uint32_t v) { return f.id < v; });
    return found != catalog.end() && found->id == id ? &*found : nullptr;
  }
};

struct BrowserServer::State {
  using Snapshot = std::shared_ptr<const ArchiveSnapshot>;
  // One request as a route's handler sees it: what `{name}` of its pattern stands for, and the
  // archive as it was when the request came.
  struct Call {
    State& server;
    const HttpRequest& req;
    HttpResponse& res;
    const ArchiveSnapshot& archive;
    std::string_view segment;
    const Snapshot& owner;  // what keeps `archive` alive past the handler, for a stream
  };
  using Handler = void (*)(const Call&);

  ArchiveInput input;
  BrowserServerOptions options;
  ByteCache cache;
  std::mutex snapshot_mutex;
  Snapshot current;  // guarded by snapshot_mutex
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

  State(ArchiveInput input_in, ferngate_dat::DatDatabase dat, std::vector<TextureFacts> catalog,
        const BrowserServerOptions& options_in)
      : input(std::move(input_in)),
        options(options_in),
        cache(options_in.cache_bytes),
        current(std::make_shared<const ArchiveSnapshot>(version_of(input.path), std::move(dat),
                                                        std::move(catalog), input.path)),
        http([this](const HttpRequest& req, HttpResponse& res) { answer(req, res); },
             options_in.http) {}

  // The archive as it is on disk now. When the file changed since the last request, it is
  // opened and read again, and what was made from the old bytes is dropped.
  Snapshot snapshot() {
    const FileVersion now = version_of(input.path);
    const std::lock_guard lock(snapshot_mutex);
    if (current->version == now) return current;
    cache.clear();
    auto dat = open_archive(input);
    if (!dat) {
      current = std::make_shared<const ArchiveSnapshot>(now, std::move(dat.error().message));
    } else {
      const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
      std::vector<TextureFacts> catalog = read_texture_facts(*dat, cores);
      current = std::make_shared<const ArchiveSnapshot>(now, std::move(*dat), std::move(catalog),
                                                        input.path);
    }
    return current;
  }

  // Sets the validators of a response that stays the same while the archive does; true (and a
  // 304) when the browser's copy is current.
  static bool not_modified(const HttpRequest& req, HttpResponse& res, const std::string& etag,
                           const char* cache_control) {
    res.set_header("ETag", etag);
    res.set_header("Cache-Control", cache_control);
    if (req.header("If-None-Match") != etag) return false;
    res.status = 304;
    return true;
  }

  static std::string archive_etag(const ArchiveSnapshot& archive, std::string_view what) {
    return fmt::format("\"{}-{}\"", archive.tag, what);
  }

  // The ID that `segment` of the path names, with a 400 or 404 sent when it names no file.
  static std::optional<std::uint32_t> file_id(const HttpRequest& req, HttpResponse& res,
                                              const ArchiveSnapshot& archive,
                                              std::string_view segment, bool texture_only) {
    auto id = parse_file_id(segment);
    if (!id) {
      send_error(req, res, 400, id.error());
      return std::nullopt;
    }
    const bool known =
        texture_only ? archive.find_texture(*id) != nullptr : archive.dat->files().contains(*id);
    if (!known) {
      send_error(req, res, 404,
                 fmt::format("no {} with ID {}", texture_only ? "texture" : "file", id_text(*id)));
      return std::nullopt;
    }
    return *id;
  }

  static void send_asset(const HttpRequest& req, HttpResponse& res, std::string_view path) {
    const auto asset = find_web_asset(path);
    if (!asset) {
      send_error(req, res, 404, "no such page");
      return;
    }
    if (not_modified(req, res, fmt::format("\"{}\"", hex_hash(asset->content)), "no-cache")) {
      return;
    }
    res.set_content(std::string(asset->content), std::string(asset->content_type));
  }

  // A request from a page of another site (or a frame, or a form posted there) that the browser
  // sends with our address: it is refused before any work, whatever it asks for.
  bool from_another_site(const HttpRequest& req) const {
    const std::string fetch_site = req.header("Sec-Fetch-Site");
    if (!fetch_site.empty() && fetch_site != "same-origin" && fetch_site != "none") return true;
    constexpr std::string_view kScheme = "http://";
    return std::ranges::any_of(req.headers, [&](const auto& field) {
      const auto& [name, value] = field;
      return same_header(name, "Origin") &&
             (!value.starts_with(kScheme) ||
              !is_allowed_host(std::string_view(value).substr(kScheme.size()), bound_address,
                               port));
    });
  }

  static bool same_header(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) ==
                    std::tolower(static_cast<unsigned char>(y));
           });
  }

  // Refuses what the routes must never see; true when the request was answered here.
  bool screen(const HttpRequest& req, HttpResponse& res) const {
    if (req.method != "GET" && req.method != "HEAD") {
      res.set_header("Allow", "GET, HEAD");
      send_error(req, res, 405,
                 fmt::format("method {} not allowed: only GET and HEAD", req.method));
      return true;
    }
    const auto hosts = std::ranges::count_if(
        req.headers, [](const auto& field) { return same_header(field.first, "Host"); });
    if (req.target.size() > kMaxTargetLength) {
      send_error(req, res, 414,
                 fmt::format("request target longer than {} bytes", kMaxTargetLength));
      return true;
    }
    if (req.headers.size() > kMaxHeaderCount || req.head_bytes() > kMaxRequestHeadBytes) {
      send_error(req, res, 431,
                 fmt::format("more than {} header fields or {} bytes of them", kMaxHeaderCount,
                             kMaxRequestHeadBytes));
      return true;
    }
    if (hosts > 1) {
      send_error(req, res, 400, "more than one Host header field");
      return true;
    }
    if (!is_allowed_host(req.header("Host"), bound_address, port)) {
      send_error(req, res, 403, "this server answers only requests addressed to its own address");
      return true;
    }
    if (from_another_site(req)) {
      send_error(req, res, 403, "this server answers only its own pages, not another site's");
      return true;
    }
    // A decoded NUL would cut a path or a value short; refuse it before decoding hides it.
    const std::size_t query_at = req.target.find('?');
    const std::string_view raw_path = std::string_view(req.target).substr(0, query_at);
    if (is_suspicious_path(req.path) || raw_path.find("%00") != std::string_view::npos) {
      send_error(req, res, 400, "invalid path");
      return true;
    }
    if (query_at != std::string::npos &&
        std::string_view(req.target).substr(query_at).find("%00") != std::string_view::npos) {
      send_error(req, res, 400, "invalid query: a value holds a NUL byte (%00)");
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
      send_error(req, res, 500, error.what());
    } catch (...) {
      res = {};
      send_error(req, res, 500, "unexpected failure (not a standard exception)");
    }
    add_safety_headers(res);
  }

  void route(const HttpRequest& req, HttpResponse& res) {
    // One handler per endpoint, in the order of Endpoint.
    static constexpr std::array<Handler, kEndpointCount> kHandlers = {
        &State::grid_page,     &State::archive_page, &State::texture_page,  &State::static_file,
        &State::favicon,       &State::info,         &State::list_textures, &State::list_files,
        &State::describe_file, &State::send_png,     &State::send_dds,      &State::send_raw,
        &State::send_zip,
    };
    const auto matched = match_route(req.path);
    if (!matched) {
      send_error(req, res, 404, "no such page");
      return;
    }
    const Snapshot archive = snapshot();
    const Route& found = *matched->first;
    const bool needs_archive =
        found.endpoint != Endpoint::Static && found.endpoint != Endpoint::Favicon &&
        found.endpoint != Endpoint::Grid && found.endpoint != Endpoint::Archive;
    if (needs_archive && !archive->dat) {
      send_error(req, res, 503,
                 fmt::format("the archive changed on disk and cannot be read now: {}",
                             archive->unavailable));
      return;
    }
    kHandlers[static_cast<std::size_t>(found.endpoint)](
        {*this, req, res, *archive, matched->second, archive});
  }

  static void grid_page(const Call& call) {
    const HttpRequest& req = call.req;
    HttpResponse& res = call.res;
    send_asset(req, res, "/grid.html");
  }
  static void archive_page(const Call& call) {
    const HttpRequest& req = call.req;
    HttpResponse& res = call.res;
    send_asset(req, res, "/archive.html");
  }
  static void texture_page(const Call& call) {
    const HttpRequest& req = call.req;
    HttpResponse& res = call.res;
    const ArchiveSnapshot& archive = call.archive;
    if (file_id(req, res, archive, call.segment, true)) send_asset(req, res, "/texture.html");
  }
  static void static_file(const Call& call) {
    const HttpRequest& req = call.req;
    HttpResponse& res = call.res;
    send_asset(req, res, "/" + std::string(call.segment));
  }
  static void favicon(const Call& call) {
    const HttpRequest& req = call.req;
    HttpResponse& res = call.res;
    send_asset(req, res, "/favicon.svg");
  }

  static void info(const Call& call) {
    const HttpRequest& req = call.req;
    HttpResponse& res = call.res;
    const ArchiveSnapshot& archive = call.archive;
    if (!not_modified(req, res, archive_etag(archive, "info"), "no-cache")) {
      res.set_content(archive.info_body, kJsonType);
    }
  }

  static void list_textures(const Call& call) {
    const HttpRequest& req = call.req;
    HttpResponse& res = call.res;
    const ArchiveSnapshot& archive = call.archive;
    auto query = parse_texture_query(req.params);
    if (!query) {
      send_error(req, res, 400, query.error());
      return;
    }
    std::optional<std::uint32_t> at;
    if (req.has_param("at")) {
      auto id = parse_file_id(req.param("at"));
      if (!id) {
        send_error(req, res, 400, id.error());
        return;
      }
      at = *id;
    }
    send_json(res, 200, texture_page_json(select_textures(archive.catalog, *query), *query, at));
  }

  // One page of the files, ascending by ID, that the top byte and the ID prefix keep.
  static void list_files(const Call& call) {
    const HttpRequest& req = call.req;
    HttpResponse& res = call.res;
    const ArchiveSnapshot& archive = call.archive;
    const auto query = parse_texture_query(req.params);
    if (!query) {
      send_error(req, res, 400, query.error());
      return;
    }
    const auto kept = [&](std::uint32_t id) {
      return (!query->top_byte || id >> 24 == *query->top_byte) &&
             (query->id_prefix.empty() || id_text(id).starts_with(query->id_prefix));
    };
    json files = json::array();
    std::size_t total = 0;
    for (const std::uint32_t id : archive.ids) {
      if (!kept(id)) continue;
      if (total >= query->offset && total - query->offset < query->limit) {
        const ferngate_dat::DatFileEntry& entry = archive.dat->files().at(id);
        files.push_back({{"id", id_text(id)},
                         {"stored_size", entry.size},
                         {"compressed", entry.is_compressed()},
                         {"is_texture", archive.find_texture(id) != nullptr}});
      }
      ++total;
    }
    send_json(res, 200,
              {{"total", total},
               {"offset", query->offset},
               {"limit", query->limit},
               {"files", std::move(files)}});
  }

  static void describe_file(const Call& call) {
    const HttpRequest& req = call.req;
    HttpResponse& res = call.res;
    const ArchiveSnapshot& archive = call.archive;
    const auto id = file_id(req, res, archive, call.segment, false);
    if (!id) return;
    if (not_modified(req, res, archive_etag(archive, "facts-" + id_text(*id)), "no-cache")) {
      return;
    }
    if (const TextureFacts* facts = archive.find_texture(*id)) {
      json out = texture_json(*facts);
      out["is_texture"] = true;
      send_json(res, 200, out);
      return;
    }
    const ferngate_dat::DatFileEntry& entry = archive.dat->files().at(*id);
    json out = {{"id", id_text(*id)},
                {"is_texture", false},
                {"stored_size", entry.size},
                {"compressed", entry.is_compressed()}};
    if (auto stat = archive.dat->stat(*id)) {
      out["decompressed_size"] = stat->size;
    } else {
      out["error"] = stat.error().human();
    }
    send_json(res, 200, out);
  }

  static void send_png(const Call& call) {
    const HttpRequest& req = call.req;
    HttpResponse& res = call.res;
    const ArchiveSnapshot& archive = call.archive;
    const auto id = file_id(req, res, archive, call.segment, true);
    if (!id) return;
    std::optional<std::uint32_t> box;
    if (req.has_param("size")) {
      const auto size = parse_number_param("size", req.param("size"), kMinThumbnail, kMaxThumbnail);
      if (!size) {
        send_error(req, res, 400, size.error());
        return;
      }
      box = static_cast<std::uint32_t>(*size);
    }
    bool opaque = false;
    if (req.has_param("alpha")) {
      const std::string alpha = req.param("alpha");
      if (alpha != "on" && alpha != "off") {
        send_error(req, res, 400,
                   fmt::format("invalid alpha '{}': expected one of on or off", alpha));
        return;
      }
      opaque = alpha == "off";
    }
    const std::string key =
        fmt::format("png-{}-{}-{}", id_text(*id), box.value_or(0), opaque ? "opaque" : "alpha");
    if (not_modified(req, res, archive_etag(archive, key), "private, max-age=600")) return;
    const std::string cache_key = archive.tag + key;
    auto made = call.server.cache.find(cache_key);
    if (!made) {
      made = call.server.made_in_turn([&] {
        return std::make_shared<const CachedResponse>(
            texture_png(*archive.dat, *id, box, opaque ? PngAlpha::Opaque : PngAlpha::Kept));
      });
      call.server.cache.insert(cache_key, made);
    }
    res.status = made->status;
    if (made->status == 200 && !box) {
      res.set_header("Content-Disposition",
                     fmt::format("inline; filename=\"{}.png\"", id_text(*id)));
    }
    res.set_content(made->body, made->content_type);
  }

  // Made for each download, not kept: a DDS is as large as the texture.
  static void send_dds(const Call& call) {
    const HttpRequest& req = call.req;
    HttpResponse& res = call.res;
    const ArchiveSnapshot& archive = call.archive;
    const auto id = file_id(req, res, archive, call.segment, true);
    if (!id) return;
    if (not_modified(req, res, archive_etag(archive, "dds-" + id_text(*id)),
                     "private, max-age=600")) {
      return;
    }
    const CachedResponse made =
        call.server.made_in_turn([&] { return texture_dds(*archive.dat, *id); });
    res.status = made.status;
    if (made.status == 200) {
      res.set_header("Content-Disposition",
                     fmt::format("attachment; filename=\"{}.dds\"", id_text(*id)));
    }
    res.set_content(made.body, made.content_type);
  }

  static void send_raw(const Call& call) {
    const HttpRequest& req = call.req;
    HttpResponse& res = call.res;
    const ArchiveSnapshot& archive = call.archive;
    const auto id = file_id(req, res, archive, call.segment, false);
    if (!id) return;
    if (not_modified(req, res, archive_etag(archive, "raw-" + id_text(*id)),
                     "private, max-age=600")) {
      return;
    }
    auto bytes = archive.dat->get_file(*id);
    if (!bytes) {
      // The stored file is damaged, as the images of a damaged texture are: 422 for both.
      send_error(req, res, 422, bytes.error().human());
      return;
    }
    res.set_header("Content-Disposition",
                   fmt::format("attachment; filename=\"{}.bin\"", id_text(*id)));
    res.set_content(std::string(bytes->begin(), bytes->end()), "application/octet-stream");
  }

  // The textures a query selects, as one zip made while it is sent: one image in memory at a
  // time. Textures that cannot be decoded are listed in failures.txt at the end.
  static void send_zip(const Call& call) {
    const HttpRequest& req = call.req;
    HttpResponse& res = call.res;
    const auto query = parse_texture_query(req.params);
    if (!query) {
      send_error(req, res, 400, query.error());
      return;
    }
    const std::string as = req.has_param("as") ? req.param("as") : "png";
    if (as != "png" && as != "dds") {
      send_error(req, res, 400, fmt::format("invalid as '{}': expected one of png or dds", as));
      return;
    }
    std::vector<std::uint32_t> ids;
    for (const TextureFacts* facts : select_textures(call.archive.catalog, *query).textures) {
      ids.push_back(facts->id);
    }
    struct Progress {
      std::size_t next = 0;
      std::string failures;
      bool done = false;
    };
    auto next = [&server = call.server, archive = call.owner, ids = std::move(ids), as,
                 progress = std::make_shared<Progress>()]() -> std::optional<ZipStream::Entry> {
      while (progress->next < ids.size()) {
        const std::uint32_t id = ids[progress->next++];
        const CachedResponse made = server.made_in_turn([&] {
          return as == "png" ? texture_png(*archive->dat, id, std::nullopt)
                             : texture_dds(*archive->dat, id);
        });
        if (made.status == 200) return ZipStream::Entry{id_text(id) + "." + as, made.body};
        const auto error = json::parse(made.body, nullptr, false);
        progress->failures += fmt::format("{}: {}\n", id_text(id),
                                          error.is_object() && error.contains("error")
                                              ? error["error"].get<std::string>()
                                              : "cannot be made");
      }
      if (progress->done || progress->failures.empty()) return std::nullopt;
      progress->done = true;
      return ZipStream::Entry{"failures.txt", progress->failures};
    };
    auto zip = std::make_shared<ZipStream>(std::move(next));
    res.set_header("Content-Disposition", "attachment; filename=\"textures.zip\"");
    res.set_header("Cache-Control", "no-store");
    res.content_type = "application/zip";
    res.stream = [zip](char* out, std::size_t max) { return zip->read(out, max); };
  }
};

BrowserServer::BrowserServer(ArchiveInput input, ferngate_dat::DatDatabase dat,
                             std::vector<TextureFacts> catalog, const BrowserServerOptions& options)
    : state_(
          std::make_unique<State>(std::move(input), std::move(dat), std::move(catalog), options)) {}

BrowserServer::~BrowserServer() = default;

std::expected<std::uint16_t, BindFailure> BrowserServer::bind(const std::string& address,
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
