// End-to-end: the built ferngate tool's subcommands on an archive made here.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <ferngate/dat/archive.hpp>
#include <ferngate/dat/decode.hpp>
#include <ferngate/dat/file_type/texture.hpp>
#include <ferngate/dat/utils.hpp>
#include "archive_writer.hpp"
#include "jpeg_streams.hpp"
#include "lzss_encoder.hpp"
#include "program_runner.hpp"
#include "report.hpp"
#include "temp_dir.hpp"
#include "texture_records.hpp"
#include "tool_fixture.hpp"
#include "walk.hpp"

namespace {

using ferngate_dat::DatDatabase;
using ferngate_testing::ProgramResult;
using ferngate_testing::StoredFile;
using ferngate_testing::TextureRecord;
using Bytes = std::vector<std::uint8_t>;
namespace raw = ferngate_testing::raw_format;

// The files of the test archive: opaque files under other top bytes, one texture of each kind of
// conversion (some stored compressed), and textures that cannot be exported.
constexpr std::uint32_t kOpaque = 0x01000001;
// Stored compressed (the third field of its entry is true), so `ls` labels it compressed and `cat`
// must write its 5000 bytes expanded.
constexpr std::uint32_t kOpaqueCompressed = 0x01000002;
// The P8 and Index16 textures name this file as their default palette, but the tool's output for
// them is checked against the grey ramp in expected_png, not against these four bytes.
constexpr std::uint32_t kPalettes = 0x04000001;
constexpr std::uint32_t kRgb = 0x06000001;
constexpr std::uint32_t kArgb = 0x06000002;  // stored compressed
constexpr std::uint32_t kDxt1 = 0x06000003;
constexpr std::uint32_t kP8 = 0x06000004;
constexpr std::uint32_t kJpeg = 0x06000005;
constexpr std::uint32_t kIndex16 = 0x07000001;
constexpr std::uint32_t kUnknownFormat = 0x06000006;  // to_rgba8 refuses it
constexpr std::uint32_t kTruncated = 0x06000007;      // unpack fails
// What the tool says of that record, cut short three bytes in: no source file or line.
constexpr std::string_view kCutShort =
    "bad record: record ends early while parsing field 'id' in Texture";
constexpr std::uint32_t kEmpty = 0x07000002;  // 0 x 0: no PNG can hold it
constexpr std::uint32_t kDxt2 = 0x06000008;   // premultiplied: written straight

// The textures that export, texture and sheet handle without error. With kUnknownFormat,
// kTruncated and kEmpty they make the 10 IDs under top bytes 06 and 07, hence "exported 7 of 10".
const std::vector<std::uint32_t> kGoodTextures = {kRgb, kArgb, kDxt1, kP8, kJpeg, kIndex16, kDxt2};

// Builds the fixture archive's 13 entries: 2 under top byte 01, 1 under 04, 8 under 06 and 2 under
// 07, two of them stored compressed. The info, ls and diff tests hard-code these counts, so adding
// or removing an entry here means updating them.
std::vector<StoredFile> test_files() {
  using ferngate_testing::tool_fixture::texture_file;
  namespace fixture = ferngate_testing::tool_fixture;
  // A varied byte pattern, so `cat` and `diff` compare real content. The value wraps in uint8_t,
  // e.g. i = 40 gives 280, stored as 24.
  Bytes opaque(300);
  for (std::size_t i = 0; i < opaque.size(); ++i) opaque[i] = static_cast<std::uint8_t>(i * 7);
  // Each entry is {id, bytes, compress}. Textures go through texture_file; kTruncated is raw
  // bytes, because it is already a cut-short record.
  return {
      {kOpaque, opaque},
      {kOpaqueCompressed, Bytes(5000, 0xAB), true},
      {kPalettes, {1, 2, 3, 4}},
      texture_file(kRgb, fixture::rgb()),
      texture_file(kArgb, fixture::argb(), true),
      texture_file(kDxt1, fixture::dxt1()),
      texture_file(kP8, {.width = 4,
                         .height = 1,
                         .format_raw = raw::kP8,
                         .source_data = {0, 1, 128, 255},
                         .default_palette_id = kPalettes}),
      // The record's own size differs from its stream's: the stream's decides.
      texture_file(kJpeg, {.width = 256,
                           .height = 256,
                           .format_raw = raw::kJpeg,
                           .source_data = ferngate_testing::encode({.width = 20, .height = 10})}),
      texture_file(kIndex16, {.width = 3,
                              .height = 1,
                              .format_raw = raw::kIndex16,
                              .source_data = {0, 0, 0x00, 0x02, 0x00, 0x04},
                              .default_palette_id = kPalettes}),
      texture_file(kUnknownFormat, fixture::unknown_format()),
      {kTruncated, fixture::cut_short()},
      texture_file(kEmpty, {.width = 0, .height = 0, .format_raw = raw::kA8}),
      texture_file(kDxt2, fixture::dxt2()),
  };
}

using ferngate_testing::tool_fixture::Png;
using ferngate_testing::tool_fixture::read_png;

// What `texture` and `export` must write for a good texture: to_rgba8's pixels, palette formats
// through the grey ramp (P8 index i as grey i; Index16 from black at 0 to white at the highest
// index used, here 0x400), DXT2 colours divided by their alpha unless kept premultiplied.
Png expected_png(const DatDatabase& dat, std::uint32_t id, bool keep_premultiplied = false) {
  // P8 maps index i to grey i with alpha 255, so source bytes {0, 1, 128, 255} give four opaque
  // greys.
  if (id == kP8)
    return {4, 1, {0, 0, 0, 255, 1, 1, 1, 255, 128, 128, 128, 255, 255, 255, 255, 255}};
  // The Index16 source bytes read as indices 0, 0x200 and 0x400. Scaling by 255 / 0x400 gives 0,
  // 127 (127.5 truncated) and 255.
  if (id == kIndex16) return {3, 1, {0, 0, 0, 255, 127, 127, 127, 255, 255, 255, 255, 255}};
  // Every other good texture is checked against the library's own decode. `.value()` assumes
  // success, so only IDs from kGoodTextures may reach this line.
  auto image = ferngate_dat::decode_texture(dat, id).value();
  Png png{image.width, image.height, std::move(image.rgba)};
  // Only DXT2 carries premultiplied colours. The tool's default is straight alpha, so the
  // reference is unpremultiplied too unless the flag case asks for the stored values.
  if (id == kDxt2 && !keep_premultiplied) ferngate_dat::unpremultiply(png.rgba);
  return png;
}

// True when `text` is `pattern`, where each '*' in the pattern stands for any run of characters.
bool matches(std::string_view pattern, std::string_view text) {
  // Only the first '*' is handled here; any later stars are handled by the recursive calls on the
  // rest of the pattern.
  const std::size_t star = pattern.find('*');
  // With no star left, the match must be exact, so a pattern like "ferngate: x" does not match
  // "ferngate: xy".
  if (star == std::string_view::npos) return pattern == text;
  // The text before the star must be a literal prefix; its length equals `star`, so the search
  // below starts just past it.
  if (!text.starts_with(pattern.substr(0, star))) return false;
  const std::string_view rest = pattern.substr(star + 1);
  // Tries every split point, including `from == text.size()`, where the remaining text is empty,
  // so a '*' may match nothing. For "a*c" against "abc": "bc" fails, then "c" matches.
  for (std::size_t from = star; from <= text.size(); ++from) {
    if (matches(rest, text.substr(from))) return true;
  }
  return false;
}

// Splits on '\n' without keeping the newline. A trailing newline adds no empty last line and empty
// text gives zero lines, so the line counts in the tests equal the number of printed lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each test gets a fresh temporary directory and archive. dat_ is the library's own view of that
// archive, used to compute the values the tool's output is compared with.
class CliTest : public testing::Test {
 protected:
  // write_file's result is false on success here, so ASSERT_FALSE ends the test if the archive
  // could not be written.
  void SetUp() override {
    ASSERT_FALSE(ferngate_testing::write_file(archive_, ferngate_testing::write_archive(files_)));
    auto dat = DatDatabase::open(archive_);
    ASSERT_TRUE(dat.has_value());
    // DatDatabase is only obtained through open, so the fixture keeps it in an optional filled
    // once opening succeeds.
    dat_.emplace(std::move(*dat));
  }

