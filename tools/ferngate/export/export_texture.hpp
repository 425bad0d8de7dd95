// One texture of an export: decoded, encoded and written to its file. Everything it touches is
// its own or read-only, so several threads may export different textures at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <ferngate/dat/archive.hpp>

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

/// Decodes texture `id` (palette formats through the grey ramp, colours as the target's format
/// holds them unless the target keeps them premultiplied), encodes it and writes it under its final
/// name through a temporary file, so that the file is complete or absent.
[[nodiscard]] ExportOutcome export_texture(const ferngate_dat::DatDatabase& dat, std::uint32_t id,
                                           const ExportTarget& target);

}  // namespace ferngate_cli
