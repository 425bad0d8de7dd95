/*
 * Tests how the library's error types render as text. DatError has a message() form and a debug()
 * form, reached directly and through fmt with "{}" and "{:?}". BinReadError adds field contexts
 * with source locations. DecodeError pairs a stage with a cause: code() gives the cause's kind,
 * and human() gives text for people, led by a phrase for the stage. in_directory_node changes only
 * that human text, and the Renderable concept decides which types the fmt formatter accepts.
 */
#include <cerrno>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ferngate/dat/decode.hpp>
#include <ferngate/dat/error.hpp>

namespace ferngate_dat {
namespace {

// One expected rendering: an error and the exact texts its message() and debug() must give.
struct Rendering {
  DatError error;
  std::string message;
  std::string debug;
};

TEST(DatError, EveryKindRendersItsMessageAndDebugForm) {
  const Rendering cases[] = {
      {IoError::short_read(), "IO error: failed to fill whole buffer",
       R"(Io(UnexpectedEof("failed to fill whole buffer")))"},
      {IoError::os(ENOENT), "IO error: No such file or directory",
       R"(Io(Os { code: 2, message: "No such file or directory" }))"},
      {BinReadError{BinReadError::AssertFail{24, "count -1 out of range of usize"}, {}},
       "Binary read error: assertion failed at position 24: count -1 out of range of usize",
       R"(BinRead(AssertFail { pos: 24, message: "count -1 out of range of usize" }))"},
      {DatError::not_found(0x0000ABCD), "File ID 0000ABCD not found in provider",
       "NotFound(43981)"},
      {DatError::not_found(0x12345678), "File ID 12345678 not found in provider",
       "NotFound(305419896)"},
      {DatError::not_found(0xFFFFFFFF), "File ID FFFFFFFF not found in provider",
       "NotFound(4294967295)"},
      {DatError::duplicate_id(0x0600001F), "Duplicate File ID 0600001F detected",
       "DuplicateId(100663327)"},
      {DatError::duplicate_namespaced_id("portal", 0xBEEF),
       "Duplicate namespaced file portal:0000BEEF detected",
       R"(DuplicateNamespacedId { namespace: "portal", file_id: 48879 })"},
      {DatError::invalid_magic("TB\x01"), "Invalid magic for format: TB\x01",
       R"(InvalidMagic("TB\u{1}"))"},
      // Printable characters beyond ASCII stay; C1 controls and bytes that are not UTF-8 do not.
      {DatError::invalid_magic("caf\xC3\xA9\xC2\x85\xFF"),
       "Invalid magic for format: caf\xC3\xA9\xC2\x85\xFF",
       "InvalidMagic(\"caf\xC3\xA9\\u{85}\\xFF\")"},
      {DatError::unsupported_version(16), "Unsupported version: 16", "UnsupportedVersion(16)"},
      {DatError::invalid_namespace("say \"hi\"\n"), "Invalid namespace: say \"hi\"\n",
       R"(InvalidNamespace("say \"hi\"\n"))"},
      {DatError::corruption("loop"), "Corruption detected: loop", R"(Corruption("loop"))"},
      {DatError::decompression_failed(0x060000AB), "Failed to recover compressed file 060000AB",
       "DecompressionFailed(100663467)"},
      {DatError::path_error("/x/portal.dat", IoError::os(ENOENT)),
       "Failed to open file at /x/portal.dat: No such file or directory",
       R"(PathError { path: "/x/portal.dat", source: Os { code: 2, message: "No such file or directory" } })"},
      {DatError::other("tab\there"), "Other error: tab\there", R"(Other("tab\there"))"},
  };
  // Each form is checked twice, through the member function and through fmt: "{}" must give
  // message() and "{:?}" must give debug().
  for (const auto& c : cases) {
    SCOPED_TRACE(c.debug);
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(fmt::format("{}", c.error), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_EQ(fmt::format("{:?}", c.error), c.debug);
  }
}

TEST(DatError, BinReadRendersEveryContextWithItsLocation) {
  // The location is taken where kTag is built, so the expected text reads the line number from
  // kTag itself. It renders as the base file name and line, in parentheses in message() and after
  // "at" in debug(), where the context becomes a frame of a Backtrace.
  constexpr FieldTag kTag{"DatHeader", "magic"};
  const DatError error = BinReadError::in_field(IoError::short_read(), kTag);
  const std::string where = fmt::format("error_test.cpp:{}", kTag.where.line());
  EXPECT_EQ(error.message(),
            "Binary read error: failed to fill whole buffer; While parsing field 'magic' in "
            "DatHeader (" +
                where + ")");
  EXPECT_EQ(error.debug(),
            R"(BinRead(Backtrace { error: Io(UnexpectedEof("failed to fill whole buffer")), )"
            R"(frames: ["While parsing field 'magic' in DatHeader at )" +
                where + R"("] }))");
}