  // Runs the built tool at FERNGATE_PROGRAM with the given arguments and returns its exit code,
  // standard output and standard error. It is static because it touches no fixture state.
  static ProgramResult ferngate(const std::vector<std::string>& args) {
    return ferngate_testing::run_program(FERNGATE_PROGRAM, args, {});
  }

  ferngate_testing::TempDir dir_;
  // Depends on declaration order: dir_ must be constructed first, because this initializer uses
  // it.
  std::filesystem::path archive_ = dir_ / "portal.dat";
  std::vector<StoredFile> files_ = test_files();
  std::optional<DatDatabase> dat_;
};

TEST_F(CliTest, LsListsFilesSortedByIdAndFiltersByTopByte) {
  // One expected `ls` row: the ID as eight upper-case hex digits, the stored size right-aligned in
  // 10 columns, then the compression word.
  const auto line = [this](std::uint32_t id) {
    const auto& entry = dat_->files().at(id);
    return fmt::format("{:08X} {:>10} {}\n", id, entry.size,
                       entry.is_compressed() ? "compressed" : "uncompressed");
  };
  std::vector<std::uint32_t> all;
  for (const auto& file : files_) all.push_back(file.id);
  // ls lists in ID order, not in test_files order, so the expected list is sorted.
  std::sort(all.begin(), all.end());
  const std::vector<std::uint32_t> textures07 = {kIndex16, kEmpty};
  std::vector<std::uint32_t> textures;
  // Top bytes 06 and 07 are the texture IDs; this is what `--type texture` and the combined 06/07
  // filter should list.
  std::copy_if(all.begin(), all.end(), std::back_inserter(textures),
               [](std::uint32_t id) { return id >> 24 == 6 || id >> 24 == 7; });

  // The filters show that a top byte may be written with or without "0x" and with one or two hex
  // digits, that the option repeats (also as -t), that "texture" means 06 and 07, and that a top
  // byte with no files prints nothing and still exits 0.
  const struct {
    std::vector<std::string> filter;
    std::vector<std::uint32_t> ids;
  } cases[] = {
      {{}, all},
      {{"--type", "0x07"}, textures07},
      {{"--type", "06", "-t", "0x7"}, textures},
      {{"--type", "texture"}, textures},
      {{"--type", "0x05"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("filter {}", fmt::join(c.filter, " ")));
    std::vector<std::string> args = {"ls", archive_.string()};
    args.insert(args.end(), c.filter.begin(), c.filter.end());
    const auto result = ferngate(args);
    std::string expected;
    for (const std::uint32_t id : c.ids) expected += line(id);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
  }
  // The archive's compressed entries say so.
  EXPECT_EQ(line(kArgb).substr(20), "compressed\n");
}

TEST_F(CliTest, LsLongShowsSizesAndTextureDetailsAndJsonHoldsTheSame) {
  // The record cut short is listed as unreadable, and the listing then fails.
  const auto result = ferngate({"ls", "-l", archive_.string()});
  // A single unreadable record makes the whole listing exit 1, although every row is still
  // printed.
  ASSERT_EQ(result.exit_code, 1) << result.err;
  EXPECT_EQ(result.err, "ferngate: 1 of 13 files could not be read (listed as unreadable)\n");
  const auto lines = lines_of(result.out);
  // One row per file, the unreadable record included.
  ASSERT_EQ(lines.size(), files_.size());
  // Returns an empty string when no row has the ID, so the checks below fail with the row shown
  // instead of crashing.
  const auto line_of = [&lines](std::uint32_t id) {
    const std::string prefix = fmt::format("{:08X} ", id);
    const auto found = std::find_if(lines.begin(), lines.end(),
                                    [&](const std::string& l) { return l.starts_with(prefix); });
    return found == lines.end() ? std::string() : *found;
  };
  const auto& compressed = dat_->files().at(kOpaqueCompressed);
  // The long form adds the decompressed size after the stored one: 5000 for the compressed 0xAB
  // run.
  EXPECT_EQ(line_of(kOpaqueCompressed),
            fmt::format("01000002 {:>10}       5000 compressed", compressed.size));
  // Each '*' spans columns whose contents depend on the archive's sizes. The row ends with
  // dimensions and the default palette ID.
  EXPECT_TRUE(matches("06000004         * uncompressed P8 * 4 x 1 04000001", line_of(kP8)))
      << line_of(kP8);
  // The JPEG row shows the stream's 20 x 10 rather than the record's 256 x 256, and "-" where
  // there is no palette.
  EXPECT_TRUE(matches("06000005 * CustomRawJpeg * 20 x 10 -", line_of(kJpeg))) << line_of(kJpeg);
  EXPECT_TRUE(
      matches("06000007 * uncompressed unreadable: " + std::string(kCutShort), line_of(kTruncated)))
      << line_of(kTruncated);

  // The JSON listing, read back, agrees with the archive.
  const auto json = ferngate({"ls", "-l", "--json", "--type", "texture", archive_.string()});
  // Still 1: the unreadable record is a texture, so the texture filter keeps it.
  ASSERT_EQ(json.exit_code, 1) << json.err;
  const auto document = nlohmann::json::parse(json.out);
  ASSERT_TRUE(document.is_array());
  std::vector<std::uint32_t> listed;
  for (const auto& item : document) {
    // IDs are hex strings in the JSON, so they are parsed back with base 16.
    const std::uint32_t id = std::stoul(item.at("id").get<std::string>(), nullptr, 16);
    SCOPED_TRACE(item.dump());
    listed.push_back(id);
    const auto& entry = dat_->files().at(id);
    EXPECT_EQ(item.at("stored_size"), entry.size);
    EXPECT_EQ(item.at("compressed"), entry.is_compressed());
    const auto texture = ferngate_dat::fetch_texture(*dat_, id);
    // decompressed_size is present even for the unreadable record, because it comes from the
    // stored file, not from parsing it.
    EXPECT_EQ(item.at("decompressed_size"), dat_->get_file(id).value().size());
    // An unreadable record has only its error to compare; it has no format, dimensions or palette.
    if (!texture) {
      EXPECT_EQ(item.at("error"), kCutShort);
      continue;
    }
    // The dimensions after decoding: for kJpeg these are the stream's 20 x 10, as in the text
    // listing.
    const auto [width, height] = ferngate_dat::decoded_dimensions(*texture);
    EXPECT_EQ(item.at("format"), fmt::format("{}", texture->format()));
    EXPECT_EQ(item.at("width"), width);
    EXPECT_EQ(item.at("height"), height);
    // palette_id is a hex string when the record names a palette, and JSON null otherwise.
    if (texture->default_palette_id) {
      EXPECT_EQ(item.at("palette_id"), fmt::format("{:08X}", *texture->default_palette_id));
    } else {
      EXPECT_TRUE(item.at("palette_id").is_null());
    }
  }
  std::vector<std::uint32_t> textures;
  for (const auto& file : files_) {
    if (file.id >> 24 == 6 || file.id >> 24 == 7) textures.push_back(file.id);
  }
  std::sort(textures.begin(), textures.end());
  // The JSON array holds exactly the textures, in ascending ID order.
  EXPECT_EQ(listed, textures);
}

TEST_F(CliTest, InfoShowsSizesCountsByTopByteAndTheHeader) {
  const auto result = ferngate({"info", archive_.string()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // The real length on disk and the header's file_size field are both printed. Here they are
  // compared separately, so neither is assumed equal to the other.
  const std::uint64_t length = std::filesystem::file_size(archive_);
  const auto& header = dat_->header();
  // The counts follow from test_files: 13 files, 2 compressed, and 2/1/8/2 under top bytes
  // 01/04/06/07.
  const std::string summary = fmt::format(
      "archive           {}\n"
      "file size         {} bytes; header file_size {}\n"
      "block size        1024 bytes\n"
      "files             13 (2 stored compressed)\n"
      "files by top byte (textures are 06 and 07)\n"
      "  01              2\n"
      "  04              1\n"
      "  06              8\n"
      "  07              2\n"
      "header\n",
      archive_.string(), length, header.file_size);
  // Only the fixed prefix is compared; the header fields after it are each looked for as whole
  // lines.
  EXPECT_EQ(result.out.substr(0, summary.size()), summary);
  const auto lines = lines_of(result.out);
  // Each checked header field must appear as a line: its name padded to 16 columns, the value in
  // decimal, then eight hex digits.
  for (const auto& [name, value] : {std::pair{"magic", header.magic},
                                    {"root_offset", header.root_offset},
                                    {"engine_version", header.engine_version},
                                    {"version_minor", header.version_minor}}) {
    // For example, a value of 1024 gives "1024 (0x00000400)" after the padded name.
    const std::string expected = fmt::format("  {:<16}{} (0x{:08X})", name, value, value);
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
  }
  EXPECT_EQ(result.err, "");
}

TEST_F(CliTest, InfoJsonHoldsTheSameAsTheText) {
  const auto result = ferngate({"info", "--json", archive_.string()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const auto json = nlohmann::json::parse(result.out);
  const auto& header = dat_->header();
  EXPECT_EQ(json.at("archive"), archive_.string());
  EXPECT_EQ(json.at("file_size"), std::filesystem::file_size(archive_));
  EXPECT_EQ(json.at("block_size"), 1024);
  EXPECT_EQ(json.at("file_count"), files_.size());
  EXPECT_EQ(json.at("compressed_count"), 2);
  EXPECT_EQ(json.at("files_by_top_byte"),
            nlohmann::json({{"01", 2}, {"04", 1}, {"06", 8}, {"07", 2}}));
  EXPECT_EQ(json.at("header").at("root_offset"), header.root_offset);
  EXPECT_EQ(json.at("header").at("file_size"), header.file_size);
  EXPECT_EQ(json.at("header").at("version_minor"), header.version_minor);
  // Only the version string's length is checked, not its content.
  EXPECT_EQ(json.at("header").at("version_string").get<std::string>().size(), 32U);
}

TEST_F(CliTest, CatWritesTheStoredFileDecompressed) {
  // kTruncated is included because cat does not parse texture records: it writes the stored bytes,
  // decompressing kOpaqueCompressed and kArgb, and exits 0.
  for (const std::uint32_t id : {kOpaque, kOpaqueCompressed, kArgb, kTruncated}) {
    SCOPED_TRACE(fmt::format("0x{:08X}", id));
    const auto result = ferngate({"cat", archive_.string(), fmt::format("0x{:08X}", id)});
    const Bytes expected = dat_->get_file(id).value();
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(Bytes(result.out.begin(), result.out.end()), expected);
  }
  // The form ferngate prints, in either case.
  EXPECT_EQ(ferngate({"cat", archive_.string(), fmt::format("{:08x}", kOpaque)}).out.size(), 300U);

  // Compressed data cut short: what decompresses is written, and the command fails.
  Bytes original(4000);
  // A pattern repeating every 251 bytes, so the data compresses but is not a single run.
  for (std::size_t i = 0; i < original.size(); ++i)
    original[i] = static_cast<std::uint8_t>(i % 251);
  // Halving the compressed stream makes decompression end before all 4000 bytes are rebuilt.
  Bytes compressed = ferngate_testing::compress_lrs(original);
  compressed.resize(compressed.size() / 2);
  ferngate_testing::ArchiveBuilder builder(1024);
  const std::uint32_t offset = builder.add_chain(compressed);
  // The single directory entry's size is the halved stream's length, so the tool reads only the
  // cut data.
  builder.header().root_offset = ferngate_testing::write_directory(
      builder, {{.bit_flags = 1,
                 .id = 0x01000009,
                 .offset = offset,
                 .size = static_cast<std::uint32_t>(compressed.size())}});
  const auto short_archive = dir_ / "short.dat";
  ASSERT_FALSE(ferngate_testing::write_file(short_archive, std::move(builder).finish()));
  // The library's own output for the cut stream fixes what `cat` must still write before failing.
  const Bytes produced = ferngate_dat::decompress_lrs(compressed);
  // Guards the test's premise: if halving lost nothing, the failure path would not be exercised.
  ASSERT_LT(produced.size(), original.size());
  const auto result = ferngate({"cat", short_archive.string(), "01000009"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(Bytes(result.out.begin(), result.out.end()), produced);
  EXPECT_EQ(result.err, fmt::format("ferngate: 01000009: decompressed {} of 4000 bytes; the "
                                    "compressed data ends early\n",
                                    produced.size()));
}

TEST_F(CliTest, TextureWritesThePixelsOfToRgba8AsPng) {
  // The format name each texture is reported with; the map also drives which IDs are exported.
  const std::map<std::uint32_t, std::string> names = {
      {kRgb, "R8G8B8"},         {kArgb, "A8R8G8B8"},   {kDxt1, "Dxt1"}, {kP8, "P8"},
      {kJpeg, "CustomRawJpeg"}, {kIndex16, "Index16"}, {kDxt2, "Dxt2"},
  };
  for (const auto& [id, name] : names) {
    SCOPED_TRACE(name);
    const auto out = dir_ / fmt::format("{}.png", name);
    // The ID is given in lower-case hex with "0x", and the output path is explicit.
    const auto result =
        ferngate({"texture", archive_.string(), fmt::format("0x{:08x}", id), "-o", out.string()});
    const Png expected = expected_png(*dat_, id);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // Standard output confirms each file as "ID: format W x H -> path", with the decoded size.
    EXPECT_EQ(result.out, fmt::format("{:08X}: {} {} x {} -> {}\n", id, name, expected.width,
                                      expected.height, out.string()));
    const auto png = read_png(out);
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->width, expected.width);
    EXPECT_EQ(png->height, expected.height);
    EXPECT_EQ(png->rgba, expected.rgba);
  }
}

TEST_F(CliTest, TextureOutputIsAFileADirectoryOrStandardOutput) {
  const auto outputs = dir_ / "outputs";
  std::filesystem::create_directory(outputs);
  const std::string id = fmt::format("{:08X}", kDxt2);
  // Each case gives the options and where the PNG must appear; an empty path means the image goes
  // to standard output.
  const struct {
    std::vector<std::string> options;
    std::filesystem::path written;  // empty: standard output
    bool keep_premultiplied = false;
  } cases[] = {
      {{"-o", (outputs / "a.PNG").string()}, outputs / "a.PNG"},
      {{"-o", (outputs / "new").string() + "/"}, outputs / "new" / (id + ".png")},
      {{"-o", outputs.string()}, outputs / (id + ".png")},
      {{"-o", "-"}, {}},
      {{"--keep-premultiplied", "-o", (outputs / "kept.png").string()}, outputs / "kept.png", true},
  };
  // Created before any case runs, so the trailing-slash case writes into an existing directory.
  std::filesystem::create_directory(outputs / "new");
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.options, " ")));
    std::vector<std::string> args = {"texture", archive_.string(), id};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto result = ferngate(args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    std::filesystem::path written = c.written;
    // Standard output holds PNG bytes, so they are saved to a file that read_png can open.
    if (written.empty()) {
      written = dir_ / "stdout.png";
      ASSERT_FALSE(ferngate_testing::write_file(
          written,
          std::span(reinterpret_cast<const std::uint8_t*>(result.out.data()), result.out.size())));
    }
    const auto png = read_png(written);
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->rgba, expected_png(*dat_, kDxt2, c.keep_premultiplied).rgba);
  }
  // The extension picks the encoder.
  const auto dds = ferngate({"texture", archive_.string(), id, "-o", (outputs / "b.dds").string()});
  EXPECT_EQ(dds.exit_code, 0) << dds.err;
  std::ifstream dds_in(outputs / "b.dds", std::ios::binary);
  std::string magic(4, '\0');
  dds_in.read(magic.data(), 4);
  EXPECT_EQ(magic, "DDS ");
  // Straight and stored differ for this texture, so the flag is seen to work.
  EXPECT_NE(expected_png(*dat_, kDxt2).rgba, expected_png(*dat_, kDxt2, true).rgba);
  // Nothing but the files asked for: no temporaries left beside them.
  std::set<std::string> names;
  // A recursive listing of exactly the expected names shows that no temporary or extra file was
  // left.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(outputs)) {
    if (entry.is_regular_file()) names.insert(entry.path().lexically_relative(outputs).string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"a.PNG", "b.dds", "kept.png", id + ".png",
                                          "new/" + id + ".png"}));
}

TEST_F(CliTest, ExportWritesEveryGoodTextureAndReportsTheOthers) {
  // Two levels that do not exist yet, so export must create the parent directories too.
  const auto out = dir_ / "out" / "textures";  // made, parents included
  const auto failures_file = dir_ / "failures.tsv";
  const auto result =
      ferngate({"export", archive_.string(), out.string(), "--failures", failures_file.string()});
  // Exits 1 because 3 of the 10 textures fail, even though the other 7 are written.
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, fmt::format("exported 7 of 10 textures to {}\n", out.string()));

