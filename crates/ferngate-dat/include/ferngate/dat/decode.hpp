// One texture from an archive to pixels: fetch its stored bytes, parse the record, convert it to
// RGBA8. What tools use when they want an image and a reason when there is none.
//
//   #include <ferngate/dat/decode.hpp>
//   auto dat = ferngate_dat::DatDatabase::open("portal.dat");
//   auto image = ferngate_dat::decode_texture(*dat, 0x06001234);
//   if (image) use(image->width, image->height, image->rgba);
//   else fmt::print("{}\n", image.error());   // e.g. "get_file: File ID 06001234 not found …"
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <ferngate/dat/archive.hpp>
#include <ferngate/dat/error.hpp>
#include <ferngate/dat/file_type/palette.hpp>
#include <ferngate/dat/file_type/texture.hpp>
#include <ferngate/dat/ids.hpp>
#include <ferngate/dat/render.hpp>

namespace ferngate_dat {

/// A converted texture: `rgba` holds width × height pixels of four bytes (red, green, blue,
/// alpha), rows from the top with no gap between them. `format` is the record's pixel format.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  SurfacePixelFormat format = SurfacePixelFormat::Kind::Unknown;
  std::vector<std::uint8_t> rgba;

  friend bool operator==(const Image&, const Image&) = default;
};

/// The width and height that converting `texture` gives: the record's own, except for a
/// CustomRawJpeg record, which converts to the size its JPEG stream declares (0 × 0 when that
/// header cannot be read). Negative record dimensions read as their unsigned 32-bit values.
[[nodiscard]] std::pair<std::uint32_t, std::uint32_t> decoded_dimensions(const Texture& texture);

/// The length of the RGBA8 buffer that converting `texture` gives: its decoded width × height ×
/// 4, saturating at the largest u64.
[[nodiscard]] std::uint64_t decoded_rgba_size(const Texture& texture);

/// A conversion whose buffer is not width × height × 4 bytes long.
struct BufferSizeMismatch {
  std::uint64_t actual = 0;
  std::uint64_t expected = 0;  // saturates at the largest u64 when the product overflows
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  /// "BufferSizeMismatch", as the codes of the other errors name their kind.
  static std::string_view code() { return "BufferSizeMismatch"; }
  /// "buffer len 12 != expected w*h*4 = 16 (w=2, h=2)": the coverage report prints this text.
  std::string message() const;
  std::string debug() const;
  /// "the decoded pixels are 12 bytes, 2 x 2 needs 16".
  std::string human() const;

  friend bool operator==(const BufferSizeMismatch&, const BufferSizeMismatch&) = default;
};
template <>
inline constexpr bool kRenderable<BufferSizeMismatch> = true;

/// `rgba`, the result of converting `texture`, as an Image. Errors: BufferSizeMismatch when its
/// length is not decoded_rgba_size(texture).
[[nodiscard]] std::expected<Image, BufferSizeMismatch> make_image(const Texture& texture,
                                                                  std::vector<std::uint8_t> rgba);

/// Divides each pixel's colour by its alpha in place, for the formats whose colours are stored
/// premultiplied (their traits say so; to_rgba8 returns them as stored): c × 255 / a rounded to
/// nearest and clamped to 255; a pixel of alpha 0 becomes 0, 0, 0, 0. `rgba` holds four bytes a
/// pixel.
void unpremultiply(std::span<std::uint8_t> rgba);

/// How the colours of the formats stored premultiplied (their traits say so) come out of a
/// conversion.
enum class Alpha {
  /// As stored: what to_rgba8 returns.
  AsStored,
  /// Divided by their alpha (unpremultiply).
  Straight,
};

/// The step of decoding a texture that failed.
enum class DecodeStage {
  Fetch,    // get_file: the stored bytes could not be read
  Parse,    // Texture::unpack: the bytes are not a texture record
  Convert,  // to_rgba8: the pixels could not be converted, or gave a buffer of the wrong size
};

/// The stage for people: "read failed", "bad record" or "decode failed".
[[nodiscard]] std::string_view human_stage(DecodeStage stage);

/// Why decode_texture gave no image: the stage that failed, the library's own error from it, and
/// the ID of the file it failed on, set by the library call that knew it.
class DecodeError {
 public:
  using Cause = std::variant<DatError, TextureDecodeError, BufferSizeMismatch>;

  DecodeError(DecodeStage stage, Cause cause, std::optional<std::uint32_t> file_id = std::nullopt)
      : stage_(stage), cause_(std::move(cause)), file_id_(file_id) {}