// The one text for people of every error: what failed and why, with no source location, debug
// rendering or internal word from the library.
// The code a program branches on is the kind of the error under the stage, whichever of the
// three cause types it is.
TEST(DecodeError, CodeIsTheKindOfItsCause) {
  // The code is the outer kind: an IoError inside a DatError gives "Io", and a BinReadError that
  // wraps a short read gives "BinRead", not the kind of the IoError inside it.
  const struct {
    DecodeError error;
    std::string_view code;
  } cases[] = {
      {{DecodeStage::Fetch, DatError::not_found(0x06000001)}, "NotFound"},
      {{DecodeStage::Fetch, DatError::corruption("loop")}, "Corruption"},
      {{DecodeStage::Fetch, DatError::decompression_failed(0x0600000A)}, "DecompressionFailed"},
      {{DecodeStage::Fetch, DatError(IoError::os(EIO))}, "Io"},
      {{DecodeStage::Parse, DatError(BinReadError{IoError::short_read(), {}})}, "BinRead"},
      {{DecodeStage::Convert, TextureDecodeError::short_read()}, "ShortRead"},
      {{DecodeStage::Convert, TextureDecodeError::palette_fetch("none")}, "PaletteFetch"},
      {{DecodeStage::Convert, BufferSizeMismatch{.actual = 12, .expected = 16}},
       "BufferSizeMismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.debug());
    EXPECT_EQ(c.error.code(), c.code);
  }
}

TEST(HumanText, SaysWhatFailedAndWhyWithoutInternals) {
  // Two context frames, each a description with a source location. human() keeps the descriptions
  // in order, lower-cases "While", joins them with ", " and drops the locations.
  const BinReadError cut_short{
      IoError::short_read(),
      {{"While parsing field 'height' in Texture",
        "crates/ferngate-dat/src/file_type/texture.cpp:19"},
       {"While parsing field 'entries' in Directory", "crates/ferngate-dat/src/archive.cpp:40"}}};
  // The third field of AssertFail is an explanation for people; human() shows it with the byte
  // position and leaves out the raw assertion message.
  const BinReadError refused{BinReadError::AssertFail{20, "count -1 out of range of usize",
                                                      "the pixel data length -1 is negative"},
                             {}};
  // Each stage adds its own lead: Parse gives "bad record", Fetch gives "read failed" and Convert
  // gives "decode failed". For BufferSizeMismatch, human() uses width and height to state the
  // needed size, so 2 x 2 gives 16 against the 12 received.
  const struct {
    DecodeError error;
    std::string text;
  } cases[] = {
      {{DecodeStage::Parse, DatError(cut_short)},
       "bad record: record ends early while parsing field 'height' in Texture, while parsing "
       "field 'entries' in Directory"},
      {{DecodeStage::Parse, DatError(refused)},
       "bad record: bad value at byte 20 of the record: the pixel data length -1 is negative"},
      {{DecodeStage::Fetch, DatError::not_found(0x06000001)},
       "read failed: no file 06000001 in the archive"},
      {{DecodeStage::Fetch, DatError(IoError::short_read())}, "read failed: the data ends early"},
      {{DecodeStage::Fetch, DatError(IoError::os(EIO))}, "read failed: Input/output error"},
      {{DecodeStage::Fetch, DatError::decompression_failed(0x0600000A)},
       "read failed: file 0600000A cannot be decompressed: its data ends before the size it "
       "declares"},
      {{DecodeStage::Fetch, DatError::corruption("block chain from offset 0x00000400 passes the "
                                                 "block at 0x00000800 twice")},
       "read failed: the archive is damaged: block chain from offset 0x00000400 passes the block "
       "at 0x00000800 twice"},
      {{DecodeStage::Convert,
        TextureDecodeError::unsupported_format(SurfacePixelFormat::from_u32(999))},
       "decode failed: pixel format Other(999) is not supported"},
      {{DecodeStage::Convert, TextureDecodeError::dimension_overflow()},
       "decode failed: width x height is too large"},
      {{DecodeStage::Convert, TextureDecodeError::jpeg_decode("bad Huffman table")},
       "decode failed: the JPEG data cannot be decoded: bad Huffman table"},
      {{DecodeStage::Convert,
        BufferSizeMismatch{.actual = 12, .expected = 16, .width = 2, .height = 2}},
       "decode failed: the decoded pixels are 12 bytes, 2 x 2 needs 16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.message());
    EXPECT_EQ(c.error.human(), c.text);
  }

  // An error met in a directory node names the node; its own forms stay as they were.
  const DatError cut = DatError(IoError::short_read()).in_directory_node(0x00012000);
  EXPECT_EQ(cut.human(), "the directory node at 0x00012000 is damaged: the data ends early");
  EXPECT_EQ(cut.message(), DatError(IoError::short_read()).message());
  EXPECT_EQ(cut.debug(), DatError(IoError::short_read()).debug());
  EXPECT_EQ(DatError::corruption("block chain from offset 0x00012000 passes the block at "
                                 "0x00012400 twice")
                .in_directory_node(0x00012000)
                .human(),
            "the directory node at 0x00012000 is damaged: block chain from offset 0x00012000 "
            "passes the block at 0x00012400 twice");

  // Every kind of DatError, none with the words of the library's inside.
  const DatError every_kind[] = {
      IoError::short_read(),
      DatError(refused),
      DatError::not_found(1),
      DatError::duplicate_id(1),
      DatError::duplicate_namespaced_id("portal", 1),
      DatError::invalid_magic("block size 3 is smaller than 8"),
      DatError::unsupported_version(16),
      DatError::invalid_namespace("x"),
      DatError::corruption("loop"),
      DatError::decompression_failed(1),
      DatError::path_error("/x/portal.dat", IoError::os(ENOENT)),
      DatError::other("something else"),
  };
  // For every kind, human() must be non-empty and must contain none of the listed words. These
  // words come from the other forms: "provider" from the NotFound message, "usize" from the
  // assertion, ".cpp" from locations, and "IO error" and "Binary read" from the message prefixes.
  for (const DatError& error : every_kind) {
    SCOPED_TRACE(error.debug());
    const std::string text = error.human();
    EXPECT_FALSE(text.empty());
    for (const std::string_view inside : {"provider", "usize", ".cpp", "IO error", "Binary read"}) {
      EXPECT_EQ(text.find(inside), std::string::npos) << text;
    }
  }
  // PathError and InvalidMagic get their own leads instead of a stage phrase.
  EXPECT_EQ(DatError::path_error("/x/portal.dat", IoError::os(ENOENT)).human(),
            "cannot open /x/portal.dat: No such file or directory");
  EXPECT_EQ(DatError::invalid_magic("block size 3 is smaller than 8").human(),
            "not an archive: block size 3 is smaller than 8");
}

// The fmt formatter renders the library's own errors and reaches no other type that happens to
// have message() and debug().
struct Lookalike {
  // Lookalike has the same member names that DatError renders with, yet Renderable rejects it, so
  // having message() and debug() is not enough for the formatter to accept a type.
  std::string message() const { return "m"; }
  std::string debug() const { return "d"; }
};
static_assert(Renderable<DatError> && Renderable<DecodeError> && Renderable<TextureDecodeError>);
static_assert(!Renderable<Lookalike>);

}  // namespace
}  // namespace ferngate_dat
