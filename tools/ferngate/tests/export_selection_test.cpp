// The filters of `export`: ID ranges and lists, format names, and what they select together.
#include <set>

#include <gtest/gtest.h>

#include <ferngate/dat/archive.hpp>
#include <ferngate/dat/texture_walk.hpp>
#include "archive_writer.hpp"
#include "export/export_selection.hpp"
#include "temp_dir.hpp"
#include "texture_records.hpp"

namespace ferngate_cli {
namespace {

using ferngate_dat::SurfacePixelFormat;
using ferngate_testing::StoredFile;
namespace raw = ferngate_testing::raw_format;

// parse_id_ranges takes comma-separated single IDs or low-high pairs, with spaces allowed around
// the dash. A single ID becomes a range whose two ends are equal.
TEST(ExportSelection, IdRangesParseOrSayWhatIsWrong) {
  struct Case {
    const char* text;
    std::vector<IdRange> ranges;  // empty: refused
    // An empty fragment is found in any string, so a case without one accepts any error text.
    const char* error_fragment = "";
  };
  const Case cases[] = {
      {"0x06000103", {{0x06000103, 0x06000103}}},
      {"0x06000000-0x0600FFFF", {{0x06000000, 0x0600FFFF}}},
      {"0x06000000 - 0x06000010,0x07000001", {{0x06000000, 0x06000010}, {0x07000001, 0x07000001}}},
      {"0x06000010-0x06000000", {}, "ends before it starts"},
      {"0x06000000-", {}, "'"},
      {"0x06000000,,0x06000001", {}, "'"},
      {"zz", {}, "'zz'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_id_ranges(c.text);
    // No accepted case has an empty list, so an empty list can stand for a refusal.
    if (c.ranges.empty()) {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_NE(parsed.error().find(c.error_fragment), std::string::npos) << parsed.error();
    } else {
      ASSERT_TRUE(parsed.has_value()) << parsed.error();
      EXPECT_EQ(*parsed, c.ranges);
    }
  }
}

TEST(ExportSelection, IdListSkipsCommentsAndNamesTheBadLine) {
  const ferngate_testing::TempDir dir;
  const auto good = dir / "good.txt";
  // The comment line, the blank line and the spaces around the range are all skipped, which leaves
  // two ranges.
  const std::string good_text = "# resume list\n0x06000001\n\n  0x06000010-0x06000020  \n";
  ASSERT_FALSE(ferngate_testing::write_file(
      good, std::vector<std::uint8_t>(good_text.begin(), good_text.end())));
  EXPECT_EQ(read_id_list(good).value(),
            (std::vector<IdRange>{{0x06000001, 0x06000001}, {0x06000010, 0x06000020}}));

  const auto bad = dir / "bad.txt";
  const std::string bad_text = "0x06000001\nnope\n";
  ASSERT_FALSE(ferngate_testing::write_file(
      bad, std::vector<std::uint8_t>(bad_text.begin(), bad_text.end())));
  const auto bad_list = read_id_list(bad);
  ASSERT_FALSE(bad_list.has_value());
  // The error names the file and the 1-based line of "nope", the second line.
  EXPECT_NE(bad_list.error().find("bad.txt line 2: "), std::string::npos) << bad_list.error();
  const auto missing = read_id_list(dir / "missing.txt");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("cannot read ID list"), std::string::npos) << missing.error();
}

TEST(ExportSelection, FormatNamesAreTheLibrarysInAnyCase) {
  // Names match in any case and with spaces after commas. The Kinds come back in the order given.
  EXPECT_EQ(parse_format_names("Dxt1,dxt5, A8R8G8B8,CUSTOMRAWJPEG").value(),
            (std::vector<SurfacePixelFormat::Kind>{
                SurfacePixelFormat::Kind::Dxt1, SurfacePixelFormat::Kind::Dxt5,
                SurfacePixelFormat::Kind::A8R8G8B8, SurfacePixelFormat::Kind::CustomRawJpeg}));
  const auto unknown = parse_format_names("Dxt1,Dxt9");
  ASSERT_FALSE(unknown.has_value());
  const std::string& error = unknown.error();
  // The error lists every format name, checked here in two fragments.
  EXPECT_NE(error.find("unknown format 'Dxt9': the formats are Unknown, R8G8B8, A8R8G8B8,"),
            std::string::npos)
      << error;
  EXPECT_NE(error.find("CustomLscapeR8G8B8, CustomLscapeAlpha, CustomRawJpeg, Dxt1, Dxt2, Dxt3, "
                       "Dxt4, Dxt5"),
            std::string::npos)
      << error;
}

TEST(ExportSelection, FiltersCombine) {
  const auto record = [](std::uint32_t format, std::size_t bytes) {
    return ferngate_testing::encode_texture({.width = 4,
                                             .height = 4,
                                             .format_raw = format,
                                             .source_data = std::vector<std::uint8_t>(bytes)});
  };
  // 0x06000002 is stored compressed. 0x01000001 and 0x06000004 hold bytes that are not a texture
  // record.
  const std::vector<StoredFile> files = {
      {0x01000001, {1, 2, 3}},
      {0x06000001, record(raw::kDxt1, 8)},
      {0x06000002, record(raw::kDxt5, 16), true},
      {0x06000003, record(raw::kA8R8G8B8, 64)},
      {0x06000004, {1, 2, 3}},  // no record: no format
      {0x07000001, record(raw::kDxt1, 8)},
  };
  const ferngate_testing::TempDir dir;
  ASSERT_FALSE(
      ferngate_testing::write_file(dir / "portal.dat", ferngate_testing::write_archive(files)));
  const auto dat = ferngate_dat::DatDatabase::open(dir / "portal.dat").value();
  const std::set<std::uint32_t> exported = {0x06000002, 0x07000001};
  // Stands in for output files already present, and answers only for 0x06000002 and 0x07000001.
  const auto already = [&](std::uint32_t id) { return exported.contains(id); };

  struct Case {
    const char* name;
    ExportFilters filters;
    std::vector<std::uint32_t> ids;
    // Textures the walk reached but the format filter left out.
    std::size_t other_formats = 0;
    std::size_t already_exported = 0;
  };
  using Kind = SurfacePixelFormat::Kind;
  // The "everything" case shows that 0x01000001 is not selected, while 0x06000004, which has no
  // record, is. The IDs case lists 0x0600FFFF although the archive lacks it. In "formats", the two
  // left out are 0x06000003 (A8R8G8B8) and 0x06000004. In "all at once", the top byte removes
  // 0x07000001 and the skip removes 0x06000002. The formats then leave out 0x06000003 and
  // 0x06000004, which leaves only 0x06000001.
  const Case cases[] = {
      {"everything", {}, {0x06000001, 0x06000002, 0x06000003, 0x06000004, 0x07000001}},
      {"top byte", {.top_bytes = {0x07}}, {0x07000001}},
      {"range and single IDs, one missing, one not a texture",
       {.ids = {{0x06000002, 0x06000003}, {0x0600FFFF, 0x0600FFFF}, {0x01000001, 0x01000001}}},
       {0x06000002, 0x06000003, 0x0600FFFF}},
      {"formats", {.formats = {Kind::Dxt1, Kind::Dxt5}}, {0x06000001, 0x06000002, 0x07000001}, 2},
      {"skip existing", {.skip_existing = true}, {0x06000001, 0x06000003, 0x06000004}, 0, 2},
      {"all at once",
       {.top_bytes = {0x06},
        .ids = {{0x06000000, 0x0600FFFF}},
        .formats = {Kind::Dxt1, Kind::Dxt5},
        .skip_existing = true},
       {0x06000001},
       2,
       1},
  };
  for (const Case& c : cases) {
    // Both thread counts expect the same IDs in the same order.
    for (const std::size_t jobs : {1, 3}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << jobs << " jobs");
      // --only-format applies on the walk, as the export runs it.
      const Selection selection = select_textures(dat, c.filters, already);
      std::vector<std::uint32_t> ids;
      std::size_t other_formats = 0;
      ferngate_dat::walk_textures(
          dat, {.ids = selection.ids, .filter = format_filter(c.filters), .threads = jobs},
          [&](ferngate_dat::WalkedTexture& walked) {
            if (left_out_by_format(c.filters, walked)) {
              ++other_formats;
            } else {
              ids.push_back(walked.id);
            }
            // Continue keeps the walk going until every selected ID is visited.
            return ferngate_dat::WalkStep::Continue;
          });
      EXPECT_EQ(ids, c.ids);
      EXPECT_EQ(other_formats, c.other_formats);
      EXPECT_EQ(selection.already_exported, c.already_exported);
    }
  }
}

}  // namespace
}  // namespace ferngate_cli