  std::set<std::string> written;
  // Only the seven PNGs appear; a failing texture leaves no file behind.
  for (const auto& entry : std::filesystem::directory_iterator(out)) {
    written.insert(entry.path().filename().string());
  }
  std::set<std::string> expected_names;
  for (const std::uint32_t id : kGoodTextures) {
    SCOPED_TRACE(fmt::format("0x{:08X}", id));
    expected_names.insert(fmt::format("{:08X}.png", id));
    const auto png = read_png(out / fmt::format("{:08X}.png", id));
    ASSERT_TRUE(png.has_value());
    const Png expected = expected_png(*dat_, id);
    EXPECT_EQ(png->width, expected.width);
    // Height is not compared separately: equal pixel vectors with equal width imply it.
    EXPECT_EQ(png->rgba, expected.rgba);
  }
  EXPECT_EQ(written, expected_names);

  // The summary, the failures in ID order with their stage, and the one-line verdict; no
  // progress bar off a terminal.
  const auto lines = lines_of(result.err);
  // Exactly five lines: the summary, one line per failure, and the verdict.
  ASSERT_EQ(lines.size(), 5U) << result.err;
  // Failures are counted by stage: the unreadable record, the unsupported format, and the 0 x 0
  // image the PNG encoder refuses.
  EXPECT_EQ(lines[0], "3 textures failed: 1 bad record, 1 decode failed, 1 png");
  EXPECT_EQ(lines[1], "  06000006: decode failed: pixel format Other(999) is not supported");
  EXPECT_EQ(lines[2], fmt::format("  06000007: {}", kCutShort));
  EXPECT_EQ(lines[3], "  07000002: png: a PNG cannot hold an image of 0 x 0");
  EXPECT_EQ(lines[4], "ferngate: 3 of 10 textures could not be exported");

