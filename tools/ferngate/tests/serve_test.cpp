// End-to-end: `ferngate serve` run on an archive made here, on a port the system picks, asked
// over HTTP as a browser would ask it, and as no browser should.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <ferngate/dat/archive.hpp>
#include <ferngate/dat/decode.hpp>
#include "archive_writer.hpp"
#include "program_runner.hpp"
#include "server/http_transport.hpp"
#include "server/routes.hpp"
#include "server_process.hpp"
#include "temp_dir.hpp"
#include "texture_records.hpp"
#include "tool_fixture.hpp"

namespace {

using ferngate_testing::ServerProcess;
using ferngate_testing::StoredFile;
using ferngate_testing::TextureRecord;
using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;
namespace raw = ferngate_testing::raw_format;

constexpr std::uint32_t kRgb = 0x06000001;
constexpr std::uint32_t kArgb = 0x06000002;  // stored compressed
constexpr std::uint32_t kDxt1 = 0x06000003;
constexpr std::uint32_t kLarge = 0x06000004;      // 200 x 100, for thumbnails
constexpr std::uint32_t kUnknown = 0x06000005;    // to_rgba8 refuses its format
constexpr std::uint32_t kTruncated = 0x06000006;  // unpack fails
constexpr std::uint32_t kHalf = 0x06000007;       // 64 x 64: transparent red | opaque green
constexpr std::uint32_t kA8 = 0x07000001;
constexpr std::uint32_t kDxt2 = 0x07000002;  // colours stored premultiplied by alpha
constexpr std::uint32_t kDxt4 = 0x07000003;  // the same, with interpolated alpha
constexpr std::uint32_t kOther = 0x01000001;
// Textures of noise, 256 x 256: their thumbnails at many sizes are far more than a small cache.
constexpr std::uint32_t kFirstNoise = 0x07000100;
constexpr int kNoiseCount = 8;

Bytes noise(std::size_t length, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(length);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

std::vector<StoredFile> test_files() {
  namespace fixture = ferngate_testing::tool_fixture;
  const auto texture = [](std::uint32_t id, const TextureRecord& record, bool compress = false) {
    return fixture::texture_file(id, record, compress);
  };
  std::vector<StoredFile> files = {
      {kOther, Bytes{'h', 'e', 'l', 'l', 'o'}},
      texture(kRgb, fixture::rgb()),
      texture(kArgb, fixture::argb(), true),
      texture(kDxt1, fixture::dxt1()),
      texture(kLarge, {.width = 200,
                       .height = 100,
                       .format_raw = raw::kR8G8B8,
                       .source_data = noise(200 * 100 * 3, 7)}),
      texture(kUnknown, fixture::unknown_format()),
      {kTruncated, fixture::cut_short()},
      texture(kA8,
              {.width = 2, .height = 2, .format_raw = raw::kA8, .source_data = {0, 85, 170, 255}}),
      texture(kDxt2, fixture::dxt2()),
      texture(kDxt4, {.width = 4,
                      .height = 4,
                      .format_raw = raw::kDxt4,
                      .source_data = {0xFF, 0x00, 0x88, 0xC6, 0xFA, 0x88, 0xC6, 0xFA, 0x00, 0x88,
                                      0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4}}),
  };
  Bytes half;  // A8R8G8B8 is stored as blue, green, red, alpha
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const bool left = x < 32;
      half.insert(half.end(), {0, std::uint8_t(left ? 0 : 255), std::uint8_t(left ? 255 : 0),
                               std::uint8_t(left ? 0 : 255)});
    }
  }
  files.push_back(texture(
      kHalf, {.width = 64, .height = 64, .format_raw = raw::kA8R8G8B8, .source_data = half}));
  for (int i = 0; i < kNoiseCount; ++i) {
    files.push_back(texture(kFirstNoise + i, {.width = 256,
                                              .height = 256,
                                              .format_raw = raw::kA8R8G8B8,
                                              .source_data = noise(256 * 256 * 4, 100 + i)}));
  }
  return files;
}

std::string id_text(std::uint32_t id) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", id);
  return text;
}

std::optional<ferngate_testing::tool_fixture::Png> read_png(const std::string& bytes) {
  return ferngate_testing::tool_fixture::read_png(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

class ServeTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ferngate_testing::TempDir();
    const auto files = test_files();
    const Bytes image = ferngate_testing::write_archive(files, {});
    std::ofstream(archive()).write(reinterpret_cast<const char*>(image.data()),
                                   static_cast<std::streamsize>(image.size()));
    server_ = new ServerProcess(archive());
    ASSERT_TRUE(server_->ok()) << server_->banner();
  }
  static void TearDownTestSuite() {
    // Under AddressSanitizer the exit status also says that nothing the requests made leaked.
    EXPECT_EQ(server_->stop(), 0);
    delete server_;
    delete dir_;
  }
  static std::filesystem::path archive() { return dir_->path() / "portal.dat"; }

  static httplib::Client client() {
    httplib::Client client("127.0.0.1", server_->port());
    client.set_read_timeout(30);
    return client;
  }
  static json get_json(const std::string& path, int status = 200) {
    auto result = client().Get(path);
    EXPECT_TRUE(result) << path;
    if (!result) return {};
    EXPECT_EQ(result->status, status) << path << ": " << result->body;
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json; charset=utf-8");
    return json::parse(result->body, nullptr, false);
  }

  static ferngate_testing::TempDir* dir_;
  static ServerProcess* server_;
};

ferngate_testing::TempDir* ServeTest::dir_ = nullptr;
ServerProcess* ServeTest::server_ = nullptr;

std::vector<std::string> ids_of(const json& page) {
  std::vector<std::string> ids;
  for (const json& texture : page["textures"]) ids.push_back(texture["id"]);
  return ids;
}

