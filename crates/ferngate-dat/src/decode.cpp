/*
 * Turns parsed textures into RGBA images of a checked size and gives decode failures their text.
 * decoded_dimensions and decoded_rgba_size set the byte count a converted buffer must have, and
 * make_image refuses any buffer of another length. fetch_texture and parse_texture wrap archive
 * and unpack failures in a DecodeError that carries the stage and the file ID. A DecodeError's
 * name and debug label come from the kStages table, indexed by that stage.
 */
#include <ferngate/dat/decode.hpp>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string_view>

#include <fmt/format.h>

namespace ferngate_dat {

namespace {

// Multiplies without wrapping round: an overflowing product becomes the largest uint64, so a huge
// width × height gives an impossibly large size rather than a small one.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max()
                                                : product;
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> decoded_dimensions(const Texture& texture) {
  // A CustomRawJpeg texture takes its size from its JPEG data, not from the record's width and
  // height; when that size can't be read, 0 × 0 is used, so only an empty buffer passes
  // make_image.
  if (texture.format() == SurfacePixelFormat::Kind::CustomRawJpeg) {
    return texture.jpeg_dimensions().value_or(std::pair{0U, 0U});
  }
  return {static_cast<std::uint32_t>(texture.width), static_cast<std::uint32_t>(texture.height)};
}

std::uint64_t decoded_rgba_size(const Texture& texture) {
  const auto [width, height] = decoded_dimensions(texture);
  // Example: 256 × 128 gives 256 × 128 × 4 = 131072 bytes; each step saturates on its own.
  return saturating_mul(saturating_mul(width, height), 4);
}

// Works in place on whole 4-byte pixels; any trailing bytes short of a pixel are left as they are,
// and a pixel with alpha 0 has its colour set to 0.
void unpremultiply(std::span<std::uint8_t> rgba) {
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const unsigned alpha = rgba[i + 3];
    for (std::size_t c = 0; c < 3; ++c) {
      // round(c × 255 / a) = (c × 255 + a / 2) / a; a colour above its alpha clamps to white.
      rgba[i + c] =
          alpha == 0
              ? 0
              : static_cast<std::uint8_t>(std::min(255U, (rgba[i + c] * 255U + alpha / 2) / alpha));
    }
  }
}

std::string BufferSizeMismatch::message() const {
  return fmt::format("buffer len {} != expected w*h*4 = {} (w={}, h={})", actual, expected, width,
                     height);
}

std::string BufferSizeMismatch::debug() const {
  return fmt::format("BufferSizeMismatch {{ actual: {}, expected: {}, width: {}, height: {} }}",
                     actual, expected, width, height);
}

std::expected<Image, BufferSizeMismatch> make_image(const Texture& texture,
                                                    std::vector<std::uint8_t> rgba) {
  const auto [width, height] = decoded_dimensions(texture);
  const std::uint64_t expected = decoded_rgba_size(texture);
  // The length must equal w × h × 4 exactly; a short or long buffer is returned as
  // BufferSizeMismatch, never truncated or padded.
  if (rgba.size() != expected) {
    return std::unexpected(BufferSizeMismatch{
        .actual = rgba.size(), .expected = expected, .width = width, .height = height});
  }
  return Image{
      .width = width, .height = height, .format = texture.format(), .rgba = std::move(rgba)};
}

namespace {

// Each stage: the name callers see (the library call that failed) and its debug name.
struct StageRow {
  DecodeStage stage;
  std::string_view name;
  std::string_view debug;
};

constexpr StageRow kStages[] = {
    {DecodeStage::Fetch, "get_file", "Fetch"},
    {DecodeStage::Parse, "unpack", "Parse"},
    {DecodeStage::Convert, "to_rgba8", "Convert"},
};
// Checks only that the third row is stage 2; the lookups below index this table by the stage's
// numeric value.
static_assert(static_cast<int>(kStages[2].stage) == 2, "one row per stage, in order");

}  // namespace

std::string_view DecodeError::stage_name() const {
  return kStages[static_cast<std::size_t>(stage_)].name;
}

std::string_view DecodeError::code() const {
  return std::visit([](const auto& cause) { return cause.code(); }, cause_);
}

// Prefixes the cause's text with the stage's call name, for example "unpack: " followed by the
// parse error.
std::string DecodeError::message() const {
  return std::visit(
      [this](const auto& cause) { return fmt::format("{}: {}", stage_name(), cause); }, cause_);
}

std::string DecodeError::debug() const {
  return std::visit(
      [this](const auto& cause) {
        return fmt::format("{}({:?})", kStages[static_cast<std::size_t>(stage_)].debug, cause);
      },
      cause_);
}

// Every lookup fails with PaletteFetch, whatever the ID, so palette formats cannot convert through
// this lookup.
std::expected<Palette, TextureDecodeError> NoPalettes::operator()(
    std::uint32_t /*palette_id*/) const {
  return std::unexpected(
      TextureDecodeError::palette_fetch("no palettes: the caller gave no palette lookup"));
}

// A failed get_file becomes a Fetch error carrying `id`; good bytes go on to parse_texture, which
// tags its failures as Parse.
std::expected<Texture, DecodeError> fetch_texture(const DatDatabase& dat, std::uint32_t id) {
  auto bytes = dat.get_file(id);
  if (!bytes) return std::unexpected(DecodeError(DecodeStage::Fetch, std::move(bytes.error()), id));
  return parse_texture(*bytes, id);
}

std::expected<Texture, DecodeError> parse_texture(std::span<const std::uint8_t> bytes,
                                                  std::uint32_t id) {
  auto texture = Texture::unpack(bytes);
  if (!texture) {
    return std::unexpected(DecodeError(DecodeStage::Parse, std::move(texture.error()), id));
  }
  return std::move(*texture);
}

}  // namespace ferngate_dat
