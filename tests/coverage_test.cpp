// End-to-end: the coverage walk, its report and its verdicts, through the built program.
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "archive_writer.hpp"
#include "jpeg_streams.hpp"
#include "program_runner.hpp"
#include "temp_dir.hpp"
#include "texture_records.hpp"

namespace {

using ferngate_dat::DatFileEntry;
using ferngate_testing::ArchiveBuilder;
using ferngate_testing::TextureRecord;
namespace raw = ferngate_testing::raw_format;

// The report the program writes to stderr begins with this blank line and title, so each test
// compares or searches `result.err` starting from it.
constexpr char kHeader[] =
    "\n=== Texture (0x06/0x07) format distribution in retail portal.dat ===\n";

// getline drops each '\n', and text ending in a newline yields no empty last entry; tests use this
// to pick out the PARSE FAIL and sample lines wherever they fall in the report.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// An archive made file by file: texture records, other files, and entries that cannot be read.
class CoverageArchive {
 public:
  void add(std::uint32_t id, const TextureRecord& record, bool compress = false) {
    add_bytes(id, ferngate_testing::encode_texture(record), compress);
  }
  // When `compress` is set, the bytes are stored after `compress_lrs` and the entry's first field
  // becomes 1. The entry's size is that of the bytes as stored, so a compressed entry records the
  // compressed length, not the record's.
  void add_bytes(std::uint32_t id, const std::vector<std::uint8_t>& bytes, bool compress = false) {
    const auto stored = compress ? ferngate_testing::compress_lrs(bytes) : bytes;
    entries_.push_back(DatFileEntry{compress ? 1U : 0U, id, builder_.add_chain(stored),
                                    static_cast<std::uint32_t>(stored.size()), 0, 1});
  }
  // An entry whose stored size is larger than the whole archive: its fetch fails.
  void add_unreadable(std::uint32_t id) {
    // No chain is added for this entry, so it points at the first block with a size far beyond
    // what the archive holds. A fetch of it gives the "failed to fill whole buffer" error seen in
    // the parse-failure test.
    entries_.push_back(DatFileEntry{0, id, ArchiveBuilder::kFirstBlock, 0x7FFFFFF0, 0, 1});
  }
  // Writing the directory into a copy leaves `builder_` without one, so more files can still be
  // added and `image()` called again.
  std::vector<std::uint8_t> image() {
    ArchiveBuilder copy = builder_;
    copy.header().root_offset = ferngate_testing::write_directory(copy, entries_);
    return copy.finish();
  }

 private:
  ArchiveBuilder builder_{1024};
  std::vector<DatFileEntry> entries_;
};

// Each helper builds the smallest record of its kind: here one pixel of one byte.
TextureRecord a8(std::uint8_t grey) {
  return {.width = 1, .height = 1, .format_raw = raw::kA8, .source_data = {grey}};
}
// 2 x 2 pixels at two bytes each gives the 8 bytes.
TextureRecord r5g6b5() {
  return {.width = 2,
          .height = 2,
          .format_raw = raw::kR5G6B5,
          .source_data = std::vector<std::uint8_t>(8, 0x5A)};
}
// Indices 0 and 1 for the 2 x 1 pixels. Without a palette ID, the record has nothing to look up.
TextureRecord p8(std::optional<std::uint32_t> palette) {
  return {.width = 2,
          .height = 1,
          .format_raw = raw::kP8,
          .source_data = {0, 1},
          .default_palette_id = palette};
}
// A single 4 x 4 DXT1 block, which takes 8 bytes.
TextureRecord dxt1() {
  return {.width = 4,
          .height = 4,
          .format_raw = raw::kDxt1,
          .source_data = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4}};
}
// Four bytes are enough for one pixel of any known format, so a failure comes from the format
// value alone.
TextureRecord with_format(std::uint32_t format_raw) {
  return {.width = 1, .height = 1, .format_raw = format_raw, .source_data = {1, 2, 3, 4}};
}

