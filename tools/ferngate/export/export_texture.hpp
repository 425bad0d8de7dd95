// One texture of an export, as the library's walk made it: encoded and written to its file.
// Everything it touches is its own or read-only, so several threads may export different
// textures at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <ferngate/dat/texture_walk.hpp>

#include "export/failure_list.hpp"
#include "output/image_formats.hpp"

namespace ferngate_cli {

/// Where and how an export writes its files.
struct ExportTarget {
  std::filesystem::path directory;
  ImageFormat format = default_image_format();
  /// Writes DXT2/DXT4 colours as stored (premultiplied) even where the format holds them straight.
  bool keep_premultiplied = false;
  PngLevel png_level = PngLevel::Default;
};

/// What became of one texture.
struct ExportOutcome {
  enum class Kind {
    Written,        // <directory>/<ID><extension> is complete
    TextureFailed,  // the texture could not be decoded or encoded; `failure` says why
    OutputFailed,   // the file could not be written; `output_error` says why (`failure` has the
                    // ID and format), and the export stops
  };
  Kind kind = Kind::Written;
  TextureFailure failure;
  std::string output_error;
};

/// The file texture `id` is exported to.
[[nodiscard]] std::filesystem::path export_path(const ExportTarget& target, std::uint32_t id);

/// The walk's conversion for `target`: palette formats through the grey ramp, colours as the
/// target's format holds them unless the target keeps them premultiplied.
[[nodiscard]] ferngate_dat::WalkOptions export_walk_options(const ExportTarget& target);

/// Encodes a texture that a walk with export_walk_options(target) converted and writes it under
/// its final name through a temporary file, so that the file is complete or absent; a texture
/// that could not be read or converted fails.
[[nodiscard]] ExportOutcome export_texture(ferngate_dat::WalkedTexture&& walked,
                                           const ExportTarget& target);

}  // namespace ferngate_cli
