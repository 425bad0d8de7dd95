// The library's errors as the tool words them: what failed and why, with no source file, line or
// debug rendering from the record reader.
#include <gtest/gtest.h>

#include <string>

#include "commands/error_text.hpp"

namespace {

using ferngate_dat::BinReadError;
using ferngate_dat::BufferSizeMismatch;
using ferngate_dat::DatError;
using ferngate_dat::DecodeError;
using ferngate_dat::DecodeStage;
using ferngate_dat::IoError;
using ferngate_dat::SurfacePixelFormat;
using ferngate_dat::TextureDecodeError;

// Each case pairs a DecodeError with the exact text error_text must produce. That text is a stage
// prefix ("bad record", "read failed" or "decode failed"), then the cause.
TEST(ErrorTextTest, SaysWhatFailedAndWhyWithoutWhereInTheSource) {
  // Each context entry pairs a description with a source location. The expected text keeps the
  // descriptions, joined by ", " in the order given, and drops the locations.
  const BinReadError cut_short{
      IoError::short_read(),
      {{"While parsing field 'height' in Texture",
        "crates/ferngate-dat/src/file_type/texture.cpp:19"},
       {"While parsing field 'entries' in Directory", "crates/ferngate-dat/src/archive.cpp:40"}}};
  // A failed check at byte 20 with empty context, so the text ends with the check's own message.
  const BinReadError refused{BinReadError::AssertFail{20, "count -1 out of range of usize"}, {}};
  const struct {
    DecodeError error;
    std::string text;
  } cases[] = {
      {{DecodeStage::Parse, DatError(cut_short)},
       "bad record: record ends early while parsing field 'height' in Texture, while parsing "
       "field 'entries' in Directory"},
      {{DecodeStage::Parse, DatError(refused)},
       "bad record: bad value at byte 20 of the record: count -1 out of range of usize"},
      {{DecodeStage::Fetch, DatError::not_found(0x06000001)},
       "read failed: no file 06000001 in the archive"},
      {{DecodeStage::Fetch, DatError(IoError::short_read())}, "read failed: the data ends early"},
      {{DecodeStage::Fetch, DatError::decompression_failed(0x0600000A)},
       "read failed: file 0600000A cannot be decompressed"},
      {{DecodeStage::Convert,
        TextureDecodeError::unsupported_format(SurfacePixelFormat::from_u32(999))},
       "decode failed: pixel format Other(999) is not supported"},
      {{DecodeStage::Convert, TextureDecodeError::jpeg_decode("bad Huffman table")},
       "decode failed: the JPEG data cannot be decoded: bad Huffman table"},
      {{DecodeStage::Convert,
        BufferSizeMismatch{.actual = 12, .expected = 16, .width = 2, .height = 2}},
       "decode failed: the decoded pixels are 12 bytes, 2 x 2 needs 16"},
  };
  for (const auto& c : cases) {
    // Labels any failure with the error's own message, so the failing case can be told apart.
    SCOPED_TRACE(c.error.message());
    EXPECT_EQ(ferngate_cli::error_text(c.error), c.text);
  }
}

}  // namespace
