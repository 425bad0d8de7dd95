// The images the browser shows and offers: a texture decoded and encoded as PNG, whole or as a
// thumbnail, or written as DDS.
#pragma once

#include <cstdint>
#include <optional>

#include <ferngate/dat/archive.hpp>
#include "byte_cache.hpp"

namespace ferngate_cli {

/// Whether a PNG keeps the texture's alpha, or shows its colours alone (every pixel opaque, its
/// colour exactly as stored: what the texture page shows with alpha off).
enum class PngAlpha { Kept, Opaque };

/// Texture `id` as a PNG response: whole, or shrunk to fit `thumbnail_box` × `thumbnail_box`.
/// A texture that cannot be decoded gives status 422 and a JSON body with the library's
/// message; the browser shows that message on the tile.
[[nodiscard]] CachedResponse texture_png(const ferngate_dat::DatDatabase& dat, std::uint32_t id,
                                         std::optional<std::uint32_t> thumbnail_box,
                                         PngAlpha alpha = PngAlpha::Kept);

/// Texture `id` as a DDS file: its stored blocks where DDS holds the format, else its converted
/// pixels; status 422 and a JSON body when it cannot be decoded or written.
[[nodiscard]] CachedResponse texture_dds(const ferngate_dat::DatDatabase& dat, std::uint32_t id);

}  // namespace ferngate_cli
