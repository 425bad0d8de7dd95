// What the command tests and the browser tests both put in their archives and read back: the
// texture records that show how each kind of texture converts or fails, and PNGs read with
// libpng.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "archive_writer.hpp"
#include "texture_records.hpp"

namespace ferngate_testing::tool_fixture {

/// 2 x 2 R8G8B8, four different channels per pixel, so that any swap or loss shows.
[[nodiscard]] TextureRecord rgb();
/// 2 x 1 A8R8G8B8, one half-transparent pixel and one transparent.
[[nodiscard]] TextureRecord argb();
/// 4 x 4 DXT1, one colour block.
[[nodiscard]] TextureRecord dxt1();
/// 4 x 4 DXT2: explicit alphas from 0 to 0xFF over one colour block (colours premultiplied).
[[nodiscard]] TextureRecord dxt2();
/// A record of a format no decoder knows (999): to_rgba8 refuses it.
[[nodiscard]] TextureRecord unknown_format();
/// A texture record cut short three bytes in: unpack fails on its first field.
[[nodiscard]] std::vector<std::uint8_t> cut_short();

/// `record` stored under `id`, compressed when `compress`.
[[nodiscard]] StoredFile texture_file(std::uint32_t id, const TextureRecord& record,
                                      bool compress = false);

struct Png {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

/// A PNG read with libpng as 8-bit RGBA; nothing when it is not a valid PNG.
[[nodiscard]] std::optional<Png> read_png(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::optional<Png> read_png(const std::filesystem::path& path);

}  // namespace ferngate_testing::tool_fixture
