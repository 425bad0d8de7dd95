/*
 * Turns one texture delivered by the library's walk into an output file. export_walk_options sets
 * up the walk's conversion for the target, then export_texture checks the read and conversion
 * results in order, encodes with the target's format and writes to the path export_path builds. A
 * read, decode or encode failure becomes TextureFailed with a TextureFailure, and a write failure
 * becomes OutputFailed.
 */
#include "export/export_texture.hpp"

#include <expected>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "commands/arguments.hpp"
#include "output/decode.hpp"
#include "output/safe_write.hpp"

namespace ferngate_cli {

std::filesystem::path export_path(const ExportTarget& target, std::uint32_t id) {
  // The extension already carries its dot, so nothing is put between the ID and it.
  return target.directory / fmt::format("{}{}", format_file_id(id), target.format.extension);
}

ferngate_dat::WalkOptions export_walk_options(const ExportTarget& target) {
  return decoding_walk_options(target.format.alpha_for(target.keep_premultiplied));
}

ExportOutcome export_texture(ferngate_dat::WalkedTexture&& walked, const ExportTarget& target) {
  const std::uint32_t id = walked.id;
  const auto texture_failed = [](TextureFailure failure) {
    return ExportOutcome{.kind = ExportOutcome::Kind::TextureFailed, .failure = std::move(failure)};
  };
  // A record that could not be read has no format, so the failure carries an empty one.
  if (!walked.texture) return texture_failed(TextureFailure::of(id, "", walked.texture.error()));
  const ferngate_dat::Texture& texture = *walked.texture;
  const std::string format = fmt::format("{}", texture.format());
  const std::optional<std::expected<ferngate_dat::Image, ferngate_dat::DecodeError>>& image =
      walked.image;
  // An unset image means the walk did no conversion at all, which is treated as a misuse of this
  // function rather than a failure of this texture.
  if (!image) throw std::logic_error("export_texture: the walk did not convert the texture");
  if (!*image) return texture_failed(TextureFailure::of(id, format, image->error()));
  auto encoded = target.format.encode(texture, **image, target.png_level);
  if (!encoded) {
    // The stage is the extension without its dot, e.g. "png" for ".png".
    return texture_failed({.id = id,
                           .format = format,
                           .stage = std::string(target.format.extension.substr(1)),
                           .message = std::move(encoded.error())});
  }
  auto written = write_output_file(export_path(target, id), *encoded);
  if (!written) {
    return ExportOutcome{.kind = ExportOutcome::Kind::OutputFailed,
                         .failure = {.id = id, .format = format},
                         .output_error = std::move(written.error())};
  }
  // A default ExportOutcome has kind Written.
  return {};
}

}  // namespace ferngate_cli
