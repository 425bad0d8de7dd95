// CustomRawJpeg textures: jpeg_dimensions and the JPEG arm of to_rgba8. The streams are made
// here with libjpeg-turbo's compressor, and plain libjpeg decodes them as the reference.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <ferngate/dat/file_type/texture.hpp>
#include "jpeg_streams.hpp"

namespace ferngate_dat {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ferngate_testing::encode;
using ferngate_testing::Encoding;
using ferngate_testing::find_segment;
using ferngate_testing::with_frame_size;
using Dimensions = std::optional<std::pair<std::uint32_t, std::uint32_t>>;

// Plain libjpeg's own decoding of a valid stream to `space` (JCS_RGB or JCS_GRAYSCALE).
Bytes reference_decode(const Bytes& stream, J_COLOR_SPACE space) {
  // Uses libjpeg's standard error manager, whose fatal handler ends the process, so only streams
  // expected to decode are passed here.
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, stream.data(), stream.size());
  jpeg_read_header(&cinfo, TRUE);
  // The colour space must be set between reading the header and starting decompression; start
  // computes output_components from it (3 for JCS_RGB, 1 for JCS_GRAYSCALE).
  cinfo.out_color_space = space;
  jpeg_start_decompress(&cinfo);
  // Bytes per decoded row: a 37-pixel-wide RGB image gives 37 × 3 = 111.
  const std::size_t stride = std::size_t{cinfo.output_width} * cinfo.output_components;
  Bytes out(stride * cinfo.output_height);
  // One scanline per call, each written at its own row offset; output_scanline advances by the
  // rows actually read, which ends the loop.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.data() + cinfo.output_scanline * stride;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

// Wraps a stream in a texture record whose width, height and format are whatever the caller
// claims. The default format is the one for which DimensionsOnlyForJpegRecords expects
// jpeg_dimensions to answer; length is the stream's byte count.
Texture jpeg_record(Bytes stream, std::int32_t width, std::int32_t height,
                    std::uint32_t format_raw = 500) {
  Texture t;
  t.width = width;
  t.height = height;
  t.format_raw = format_raw;
  t.length = static_cast<std::int32_t>(stream.size());
  t.source_data = std::move(stream);
  return t;
}

// Runs to_rgba8 with a palette fetcher that counts its calls and fails. The count staying at zero
// checks that the JPEG path never asks for a palette, whether it succeeds or fails.
std::expected<Bytes, TextureDecodeError> convert(const Texture& t) {
  int calls = 0;
  auto result = t.to_rgba8([&calls](std::uint32_t) -> std::expected<Palette, TextureDecodeError> {
    ++calls;
    return std::unexpected(TextureDecodeError::palette_fetch("not expected"));
  });
  EXPECT_EQ(calls, 0);
  return result;
}

// ---------------------------------------------------------------------------------------------

TEST(JpegTexture, ColourStreamsGiveTheDecodersRgbWithOpaqueAlpha) {
  struct Case {
    const char* name;
    Encoding encoding;
  };
  // Sizes that are not multiples of the MCU, progressive and arithmetic coding, RGB stored without
  // colour transform, and a 70-row image spanning several iMCU rows.
  const Case cases[] = {
      {"baseline 4:2:0", {.width = 32, .height = 16}},
      {"odd size", {.width = 37, .height = 23}},
      {"progressive, odd size", {.width = 37, .height = 23, .progressive = true}},
      {"arithmetic coding", {.width = 24, .height = 9, .arithmetic = true}},
      {"stored as RGB", {.width = 13, .height = 7, .stored = JCS_RGB}},
      {"many rows of iMCUs", {.width = 40, .height = 70}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stream = encode(c.encoding);
    const Texture t = jpeg_record(stream, c.encoding.width, c.encoding.height);
    const auto w = static_cast<std::uint32_t>(c.encoding.width);
    const auto h = static_cast<std::uint32_t>(c.encoding.height);
    // Here the record's size and the frame's agree, so this checks only that the frame header is
    // read.
    EXPECT_EQ(t.jpeg_dimensions(), std::pair(w, h));

    auto rgba = convert(t);
    ASSERT_TRUE(rgba) << rgba.error().message();
    const Bytes rgb = reference_decode(stream, JCS_RGB);
    // Four bytes per pixel: 32 × 16 gives 2048.
    ASSERT_EQ(rgba->size(), std::size_t{w} * h * 4);
    ASSERT_EQ(rgb.size(), std::size_t{w} * h * 3);
    Bytes expected;
    // Appending opaque alpha after each triple makes the expectation libjpeg's own colour
    // conversion, byte for byte.
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
      expected.insert(expected.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 0xFF});
    }
    EXPECT_EQ(*rgba, expected);
  }
}

