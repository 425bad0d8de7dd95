#include "walk.hpp"

#include <fmt/format.h>

#include <ferngate/dat/decode.hpp>

#include "check.hpp"

namespace ferngate_coverage {

using ferngate_dat::Palette;
using ferngate_dat::Texture;
using ferngate_dat::TextureDecodeError;

namespace {

// The conversion stage only sees formats that need no palette, so a call here is a bug.
std::expected<Palette, TextureDecodeError> unreachable_palette(std::uint32_t /*palette_id*/) {
  stop("internal error: entered unreachable code: non-palette texture asked for a palette");
}

// The report shows a failed fetch by its message and a failed parse by its cause's debug
// rendering, each after the stage's name.
std::string parse_failure_text(const ferngate_dat::DecodeError& error) {
  if (error.stage() == ferngate_dat::DecodeStage::Fetch) return error.message();
  return fmt::format("{}: {:?}", error.stage_name(),
                     std::get<ferngate_dat::DatError>(error.cause()));
}

}  // namespace

void convert_and_verify(std::uint32_t id, const Texture& texture, Tallies& tallies) {
  auto converted = texture.to_rgba8(unreachable_palette);
  if (!converted) {
    tallies.decode_failures.emplace_back(id, fmt::format("to_rgba8: {}", converted.error()));
    tallies.unsupported_format_ids[texture.format_raw].push_back(id);
    return;
  }
  const auto image = ferngate_dat::make_image(texture, std::move(*converted));
  if (!image) {
    tallies.decode_failures.emplace_back(id, image.error().message());
    return;
  }
  ++tallies.decoded_ok;
}

Tallies walk_textures(const ferngate_dat::DatDatabase& dat) {
  Tallies tallies;
  for (const auto& [id, entry] : dat.files()) {
    if (!ferngate_dat::is_texture_id(id)) continue;

    auto texture = ferngate_dat::fetch_texture(dat, id);
    if (!texture) {
      tallies.parse_failures.emplace_back(id, parse_failure_text(texture.error()));
      continue;
    }

    ++tallies.format_counts[texture->format_raw];
    if (texture->format().needs_palette()) {
      if (texture->default_palette_id) {
        ++tallies.palette_ok;
      } else {
        tallies.palette_missing.push_back(id);
      }
      continue;
    }
    convert_and_verify(id, *texture, tallies);
  }
  return tallies;
}

}  // namespace ferngate_coverage