// Textures that convert: `a8_count` A8, 300 R5G6B5 (a third stored compressed), 50 P8 with a
// palette and 51 DXT1; and files under other top bytes whose bytes are no texture at all.
void add_good_textures(CoverageArchive& archive, std::uint32_t a8_count) {
  // With `a8_count` 600 this adds 600 + 300 + 50 + 51 = 1001 textures; with 599 it adds exactly
  // 1000. The walk counts the 50 P8 under palette_ok rather than decoded_ok.
  for (std::uint32_t i = 0; i < a8_count; ++i) archive.add(0x06000000 + i, a8(i & 0xFF));
  for (std::uint32_t i = 0; i < 300; ++i) archive.add(0x07000000 + i, r5g6b5(), i % 3 == 0);
  for (std::uint32_t i = 0; i < 50; ++i) archive.add(0x06100000 + i, p8(0x04000001));
  for (std::uint32_t i = 0; i < 51; ++i) archive.add(0x06200000 + i, dxt1(), i % 2 == 0);
  // These IDs lie outside the 0x06 and 0x07 top bytes, so they never appear in TOTAL, even though
  // their bytes would not parse.
  for (const std::uint32_t id : {0x05FFFFFFU, 0x08000000U, 0x01000001U}) {
    archive.add_bytes(id, {0xDE, 0xAD});
  }
}

class CoverageTest : public testing::Test {
 protected:
  // The program gets no arguments. It finds the archive only through the FERNGATE_PORTAL_DAT
  // variable, which points at the image just written into the test's temp dir.
  ferngate_testing::ProgramResult run(CoverageArchive& archive) {
    const auto path = dir_ / "portal.dat";
    ferngate_testing::write_file(path, archive.image());
    return ferngate_testing::run_program(FERNGATE_COVERAGE_PROGRAM, {},
                                         {{"FERNGATE_PORTAL_DAT", path.string()}});
  }

  // A stop means exit code 101 and, on stdout, a "Failure" line followed directly by the verdict's
  // message.
  static void expect_stop(const ferngate_testing::ProgramResult& result,
                          const std::string& message) {
    EXPECT_EQ(result.exit_code, 101) << result.out << result.err;
    EXPECT_NE(result.out.find("Failure\n" + message + "\n"), std::string::npos) << result.out;
  }

  ferngate_testing::TempDir dir_;
};

// Formats are listed by ascending format_raw (23, 28, 41, 500, 827611204), not by count.
// decoded_ok is 600 + 300 + 51 + 1 = 952. The JPEG record declares 256 x 256 but holds a 20 x 10
// stream, and it still decodes.
TEST_F(CoverageTest, PassesWithTheWholeReport) {
  CoverageArchive archive;
  add_good_textures(archive, 600);
  // A JPEG record whose own size differs from its stream's: the stream's size decides.
  archive.add(0x07100000, {.width = 256,
                           .height = 256,
                           .format_raw = raw::kJpeg,
                           .source_data = ferngate_testing::encode({.width = 20, .height = 10})});
  const auto result = run(archive);
  EXPECT_EQ(result.exit_code, 0) << result.out;
  EXPECT_EQ(result.err,
            std::string(kHeader) +
                "  R5G6B5                         =    300 records  (format_raw = 23)\n"
                "  A8                             =    600 records  (format_raw = 28)\n"
                "  P8                             =     50 records  (format_raw = 41)\n"
                "  CustomRawJpeg                  =      1 records  (format_raw = 500)\n"
                "  Dxt1                           =     51 records  (format_raw = 827611204)\n"
                "  TOTAL                          =   1002\n"
                "\n"
                "  decoded_ok        = 952\n"
                "  palette_ok        = 50\n"
                "  parse_failures    = 0\n"
                "  decode_failures   = 0\n"
                "  palette_missing   = 0\n");
}

// Here 950 decoded + 50 palette-skipped = 1000 is still below the bar, while the 1002 of the
// previous test passes.
TEST_F(CoverageTest, ExactlyOneThousandTexturesIsImplausiblyFew) {
  CoverageArchive archive;
  add_good_textures(archive, 599);
  const auto result = run(archive);
  expect_stop(result,
              "implausibly low retail Texture count (950 decoded + 50 palette-skipped) — DAT file "
              "may be truncated");
  EXPECT_NE(result.err.find("  decoded_ok        = 950\n  palette_ok        = 50\n"),
            std::string::npos);
}

