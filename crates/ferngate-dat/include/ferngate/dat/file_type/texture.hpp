// The texture record, its pixel formats, and the conversion of its pixels to RGBA8.
//
//   stored texture record (little-endian, no magic, no padding)
//     +0   id                  u32
//     +4   _unknown            i32   kept as read, never interpreted
//     +8   width               i32
//     +12  height              i32
//     +16  format_raw          u32   mapped by SurfacePixelFormat::from_u32
//     +20  length              i32   number of pixel bytes that follow
//     +24  source_data         `length` bytes
//     +24+length  default_palette_id  u32, only for P8 and Index16
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <ferngate/dat/error.hpp>
#include <ferngate/dat/file_type/palette.hpp>
#include <ferngate/dat/file_type/pixel_format.hpp>
#include <ferngate/dat/render.hpp>

namespace ferngate_dat {

/// The most pixels a conversion decodes into a fresh buffer where the stored record cannot
/// vouch for the size itself: 16,777,216 pixels, 64 MiB of RGBA8. Block-compressed textures
/// whose width x height exceed it while their block data is short, and JPEG streams that declare
/// more, are refused instead of allocating gigabytes for a hostile or damaged record. A
/// block-compressed texture that holds every block, and every uncompressed or palettized one
/// (whose pixel data must be there in full), needs no cap: its output is at most eight times
/// the data the record really holds.
inline constexpr std::uint64_t kMaxDecodedPixels = std::uint64_t{1} << 24;

/// Why a texture could not be converted to RGBA8.
class TextureDecodeError {
 public:
  enum class Kind {
    UnsupportedFormat,
    ShortRead,
    DimensionOverflow,
    MissingPaletteId,
    PaletteIndexOutOfRange,
    PaletteFetch,
    JpegDecode,
  };

  static TextureDecodeError unsupported_format(SurfacePixelFormat format) {
    TextureDecodeError error(Kind::UnsupportedFormat);
    error.format_ = format;
    return error;
  }
  static TextureDecodeError short_read() { return TextureDecodeError(Kind::ShortRead); }
  static TextureDecodeError dimension_overflow() {
    return TextureDecodeError(Kind::DimensionOverflow);
  }
  static TextureDecodeError missing_palette_id() {
    return TextureDecodeError(Kind::MissingPaletteId);
  }
  static TextureDecodeError palette_index_out_of_range() {
    return TextureDecodeError(Kind::PaletteIndexOutOfRange);
  }
  /// For palette lookups that cannot produce their palette; `text` says why.
  static TextureDecodeError palette_fetch(std::string text) {
    return TextureDecodeError(Kind::PaletteFetch, std::move(text));
  }
  static TextureDecodeError jpeg_decode(std::string text) {
    return TextureDecodeError(Kind::JpegDecode, std::move(text));
  }

  Kind kind() const { return kind_; }
  /// The refused format of UnsupportedFormat.
  SurfacePixelFormat format() const { return format_; }
  /// The text of PaletteFetch and JpegDecode.
  const std::string& text() const { return text_; }

  /// The kind's name, for programs that pass the error on as data: "UnsupportedFormat",
  /// "ShortRead", … (the name that starts the debug form).
  std::string_view code() const;
  /// The message, e.g. "unsupported pixel format: Other(22)".
  std::string message() const;
  /// The kind's name with its data, e.g. `UnsupportedFormat(Other(22))`, `PaletteFetch("gone")`.
  std::string debug() const;
  /// For people, e.g. "pixel format Other(22) is not supported".
  std::string human() const;

  friend bool operator==(const TextureDecodeError&, const TextureDecodeError&) = default;

 private:
  explicit TextureDecodeError(Kind kind, std::string text = {})
      : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  SurfacePixelFormat format_ = SurfacePixelFormat::Kind::Unknown;
  std::string text_;
};
template <>
inline constexpr bool kRenderable<TextureDecodeError> = true;

namespace detail {

/// A non-owning view of a palette lookup, so that one non-template conversion serves every
/// callable the caller passes.
class PaletteLookupRef {
 public:
  template <typename F>
  explicit PaletteLookupRef(F& lookup)
      : object_(static_cast<void*>(std::addressof(lookup))),
        call_([](void* object, std::uint32_t id) -> std::expected<Palette, TextureDecodeError> {
          return (*static_cast<F*>(object))(id);
        }) {}

  std::expected<Palette, TextureDecodeError> operator()(std::uint32_t id) const {
    return call_(object_, id);
  }

 private:
  void* object_;
  std::expected<Palette, TextureDecodeError> (*call_)(void*, std::uint32_t);
};

}  // namespace detail

/// A parsed texture record; owns its pixel bytes.
struct Texture {
  std::uint32_t id = 0;
  std::int32_t _unknown = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint32_t format_raw = 0;
  std::int32_t length = 0;
  std::vector<std::uint8_t> source_data;
  std::optional<std::uint32_t> default_palette_id;

  /// Parses one stored texture record from the start of `data`; bytes after it are ignored.
  /// Errors: always BinRead; a field that runs past the end fails with that field's context, a
  /// negative `length` as an assertion at position 24.
  [[nodiscard]] static std::expected<Texture, DatError> unpack(std::span<const std::uint8_t> data);

  /// `format_raw` mapped to its pixel format.
  SurfacePixelFormat format() const { return SurfacePixelFormat::from_u32(format_raw); }

  /// Converts the pixels to a new RGBA8 buffer. `palette_for` maps a palette ID to a `Palette`
  /// or an error; it is called at most once, and only for P8 and Index16. Whatever it throws
  /// passes through unchanged. Errors: UnsupportedFormat for Unknown and Other formats;
  /// ShortRead when `source_data` holds fewer bytes than the dimensions need; DimensionOverflow
  /// when width × height (or a block image above kMaxDecodedPixels) cannot be decoded;
  /// MissingPaletteId, PaletteIndexOutOfRange, or `palette_for`'s own error for palette
  /// formats; JpegDecode for a JPEG stream that libjpeg refuses or that declares more than
  /// kMaxDecodedPixels.
  template <typename PaletteFor>
  requires std::is_invocable_r_v<
      std::expected<Palette, TextureDecodeError>, PaletteFor&,
      std::uint32_t> [[nodiscard]] std::expected<std::vector<std::uint8_t>, TextureDecodeError>
  to_rgba8(PaletteFor palette_for) const {
    return convert_to_rgba8(detail::PaletteLookupRef(palette_for));
  }

  /// The width and height that the JPEG stream of a CustomRawJpeg texture declares in its header;
  /// nothing for any other format or when the header cannot be read.
  [[nodiscard]] std::optional<std::pair<std::uint32_t, std::uint32_t>> jpeg_dimensions() const;

  friend bool operator==(const Texture&, const Texture&) = default;

 private:
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, TextureDecodeError> convert_to_rgba8(
      detail::PaletteLookupRef palette_for) const;
};

}  // namespace ferngate_dat
