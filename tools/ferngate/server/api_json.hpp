// The JSON documents of the browser's API: what /api/info, /api/textures and /api/files send.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <ferngate/dat/archive.hpp>
#include "catalog.hpp"
#include "texture_query.hpp"

namespace ferngate_cli {

/// A file ID as the browser shows it and as URLs carry it: eight upper-case hexadecimal digits.
[[nodiscard]] std::string id_text(std::uint32_t id);

/// {"error": message}: the body of every refused or failed request.
[[nodiscard]] nlohmann::json error_json(std::string_view message);

/// The archive: its path and size, the header fields, the files by top byte, the texture
/// formats with their counts.
[[nodiscard]] nlohmann::json archive_json(const ferngate_dat::DatDatabase& dat,
                                          const std::filesystem::path& archive,
                                          const std::vector<TextureFacts>& catalog);

/// One texture's facts: id, format, format_raw, width, height, length, palette_id,
/// stored_size, decompressed_size, compressed, and error when the record cannot be read.
[[nodiscard]] nlohmann::json texture_json(const TextureFacts& facts);

/// One page of `selection` as `query` asks for it: total, offset, limit, format_counts,
/// textures; with `at`, also its position in the selection and the IDs before and after it.
[[nodiscard]] nlohmann::json texture_page_json(const TextureSelection& selection,
                                               const TextureQuery& query,
                                               std::optional<std::uint32_t> at);

}  // namespace ferngate_cli
