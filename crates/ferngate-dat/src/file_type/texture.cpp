#include <ferngate/dat/file_type/texture.hpp>

#include <algorithm>
#include <cctype>
#include <iterator>

#include <ferngate/dat/byte_reader.hpp>
#include <ferngate/dat/file_type/dxt.hpp>
#include <ferngate/dat/little_endian.hpp>
#include "file_type/jpeg.hpp"
#include "file_type/pixel_runs.hpp"

namespace ferngate_dat {

namespace {

// The record's fields in their stored order, one declaration a line, so that a failure points at
// the line of its field.
constexpr FieldTag kId{"Texture", "id"};
constexpr FieldTag kUnknown{"Texture", "_unknown"};
constexpr FieldTag kWidth{"Texture", "width"};
constexpr FieldTag kHeight{"Texture", "height"};
constexpr FieldTag kFormatRaw{"Texture", "format_raw"};
constexpr FieldTag kLength{"Texture", "length"};
constexpr FieldTag kSourceData{"Texture", "source_data"};
constexpr FieldTag kDefaultPaletteId{"Texture", "default_palette_id"};

using Rgba8 = std::expected<std::vector<std::uint8_t>, TextureDecodeError>;

static_assert(sizeof(std::size_t) == sizeof(std::uint64_t),
              "pixel counts are 64-bit and index buffers directly");

// a × b, or nothing when the product does not fit in 64 bits.
std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
  return product;
}

// Bytes that `pixels` pixels of `bpp` bytes need from `source`, or ShortRead when it holds fewer.
// A count that does not fit in 64 bits (a negative dimension) is more than any source holds.
std::expected<void, TextureDecodeError> check_length(std::span<const std::uint8_t> source,
                                                     std::uint64_t pixels, std::uint64_t bpp) {
  const auto needed = checked_mul(pixels, bpp);
  if (!needed || source.size() < *needed) {
    return std::unexpected(TextureDecodeError::short_read());
  }
  return {};
}

// The RGBA8 buffer for `pixels` pixels, allocated once at its final size. Callers have checked
// that the source holds at least `pixels` bytes, so the size is bounded by the input.
std::expected<std::vector<std::uint8_t>, TextureDecodeError> allocate_rgba8(std::uint64_t pixels) {
  const auto bytes = checked_mul(pixels, 4);
  if (!bytes) return std::unexpected(TextureDecodeError::dimension_overflow());
  return std::vector<std::uint8_t>(*bytes);
}

using Widen = void (*)(const std::uint8_t*, std::uint8_t*, std::size_t);

// An uncompressed format: `bpp` stored bytes a pixel, widened by `widen` (see pixel_runs.hpp).
Rgba8 expand_uncompressed(std::span<const std::uint8_t> source, std::uint64_t pixels,
                          std::uint64_t bpp, Widen widen) {
  if (auto ok = check_length(source, pixels, bpp); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  auto out = allocate_rgba8(pixels);
  if (!out) return out;
  widen(source.data(), out->data(), pixels);
  return out;
}

// P8 (one index byte a pixel) and Index16 (a little-endian 16-bit index a pixel).
Rgba8 expand_palettized(const Texture& texture, std::uint64_t pixels, std::size_t bpp,
                        detail::PaletteLookupRef palette_for) {
  if (!texture.default_palette_id) {
    return std::unexpected(TextureDecodeError::missing_palette_id());
  }
  auto palette = palette_for(*texture.default_palette_id);
  if (!palette) return std::unexpected(std::move(palette.error()));

  const std::span<const std::uint8_t> source = texture.source_data;
  if (auto ok = check_length(source, pixels, bpp); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  auto out = allocate_rgba8(pixels);
  if (!out) return out;
  const std::vector<std::uint32_t>& colors = palette->colors;
  const std::uint8_t* in = source.data();
  std::uint8_t* dst = out->data();
  for (std::uint64_t i = 0; i < pixels; ++i, in += bpp, dst += 4) {
    const std::size_t index = bpp == 1 ? in[0] : load_u16_le(in);
    if (index >= colors.size()) {
      return std::unexpected(TextureDecodeError::palette_index_out_of_range());
    }
    const std::uint32_t argb = colors[index];
    dst[0] = static_cast<std::uint8_t>(argb >> 16);
    dst[1] = static_cast<std::uint8_t>(argb >> 8);
    dst[2] = static_cast<std::uint8_t>(argb);
    dst[3] = static_cast<std::uint8_t>(argb >> 24);
  }
  return out;
}

using DxtDecoder = std::vector<std::uint8_t> (*)(std::span<const std::uint8_t>, std::uint32_t,
                                                 std::uint32_t);

// The block decoders take the dimensions as the same 32 bits read as unsigned, so a stored -1
// arrives as 4294967295, and size their output from them alone. A record that holds every
// block vouches for that size, as an uncompressed record does: its output is at most eight times
// its block data (DXT1), four times (DXT3 and DXT5). One whose block data is short could declare
// any size, so above the pixel cap it is refused.
Rgba8 decode_blocks(const Texture& texture, DxtDecoder decoder, std::uint64_t block_bytes) {
  const auto width = static_cast<std::uint32_t>(texture.width);
  const auto height = static_cast<std::uint32_t>(texture.height);
  const std::uint64_t blocks = (std::uint64_t{width} + 3) / 4 * ((std::uint64_t{height} + 3) / 4);
  const bool every_block_present = blocks <= texture.source_data.size() / block_bytes;
  if (!every_block_present && std::uint64_t{width} * height > kMaxDecodedPixels) {
    return std::unexpected(TextureDecodeError::dimension_overflow());
  }
  return decoder(texture.source_data, width, height);
}

Rgba8 decode_jpeg(const Texture& texture) {
  auto decoded = decode_jpeg_rgba8(texture.source_data, kMaxDecodedPixels);
  if (!decoded) return std::unexpected(TextureDecodeError::jpeg_decode(std::move(decoded.error())));
  return std::move(*decoded);
}

// The converter of each format whose conversion is its own: the widening of an uncompressed
// format's pixels, the block decoder of a block format. The rest of each conversion, and the
// unit it reads, comes from the format's row of kPixelFormats. Each row says which conversion its
// function serves as it is made, so that the check below compares plain values: whether a
// function's address is null is not a constant expression in every build (the sanitizers').
struct Converter {
  Widen widen = nullptr;
  DxtDecoder blocks = nullptr;
  SurfacePixelFormat::Kind kind;
  PixelConversion serves = PixelConversion::Unsupported;

  constexpr Converter(SurfacePixelFormat::Kind format) : kind(format) {}
  constexpr Converter(SurfacePixelFormat::Kind format, Widen pixels)
      : widen(pixels), kind(format), serves(PixelConversion::Uncompressed) {}
  constexpr Converter(SurfacePixelFormat::Kind format, DxtDecoder decoder)
      : blocks(decoder), kind(format), serves(PixelConversion::Blocks) {}
};

using Kind = SurfacePixelFormat::Kind;
constexpr Converter kConverters[] = {
    {Kind::Unknown},
    {Kind::R8G8B8, pixel_runs::bgr},
    {Kind::A8R8G8B8, pixel_runs::bgra},
    {Kind::R5G6B5, pixel_runs::r5g6b5},
    {Kind::A4R4G4B4, pixel_runs::a4r4g4b4},
    {Kind::A8, pixel_runs::grey},
    {Kind::P8},
    {Kind::Index16},
    {Kind::CustomLscapeR8G8B8, pixel_runs::rgb},
    {Kind::CustomLscapeAlpha, pixel_runs::grey},
    {Kind::CustomRawJpeg},
    {Kind::Dxt1, decompress_dxt1},
    {Kind::Dxt2, decompress_dxt3},
    {Kind::Dxt3, decompress_dxt3},
    {Kind::Dxt4, decompress_dxt5},
    {Kind::Dxt5, decompress_dxt5},
    {Kind::Other},
};

// One converter per format, in the order of the kinds, with the function its conversion calls.
constexpr bool converters_match_formats() {
  if (std::size(kConverters) != std::size(kPixelFormats)) return false;
  for (std::size_t i = 0; i < std::size(kConverters); ++i) {
    const Converter& converter = kConverters[i];
    const PixelConversion conversion = kPixelFormats[i].conversion;
    if (converter.kind != kPixelFormats[i].kind) return false;
    const bool own_function =
        conversion == PixelConversion::Uncompressed || conversion == PixelConversion::Blocks;
    if (own_function ? converter.serves != conversion
                     : converter.serves != PixelConversion::Unsupported) {
      return false;
    }
  }
  return true;
}
static_assert(converters_match_formats(), "one converter per format, as its conversion needs");

bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

std::string SurfacePixelFormat::debug() const {
  if (kind_ == Kind::Other) return fmt::format("Other({})", raw_);
  return std::string(traits().name);
}

std::optional<SurfacePixelFormat> SurfacePixelFormat::from_name(std::string_view name) {
  for (const PixelFormatTraits& row : kPixelFormats) {
    if (row.kind != Kind::Other && same_name(row.name, name)) return SurfacePixelFormat(row.kind);
  }
  return std::nullopt;
}

namespace {

// Each kind of TextureDecodeError: its name, its message, and the datum it carries, which
// follows the message and, in parentheses, the name. The texts are fixed: the coverage report
// prints them.
enum class Datum { None, Format, Text };

struct DecodeErrorKind {
  TextureDecodeError::Kind kind;
  Datum datum;
  std::string_view name;
  std::string_view message;
};

constexpr DecodeErrorKind kDecodeErrorKinds[] = {
    {TextureDecodeError::Kind::UnsupportedFormat, Datum::Format, "UnsupportedFormat",
     "unsupported pixel format: "},
    {TextureDecodeError::Kind::ShortRead, Datum::None, "ShortRead",
     "source_data too short for declared width/height"},
    {TextureDecodeError::Kind::DimensionOverflow, Datum::None, "DimensionOverflow",
     "width * height overflowed usize"},
    {TextureDecodeError::Kind::MissingPaletteId, Datum::None, "MissingPaletteId",
     "palettized format but no DefaultPaletteId in header"},
    {TextureDecodeError::Kind::PaletteIndexOutOfRange, Datum::None, "PaletteIndexOutOfRange",
     "pixel index out of palette range"},
    {TextureDecodeError::Kind::PaletteFetch, Datum::Text, "PaletteFetch", "palette fetch failed: "},
    {TextureDecodeError::Kind::JpegDecode, Datum::Text, "JpegDecode", "JPEG decode failed: "},
};

constexpr bool decode_errors_in_kind_order() {
  for (std::size_t i = 0; i < std::size(kDecodeErrorKinds); ++i) {
    if (static_cast<std::size_t>(kDecodeErrorKinds[i].kind) != i) return false;
  }
  return std::size(kDecodeErrorKinds) == 7;
}
static_assert(decode_errors_in_kind_order(), "one row per kind, in order");

}  // namespace

std::string_view TextureDecodeError::code() const {
  return kDecodeErrorKinds[static_cast<std::size_t>(kind_)].name;
}

std::string TextureDecodeError::message() const {
  const DecodeErrorKind& row = kDecodeErrorKinds[static_cast<std::size_t>(kind_)];
  std::string text(row.message);
  if (row.datum == Datum::Format) text += format_.debug();
  if (row.datum == Datum::Text) text += text_;
  return text;
}

std::string TextureDecodeError::debug() const {
  const DecodeErrorKind& row = kDecodeErrorKinds[static_cast<std::size_t>(kind_)];
  std::string text(row.name);
  if (row.datum == Datum::Format) text += fmt::format("({})", format_.debug());
  if (row.datum == Datum::Text) text += fmt::format("({})", debug_quoted(text_));
  return text;
}

std::expected<Texture, DatError> Texture::unpack(std::span<const std::uint8_t> data) {
  ByteReader reader(data);
  Texture texture;

  // The six fixed fields are 4 bytes each; the signed ones keep the same 32 bits.
  const FieldTag* const fixed_fields[] = {&kId,     &kUnknown,   &kWidth,
                                          &kHeight, &kFormatRaw, &kLength};
  std::uint32_t fixed[std::size(fixed_fields)] = {};
  for (std::size_t i = 0; i < std::size(fixed_fields); ++i) {
    auto value = reader.u32(*fixed_fields[i]);
    if (!value) return std::unexpected(std::move(value.error()));
    fixed[i] = *value;
  }
  texture.id = fixed[0];
  texture._unknown = static_cast<std::int32_t>(fixed[1]);
  texture.width = static_cast<std::int32_t>(fixed[2]);
  texture.height = static_cast<std::int32_t>(fixed[3]);
  texture.format_raw = fixed[4];
  texture.length = static_cast<std::int32_t>(fixed[5]);

  if (texture.length < 0) {
    return std::unexpected(BinReadError{
        BinReadError::AssertFail{
            reader.position(), fmt::format("count {} out of range of usize", texture.length),
            fmt::format("the pixel data length {} is negative", texture.length)},
        {}});
  }
  // The bytes are taken only once the input is known to hold them all, so a huge declared
  // length over a short input fails without reserving anything.
  auto source = reader.bytes(static_cast<std::size_t>(texture.length), kSourceData);
  if (!source) return std::unexpected(std::move(source.error()));
  texture.source_data.assign(source->begin(), source->end());

  if (texture.format().needs_palette()) {
    auto palette_id = reader.u32(kDefaultPaletteId);
    if (!palette_id) return std::unexpected(std::move(palette_id.error()));
    texture.default_palette_id = *palette_id;
  }
  return texture;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> Texture::jpeg_dimensions() const {
  if (format().kind() != SurfacePixelFormat::Kind::CustomRawJpeg) return std::nullopt;
  return read_jpeg_dimensions(source_data);
}

// Checks the dimensions, then dispatches on the format. The order of the failures is fixed:
// dimensions, format, palette ID, the lookup's own error, data length, palette indices.
std::expected<std::vector<std::uint8_t>, TextureDecodeError> Texture::convert_to_rgba8(
    detail::PaletteLookupRef palette_for) const {
  // Widened with their sign: a stored -1 is 2^64 - 1.
  const auto w = static_cast<std::uint64_t>(static_cast<std::int64_t>(width));
  const auto h = static_cast<std::uint64_t>(static_cast<std::int64_t>(height));
  const auto pixels = checked_mul(w, h);
  if (!pixels) return std::unexpected(TextureDecodeError::dimension_overflow());

  const SurfacePixelFormat pixel_format = format();
  const PixelFormatTraits& traits = pixel_format.traits();
  const Converter& converter = kConverters[static_cast<std::size_t>(pixel_format.kind())];
  switch (traits.conversion) {
    case PixelConversion::Uncompressed:
      return expand_uncompressed(source_data, *pixels, traits.unit, converter.widen);
    case PixelConversion::Palettized:
      return expand_palettized(*this, *pixels, traits.unit, palette_for);
    case PixelConversion::Blocks:
      return decode_blocks(*this, converter.blocks, traits.unit);
    case PixelConversion::Jpeg:
      return decode_jpeg(*this);
    case PixelConversion::Unsupported:
      break;
  }
  return std::unexpected(TextureDecodeError::unsupported_format(pixel_format));
}

}  // namespace ferngate_dat
