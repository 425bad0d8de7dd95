// The pixel formats of texture records and one table of what each one is: its raw value and
// name, how its stored pixels convert to RGBA8 and in what unit, whether it needs a palette,
// whether its colours are stored premultiplied by alpha, and how a DDS file holds it. Every
// part of the system that needs a fact about a format reads its row.
//
// Adding a format: a Kind enumerator, its row in kPixelFormats below, and, for an uncompressed
// or block format, its converter in the converter table of texture.cpp (a static_assert there
// refuses a row without one); texture_test walks the table against the decoders.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace ferngate_dat {

/// How a format's stored pixels become RGBA8.
enum class PixelConversion {
  /// Unknown and Other: no conversion; to_rgba8 fails with UnsupportedFormat.
  Unsupported,
  /// `unit` bytes a pixel, each pixel widened on its own.
  Uncompressed,
  /// A `unit`-byte little-endian index a pixel into the texture's palette.
  Palettized,
  /// 4 x 4 pixel blocks of `unit` bytes each, row of blocks by row of blocks.
  Blocks,
  /// A JPEG stream, whose own header gives the size.
  Jpeg,
};

/// How a DDS file holds a format's pixels.
enum class DdsLayout {
  /// The converted pixels, as 32-bit A8R8G8B8.
  Converted,
  /// The stored blocks under their FourCC (DXT2 and DXT4 premultiplied, as stored).
  Dxt1,
  Dxt2,
  Dxt3,
  Dxt4,
  Dxt5,
  /// The stored pixels, with the masks of their layout.
  A8R8G8B8,
  R8G8B8,
  R5G6B5,
  A4R4G4B4,
  /// The stored bytes as 8-bit luminance: this system reads A8 as grey.
  L8,
};

struct PixelFormatTraits;

/// A texture's pixel format: one of the known layouts, or `Other` carrying the raw number.
class SurfacePixelFormat {
 public:
  enum class Kind {
    Unknown,
    R8G8B8,
    A8R8G8B8,
    R5G6B5,
    A4R4G4B4,
    A8,
    P8,
    Index16,
    CustomLscapeR8G8B8,
    CustomLscapeAlpha,
    CustomRawJpeg,
    Dxt1,
    Dxt2,
    Dxt3,
    Dxt4,
    Dxt5,
    Other,
  };

  /// A named format; `Kind::Other` made this way carries 0, so use `other(raw)` for that kind.
  constexpr SurfacePixelFormat(Kind kind)  // NOLINT: implicit, so formats compare with kinds
      : kind_(kind), raw_(raw_value(kind)) {}
  /// The `Other` format carrying `raw`, whatever `raw` is.
  static constexpr SurfacePixelFormat other(std::uint32_t raw) {
    return SurfacePixelFormat(Kind::Other, raw);
  }

  /// The format whose raw value is `raw`; a number outside the known set gives `Other(raw)`.
  static constexpr SurfacePixelFormat from_u32(std::uint32_t raw) {
    for (int k = 0; k < static_cast<int>(Kind::Other); ++k) {
      if (raw_value(static_cast<Kind>(k)) == raw) return SurfacePixelFormat(static_cast<Kind>(k));
    }
    return other(raw);
  }

  /// The named format (not Other) whose name is `name` in any case: "dxt1" gives Dxt1.
  static std::optional<SurfacePixelFormat> from_name(std::string_view name);

  constexpr Kind kind() const { return kind_; }
  /// The raw number: the table value of a named format, the carried value of `Other`.
  constexpr std::uint32_t raw() const { return raw_; }
  /// The format's row of kPixelFormats (Other's row for every Other value).
  constexpr const PixelFormatTraits& traits() const;
  /// True for the two palettized formats, P8 and Index16.
  constexpr bool needs_palette() const;

  /// The kind's name, e.g. `CustomLscapeR8G8B8`, or `Other(22)`.
  std::string debug() const;

  friend constexpr bool operator==(const SurfacePixelFormat&, const SurfacePixelFormat&) = default;

 private:
  constexpr SurfacePixelFormat(Kind kind, std::uint32_t raw) : kind_(kind), raw_(raw) {}

  // The raw value of a named kind, from kPixelFormats below.
  static constexpr std::uint32_t raw_value(Kind kind);

  Kind kind_;
  std::uint32_t raw_;
};

/// Everything about one pixel format.
struct PixelFormatTraits {
  SurfacePixelFormat::Kind kind;
  /// The number a texture record stores for it (Other's row: 0, as Other carries its own).
  std::uint32_t raw;
  /// The name a format is shown by, e.g. `Dxt1`.
  std::string_view name;
  PixelConversion conversion;
  /// Bytes a pixel (Uncompressed), an index (Palettized) or a 4 x 4 block (Blocks); 0 otherwise.
  std::uint32_t unit;
  /// The colours are stored multiplied by their alpha; to_rgba8 returns them so.
  bool premultiplied;
  DdsLayout dds;

  constexpr bool needs_palette() const { return conversion == PixelConversion::Palettized; }
};