TEST(JpegTexture, GreyscaleStreamsSpreadTheGreyOverRgb) {
  struct Case {
    const char* name;
    int width;
    int height;
    bool progressive;
  };
  // Widths below, at and past whole runs of 16 pixels; heights across several iMCU rows.
  const Case cases[] = {
      {"baseline, odd size", 37, 23, false},    {"progressive, odd size", 37, 23, true},
      {"narrower than 16 pixels", 7, 5, false}, {"exactly 16 pixels wide", 16, 17, false},
      {"wide, many rows", 100, 70, false},      {"wide, progressive", 64, 33, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stream = encode({.width = c.width,
                                 .height = c.height,
                                 .input = JCS_GRAYSCALE,
                                 .progressive = c.progressive});
    auto rgba = convert(jpeg_record(stream, c.width, c.height));
    ASSERT_TRUE(rgba) << rgba.error().message();
    const Bytes grey = reference_decode(stream, JCS_GRAYSCALE);
    // Each grey byte becomes four output bytes.
    ASSERT_EQ(rgba->size(), grey.size() * 4);
    Bytes expected;
    // A grey value v becomes v, v, v, 0xFF: 0x80 gives 80 80 80 FF.
    for (const std::uint8_t v : grey) expected.insert(expected.end(), {v, v, v, 0xFF});
    EXPECT_EQ(*rgba, expected);
  }
}

TEST(JpegTexture, TheStreamNotTheRecordDecidesTheSize) {
  // The record below claims 256 × 256; the 128 × 64 frame wins: 128 × 64 × 4 = 32768 bytes.
  const Bytes stream = encode({.width = 128, .height = 64});
  const Texture t = jpeg_record(stream, 256, 256);
  EXPECT_EQ(t.jpeg_dimensions(), std::pair(128u, 64u));
  auto rgba = convert(t);
  ASSERT_TRUE(rgba) << rgba.error().message();
  EXPECT_EQ(rgba->size(), 32768u);

  // Implausible record dimensions change nothing either.
  EXPECT_EQ(convert(jpeg_record(stream, INT32_MAX, 1)), rgba);
  // Zero record dimensions must give the same bytes as the well-formed record.
  EXPECT_EQ(convert(jpeg_record(stream, 0, 0)), rgba);
}

TEST(JpegTexture, RefusedStreams) {
  const Bytes colour = encode({.width = 64, .height = 64});
  const Bytes grey = encode({.width = 16, .height = 16, .input = JCS_GRAYSCALE});
  const Bytes cmyk = encode({.width = 16, .height = 8, .input = JCS_CMYK});

  // Samples of 12 bits, a feature of the extended process (SOF1), and of 7 bits, which no
  // process allows.
  Bytes twelve_bit = grey;
  // Offsets count from the marker's 0xFF byte: +1 is the frame type, changed from SOF0 to SOF1,
  // and +4 is the sample precision, after the two length bytes.
  twelve_bit[find_segment(grey, 0xC0) + 1] = 0xC1;
  twelve_bit[find_segment(grey, 0xC0) + 4] = 12;
  // Copied from twelve_bit, so the frame stays SOF1 and only the precision differs.
  Bytes seven_bit = twelve_bit;
  seven_bit[find_segment(grey, 0xC0) + 4] = 7;

  // One scan per component, the stream cut at the second scan and closed by an end marker:
  // libjpeg alone would decode components 2 and 3 from nothing.
  const Bytes three_scans =
      encode({.width = 32,
              .height = 32,
              .scans = {{1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}}});
  // The search for the next SOS starts two bytes past the first marker so that it cannot match the
  // first scan again.
  const std::size_t first_scan = find_segment(three_scans, 0xDA);
  const std::uint8_t sos[] = {0xFF, 0xDA};
  const auto second_scan =
      std::search(three_scans.begin() + static_cast<std::ptrdiff_t>(first_scan) + 2,
                  three_scans.end(), std::begin(sos), std::end(sos));
  // Keeps the header and the first scan, the one for component 0, then appends an end-of-image
  // marker.
  Bytes missing_scans(three_scans.begin(), second_scan);
  missing_scans.insert(missing_scans.end(), {0xFF, 0xD9});

  // An end-of-image marker placed halfway through a 64 × 64 stream lands inside the entropy-coded
  // data.
  Bytes marker_in_scan = colour;
  marker_in_scan.insert(marker_in_scan.begin() + static_cast<std::ptrdiff_t>(colour.size() / 2),
                        {0xFF, 0xD9});

  // Over 2000 valid scans: 11 successive-approximation passes of each AC coefficient.
  std::vector<jpeg_scan_info> scans{{3, {0, 1, 2, 0}, 0, 0, 0, 0}};
  // One DC scan of all three components, then per component and AC coefficient a first pass at Al
  // 10 and ten refinements (Ah al + 1, Al al): 1 + 3 × 63 × 11 = 2080 scans.
  for (int component = 0; component < 3; ++component) {
    for (int k = 1; k < 64; ++k) {
      scans.push_back({1, {component, 0, 0, 0}, k, k, 0, 10});
      for (int al = 9; al >= 0; --al) scans.push_back({1, {component, 0, 0, 0}, k, k, al + 1, al});
    }
  }
  // An 8 × 8 image keeps the stream small despite its scan count.
  const Bytes many_scans = encode({.width = 8, .height = 8, .scans = scans});

  // Hand-built streams that stop right after a lossless (SOF3) frame header: one greyscale with
  // 16-bit samples, one with three components and 8-bit samples.
  const Bytes lossless_grey16 = {0xFF, 0xD8, 0xFF, 0xC3, 0x00, 0x0B, 16,  0x00,
                                 0x10, 0x00, 0x10, 0x01, 0x01, 0x11, 0x00};
  const Bytes lossless_rgb8 = {0xFF, 0xD8, 0xFF, 0xC3, 0x00, 0x11, 8,    0x00, 0x10, 0x00, 0x10,
                               0x03, 0x01, 0x11, 0x00, 0x02, 0x11, 0x00, 0x03, 0x11, 0x00};

  // Where `dimensions` is set, jpeg_dimensions must still read the frame even though decoding
  // fails (CMYK, cut scans, frames over the pixel cap). Where the frame itself is refused
  // (lossless, 12-bit, a zero size, over 65500), no size is expected.
  struct Case {
    const char* name;
    Bytes stream;
    std::string message;  // the whole message, or its start when `prefix_only`
    Dimensions dimensions;
    // Set where only the start of libjpeg's message is fixed, as for headers cut at an arbitrary
    // byte.
    bool prefix_only = false;
  };
  // The pixel cap cases bracket 16777216 = 4096 × 4096: 8192 × 4096 = 33554432 is refused before
  // decoding, while 4096 × 4096 passes the cap and then fails on its short data.
  const Case cases[] = {
      {"CMYK", cmyk, "JPEG decode failed: unsupported JPEG pixel format: CMYK32",
       std::pair(16u, 8u)},
      {"YCCK", encode({.width = 9, .height = 5, .input = JCS_CMYK, .stored = JCS_YCCK}),
       "JPEG decode failed: unsupported JPEG pixel format: CMYK32", std::pair(9u, 5u)},
      {"damaged CMYK reports the damage", Bytes(cmyk.begin(), cmyk.end() - 40),
       "JPEG decode failed: invalid JPEG format: Premature end of JPEG file", std::pair(16u, 8u)},
      {"16-bit lossless greyscale", lossless_grey16,
       "JPEG decode failed: unsupported JPEG pixel format: L16", std::nullopt},
      {"8-bit lossless colour", lossless_rgb8,
       "JPEG decode failed: unsupported JPEG feature: Unsupported JPEG process: SOF type 0xc3",
       std::nullopt},
      {"12-bit samples", twelve_bit,
       "JPEG decode failed: unsupported JPEG feature: Unsupported JPEG data precision 12",
       std::nullopt},
      {"7-bit samples", seven_bit,
       "JPEG decode failed: invalid JPEG format: Unsupported JPEG data precision 7", std::nullopt},
      {"height left to a DNL marker", with_frame_size(grey, 16, 0),
       "JPEG decode failed: unsupported JPEG feature: Empty JPEG image (DNL not supported)",
       std::nullopt},
      {"no columns", with_frame_size(grey, 0, 16),
       "JPEG decode failed: invalid JPEG format: Empty JPEG image (DNL not supported)",
       std::nullopt},
      {"end marker before the scans of two components", missing_scans,
       "JPEG decode failed: invalid JPEG format: no scan holds component 2", std::pair(32u, 32u)},
      {"empty", {}, "JPEG decode failed: invalid JPEG format: Empty input file", std::nullopt},
      {"not JPEG",
       {'D', 'X', 'T', '1', 0, 0, 0, 0},
       "JPEG decode failed: invalid JPEG format: Not a JPEG file: starts with 0x44 0x58",
       std::nullopt},
      {"truncated inside the scan", Bytes(colour.begin(), colour.begin() + colour.size() / 2),
       "JPEG decode failed: invalid JPEG format: Premature end of JPEG file", std::pair(64u, 64u)},
      {"truncated inside the header", Bytes(colour.begin(), colour.begin() + 100),
       "JPEG decode failed: invalid JPEG format: ", std::nullopt, true},
      {"marker inside the scan", marker_in_scan,
       "JPEG decode failed: invalid JPEG format: Corrupt JPEG data: premature end of data segment",
       std::pair(64u, 64u)},
      {"frame larger than libjpeg decodes", with_frame_size(grey, 65535, 65535),
       "JPEG decode failed: unsupported JPEG feature: Maximum supported image dimension is 65500 "
       "pixels",
       std::nullopt},
      {"frame above the pixel cap", with_frame_size(grey, 8192, 4096),
       "JPEG decode failed: image of 8192 x 4096 pixels exceeds the limit of 16777216 pixels",
       std::pair(8192u, 4096u)},
      {"frame at the pixel cap, data short", with_frame_size(grey, 4096, 4096),
       "JPEG decode failed: invalid JPEG format: ", std::pair(4096u, 4096u), true},
      {"more than 1000 scans", many_scans, "JPEG decode failed: stream has more than 1000 scans",
       std::pair(8u, 8u)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every record claims 16 × 16, so any size reported comes from the stream.
    const Texture t = jpeg_record(c.stream, 16, 16);
    EXPECT_EQ(t.jpeg_dimensions(), c.dimensions);
    auto rgba = convert(t);
    // On an unexpected success the output size is printed instead of an error.
    ASSERT_FALSE(rgba) << rgba->size() << " bytes";
    EXPECT_EQ(rgba.error().kind(), TextureDecodeError::Kind::JpegDecode);
    if (c.prefix_only) {
      EXPECT_TRUE(rgba.error().message().starts_with(c.message)) << rgba.error().message();
    } else {
      EXPECT_EQ(rgba.error().message(), c.message);
    }
  }
  // Confirms the built scan list really exceeds 2000 entries, well past the 1000-scan limit tested
  // above.
  ASSERT_GT(scans.size(), 2000u);
}

TEST(JpegTexture, DimensionsOnlyForJpegRecords) {
  const Bytes stream = encode({.width = 20, .height = 10});
  // A valid stream under any of these formats gets no dimensions, so the record's format, not its
  // bytes, decides.
  for (const std::uint32_t format : {827611204u, 21u, 0u, 22u}) {
    SCOPED_TRACE(format);
    EXPECT_EQ(jpeg_record(stream, 20, 10, format).jpeg_dimensions(), std::nullopt);
  }
  EXPECT_EQ(jpeg_record(stream, 20, 10).jpeg_dimensions(), std::pair(20u, 10u));
}

}  // namespace
}  // namespace ferngate_dat
