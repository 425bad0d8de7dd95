// What the browser lists: the facts of every texture record of the archive, read once when the
// server starts, and the archive's own facts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <ferngate/dat/archive.hpp>
#include <ferngate/dat/file_type/texture.hpp>

namespace ferngate_cli {

/// The format name of a texture whose record cannot be read.
inline constexpr std::string_view kUnreadableFormat = "Unreadable";

/// One texture record as the grid and the texture page describe it.
struct TextureFacts {
  std::uint32_t id = 0;
  /// Bytes in the archive, as its directory entry says.
  std::uint32_t stored_size = 0;
  bool compressed = false;
  /// Bytes once read, as the archive declares them (the library's stat); 0 when it cannot say.
  std::uint64_t decompressed_size = 0;
  /// Why the record could not be read or parsed (the library's message); empty when it could.
  /// The fields below are meaningful only when it is empty.
  std::string error;
  ferngate_dat::SurfacePixelFormat format = ferngate_dat::SurfacePixelFormat::Kind::Unknown;
  /// The size the texture converts to (a JPEG record's own stream decides its size).
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  /// The record's pixel data length field.
  std::int32_t length = 0;
  std::optional<std::uint32_t> palette_id;

  /// The name the grid filters by: the format's name ("Dxt1", "Other(22)"), or "Unreadable".
  std::string format_name() const;
};

/// The facts of every texture record of `dat`, ascending by ID; read on `threads` threads.
[[nodiscard]] std::vector<TextureFacts> read_texture_facts(const ferngate_dat::DatDatabase& dat,
                                                           unsigned threads);

}  // namespace ferngate_cli
