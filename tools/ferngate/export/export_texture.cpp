#include "export/export_texture.hpp"

#include <fmt/format.h>

#include "commands/arguments.hpp"
#include "output/decode.hpp"
#include "output/safe_write.hpp"

namespace ferngate_cli {

std::filesystem::path export_path(const ExportTarget& target, std::uint32_t id) {
  return target.directory / fmt::format("{}{}", format_file_id(id), target.format.extension);
}

ExportOutcome export_texture(const ferngate_dat::DatDatabase& dat, std::uint32_t id,
                             const ExportTarget& target) {
  const auto texture_failed = [](TextureFailure failure) {
    return ExportOutcome{.kind = ExportOutcome::Kind::TextureFailed, .failure = std::move(failure)};
  };
  auto texture = ferngate_dat::fetch_texture(dat, id);
  if (!texture) return texture_failed(TextureFailure::of(id, "", texture.error()));
  const std::string format = fmt::format("{}", texture->format());
  auto image = decode_texture(*texture, target.format.alpha_for(target.keep_premultiplied));
  if (!image) return texture_failed(TextureFailure::of(id, format, image.error()));
  auto encoded = target.format.encode(*texture, *image, target.png_level);
  if (!encoded) {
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
  return {};
}

}  // namespace ferngate_cli