TEST_F(ServeTest, InfoDescribesTheArchive) {
  const json info = get_json("/api/info");
  EXPECT_EQ(info["files"], 11 + kNoiseCount);
  EXPECT_EQ(info["textures"], 10 + kNoiseCount);
  EXPECT_EQ(info["block_size"], 1024);
  EXPECT_EQ(info["by_top_byte"][0], json({{"top", "01"}, {"count", 1}, {"textures", false}}));
  EXPECT_EQ(info["formats"]["Unreadable"], 1);
  EXPECT_EQ(info["formats"]["Other(999)"], 1);
  EXPECT_EQ(info["header"][0]["name"], "magic");
}

TEST_F(ServeTest, TextureListsFilterSortAndPage) {
  const std::string noise_first = id_text(kFirstNoise);
  const std::string noise_last = id_text(kFirstNoise + kNoiseCount - 1);
  const struct {
    std::string query;
    std::vector<std::string> ids;
  } cases[] = {
      {"format=Dxt1", {"06000003"}},
      {"format=R8G8B8,A8&sort=area", {"06000001", "07000001", "06000004"}},
      {"format=r8g8b8,a8&sort=SIDE", {"06000001", "07000001", "06000004"}},
      {"format=R8G8B8&format=Dxt1&order=desc", {"06000004", "06000003", "06000001"}},
      {"top=06&min_side=3&max_side=100", {"06000003", "06000007"}},
      {"id=0600000&limit=2&offset=1", {"06000002", "06000003"}},
      {"format=A8R8G8B8&top=06", {"06000002", "06000007"}},
      {"id=0x070001&sort=size&limit=1", {noise_first}},
      {"top=07&sort=area&order=desc&limit=1", {noise_last}},
      {"format=unreadable", {"06000006"}},
      {"format=Other(999)", {"06000005"}},
      {"format=Dxt5", {}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.query);
    EXPECT_EQ(ids_of(get_json("/api/textures?" + test.query)), test.ids);
  }
  // The counts show every format that the other filters keep.
  const json page = get_json("/api/textures?top=06&format=Dxt1&limit=0");
  EXPECT_EQ(page["total"], 1);
  EXPECT_EQ(
      page["format_counts"],
      json({{"A8R8G8B8", 2}, {"Dxt1", 1}, {"Other(999)", 1}, {"R8G8B8", 2}, {"Unreadable", 1}}));
  // Neighbours of a texture within a view, for the texture page's arrows.
  const json at = get_json("/api/textures?top=06&at=06000003&limit=0");
  EXPECT_EQ(at["position"], 2);
  EXPECT_EQ(at["previous"], "06000002");
  EXPECT_EQ(at["next"], "06000004");
  const json first = get_json("/api/textures?top=06&at=0x06000001&limit=0");
  EXPECT_EQ(first["previous"], nullptr);
  EXPECT_EQ(get_json("/api/textures?top=07&at=06000001&limit=0")["position"], nullptr);
}

// The archive page lists files a page at a time, as the grid lists textures.
TEST_F(ServeTest, FileListsPage) {
  const json first = get_json("/api/files?limit=2");
  EXPECT_EQ(first["total"], 11 + kNoiseCount);
  ASSERT_EQ(first["files"].size(), 2U);
  EXPECT_EQ(
      first["files"][0],
      json({{"id", "01000001"}, {"stored_size", 5}, {"compressed", false}, {"is_texture", false}}));
  EXPECT_EQ(first["files"][1]["id"], "06000001");
  const json tops = get_json("/api/files?top=07&offset=3&limit=1");
  EXPECT_EQ(tops["total"], 3 + kNoiseCount);
  EXPECT_EQ(tops["files"][0]["id"], id_text(kFirstNoise));
  EXPECT_EQ(get_json("/api/files?id=0700000&limit=1000")["total"], 3);
}

TEST_F(ServeTest, FileFactsAndRawBytes) {
  const json argb = get_json("/api/files/06000002");
  EXPECT_EQ(argb["format"], "A8R8G8B8");
  EXPECT_EQ(argb["format_raw"], 21);
  EXPECT_EQ(argb["width"], 2);
  EXPECT_EQ(argb["height"], 1);
  EXPECT_EQ(argb["length"], 8);
  EXPECT_EQ(argb["compressed"], true);
  EXPECT_EQ(argb["palette_id"], nullptr);
  EXPECT_EQ(argb["decompressed_size"], 24 + 8);
  const json truncated = get_json("/api/files/06000006");
  EXPECT_TRUE(truncated["error"].get<std::string>().starts_with("bad record: record ends early"))
      << truncated;
  const json other = get_json("/api/files/0x01000001");
  EXPECT_EQ(other["is_texture"], false);
  EXPECT_EQ(other["decompressed_size"], 5);

  auto raw = client().Get("/files/01000001/raw");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->status, 200);
  EXPECT_EQ(raw->body, "hello");
  EXPECT_EQ(raw->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_EQ(raw->get_header_value("Accept-Ranges"), "bytes");

  // A broken-off download resumes with one range; what the server cannot narrow to one range
  // of this version comes whole.
  const std::string etag = raw->get_header_value("ETag");
  const struct {
    httplib::Headers headers;
    int status;
    std::string body;
    std::string content_range;
  } ranges[] = {
      {{{"Range", "bytes=0-1"}}, 206, "he", "bytes 0-1/5"},
      {{{"Range", "bytes=3-"}}, 206, "lo", "bytes 3-4/5"},
      {{{"Range", "bytes=-2"}}, 206, "lo", "bytes 3-4/5"},
      {{{"Range", "bytes=2-100"}}, 206, "llo", "bytes 2-4/5"},
      {{{"Range", "bytes=-100"}}, 206, "hello", "bytes 0-4/5"},
      {{{"Range", "bytes=5-"}},
       416,
       R"({"error":"range not satisfiable: the body has 5 bytes"})",
       "bytes */5"},
      {{{"Range", "bytes=0-0,2-3"}}, 200, "hello", ""},
      {{{"Range", "bytes=3-1"}}, 200, "hello", ""},
      {{{"Range", "lines=0-1"}}, 200, "hello", ""},
      {{{"Range", "bytes=0-1"}, {"If-Range", etag}}, 206, "he", "bytes 0-1/5"},
      {{{"Range", "bytes=0-1"}, {"If-Range", "\"another-version\""}}, 200, "hello", ""},
  };
  for (const auto& range : ranges) {
    SCOPED_TRACE(range.headers.find("Range")->second);
    auto part = client().Get("/files/01000001/raw", range.headers);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, range.status);
    EXPECT_EQ(part->body, range.body);
    EXPECT_EQ(part->get_header_value("Content-Range"), range.content_range);
  }
}