  // The list: ID, format ("-" where the record could not be read) and message, by tabs.
  std::ifstream listed(failures_file);
  // Reads the whole failures file as one string.
  const std::string list{std::istreambuf_iterator<char>(listed), {}};
  const auto rows = lines_of(list);
  ASSERT_EQ(rows.size(), 3U) << list;
  EXPECT_EQ(rows[0],
            "06000006\tOther(999)\tdecode failed: pixel format Other(999) is not supported");
  EXPECT_EQ(rows[1], fmt::format("06000007\t-\t{}", kCutShort));
  EXPECT_EQ(rows[2], "07000002\tA8\tpng: a PNG cannot hold an image of 0 x 0");
}

TEST_F(CliTest, ExportStopsAtTheFirstOutputError) {
  // A directory where the first texture's file should go: renaming onto it fails.
  const auto out = dir_ / "blocked";
  // 06000001 is the lowest texture ID, so export meets the blocking directory first.
  std::filesystem::create_directories(out / "06000001.png");
  // One thread, so that nothing was started beyond the failing file.
  const auto result = ferngate({"export", "--jobs", "1", archive_.string(), out.string()});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, fmt::format("exported 0 of 10 textures to {}\n", out.string()));
  const std::string error =
      fmt::format("cannot write {}: Is a directory", (out / "06000001.png").string());
  // The failure is given once in the summary and once in the stop message, with the same text.
  EXPECT_EQ(result.err, fmt::format("1 texture failed: 1 write failed\n"
                                    "  06000001: write failed: {0}\n"
                                    "ferngate: export stopped at 06000001: {0}\n",
                                    error));
  // Stopped there: nothing else written, no temporary left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out),
                          std::filesystem::directory_iterator()),
            1);
}