// With no record under 0x06 or 0x07, the report has no format lines, only TOTAL and zero counters,
// followed by the low-count stop.
TEST_F(CoverageTest, ArchiveWithoutTexturesReportsNothingAndStops) {
  CoverageArchive archive;
  archive.add_bytes(0x05000001, {1, 2, 3});
  archive.add_unreadable(0x08000002);  // never fetched: not a texture ID
  const auto result = run(archive);
  EXPECT_EQ(result.err, std::string(kHeader) +
                            "  TOTAL                          =      0\n"
                            "\n"
                            "  decoded_ok        = 0\n"
                            "  palette_ok        = 0\n"
                            "  parse_failures    = 0\n"
                            "  decode_failures   = 0\n"
                            "  palette_missing   = 0\n");
  expect_stop(result,
              "implausibly low retail Texture count (0 decoded + 0 palette-skipped) — DAT file may "
              "be truncated");
}

// Six unfetchable entries and six records with length -1 give 12 parse failures. Neither kind
// counts in TOTAL, which covers only the two records that parsed.
TEST_F(CoverageTest, ParseFailuresShowTenAndCountAll) {
  CoverageArchive archive;
  std::set<std::string> possible;
  for (std::uint32_t i = 0; i < 6; ++i) {
    archive.add_unreadable(0x06000A00 + i);
    possible.insert(fmt::format(
        "  PARSE FAIL 0x{:08X}: get_file: IO error: failed to fill whole buffer", 0x06000A00 + i));
    TextureRecord negative = a8(1);
    negative.length = -1;
    archive.add(0x07000B00 + i, negative);
    possible.insert(
        fmt::format("  PARSE FAIL 0x{:08X}: unpack: BinRead(AssertFail {{ pos: 24, message: "
                    "\"count -1 out of range of usize\" }})",
                    0x07000B00 + i));
  }
  archive.add(0x06000C00, with_format(999));  // would fail a later verdict
  archive.add(0x06000C01, a8(9));

  const auto result = run(archive);
  // The PARSE FAIL lines follow the last counter with no blank line between, so the text before
  // the first one must end exactly at "palette_missing   = 0".
  EXPECT_EQ(result.err.substr(0, result.err.find("\n  PARSE FAIL")),
            std::string(kHeader) +
                "  A8                             =      1 records  (format_raw = 28)\n"
                "  Other(0x000003E7 = 999)        =      1 records  (format_raw = 999)\n"
                "  TOTAL                          =      2\n"
                "\n"
                "  decoded_ok        = 1\n"
                "  palette_ok        = 0\n"
                "  parse_failures    = 12\n"
                "  decode_failures   = 1\n"
                "  palette_missing   = 0");
  // Only ten of the twelve failures are printed, and which ten can vary between runs. So each
  // printed line is checked against the set of all twelve possible lines, and only their number is
  // fixed.
  std::set<std::string> shown;
  for (const auto& line : lines_of(result.err)) {
    if (line.starts_with("  PARSE FAIL")) {
      EXPECT_TRUE(possible.contains(line)) << line;
      shown.insert(line);
    }
  }
  EXPECT_EQ(shown.size(), 10U);
  // The 999 record also fails to decode, but the parse-failure verdict is the one that stops the
  // run.
  expect_stop(result, "12 retail Texture records failed to parse");
}

// Unknown values show as Other with hex and decimal, sorted by value. The verdict names 999, the
// smallest, although the first 5000 comes earlier by ID.
TEST_F(CoverageTest, FormatOutsideTheKnownSetNamesTheSmallest) {
  CoverageArchive archive;
  archive.add(0x06000001, with_format(5000));
  archive.add(0x06000002, with_format(999));
  archive.add(0x06000003, with_format(5000));
  archive.add(0x06000004, a8(3));
  const auto result = run(archive);
  EXPECT_EQ(result.err,
            std::string(kHeader) +
                "  A8                             =      1 records  (format_raw = 28)\n"
                "  Other(0x000003E7 = 999)        =      1 records  (format_raw = 999)\n"
                "  Other(0x00001388 = 5000)       =      2 records  (format_raw = 5000)\n"
                "  TOTAL                          =      4\n"
                "\n"
                "  decoded_ok        = 1\n"
                "  palette_ok        = 0\n"
                "  parse_failures    = 0\n"
                "  decode_failures   = 3\n"
                "  palette_missing   = 0\n");
  // All three records of unknown format count as decode failures, yet this stop is about the
  // format value, not about decoding.
  expect_stop(result,
              "retail uses format value 999 (0x000003E7) that's not in our SurfacePixelFormat enum "
              "— add it. brackwater's enum at external/brackwater/Source/Tessel.Entity/Enum/"
              "SurfacePixelFormat has the canonical name.");
}