TEST_F(ServeTest, PngsHoldTheDecodedPixels) {
  const auto dat = ferngate_dat::DatDatabase::open(archive()).value();
  // A thumbnail of a texture that already fits its box holds the texture's own pixels.
  const struct {
    std::uint32_t id;
    std::string query;
  } cases[] = {
      {kRgb, ""},        {kArgb, ""}, {kDxt1, ""}, {kLarge, ""},        {kA8, ""},
      {kFirstNoise, ""}, {kDxt2, ""}, {kDxt4, ""}, {kDxt2, "?size=16"}, {kDxt4, "?size=16"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(id_text(test.id) + test.query);
    auto result = client().Get("/files/" + id_text(test.id) + ".png" + test.query);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200);
    EXPECT_EQ(result->get_header_value("Content-Type"), "image/png");
    const auto png = read_png(result->body);
    ASSERT_TRUE(png);
    ferngate_dat::Image expected = ferngate_dat::decode_texture(dat, test.id).value();
    // DXT2 and DXT4 store premultiplied colours; a PNG holds them straight, as the tool writes.
    if (test.id == kDxt2 || test.id == kDxt4) {
      const Bytes premultiplied = expected.rgba;
      ferngate_dat::unpremultiply(expected.rgba);
      ASSERT_NE(expected.rgba, premultiplied);
    }
    EXPECT_EQ(png->width, expected.width);
    EXPECT_EQ(png->height, expected.height);
    EXPECT_TRUE(png->rgba == expected.rgba);
  }
}

// The grid's selection downloads as one zip of stored entries, made while it is sent; Python's
// zipfile reads it back (names, CRCs) and finds each texture's PNG as /files/ID.png gives it.
TEST_F(ServeTest, TheSelectionDownloadsAsOneZip) {
  auto zip = client().Get("/files/textures.zip?top=06&sort=id");
  ASSERT_TRUE(zip);
  ASSERT_EQ(zip->status, 200) << zip->body;
  EXPECT_EQ(zip->get_header_value("Content-Type"), "application/zip");
  EXPECT_EQ(zip->get_header_value("Content-Disposition"), "attachment; filename=\"textures.zip\"");
  const std::filesystem::path file = dir_->path() / "textures.zip";
  std::ofstream(file, std::ios::binary)
      .write(zip->body.data(), static_cast<std::streamsize>(zip->body.size()));
  const std::filesystem::path dxt1 = dir_->path() / "dxt1.png";
  const std::string png = client().Get("/files/06000003.png")->body;
  std::ofstream(dxt1, std::ios::binary).write(png.data(), static_cast<std::streamsize>(png.size()));
  const char* script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "print(z.testzip())\n"
      "print(' '.join(z.namelist()))\n"
      "print(all(i.compress_type == zipfile.ZIP_STORED for i in z.infolist()))\n"
      "print(z.read('06000003.png') == open(sys.argv[2], 'rb').read())\n"
      "print(z.read('failures.txt').decode())\n";
  const auto result = ferngate_testing::run_program(
      "/usr/bin/python3", {"-c", script, file.string(), dxt1.string()}, {}, 60);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out,
            "None\n"
            "06000001.png 06000002.png 06000003.png 06000004.png 06000007.png failures.txt\n"
            "True\n"
            "True\n"
            "06000005: decode failed: pixel format Other(999) is not supported\n"
            "06000006: bad record: record ends early while parsing field 'id' in Texture\n\n");

  const json refused = get_json("/files/textures.zip?as=gif", 400);
  EXPECT_EQ(refused["error"], "invalid as 'gif': expected one of png or dds");
}

TEST_F(ServeTest, DdsDownloadsAreDdsFiles) {
  for (const std::uint32_t id : {kDxt1, kArgb, kRgb}) {
    SCOPED_TRACE(id_text(id));
    auto result = client().Get("/files/" + id_text(id) + ".dds");
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200);
    EXPECT_EQ(result->get_header_value("Content-Type"), "image/vnd-ms.dds");
    EXPECT_EQ(result->get_header_value("Content-Disposition"),
              "attachment; filename=\"" + id_text(id) + ".dds\"");
    EXPECT_TRUE(result->body.starts_with("DDS "));
  }
}

TEST_F(ServeTest, ThumbnailsFitTheirBoxAndKeepTheColours) {
  const struct {
    std::uint32_t id;
    int size;
    std::uint32_t width;
    std::uint32_t height;
  } cases[] = {
      {kLarge, 64, 64, 32},
      {kLarge, 100, 100, 50},
      {kFirstNoise, 17, 17, 17},
      {kRgb, 16, 2, 2},  // never enlarged
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(id_text(test.id) + " size " + std::to_string(test.size));
    auto result =
        client().Get("/files/" + id_text(test.id) + ".png?size=" + std::to_string(test.size));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200);
    const auto png = read_png(result->body);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, test.width);
    EXPECT_EQ(png->height, test.height);
  }
  // Transparent texels lend no colour: the half of transparent red leaves no red in the
  // thumbnail, and the edge between the halves fades out instead of darkening.
  const auto half = read_png(client().Get("/files/06000007.png?size=16")->body);
  ASSERT_TRUE(half);
  ASSERT_EQ(half->width, 16);
  for (std::size_t i = 0; i < half->rgba.size(); i += 4) {
    SCOPED_TRACE(i / 4);
    if (half->rgba[i + 3] == 0) continue;
    EXPECT_EQ(half->rgba[i], 0);
    EXPECT_GE(half->rgba[i + 1], 250);
  }
  EXPECT_EQ(half->rgba[3], 0);
  EXPECT_EQ(half->rgba[15 * 4 + 3], 255);
}