// This uses its own archive rather than the fixture, so the export runs long enough to be
// interrupted partway through.
TEST(ExportInterruptTest, SigintOrSigtermLeavesOnlyCompleteFilesAndNoTemporaries) {
  // Enough textures that the export is still running when the first file appears.
  constexpr std::uint32_t kCount = 3000;
  std::vector<StoredFile> files;
  // A fixed seed keeps the pixel data the same from run to run.
  std::mt19937 random(11);
  for (std::uint32_t i = 0; i < kCount; ++i) {
    // 48 * 48 pixels * 4 bytes = 9216 bytes per texture, about 27 MB over the 3000 textures.
    Bytes pixels(48 * 48 * 4);
    for (auto& byte : pixels) byte = static_cast<std::uint8_t>(random());
    // Consecutive IDs from 0x06000000, so a file's name minus that base gives its index in
    // `files`.
    files.push_back(
        {0x06000000 + i, ferngate_testing::encode_texture({.width = 48,
                                                           .height = 48,
                                                           .format_raw = raw::kA8R8G8B8,
                                                           .source_data = std::move(pixels)})});
  }
  ferngate_testing::TempDir dir;
  const auto archive = dir / "portal.dat";
  ASSERT_FALSE(ferngate_testing::write_file(archive, ferngate_testing::write_archive(files)));
  const struct {
    int signal;
    std::string_view name;
  } cases[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = dir / fmt::format("out-{}", c.name);
    const auto err_file = dir / fmt::format("stderr-{}.txt", c.name);

    // The program with its standard error in a file, interrupted once its first file is there.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Each signal has its own error file, so opening without O_TRUNC finds no earlier contents.
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT, 0644);
    std::vector<std::string> args = {FERNGATE_PROGRAM, "export", archive.string(), out.string()};
    std::vector<char*> argv;
    // posix_spawn needs a null-terminated array of mutable C strings; `args` owns them until the
    // call returns.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, FERNGATE_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Uses the error_code forms because the output directory may not exist yet. Any error ends the
    // loop, and the count so far is returned.
    const auto png_count = [&out] {
      std::error_code error;
      std::ptrdiff_t count = 0;
      for (std::filesystem::directory_iterator it(out, error), end; !error && it != end;
           it.increment(error)) {
        count += it->path().extension() == ".png" ? 1 : 0;
      }
      return count;
    };
    // If no PNG appears within 60 seconds, the signal is sent anyway and the later checks report
    // what happened.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (png_count() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(kill(child, c.signal), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);

    // The tool must handle the signal and exit normally; being killed by the signal fails here.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    // 130 is expected for both SIGINT and SIGTERM.
    EXPECT_EQ(WEXITSTATUS(status), 130);
    std::ifstream err_in(err_file);
    const std::string err{std::istreambuf_iterator<char>(err_in), {}};
    EXPECT_TRUE(err.starts_with(fmt::format("ferngate: export interrupted by {} after ", c.name)))
        << err;
    // Only complete PNGs under final names, each the texture it is named after.
    std::size_t written = 0;
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
      const std::string name = entry.path().filename().string();
      SCOPED_TRACE(name);
      // 12 characters = 8 hex digits + ".png"; any other name is a partly written or stray file.
      ASSERT_TRUE(name.size() == 12 && name.ends_with(".png")) << "a temporary or stray file";
      const std::uint32_t id = std::stoul(name.substr(0, 8), nullptr, 16);
      const auto png = read_png(entry.path());
      ASSERT_TRUE(png.has_value());
      const auto& record = files.at(id - 0x06000000).bytes;
      const auto texture = ferngate_dat::Texture::unpack(record).value();
      // A8R8G8B8 needs no palette, so decoding with NoPalettes gives the expected pixels.
      EXPECT_EQ(png->rgba, texture.to_rgba8(ferngate_dat::NoPalettes{}).value());
      ++written;
    }
    // At least one file was written, but not all 3000, so the export really was stopped partway
    // through.
    EXPECT_GT(written, 0U);
    EXPECT_LT(written, kCount);
  }
}

