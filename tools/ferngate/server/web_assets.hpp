// The files of the browser pages (HTML, CSS, JavaScript), built into the program from
// tools/ferngate/web; a URL path is only ever compared with their names.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace ferngate_cli {

/// One built-in file: its URL path ("/grid.js"), its Content-Type and its bytes.
struct WebAsset {
  std::string_view path;
  std::string_view content_type;
  std::string_view content;
};

/// Every built-in file.
[[nodiscard]] std::span<const WebAsset> web_assets();

/// The built-in file served at `path`, if there is one.
[[nodiscard]] inline std::optional<WebAsset> find_web_asset(std::string_view path) {
  for (const WebAsset& asset : web_assets()) {
    if (asset.path == path) return asset;
  }
  return std::nullopt;
}

}  // namespace ferngate_cli