TEST_F(ServeTest, ResponsesRevalidateWithTheirEtag) {
  for (const std::string path :
       {"/files/06000003.png?size=64", "/api/info", "/", "/static/grid.js"}) {
    SCOPED_TRACE(path);
    auto first = client().Get(path);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200);
    const std::string etag = first->get_header_value("ETag");
    EXPECT_FALSE(etag.empty());
    EXPECT_FALSE(first->get_header_value("Cache-Control").empty());
    auto again = client().Get(path, {{"If-None-Match", etag}});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 304);
    EXPECT_TRUE(again->body.empty());
  }
  auto head = client().Head("/files/06000004.png");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());
}

TEST_F(ServeTest, FailuresAreJsonWithAStatusThatSaysWhy) {
  const struct {
    std::string path;
    int status;
    std::string message_start;
  } cases[] = {
      {"/api/files/zz", 400, "invalid file ID 'zz'"},
      {"/api/files/123456789", 400, "invalid file ID"},
      {"/api/files/100", 400, "ambiguous file ID '100': did you mean 00000100"},
      {"/api/textures?at=6000001", 400, "ambiguous file ID '6000001'"},
      {"/api/files/06FFFFFF", 404, "no file with ID 06FFFFFF"},
      {"/files/01000001.png", 404, "no texture with ID 01000001"},
      {"/files/06000005.png", 422, "decode failed: pixel format Other(999) is not supported"},
      {"/files/06000006.png?size=64", 422,
       "bad record: record ends early while parsing field 'id' in Texture"},
      {"/files/06000005.dds", 422, "decode failed: pixel format Other(999) is not supported"},
      {"/files/06000001.png?size=8", 400, "invalid size '8': out of range (16 to 1024)"},
      {"/files/06000001.png?size=big", 400, "invalid size 'big': expected a number from 16"},
      {"/files/06000001.png?alpha=no", 400, "invalid alpha 'no': expected one of on or off"},
      {"/api/textures?sort=colour", 400, "invalid sort 'colour': expected one of id, size"},
      {"/api/textures?limit=5000", 400, "invalid limit '5000': out of range (0 to 1000)"},
      {"/api/textures?offset=4294967296", 400,
       "invalid offset '4294967296': out of range (0 to 4294967295)"},
      {"/api/textures?offset=99999999999999999999999", 400, "invalid offset '9999"},
      {"/api/textures?format=Nope", 400, "invalid format 'Nope': expected one of Unknown, "},
      {"/api/textures?format=Dxt1,Nope", 400, "invalid format 'Nope'"},
      {"/api/textures?top=6", 400, "invalid top byte '6'"},
      {"/api/textures?top=106", 400, "invalid top byte '106'"},
      {"/api/files?top=1", 400, "invalid top byte '1'"},
      {"/api/files?limit=-1", 400, "invalid limit '-1': expected a number"},
      // A NUL in a value would cut it short; it is refused as in the path.
      {"/api/textures?sort=id%00x", 400, "invalid query"},
      {"/api/textures?limit=1%00000", 400, "invalid query"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.path);
    const json body = get_json(test.path, test.status);
    ASSERT_TRUE(body.contains("error")) << body;
    EXPECT_TRUE(body["error"].get<std::string>().starts_with(test.message_start)) << body;
  }
  // The same cause, the same wording, whichever list asks.
  EXPECT_EQ(get_json("/api/files?top=1", 400), get_json("/api/textures?top=1", 400));
  // A range past the end says so in JSON too.
  auto past = client().Get("/files/01000001/raw", {{"Range", "bytes=9-"}});
  ASSERT_TRUE(past);
  EXPECT_EQ(past->status, 416);
  EXPECT_EQ(json::parse(past->body, nullptr, false)["error"],
            "range not satisfiable: the body has 5 bytes");
}

// Pages a person opens get an error page they can read, with its way back; never raw JSON.
// A stored file whose chain of blocks is broken cannot be read: its bytes, its PNG, its DDS and
// its thumbnail are all 422 with the reason in JSON, the same status for the same damage.
TEST_F(ServeTest, ADamagedStoredFileIs422WhateverIsAskedOfIt) {
  const std::filesystem::path damaged = dir_->path() / "damaged.dat";
  std::filesystem::copy_file(archive(), damaged, std::filesystem::copy_options::overwrite_existing);
  const std::uint32_t first_block =
      ferngate_dat::DatDatabase::open(damaged).value().files().at(kLarge).offset;
  {
    // The link word at the start of the first block points far past the end of the file.
    std::fstream file(damaged, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(first_block);
    const char past_the_end[4] = {'\x00', '\x00', '\x00', '\x7F'};
    file.write(past_the_end, sizeof past_the_end);
  }
  ServerProcess own(damaged);
  ASSERT_TRUE(own.ok()) << own.banner();
  httplib::Client http("127.0.0.1", own.port());
  const std::string id = id_text(kLarge);
  for (const std::string& path : {"/files/" + id + "/raw", "/files/" + id + ".png",
                                  "/files/" + id + ".dds", "/files/" + id + ".png?size=64"}) {
    SCOPED_TRACE(path);
    auto result = http.Get(path);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 422) << result->body;
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json; charset=utf-8");
    const json body = json::parse(result->body, nullptr, false);
    EXPECT_FALSE(body.value("error", "").empty()) << result->body;
  }
  EXPECT_EQ(own.stop(), 0);
}

