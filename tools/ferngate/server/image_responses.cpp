/*
 * Turns one texture of the database into a complete response: a PNG, optionally shrunk to fit a
 * box and made opaque, or a DDS built from the fetched texture together with its decoded pixels. A
 * step that fails ends it with a 422 whose JSON body carries that step's message; success gives
 * 200 with the image bytes.
 */
#include "image_responses.hpp"

#include "api_json.hpp"
#include "output/dds_writer.hpp"
#include "output/decode.hpp"
#include "output/png_writer.hpp"
#include "thumbnail.hpp"

namespace ferngate_cli {

namespace {

CachedResponse failure(int status, std::string_view message) {
  return {status, "application/json; charset=utf-8", error_json(message).dump()};
}

}  // namespace

CachedResponse texture_png(const ferngate_dat::DatDatabase& dat, std::uint32_t id,
                           std::optional<std::uint32_t> thumbnail_box, PngAlpha alpha) {
  auto image = decode_texture(dat, id, Alpha::Straight);
  if (!image) return failure(422, image.error().human());
  if (thumbnail_box) *image = make_thumbnail(std::move(*image), *thumbnail_box);
  if (alpha == PngAlpha::Opaque) {
    // Every fourth byte from index 3 is a pixel's alpha: for two pixels, bytes 3 and 7 become
    // 0xFF. This runs after the thumbnail is made, so only the shrunk pixels are touched.
    for (std::size_t i = 3; i < image->rgba.size(); i += 4) image->rgba[i] = 0xFF;
  }
  // Thumbnails are made on demand while someone waits for them: the fast level.
  auto png = encode_png({.width = image->width,
                         .height = image->height,
                         .channels = PngPixels::Channels::Rgba,
                         .bytes = image->rgba},
                        thumbnail_box ? PngLevel::Fast : PngLevel::Default);
  if (!png) return failure(422, png.error());
  return {200, "image/png", std::string(png->begin(), png->end())};
}

CachedResponse texture_dds(const ferngate_dat::DatDatabase& dat, std::uint32_t id) {
  auto texture = ferngate_dat::fetch_texture(dat, id);
  if (!texture) return failure(422, texture.error().human());
  auto image = decode_texture(*texture, Alpha::AsStored);
  if (!image) return failure(422, image.error().human());
  auto dds = encode_dds(*texture, *image);
  if (!dds) return failure(422, dds.error());
  return {200, "image/vnd-ms.dds", std::string(dds->begin(), dds->end())};
}

}  // namespace ferngate_cli