/// The pixel formats, one row per kind in the order of the kinds: Direct3D 9 surface-format
/// numbers, the DXT FourCC codes read as little-endian numbers, and three values of this
/// system's own (243, 244, 500). `Other` carries whatever raw value it was read with.
inline constexpr PixelFormatTraits kPixelFormats[] = {
    // kind, raw, name, conversion, unit, premultiplied, DDS layout
    {SurfacePixelFormat::Kind::Unknown, 0, "Unknown", PixelConversion::Unsupported, 0, false,
     DdsLayout::Converted},
    {SurfacePixelFormat::Kind::R8G8B8, 20, "R8G8B8", PixelConversion::Uncompressed, 3, false,
     DdsLayout::R8G8B8},
    {SurfacePixelFormat::Kind::A8R8G8B8, 21, "A8R8G8B8", PixelConversion::Uncompressed, 4, false,
     DdsLayout::A8R8G8B8},
    {SurfacePixelFormat::Kind::R5G6B5, 23, "R5G6B5", PixelConversion::Uncompressed, 2, false,
     DdsLayout::R5G6B5},
    {SurfacePixelFormat::Kind::A4R4G4B4, 26, "A4R4G4B4", PixelConversion::Uncompressed, 2, false,
     DdsLayout::A4R4G4B4},
    {SurfacePixelFormat::Kind::A8, 28, "A8", PixelConversion::Uncompressed, 1, false,
     DdsLayout::L8},
    {SurfacePixelFormat::Kind::P8, 41, "P8", PixelConversion::Palettized, 1, false,
     DdsLayout::Converted},
    {SurfacePixelFormat::Kind::Index16, 101, "Index16", PixelConversion::Palettized, 2, false,
     DdsLayout::Converted},
    {SurfacePixelFormat::Kind::CustomLscapeR8G8B8, 243, "CustomLscapeR8G8B8",
     PixelConversion::Uncompressed, 3, false, DdsLayout::Converted},
    {SurfacePixelFormat::Kind::CustomLscapeAlpha, 244, "CustomLscapeAlpha",
     PixelConversion::Uncompressed, 1, false, DdsLayout::Converted},
    {SurfacePixelFormat::Kind::CustomRawJpeg, 500, "CustomRawJpeg", PixelConversion::Jpeg, 0, false,
     DdsLayout::Converted},
    {SurfacePixelFormat::Kind::Dxt1, 0x31545844, "Dxt1", PixelConversion::Blocks, 8, false,
     DdsLayout::Dxt1},  // "DXT1"
    {SurfacePixelFormat::Kind::Dxt2, 0x32545844, "Dxt2", PixelConversion::Blocks, 16, true,
     DdsLayout::Dxt2},
    {SurfacePixelFormat::Kind::Dxt3, 0x33545844, "Dxt3", PixelConversion::Blocks, 16, false,
     DdsLayout::Dxt3},
    {SurfacePixelFormat::Kind::Dxt4, 0x34545844, "Dxt4", PixelConversion::Blocks, 16, true,
     DdsLayout::Dxt4},
    {SurfacePixelFormat::Kind::Dxt5, 0x35545844, "Dxt5", PixelConversion::Blocks, 16, false,
     DdsLayout::Dxt5},
    {SurfacePixelFormat::Kind::Other, 0, "Other", PixelConversion::Unsupported, 0, false,
     DdsLayout::Converted},
};

namespace detail {
constexpr bool pixel_formats_in_kind_order() {
  for (std::size_t i = 0; i < std::size(kPixelFormats); ++i) {
    if (static_cast<std::size_t>(kPixelFormats[i].kind) != i) return false;
    // A unit exactly where the conversion reads one.
    const PixelConversion conversion = kPixelFormats[i].conversion;
    const bool has_unit = conversion == PixelConversion::Uncompressed ||
                          conversion == PixelConversion::Palettized ||
                          conversion == PixelConversion::Blocks;
    if (has_unit != (kPixelFormats[i].unit != 0)) return false;
  }
  return static_cast<std::size_t>(SurfacePixelFormat::Kind::Other) + 1 == std::size(kPixelFormats);
}
}  // namespace detail
static_assert(detail::pixel_formats_in_kind_order(),
              "one row per kind, in order, with a unit where the conversion needs one");

constexpr std::uint32_t SurfacePixelFormat::raw_value(Kind kind) {
  return kPixelFormats[static_cast<std::size_t>(kind)].raw;
}

constexpr const PixelFormatTraits& SurfacePixelFormat::traits() const {
  return kPixelFormats[static_cast<std::size_t>(kind_)];
}

constexpr bool SurfacePixelFormat::needs_palette() const { return traits().needs_palette(); }

}  // namespace ferngate_dat

/// `{}` and `{:?}` both give a format's name, e.g. `Dxt1` or `Other(22)`.
template <>
struct fmt::formatter<ferngate_dat::SurfacePixelFormat, char> {
  static constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == '?') ++it;
    if (it != ctx.end() && *it != '}') throw fmt::format_error("expected '}' or '?}'");
    return it;
  }

  static auto format(const ferngate_dat::SurfacePixelFormat& format, fmt::format_context& ctx) {
    const std::string text = format.debug();
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};