  DecodeStage stage() const { return stage_; }
  /// The file the stage failed on: the ID fetched, or the converted record's own ID.
  std::optional<std::uint32_t> file_id() const { return file_id_; }
  /// The stage's name as the caller sees it: "get_file", "unpack" or "to_rgba8".
  std::string_view stage_name() const;
  /// A DatError for Fetch and Parse; a TextureDecodeError or BufferSizeMismatch for Convert.
  const Cause& cause() const { return cause_; }

  /// The cause's code (DatError::code, TextureDecodeError::code, BufferSizeMismatch::code):
  /// "NotFound", "BinRead", "UnsupportedFormat", …
  std::string_view code() const;
  /// The stage's name, then the cause's message: "unpack: Binary read error: …".
  std::string message() const;
  /// `Convert(JpegDecode("…"))`.
  std::string debug() const;
  /// The stage for people, then the cause's human text: "bad record: record ends early while
  /// parsing field 'width' in Texture", "decode failed: pixel format Other(22) is not supported".
  std::string human() const;
  /// The cause's human text alone, without the stage: "record ends early while parsing …".
  std::string human_cause() const;

 private:
  DecodeStage stage_;
  Cause cause_;
  std::optional<std::uint32_t> file_id_;
};
template <>
inline constexpr bool kRenderable<DecodeError> = true;

/// A palette lookup for decode_texture when the caller has no palettes: palette formats fail to
/// convert with PaletteFetch.
struct NoPalettes {
  std::expected<Palette, TextureDecodeError> operator()(std::uint32_t palette_id) const;
};

/// Converts a parsed texture to an Image (the Convert stage alone). `palette_for` is used as
/// by Texture::to_rgba8. Errors: Convert, with to_rgba8's TextureDecodeError or make_image's
/// BufferSizeMismatch.
template <typename PaletteFor = NoPalettes>
requires std::is_invocable_r_v<std::expected<Palette, TextureDecodeError>, PaletteFor&,
                               std::uint32_t> [[nodiscard]] std::expected<Image, DecodeError>
convert_texture(const Texture& texture, PaletteFor palette_for = {}) {
  auto rgba = texture.to_rgba8(std::move(palette_for));
  if (!rgba) {
    return std::unexpected(DecodeError(DecodeStage::Convert, std::move(rgba.error()), texture.id));
  }
  auto image = make_image(texture, std::move(*rgba));
  if (!image) return std::unexpected(DecodeError(DecodeStage::Convert, image.error(), texture.id));
  return std::move(*image);
}

/// Converts a parsed texture as the overload above does, the colours of the formats stored
/// premultiplied given as `alpha` says: Straight divides them by their alpha (unpremultiply).
template <typename PaletteFor = NoPalettes>
requires std::is_invocable_r_v<std::expected<Palette, TextureDecodeError>, PaletteFor&,
                               std::uint32_t> [[nodiscard]] std::expected<Image, DecodeError>
convert_texture(const Texture& texture, Alpha alpha, PaletteFor palette_for = {}) {
  auto image = convert_texture(texture, std::move(palette_for));
  if (image && alpha == Alpha::Straight && image->format.traits().premultiplied) {
    unpremultiply(image->rgba);
  }
  return image;
}

/// The bytes of stored file `id` parsed as a texture record (the Parse stage). Errors: Parse with
/// Texture::unpack's (BinRead).
[[nodiscard]] std::expected<Texture, DecodeError> parse_texture(std::span<const std::uint8_t> bytes,
                                                                std::uint32_t id);

/// The parsed texture record of stored file `id` (the Fetch and Parse stages). Errors: Fetch
/// with get_file's DatError (NotFound, Io, Corruption); Parse with Texture::unpack's (BinRead).
/// Safe to call from several threads on one database.
[[nodiscard]] std::expected<Texture, DecodeError> fetch_texture(const DatDatabase& dat,
                                                                std::uint32_t id);

/// Fetches stored file `id`, parses it as a texture record and converts it to RGBA8.
/// Errors: Fetch with the DatError of get_file (NotFound, Io, Corruption); Parse with the DatError
/// of Texture::unpack (BinRead); Convert with the TextureDecodeError of to_rgba8, or a
/// BufferSizeMismatch. Safe to call from several threads on one database.
template <typename PaletteFor = NoPalettes>
requires std::is_invocable_r_v<std::expected<Palette, TextureDecodeError>, PaletteFor&,
                               std::uint32_t> [[nodiscard]] std::expected<Image, DecodeError>
decode_texture(const DatDatabase& dat, std::uint32_t id, PaletteFor palette_for = {}) {
  auto texture = fetch_texture(dat, id);
  if (!texture) return std::unexpected(std::move(texture.error()));
  return convert_texture(*texture, std::move(palette_for));
}

}  // namespace ferngate_dat