// Seven failures in all. Four R8G8B8 records hold 2 bytes where one pixel needs 3, one record has
// format 0, and two DXT5 records have width -1.
TEST_F(CoverageTest, DecodeFailuresAreGroupedByFormat) {
  CoverageArchive archive;
  add_good_textures(archive, 600);
  const std::uint32_t short_ids[] = {0x06000E00, 0x06000E01, 0x06000E02, 0x06000E03};
  for (const auto id : short_ids)
    archive.add(id, {.width = 1, .height = 1, .format_raw = raw::kR8G8B8, .source_data = {1, 2}});
  archive.add(0x06000F00, with_format(0));
  for (const std::uint32_t id : {0x07000F01U, 0x07000F02U}) {
    archive.add(id, {.width = -1,
                     .height = 1,
                     .format_raw = raw::kDxt5,
                     .source_data = std::vector<std::uint8_t>(16)});
  }
  const auto result = run(archive);
  // Groups are listed by ascending raw value: 0, then 20, then the DXT5 value. Sample IDs print in
  // decimal, so 0x06000F00 shows as 100667136.
  EXPECT_NE(result.err.find("  decode_failures   = 7\n  palette_missing   = 0\n\n  Decode failures "
                            "grouped by format:\n    Unknown (raw=0): 1 records, sample ids = "
                            "[100667136]\n    R8G8B8 (raw=20): 4 records, sample ids = ["),
            std::string::npos)
      << result.err;

  const std::set<std::string> possible_samples = {
      "    sample decode fail 0x06000E00: to_rgba8: source_data too short for declared "
      "width/height",
      "    sample decode fail 0x06000E01: to_rgba8: source_data too short for declared "
      "width/height",
      "    sample decode fail 0x06000E02: to_rgba8: source_data too short for declared "
      "width/height",
      "    sample decode fail 0x06000E03: to_rgba8: source_data too short for declared "
      "width/height",
      "    sample decode fail 0x06000F00: to_rgba8: unsupported pixel format: Unknown",
      "    sample decode fail 0x07000F01: to_rgba8: width * height overflowed usize",
      "    sample decode fail 0x07000F02: to_rgba8: width * height overflowed usize",
  };
  // Each group keeps at most three sample IDs, and their order within a group is not fixed. Only
  // the length of the R8G8B8 line is compared, since any three of 100666880 to 100666883 give the
  // same length.
  std::size_t samples = 0;
  for (const auto& line : lines_of(result.err)) {
    if (line.starts_with("    R8G8B8 (raw=20)")) {
      // Three of the four IDs, in walk order: 100666880 to 100666883.
      EXPECT_EQ(
          line.size(),
          std::string(
              "    R8G8B8 (raw=20): 4 records, sample ids = [100666880, 100666881, 100666882]")
              .size())
          << line;
    } else if (line.starts_with("    Dxt5 (raw=894720068)")) {
      // 117444353 and 117444354 are 0x07000F01 and 0x07000F02, and they may appear in either
      // order.
      EXPECT_TRUE(
          line == "    Dxt5 (raw=894720068): 2 records, sample ids = [117444353, 117444354]" ||
          line == "    Dxt5 (raw=894720068): 2 records, sample ids = [117444354, 117444353]")
          << line;
    } else if (line.starts_with("    sample decode fail")) {
      ++samples;
      EXPECT_TRUE(possible_samples.contains(line)) << line;
    }
  }
  // Five of the seven failures are printed as sample lines, each of them one of the expected
  // messages.
  EXPECT_EQ(samples, 5U);
  expect_stop(result,
              "7 retail Texture records failed to decode via to_rgba8 — unhandled "
              "SurfacePixelFormat(s) listed above. Add dispatch arms in "
              "crates/ferngate-dat/src/file_type/texture::to_rgba8.");
}

}  // namespace