TEST_F(ServeTest, PagesFailWithAPage) {
  const struct {
    std::string path;
    int status;
    std::string message;
  } cases[] = {
      {"/textures/07FFFFFF", 404, "no texture with ID 07FFFFFF"},
      {"/textures/zzzz", 400, "invalid file ID &#39;zzzz&#39;"},
      {"/nothing/here", 404, "no such page"},
      {"/static/missing.js", 404, "no such page"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.path);
    auto result = client().Get(test.path);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, test.status);
    EXPECT_EQ(result->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(result->body.find("<body data-page=\"error\" data-status=\"" +
                                std::to_string(test.status) + "\">"),
              std::string::npos)
        << result->body;
    EXPECT_NE(result->body.find("<p>" + test.message), std::string::npos) << result->body;
  }
  auto icon = client().Get("/favicon.ico");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->status, 200);
  EXPECT_EQ(icon->get_header_value("Content-Type"), "image/svg+xml");
}

// Every response carries these, refusals included.
void expect_safety_headers(const std::string& response) {
  EXPECT_NE(response.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos) << response;
  EXPECT_NE(response.find("Content-Security-Policy: default-src 'self'; script-src 'self'"),
            std::string::npos)
      << response;
}

TEST_F(ServeTest, OnlyRequestsForItsOwnAddressAreAnswered) {
  const std::string port = std::to_string(server_->port());
  const struct {
    std::string host;
    bool allowed;
  } cases[] = {
      {"127.0.0.1:" + port, true},
      {"localhost:" + port, true},
      {"evil.example:" + port, false},  // a rebound name
      {"127.0.0.1.nip.io:" + port, false},
      {"127.0.0.2:" + port, false},
      {"127.0.0.1:1" + port, false},
      {"127.0.0.1", false},
      {"", false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE("Host: " + test.host);
    const std::string response = ferngate_testing::raw_exchange(
        server_->port(),
        "GET /api/info HTTP/1.1\r\nHost: " + test.host + "\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(response.starts_with(test.allowed ? "HTTP/1.1 200 " : "HTTP/1.1 403 ")) << response;
    EXPECT_EQ(response.find("\"block_size\"") != std::string::npos, test.allowed);
    expect_safety_headers(response);
  }
}

// A page of another site can send requests to this address from the person's browser; the
// browser says where they come from, and such requests are refused before any work. So are
// requests that carry two Host fields, whichever of them is ours.
TEST_F(ServeTest, RequestsFromOtherSitesAreRefused) {
  const std::string own = "http://" + server_->host();
  const struct {
    std::string fields;
    std::string status;
  } cases[] = {
      {"", "200"},  // typed in, or a tool
      {"Sec-Fetch-Site: none\r\n", "200"},
      {"Sec-Fetch-Site: same-origin\r\n", "200"},
      {"Sec-Fetch-Site: same-origin\r\nOrigin: " + own + "\r\n", "200"},
      {"Sec-Fetch-Site: cross-site\r\n", "403"},
      {"Sec-Fetch-Site: same-site\r\n", "403"},
      {"Origin: http://evil.example\r\n", "403"},
      {"Origin: null\r\n", "403"},
      {"Origin: " + own + "0\r\n", "403"},
      {"Host: evil.example\r\n", "400"},
      {"Host: " + server_->host() + "\r\n", "400"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.fields);
    const std::string response = ferngate_testing::raw_exchange(
        server_->port(), "GET /api/info HTTP/1.1\r\nHost: " + server_->host() + "\r\n" +
                             test.fields + "Connection: close\r\n\r\n");
    EXPECT_TRUE(response.starts_with("HTTP/1.1 " + test.status + " ")) << response;
    EXPECT_EQ(response.find("\"block_size\"") != std::string::npos, test.status == "200");
  }
}

// Whatever the size of its header fields, a request gets exactly one well-formed answer: its own
// within the limit, the server's 431 past it, with the server's headers either way. The sizes
// run from well within the limit to far past it, through the band where a connection memory of
// 64 KiB fills up (an HTTP library of fixed memory per connection answered twice there), and
// jars of many short cookies (which such a library splits into entries of its own).
TEST_F(ServeTest, EveryRequestNearTheSizeLimitGetsOneAnswer) {
  const auto jar = [](int count, const std::string& separator) {
    std::string cookies;
    for (int i = 0; i < count; ++i)
      cookies += (i ? separator + "c" : "c") + std::to_string(i) + "=v";
    return "Cookie: " + cookies + "\r\n";
  };
  std::vector<std::string> fields;
  for (std::size_t size = 1024; size <= 96 * 1024; size += 1500) {
    fields.push_back("X-Filler: " + std::string(size, 'x') + "\r\n");
  }
  for (std::size_t size = 63 * 1024; size <= 66 * 1024; size += 100) {
    fields.push_back("X-Filler: " + std::string(size, 'x') + "\r\n");
  }
  // Around the limit itself, a byte at a time.
  for (std::size_t size = ferngate_cli::kMaxRequestHeadBytes - 120;
       size <= ferngate_cli::kMaxRequestHeadBytes - 40; ++size) {
    fields.push_back("X-Filler: " + std::string(size, 'x') + "\r\n");
  }
  for (const int cookies :
       {50, 400, 402, 406, 410, 412, 416, 420, 750, 800, 850, 1000, 2000, 4000, 8000}) {
    fields.push_back(jar(cookies, "; "));
  }
  fields.push_back(jar(3000, ";"));
  for (const std::size_t size : {15953, 16384, 20000, 24576, 32000, 32500, 32750}) {
    fields.push_back("Cookie: a=" + std::string(size, 'x') + "\r\n");
    fields.push_back("Cookie: " + std::string(size, ';') + "\r\n");
  }
  fields.push_back("Cookie: a=b\r\nCookie: " + std::string(20000, ';') + "\r\n");
  const std::string start = "GET /api/info HTTP/1.1\r\nHost: " + server_->host() + "\r\n";
  const std::string end = "Connection: close\r\n\r\n";
  const std::regex status_line(R"(HTTP/1\.1 (\d{3}) )");
  for (const std::string& field : fields) {
    SCOPED_TRACE(field.substr(0, 40) + "... (" + std::to_string(field.size()) + " bytes)");
    const std::string response =
        ferngate_testing::raw_exchange(server_->port(), start + field + end);
    const auto count =
        std::distance(std::sregex_iterator(response.begin(), response.end(), status_line),
                      std::sregex_iterator());
    EXPECT_EQ(count, 1) << response.substr(0, 300);
    EXPECT_NE(response.find("\r\nDate: "), std::string::npos) << response.substr(0, 300);
    expect_safety_headers(response.substr(0, response.find("\r\n\r\n")));
    // Refused exactly when past the limit as head_bytes() counts: the request's bytes less the
    // spaces and version around the target and the blank line (14), each field here having one
    // space after its colon.
    const bool refused = response.starts_with("HTTP/1.1 431 ");
    EXPECT_TRUE(response.starts_with("HTTP/1.1 200 ") || refused) << response.substr(0, 300);
    const std::size_t head_bytes = (start + field + end).size() - 14;
    EXPECT_EQ(refused, head_bytes > ferngate_cli::kMaxRequestHeadBytes) << response.substr(0, 300);
  }
}

TEST_F(ServeTest, NoPathReachesTheFileSystemAndOversizedRequestsAreRefused) {
  const std::string host = "Host: " + server_->host() + "\r\n";
  const std::string many_headers = [] {
    std::string headers;
    for (int i = 0; i < 100; ++i) headers += "X-Filler-" + std::to_string(i) + ": x\r\n";
    return headers;
  }();
  const struct {
    std::string request;
    std::string status;
  } cases[] = {
      {"GET /../../etc/passwd HTTP/1.1\r\n", "400"},
      {"GET /static/../../../../etc/passwd HTTP/1.1\r\n", "400"},
      {"GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\n", "400"},
      {"GET /static/..%2f..%2fetc%2fpasswd HTTP/1.1\r\n", "400"},
      {"GET /files/..%2f..%2f..%2fetc%2fpasswd/raw HTTP/1.1\r\n", "400"},
      {"GET /etc/passwd HTTP/1.1\r\n", "404"},
      {"GET //etc/passwd HTTP/1.1\r\n", "404"},
      {"POST /api/info HTTP/1.1\r\nContent-Length: 0\r\n", "405"},
      {"DELETE /files/06000001.png HTTP/1.1\r\n", "405"},
      {"GET /" + std::string(3000, 'a') + " HTTP/1.1\r\n", "414"},
      {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n", "414"},
      {"GET / HTTP/1.1\r\n" + many_headers, "431"},
      // Past what the server reads of a request at all.
      {"GET /" + std::string(40000, 'a') + " HTTP/1.1\r\n", "414"},
      {"GET / HTTP/1.1\r\nX-Filler: " + std::string(40000, 'x') + "\r\n", "431"},
      // A NUL would end the decoded path early, leaving a path that exists.
      {"GET /files/06000001.png%00.txt HTTP/1.1\r\n", "400"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.request.substr(0, 80));
    const std::string response = ferngate_testing::raw_exchange(
        server_->port(), test.request + host + "Connection: close\r\n\r\n");
    EXPECT_TRUE(response.starts_with("HTTP/1.1 " + test.status + " ")) << response.substr(0, 300);
    EXPECT_EQ(response.find("root:"), std::string::npos);
  }
}

// Requests on one connection are answered in order, each once, each with a Date; HTTP/1.0 and
// `Connection: close` close the connection after the answer, and so does a request that
// announces a body (answered without reading it: what follows is not taken for a request). What
// is not HTTP/1.0 or 1.1 is refused by the transport before any route, and the connection
// closed.
TEST_F(ServeTest, ConnectionsCarryRequestsInOrderAndCloseWhenAsked) {
  const std::string host = "Host: " + server_->host() + "\r\n";
  const std::string info = "GET /api/info HTTP/1.1\r\n" + host;
  const std::string close = "Connection: close\r\n\r\n";
  const struct {
    std::string request;
    std::vector<std::string> statuses;
  } cases[] = {
      {info + "\r\nHEAD /api/info HTTP/1.1\r\n" + host + "\r\nGET /nothing HTTP/1.1\r\n" + host +
           "\r\nGET /api/files?limit=1 HTTP/1.1\r\n" + host + close,
       {"200", "200", "404", "200"}},
      {"GET /api/info HTTP/1.0\r\n" + host + "\r\n" + info + close, {"200"}},
      {info + "coNNection: keep-alive, Close\r\n\r\n" + info + close, {"200"}},
      {"POST /api/info HTTP/1.1\r\n" + host + "Content-Length: 40\r\n\r\n" + info + close, {"405"}},
      {"POST /api/info HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + info +
           close,
       {"405"}},
      {"GET /api/info HTTP/2.0\r\n" + host + close, {"505"}},
      {"GET /api/info HTTP/1.1\r\n" + host + "X-Folded: a\r\n b\r\n" + close, {"400"}},
      {"GET /api/info HTTP/1.1\r\n" + host + "Bad Name: x\r\n" + close, {"400"}},
      {"GET /api/info HTTP/1.1\r\n" + host + "No-Colon\r\n" + close, {"400"}},
      {"GET /api/info\r\n\r\n", {"400"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.request.substr(0, 60));
    const std::string response = ferngate_testing::raw_exchange(server_->port(), test.request);
    // Each answer: a status line, fields, a blank line and as many bytes as Content-Length says
    // (none for HEAD).
    std::vector<std::string> statuses;
    std::size_t at = 0;
    while (at < response.size()) {
      const std::size_t end = response.find("\r\n\r\n", at);
      ASSERT_NE(end, std::string::npos) << response.substr(at, 300);
      const std::string head = response.substr(at, end + 4 - at);
      ASSERT_TRUE(head.starts_with("HTTP/1.1 ")) << head;
      statuses.push_back(head.substr(9, 3));
      EXPECT_NE(head.find("\r\nDate: "), std::string::npos) << head;
      std::smatch length;
      const bool sized = std::regex_search(head, length, std::regex("\r\nContent-Length: (\\d+)"));
      EXPECT_TRUE(sized) << head;
      const bool head_only = statuses.size() == 2 && test.request.find("HEAD") != std::string::npos;
      at = end + 4 + (sized && !head_only ? std::stoul(length[1].str()) : 0);
    }
    EXPECT_EQ(statuses, test.statuses) << response.substr(0, 600);
  }
}

// The resident set stays within the cache limit and the fixed base docs/robustness.md states
// (kBaseMiB), whatever the requests: pages of lists, thumbnails of many sizes, whole pictures.
constexpr std::uint64_t kBaseMiB = 40;

TEST_F(ServeTest, ManyClientsAtOnceWithinTheCacheBound) {
  // A server of its own with a 1 MiB cache; the thumbnails asked for add up to far more.
  ServerProcess small(archive(), {"--cache-mib", "1"});
  ASSERT_TRUE(small.ok()) << small.banner();
  constexpr int kClients = 8;
  constexpr int kRequests = 500;
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", small.port());
      client.set_read_timeout(60);
      std::mt19937 random(c);
      for (int r = 0; r < kRequests; ++r) {
        std::string path;
        int expected = 200;
        switch (r % 6) {
          case 0:
            path = "/api/textures?sort=size&limit=50";
            break;
          case 1:
            path = "/api/files?limit=1000&offset=" + std::to_string(random() % 4);
            break;
          case 2:
            path = "/files/06000005.png?size=64";
            expected = 422;
            break;
          case 3:
            path = "/files/" + id_text(kFirstNoise + random() % kNoiseCount) + ".png";
            break;
          default:
            path = "/files/" + id_text(kFirstNoise + random() % kNoiseCount) +
                   ".png?size=" + std::to_string(64 + random() % 192);
        }
        auto result = client.Get(path);
        if (!result || result->status != expected) ++failures;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(failures, 0);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // AddressSanitizer holds freed memory in quarantine, ThreadSanitizer adds shadow memory for
  // every byte touched: under either the resident set says nothing of the cache.
  EXPECT_EQ(small.stop(), 0);
  return;
#endif
  const std::uint64_t peak = small.memory_kib("VmHWM").value();
  EXPECT_LE(peak, (1 + kBaseMiB) * 1024) << "peak " << peak << " KiB";
  EXPECT_EQ(small.stop(), 0);
}

// At most 128 connections are open at once; the next waits in the listen backlog. A connection
// that sends nothing is closed after a few seconds, so silent clients cannot hold the server.
TEST_F(ServeTest, OpenConnectionsAreBoundedAndSilentOnesClosed) {
  ServerProcess own(archive());
  ASSERT_TRUE(own.ok()) << own.banner();
  constexpr int kMaxConnections = 128;
  std::vector<int> silent;
  for (int i = 0; i < kMaxConnections; ++i) {
    silent.push_back(ferngate_testing::connect_to_server(own.port()));
    ASSERT_GE(silent.back(), 0);
  }
  const std::string request =
      "GET /api/info HTTP/1.1\r\nHost: " + own.host() + "\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(ferngate_testing::raw_exchange(own.port(), request, std::chrono::seconds(1)), "");
  EXPECT_TRUE(ferngate_testing::raw_exchange(own.port(), request, std::chrono::seconds(20))
                  .starts_with("HTTP/1.1 200 "));
  for (const int fd : silent) close(fd);
  EXPECT_EQ(own.stop(), 0);
}

// Clients that trickle their header fields in, one line every second, never stay silent long
// enough for the idle timeout; they are closed when their fields are not all in within the
// deadline (10 s), and while they trickle a browser's new connection still gets its page.
TEST_F(ServeTest, TricklingClientsNeitherHoldTheServerNorStayOpen) {
  ServerProcess own(archive());
  ASSERT_TRUE(own.ok()) << own.banner();
  constexpr int kTricklers = 64;
  std::vector<int> tricklers;
  for (int i = 0; i < kTricklers; ++i) {
    const int fd = ferngate_testing::connect_to_server(own.port());
    ASSERT_GE(fd, 0);
    const std::string start = "GET /api/info HTTP/1.1\r\nHost: " + own.host() + "\r\n";
    ASSERT_GT(send(fd, start.data(), start.size(), MSG_NOSIGNAL), 0);
    tricklers.push_back(fd);
  }
  const auto started = std::chrono::steady_clock::now();
  std::atomic<bool> done{false};
  std::atomic<int> closed{0};
  std::thread trickle([&] {
    // One header line per connection per second until every one is closed or 20 s pass.
    for (int line = 0; !done && closed < kTricklers && line < 20; ++line) {
      for (int& fd : tricklers) {
        if (fd < 0) continue;
        const std::string field = "X-Trickle-" + std::to_string(line) + ": x\r\n";
        if (send(fd, field.data(), field.size(), MSG_NOSIGNAL) <= 0) {
          close(fd);
          fd = -1;
          ++closed;
        }
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const std::string page = ferngate_testing::raw_exchange(
      own.port(), "GET / HTTP/1.1\r\nHost: " + own.host() + "\r\nConnection: close\r\n\r\n",
      std::chrono::seconds(3));
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 ")) << page.substr(0, 200);
  trickle.join();
  done = true;
  EXPECT_EQ(closed, kTricklers);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  for (const int fd : tricklers) {
    if (fd >= 0) close(fd);
  }
  EXPECT_EQ(own.stop(), 0);
}

// The archive is read again when the file changes on disk: nothing made from the old bytes is
// served from the cache, and ETags name the version they were made from.
TEST_F(ServeTest, AChangedArchiveIsReadAgain) {
  const std::filesystem::path copy = dir_->path() / "changing.dat";
  std::filesystem::copy_file(archive(), copy, std::filesystem::copy_options::overwrite_existing);
  std::string original;
  {
    std::ifstream in(copy, std::ios::binary);
    original.assign(std::istreambuf_iterator<char>(in), {});
  }
  ServerProcess own(copy);
  ASSERT_TRUE(own.ok()) << own.banner();
  httplib::Client http("127.0.0.1", own.port());
  const std::string thumbnail = "/files/" + id_text(kFirstNoise + kNoiseCount - 1) + ".png?size=64";
  auto before = http.Get(thumbnail);
  ASSERT_TRUE(before);
  ASSERT_EQ(before->status, 200);

  std::filesystem::resize_file(copy, original.size() / 2);
  auto cut = http.Get(thumbnail);
  ASSERT_TRUE(cut);
  EXPECT_NE(cut->status, 200) << "served from the cache: " << cut->status;

  std::ofstream(copy, std::ios::binary | std::ios::trunc)
      .write(original.data(), static_cast<std::streamsize>(original.size()));
  auto after = http.Get(thumbnail);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200) << after->body;
  EXPECT_EQ(after->body, before->body);
  EXPECT_NE(after->get_header_value("ETag"), before->get_header_value("ETag"));
  auto info = http.Get("/api/info", {{"If-None-Match", before->get_header_value("ETag")}});
  ASSERT_TRUE(info);
  EXPECT_EQ(info->status, 200);
  EXPECT_EQ(own.stop(), 0);
}

TEST_F(ServeTest, CtrlCStopsTheServerCleanly) {
  ServerProcess own(archive());
  ASSERT_TRUE(own.ok());
  // An idle keep-alive connection must not hold the server up.
  httplib::Client idle("127.0.0.1", own.port());
  idle.set_keep_alive(true);
  ASSERT_TRUE(idle.Get("/api/info"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(own.stop(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// ferngate hands its command line to the server program as it was typed: every option arrives.
TEST_F(ServeTest, EveryOptionReachesTheServerProgram) {
  const std::filesystem::path cut = dir_->path() / "cut.dat";
  std::filesystem::copy_file(archive(), cut);
  std::filesystem::resize_file(cut, std::filesystem::file_size(cut) - 1);
  ServerProcess refused(cut);
  EXPECT_FALSE(refused.ok()) << refused.banner();

  ServerProcess forced(cut, {"--force", "--bind", "127.0.0.2", "--cache-mib", "1"});
  ASSERT_TRUE(forced.ok()) << forced.banner();
  EXPECT_NE(forced.banner().find("http://127.0.0.2:"), std::string::npos) << forced.banner();
  httplib::Client there("127.0.0.2", forced.port());
  const auto info = there.Get("/api/info");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->status, 200);
  EXPECT_EQ(forced.stop(), 0);
}

// docs/serve.md's route table and `ferngate serve --help` list the routes the server dispatches by.
TEST(ServeRoutes, TheDocsAndTheHelpListEveryRoute) {
  std::ifstream docs(std::filesystem::path(FERNGATE_SOURCE_DIR) / "docs" / "serve.md");
  ASSERT_TRUE(docs);
  std::set<std::string> listed;
  const std::regex row(R"(^\| `([A-Z]+ /[^`]*)` \|)");
  for (std::string line; std::getline(docs, line);) {
    std::smatch match;
    if (std::regex_search(line, match, row)) listed.insert(match[1].str());
  }
  std::set<std::string> routes;
  for (const ferngate_cli::Route& route : ferngate_cli::kRoutes) {
    routes.insert(std::string(route.method) + " " + std::string(route.pattern));
  }
  EXPECT_EQ(listed, routes);

  const auto help = ferngate_testing::run_program(FERNGATE_PROGRAM, {"serve", "--help"}, {}, 60);
  EXPECT_EQ(help.exit_code, 0);
  for (const std::string& route : routes)
    EXPECT_NE(help.out.find(route + " "), std::string::npos) << route;
}

// `ferngate serve` runs the server program installed with it; without one it says where it
// looked and fails, rather than serving nothing.
// When it cannot listen, serve says where and the system's reason, and starts nothing.
TEST_F(ServeTest, AFailureToListenNamesTheReason) {
  // A port of this machine taken by a socket of the test's own.
  const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(taken, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(taken, reinterpret_cast<const sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));

  const struct {
    std::vector<std::string> options;
    std::string message;
  } cases[] = {
      {{"--port", port},
       "ferngate: cannot listen on 127.0.0.1 port " + port + ": Address already in use\n"},
      // 192.0.2.1 is kept for documentation: no machine has it.
      {{"--bind", "192.0.2.1", "--port", "0"},
       "ferngate: cannot listen on 192.0.2.1: Cannot assign requested address\n"},
      {{"--bind", "192.0.2.1"},
       "ferngate: cannot listen on 192.0.2.1 port 8080: Cannot assign requested address\n"},
  };
  for (const auto& test : cases) {
    std::vector<std::string> arguments = {"serve", archive().string()};
    arguments.insert(arguments.end(), test.options.begin(), test.options.end());
    SCOPED_TRACE(arguments.back());
    const auto result = ferngate_testing::run_program(FERNGATE_PROGRAM, arguments, {}, 60);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, test.message);
    EXPECT_EQ(result.out, "");
  }
  close(taken);
}

TEST_F(ServeTest, WithoutItsServerProgramServeSaysWhereItLooked) {
  const ferngate_testing::TempDir alone;
  const std::filesystem::path program = alone / "ferngate";
  std::filesystem::copy_file(FERNGATE_PROGRAM, program);
  const auto result = ferngate_testing::run_program(
      program, {"serve", archive().string(), "--port", "0"}, {{"PATH", alone.path().string()}}, 60);
  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
  EXPECT_NE(result.err.find("ferngate: cannot start the server program: tried " +
                            (alone / "ferngate-serve").string()),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("and ferngate-serve on PATH"), std::string::npos) << result.err;
}

}  // namespace