TEST_F(CliTest, SheetDrawsTheSampleAndFailsWhenAThumbnailDoes) {
  // Only good textures: every format gets its group.
  std::vector<StoredFile> good;
  // Keeps only the seven good textures, so the sheet has one group per format and no failures.
  std::copy_if(files_.begin(), files_.end(), std::back_inserter(good), [](const StoredFile& f) {
    return std::find(kGoodTextures.begin(), kGoodTextures.end(), f.id) != kGoodTextures.end();
  });
  const auto good_archive = dir_ / "good.dat";
  ASSERT_FALSE(ferngate_testing::write_file(good_archive, ferngate_testing::write_archive(good)));
  const auto sheet = dir_ / "sheet.png";
  const auto result = ferngate({"sheet", good_archive.string(), "-o", sheet.string()});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const auto png = read_png(sheet);
  ASSERT_TRUE(png.has_value());
  // The reported pixel size is read from the PNG itself rather than fixed here.
  EXPECT_EQ(result.out, fmt::format("wrote {}: 7 thumbnails of 7 formats, {} x {} pixels\n",
                                    sheet.string(), png->width, png->height));

  // The whole archive: one record cannot be read, one format cannot be decoded; the sheet is
  // still written.
  const auto partial = ferngate({"sheet", archive_.string(), "-o", sheet.string()});
  EXPECT_EQ(partial.exit_code, 1);
  EXPECT_TRUE(
      partial.out.starts_with(fmt::format("wrote {}: 9 thumbnails of 9 formats, ", sheet.string())))
      << partial.out;
  EXPECT_TRUE(partial.err.ends_with(fmt::format(
      "ferngate: {} written with failures: 1 texture unreadable, 1 of 9 thumbnails failed to "
      "decode\n",
      sheet.string())))
      << partial.err;
}

TEST_F(CliTest, CheckPrintsTheCoverageReportAndFailsOnAVerdict) {
  // The report is the check's own text; this archive has an unreadable record.
  const ferngate_coverage::Tallies tallies = ferngate_coverage::walk_textures(*dat_);
  std::string report;
  {
    // The print functions write to a FILE*, so a temporary file captures their text to build the
    // expected output.
    std::FILE* text = std::tmpfile();
    ASSERT_NE(text, nullptr);
    ferngate_coverage::print_distribution(tallies, text);
    ferngate_coverage::print_counters(tallies, text);
    // Returns the failure message, which the tool must also give on standard error.
    const auto failed = ferngate_coverage::failed_verdict(tallies, text);
    EXPECT_EQ(failed, "1 retail Texture records failed to parse");
    // Back to the start before reading, since the writes left the position at the end.
    std::rewind(text);
    for (int ch = std::fgetc(text); ch != EOF; ch = std::fgetc(text))
      report += static_cast<char>(ch);
    static_cast<void>(std::fclose(text));
  }
  const auto result = ferngate({"check", archive_.string()});
  EXPECT_EQ(result.exit_code, 1);
  // Standard output is exactly the report; the verdict appears only on standard error.
  EXPECT_EQ(result.out, report);
  EXPECT_EQ(result.err, "ferngate: check failed: 1 retail Texture records failed to parse\n");

  // The JSON document holds the same counters and every failure.
  const auto json_run = ferngate({"check", "--json", archive_.string()});
  EXPECT_EQ(json_run.exit_code, 1);
  const auto json = nlohmann::json::parse(json_run.out);
  EXPECT_EQ(json.at("passed"), false);
  EXPECT_EQ(json.at("failed_verdict"), "1 retail Texture records failed to parse");
  EXPECT_EQ(json.at("counters").at("decoded_ok"), tallies.decoded_ok);
  EXPECT_EQ(json.at("counters").at("palette_ok"), tallies.palette_ok);
  ASSERT_EQ(json.at("parse_failures").size(), 1U);
  EXPECT_EQ(json.at("parse_failures")[0].at("id"), "06000007");
  EXPECT_EQ(json.at("parse_failures")[0].at("message"), tallies.parse_failures[0].second);
  // Rebuilds the per-format record counts from the JSON rows for comparison with the tallies.
  std::map<std::uint32_t, std::uint64_t> distribution;
  for (const auto& row : json.at("distribution")) {
    distribution[row.at("format_raw")] = row.at("records");
  }
  EXPECT_EQ(distribution, tallies.format_counts);

  // Every verdict holds on enough good textures: status 0.
  std::vector<StoredFile> good;
  // 1001 one-pixel A8 textures, all decodable, so each verdict holds and decoded_ok reaches 1001.
  for (std::uint32_t i = 0; i < 1001; ++i) {
    good.push_back({0x06000000 + i,
                    ferngate_testing::encode_texture(
                        {.width = 1, .height = 1, .format_raw = raw::kA8, .source_data = {7}})});
  }
  const auto good_archive = dir_ / "good.dat";
  ASSERT_FALSE(ferngate_testing::write_file(good_archive, ferngate_testing::write_archive(good)));
  const auto passed = ferngate({"check", good_archive.string()});
  EXPECT_EQ(passed.exit_code, 0) << passed.err;
  EXPECT_NE(passed.out.find("  decoded_ok        = 1001\n"), std::string::npos) << passed.out;
  EXPECT_EQ(passed.err, "");
}

