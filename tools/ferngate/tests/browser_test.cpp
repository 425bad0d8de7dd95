// The pages in a real browser: headless Chromium loads the grid, a texture page and the archive
// page from `ferngate serve`, runs their scripts, and the DOM it prints shows what they did.
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "archive_writer.hpp"
#include "program_runner.hpp"
#include "server_process.hpp"
#include "temp_dir.hpp"
#include "texture_records.hpp"

namespace {

using ferngate_testing::ServerProcess;
using ferngate_testing::StoredFile;
using Bytes = std::vector<std::uint8_t>;
namespace raw = ferngate_testing::raw_format;

constexpr int kGoodTextures = 20;
constexpr std::uint32_t kUnknownFormat = 0x06000100;  // listed, but to_rgba8 refuses it
constexpr std::uint32_t kTruncated = 0x06000101;      // its record cannot be parsed

std::filesystem::path find_chromium() {
  for (const char* name : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (std::filesystem::exists(name)) return name;
  }
  return {};
}

// The value of attribute `name` of the <body> element in `dom`.
std::string body_attribute(const std::string& dom, const std::string& name) {
  std::smatch body;
  if (!std::regex_search(dom, body, std::regex("<body[^>]*>"))) return {};
  const std::string tag = body.str();
  std::smatch value;
  if (!std::regex_search(tag, value, std::regex(" " + name + "=\"([^\"]*)\""))) return {};
  return value[1].str();
}

class BrowserTest : public testing::Test {
 protected:
  void SetUp() override {
    chromium_ = find_chromium();
    if (chromium_.empty()) {
      GTEST_SKIP() << "Chromium is not installed (scripts/install-deps test installs it); "
                      "the pages are not tested in a browser";
    }
    std::vector<StoredFile> files;
    for (int i = 0; i < kGoodTextures; ++i) {
      // 8 x 8 A8R8G8B8, a colour of its own and a transparent corner.
      Bytes pixels;
      for (int p = 0; p < 64; ++p) {
        pixels.insert(pixels.end(), {std::uint8_t(i * 12), std::uint8_t(200 - i * 9),
                                     std::uint8_t(p * 4), std::uint8_t(p < 8 ? 0 : 255)});
      }
      files.push_back(
          {0x06000001U + i,
           ferngate_testing::encode_texture(
               {.width = 8, .height = 8, .format_raw = raw::kA8R8G8B8, .source_data = pixels})});
    }
    files.push_back(
        {kUnknownFormat, ferngate_testing::encode_texture(
                             {.width = 1, .height = 1, .format_raw = 999, .source_data = {1}})});
    files.push_back({kTruncated, {1, 2, 3}});
    files.push_back({0x01000001, Bytes{'<', 'b', '>', 'x'}});
    const Bytes image = ferngate_testing::write_archive(files, {});
    std::ofstream(dir_ / "portal.dat")
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    server_ = std::make_unique<ServerProcess>(dir_ / "portal.dat");
    ASSERT_TRUE(server_->ok()) << server_->banner();
  }

  // The DOM of the page at `path` after its scripts ran, with a private profile and a time
  // limit; the browser's virtual clock waits for the page's requests.
  std::string dom_of(const std::string& path) {
    ferngate_testing::TempDir profile;
    const auto result = ferngate_testing::run_program(
        chromium_,
        {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--user-data-dir=" + profile.path().string(), "--window-size=1280,900",
         "--virtual-time-budget=10000", "--dump-dom", "http://" + server_->host() + path},
        {}, 120);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out;
  }

  std::filesystem::path chromium_;
  ferngate_testing::TempDir dir_;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(BrowserTest, GridShowsEveryThumbnailAndMarksTheFailures) {
  const std::string dom = dom_of("/");
  ASSERT_EQ(body_attribute(dom, "data-page"), "grid") << dom;
  EXPECT_EQ(body_attribute(dom, "data-listed"), std::to_string(kGoodTextures + 2));
  // Every tile is on the first screen: each good one loaded, the one refused by the decoder
  // asked for and marked, the unparsable one marked without asking, none broken.
  EXPECT_EQ(body_attribute(dom, "data-requested"), std::to_string(kGoodTextures + 1));
  EXPECT_EQ(body_attribute(dom, "data-loaded"), std::to_string(kGoodTextures));
  EXPECT_EQ(body_attribute(dom, "data-failed"), "2");
  EXPECT_EQ(body_attribute(dom, "data-broken"), "0");
  EXPECT_NE(dom.find("title=\"decode failed: "), std::string::npos) << dom;
  EXPECT_NE(dom.find("title=\"bad record: "), std::string::npos) << dom;
  EXPECT_NE(dom.find("22 textures in this archive"), std::string::npos);
}

TEST_F(BrowserTest, FiltersComeFromTheUrl) {
  const std::string dom = dom_of("/?format=Other(999)");
  EXPECT_EQ(body_attribute(dom, "data-listed"), "1") << dom;
  EXPECT_NE(dom.find("1 texture matches these filters"), std::string::npos);
  EXPECT_NE(dom.find("value=\"Other(999)\" checked"), std::string::npos) << dom;
}

TEST_F(BrowserTest, TexturePageShowsThePictureAndItsFacts) {
  const std::string shown = dom_of("/textures/06000002?top=06");
  EXPECT_EQ(body_attribute(shown, "data-state"), "shown") << shown;
  EXPECT_NE(shown.find("<dd>8 × 8 pixels</dd>"), std::string::npos) << shown;
  EXPECT_NE(shown.find("2 of 22"), std::string::npos);
  EXPECT_NE(shown.find("href=\"/textures/06000001?top=06\""), std::string::npos);
  EXPECT_NE(shown.find("href=\"/textures/06000003?top=06\""), std::string::npos);

  const std::string failed = dom_of("/textures/06000100");
  EXPECT_EQ(body_attribute(failed, "data-state"), "failed") << failed;
  EXPECT_NE(failed.find("Cannot decode this texture: decode failed: "), std::string::npos)
      << failed;
}

TEST_F(BrowserTest, ArchivePageShowsTheHeaderAndTopBytes) {
  const std::string dom = dom_of("/archive");
  EXPECT_EQ(body_attribute(dom, "data-state"), "shown") << dom;
  EXPECT_NE(dom.find("<td>0x01</td>"), std::string::npos) << dom;
  EXPECT_NE(dom.find("<td>block_size</td>"), std::string::npos);
}

}  // namespace
