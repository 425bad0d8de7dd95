// The browser server's routes: one table that the server dispatches by, `ferngate serve --help`
// prints and the README's route table lists. Header-only and free of the server's libraries, so
// that the ferngate program can print the help without them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ferngate_cli {

/// What a route does; the server holds one handler for each.
enum class Endpoint {
  Grid,
  Archive,
  TexturePage,
  Static,
  Favicon,
  Info,
  Textures,
  Files,
  FileFacts,
  Png,
  Dds,
  Raw,
  Zip,
};

inline constexpr std::size_t kEndpointCount = static_cast<std::size_t>(Endpoint::Zip) + 1;

/// A route: the method, the path pattern (at most one `{name}` standing for one path segment),
/// and its help (lines after the first are indented under it). HEAD is answered wherever GET
/// is.
struct Route {
  std::string_view method;
  std::string_view pattern;
  Endpoint endpoint;
  std::string_view help;
};

inline constexpr Route kRoutes[] = {
    {"GET", "/", Endpoint::Grid, "the grid of thumbnails (its filters in the query, as below)"},
    {"GET", "/textures/{id}", Endpoint::TexturePage, "one texture's page"},
    {"GET", "/archive", Endpoint::Archive, "the archive's header and files"},
    {"GET", "/static/{name}", Endpoint::Static, "the pages' scripts and style"},
    {"GET", "/favicon.ico", Endpoint::Favicon, "the icon"},
    {"GET", "/api/info", Endpoint::Info, "header fields, files by top byte, texture formats"},
    {"GET", "/api/textures", Endpoint::Textures,
     "a page of textures: format=Dxt1,Dxt5 top=06 id=0600 min_side=N\n"
     "max_side=N sort=id|size|side|area order=asc|desc offset=N\n"
     "limit=N (at most 1000) at=ID (its neighbours)"},
    {"GET", "/api/files", Endpoint::Files,
     "a page of files: top=XX id=PREFIX offset=N limit=N (at most 1000)"},
    {"GET", "/api/files/{id}", Endpoint::FileFacts, "one file's facts (a texture's record fields)"},
    {"GET", "/files/{id}.png", Endpoint::Png,
     "the texture as PNG; size=N a thumbnail fitting N x N,\n"
     "alpha=off every pixel opaque"},
    {"GET", "/files/textures.zip", Endpoint::Zip,
     "the textures the query selects (as /api/textures takes it, without its\n"
     "page) as one zip of PNG files, as=dds for DDS; failures.txt lists the rest"},
    {"GET", "/files/{id}.dds", Endpoint::Dds, "the texture as DDS"},
    {"GET", "/files/{id}/raw", Endpoint::Raw, "the stored file, decompressed"},
};

/// The route whose pattern `path` matches and what its `{name}` stands for ("" when it has
/// none); a `{name}` never matches an empty segment or one holding '/'.
[[nodiscard]] inline std::optional<std::pair<const Route*, std::string_view>> match_route(
    std::string_view path) {
  for (const Route& route : kRoutes) {
    const std::size_t open = route.pattern.find('{');
    if (open == std::string_view::npos) {
      if (path == route.pattern) return std::pair{&route, std::string_view()};
      continue;
    }
    const std::string_view prefix = route.pattern.substr(0, open);
    const std::string_view suffix = route.pattern.substr(route.pattern.find('}') + 1);
    if (path.size() <= prefix.size() + suffix.size() || !path.starts_with(prefix) ||
        !path.ends_with(suffix)) {
      continue;
    }
    const std::string_view segment =
        path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    if (segment.find('/') == std::string_view::npos) return std::pair{&route, segment};
  }
  return std::nullopt;
}

/// The routes as `ferngate serve --help` lists them, one line each.
[[nodiscard]] inline std::string route_help() {
  std::size_t width = 0;
  for (const Route& route : kRoutes) {
    width = std::max(width, route.method.size() + 1 + route.pattern.size());
  }
  std::string text;
  for (const Route& route : kRoutes) {
    std::string left = std::string(route.method) + " " + std::string(route.pattern);
    left.resize(width, ' ');
    text += "  " + left + "  ";
    for (const char ch : route.help) {
      text += ch;
      if (ch == '\n') text += std::string(width + 4, ' ');
    }
    text += "\n";
  }
  return text;
}

}  // namespace ferngate_cli