TEST_F(CliTest, DiffComparesContentAndSaysWhatChangedInTextures) {
  std::vector<StoredFile> changed_files;
  // Taken by value so the fixture's files_ stay as they were.
  for (StoredFile file : files_) {
    if (file.id == kPalettes) continue;  // removed
    // Flipping the low bit of byte 5 changes the content but not the size: "300 -> 300 bytes".
    if (file.id == kOpaque) file.bytes[5] ^= 1;
    // Still 2 x 2 R8G8B8, so pixels can be compared, and the diff reports 1 of 4 pixels changed.
    if (file.id == kRgb) {  // one pixel of four differs
      file.bytes = ferngate_testing::encode_texture(
          {.width = 2,
           .height = 2,
           .format_raw = raw::kR8G8B8,
           .source_data = {1, 2, 3, 40, 50, 60, 70, 80, 90, 200, 210, 0}});
    }
    // A change of format and size, so the diff reports both, and no pixel count.
    if (file.id == kDxt1) {  // another format and size
      file.bytes = ferngate_testing::encode_texture(
          {.width = 1, .height = 2, .format_raw = raw::kA8, .source_data = {1, 2}});
    }
    // Only the storage differs, and `diff` compares content, so kArgb counts as the same: 06 has 2
    // changed and 6 same.
    if (file.id == kArgb) file.compress = false;  // stored differently, same content
    changed_files.push_back(std::move(file));
  }
  // A top byte the original archive lacks, so it gets its own group in the summary.
  changed_files.push_back({0x0E000001, {9, 9}});  // added
  const auto changed = dir_ / "changed.dat";
  ASSERT_FALSE(
      ferngate_testing::write_file(changed, ferngate_testing::write_archive(changed_files)));

  // Status 0 for identical archives, 1 when they differ, 2 when one cannot be opened; the error is
  // then the only line and goes to standard error.
  const struct {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> lines;  // the whole output, or the error line
  } cases[] = {
      {{archive_.string(), archive_.string()}, 0, {"0 added, 0 removed, 0 changed"}},
      {{archive_.string(), changed.string()},
       1,
       {"01: 0 added, 0 removed, 1 changed, 1 same", "04: 0 added, 1 removed, 0 changed, 0 same",
        "06: 0 added, 0 removed, 2 changed, 6 same", "0E: 1 added, 0 removed, 0 changed, 0 same",
        "removed 04000001", "added   0E000001", "changed 01000001 300 -> 300 bytes",
        "changed 06000001 36 -> 36 bytes: 1 of 4 pixels differ",
        "changed 06000003 32 -> 26 bytes: format Dxt1 -> A8, 4 x 4 -> 1 x 2",
        "1 added, 1 removed, 3 changed"}},
      {{archive_.string(), (dir_ / "missing.dat").string()},
       2,
       {fmt::format("ferngate: cannot open {}: No such file or directory",
                    (dir_ / "missing.dat").string())}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("diff {}", fmt::join(c.args, " ")));
    std::vector<std::string> args = {"diff"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto result = ferngate(args);
    EXPECT_EQ(result.exit_code, c.status);
    // Status 2 means the output to compare is the error line on standard error.
    EXPECT_EQ(lines_of(c.status == 2 ? result.err : result.out), c.lines);
  }

  // The JSON document, read back.
  const auto result = ferngate({"diff", "--json", archive_.string(), changed.string()});
  EXPECT_EQ(result.exit_code, 1);
  const auto json = nlohmann::json::parse(result.out);
  EXPECT_EQ(json.at("identical"), false);
  EXPECT_EQ(json.at("added"), nlohmann::json({"0E000001"}));
  EXPECT_EQ(json.at("removed"), nlohmann::json({"04000001"}));
  EXPECT_EQ(json.at("by_top_byte").at("06").at("same"), 6);
  ASSERT_EQ(json.at("changed").size(), 3U);
  // Changed entries are in ID order: 01000001, 06000001, 06000003, so index 2 is the DXT1 texture
  // that was replaced.
  const auto& texture = json.at("changed")[2].at("texture");
  EXPECT_EQ(json.at("changed")[2].at("id"), "06000003");
  EXPECT_EQ(texture.at("old_format"), "Dxt1");
  EXPECT_EQ(texture.at("new_format"), "A8");
  EXPECT_EQ(texture.at("new_width"), 1);
  EXPECT_EQ(texture.at("new_height"), 2);
  // With different dimensions there is no pixel-by-pixel comparison, so the count is null; index 1
  // has the same size and shows 1.
  EXPECT_TRUE(texture.at("pixels_differ").is_null());
  EXPECT_EQ(json.at("changed")[1].at("texture").at("pixels_differ"), 1);
}

TEST_F(CliTest, BadArgumentsAndFailuresGiveOneLineAndAStatus) {
  // Damaged archives: too short for a header, random bytes, a truncated copy, a copy whose header
  // claims more bytes than the file has, and a directory.
  const Bytes image = ferngate_testing::write_archive(files_);
  // Writes a damaged copy into the test directory and returns its path for the cases below.
  const auto damaged = [this](const std::string& name, const Bytes& bytes) {
    EXPECT_FALSE(ferngate_testing::write_file(dir_ / name, bytes));
    return (dir_ / name).string();
  };
  // 100 zero bytes, fewer than the 400 a header needs according to the expected message.
  const std::string tiny = damaged("tiny.dat", Bytes(100, 0));
  Bytes noise(5000);
  std::mt19937 random(7);
  for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
  noise[327] = 0x80;  // a block size of at least 2^31
  const std::string random_bytes = damaged("random.dat", noise);
  const std::string truncated =
      damaged("truncated.dat", Bytes(image.begin(), image.begin() + 3000));
  Bytes long_claim = image;
  // Makes the header claim one byte more than the file has. Only this case names --force, and the
  // last check shows --force then lists it.
  ferngate_testing::put_u32(long_claim, 320 + 8, static_cast<std::uint32_t>(image.size() + 1));
  const std::string claims_more = damaged("claims-more.dat", long_claim);
  const std::string a = archive_.string();
  const std::string png = (dir_ / "x.png").string();
  // Status 2 is for usage errors, 1 for failures at run time. A trailing '*' lets the message go
  // on, and "*" alone accepts any message.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;  // the whole line after "ferngate: ", or its start when it ends in '*'
  } cases[] = {
      {{}, 2, "A subcommand is required (see ferngate --help)"},
      {{"bogus", a}, 2, "unknown command 'bogus' (see ferngate --help)"},
      {{"--frob"}, 2, "unknown option '--frob' (see ferngate --help)"},
      {{"ls"}, 2, "ARCHIVE is required (see ferngate ls --help)"},
      {{"ls", a, "--frob"}, 2, "The following argument was not expected: --frob*"},
      {{"ls", a, "--type", "0x100"}, 2, "invalid top byte '0x100': expected 1 to 2 hex digits*"},
      {{"ls", a, "--type", "textures"}, 2, "invalid top byte 'textures'*'texture' for 06 and 07)"},
      {{"cat", a, "zz"}, 2, "invalid file ID 'zz': expected 8 hex digits*"},
      {{"cat", a, "100"},
       2,
       "ambiguous file ID '100': did you mean 00000100 (hex) or 00000064 (decimal 100)?*"},
      {{"cat", a, "0x"}, 2, "invalid file ID '0x'*"},
      {{"cat", a, "-5"}, 2, "*"},
      {{"cat", a, "0x100000000"}, 2, "invalid file ID '0x100000000': expected 1 to 8 hex*"},
      {{"cat", a, "05000000"}, 1, fmt::format("no file 05000000 in {}", a)},
      {{"texture", a, "0x01000001", "-o", png},
       2,
       "01000001 is not a texture: texture IDs have the top byte 06 or 07"},
      {{"texture", a, "06000001", "-o", (dir_ / "x.jpg").string()},
       2,
       fmt::format("cannot write {}: unknown image format '.jpg'; ferngate writes .png, .dds "
                   "(or say which with --format)",
                   (dir_ / "x.jpg").string())},
      {{"texture", a, "06000001", "-o", (dir_ / "x").string()},
       2,
       fmt::format("cannot write {}: no extension to choose the image format by*",
                   (dir_ / "x").string())},
      {{"texture", a, "0x06000006", "-o", png},
       1,
       "06000006: decode failed: pixel format Other(999) is not supported"},
      {{"texture", a, "06000007", "-o", png}, 1, fmt::format("06000007: {}", kCutShort)},
      {{"texture", a, "0x06000001", "-o", "/nonexistent/x.png"},
       1,
       "cannot write /nonexistent/x.png: No such file or directory"},
      {{"info", (dir_ / "missing.dat").string()},
       1,
       fmt::format("cannot open {}: No such file or directory", (dir_ / "missing.dat").string())},
      {{"info", dir_.path().string()},
       1,
       fmt::format("cannot open {}: Is a directory", dir_.path().string())},
      {{"info", tiny},
       1,
       fmt::format("{}: not an archive: the file has 100 bytes, too few for a header "
                   "ending at byte 400",
                   tiny)},
      {{"export", random_bytes, (dir_ / "from-random").string()},
       1,
       fmt::format("{}: not an archive: block size * is larger than the file (5000 bytes)",
                   random_bytes)},
      {{"ls", truncated},
       1,
       fmt::format("{}: not an archive: the header says {} bytes, the file has only 3000",
                   truncated, image.size())},
      {{"info", claims_more},
       1,
       fmt::format("{}: not an archive: the header says {} bytes, the file has only {} (--force "
                   "reads it anyway)",
                   claims_more, image.size() + 1, image.size())},
      {{"export", a, a}, 1, fmt::format("cannot create directory {}: *", a)},
      {{"sheet", a, "-o", png, "--thumb", "8"}, 2, "--thumb: *"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("ferngate {}", fmt::join(c.args, " ")));
    const auto result = ferngate(c.args);
    EXPECT_EQ(result.exit_code, c.status);
    // A failing command prints nothing on standard output.
    EXPECT_EQ(result.out, "");
    ASSERT_EQ(lines_of(result.err).size(), 1U) << result.err;
    EXPECT_TRUE(result.err.ends_with("\n"));
    const std::string line = lines_of(result.err)[0];
    EXPECT_TRUE(matches("ferngate: " + c.message, line)) << line;
    // Messages come without the "file.cpp:line" of the code that raised them.
    EXPECT_EQ(line.find(".cpp:"), std::string::npos) << "a source location: " << line;
  }
  // No failing command leaves an output behind: neither the PNG nor a directory made for an export
  // of a rejected archive.
  EXPECT_FALSE(std::filesystem::exists(png));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "from-random"));

  // --force reads an archive whose header does not fit the file; it is named only where it would
  // (not for the tiny file, the random bytes or the truncated copy above).
  const auto forced = ferngate({"ls", "--force", claims_more});
  EXPECT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_EQ(lines_of(forced.out).size(), files_.size());
}

TEST_F(CliTest, EveryCommandHasHelp) {
  // Each help or version text must exit 0, print on standard output and contain the given text;
  // texture's help is checked twice, for two different mentions.
  const struct {
    std::vector<std::string> args;
    std::string mentions;
  } cases[] = {
      {{"--help"}, "Exit status:\n  0    done"},
      {{"texture", "--help"}, "--format"},
      {{"serve", "--help"}, "8080 to 8099"},
      {{"info", "--help"}, "Usage: ferngate info [OPTIONS] ARCHIVE"},
      {{"ls", "-h"}, "-t,--type TYPE"},
      {{"cat", "--help"}, "Usage: ferngate cat [OPTIONS] ARCHIVE ID"},
      {{"texture", "--help"}, "grey ramp"},
      {{"export", "--help"}, "grey ramp"},
      {{"sheet", "--help"}, "grey ramp"},
      {{"check", "--help"}, "--min-textures"},
      {{"diff", "--help"}, "0 identical, 1 different, 2"},
      {{"--version"}, "ferngate 0.2.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("ferngate {}", fmt::join(c.args, " ")));
    const auto result = ferngate(c.args);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.out.find(c.mentions), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "");
  }
}

}  // namespace
