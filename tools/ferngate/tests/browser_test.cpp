// The pages in a real browser: headless Chromium loads the grid, a texture page and the archive
// page from `ferngate serve`, runs their scripts, and the DOM it prints shows what they did.
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "archive_writer.hpp"
#include "devtools_pipe.hpp"
#include "program_runner.hpp"
#include "server_process.hpp"
#include "temp_dir.hpp"
#include "texture_records.hpp"
#include "tool_fixture.hpp"

namespace {

using ferngate_testing::ServerProcess;
using ferngate_testing::StoredFile;
using Bytes = std::vector<std::uint8_t>;
namespace raw = ferngate_testing::raw_format;

constexpr int kGoodTextures = 20;  // the last one 600 pixels wide, the others 8 x 8
constexpr std::int32_t kWide = 600;
constexpr std::uint32_t kUnknownFormat = 0x06000100;  // listed, but to_rgba8 refuses it
constexpr std::uint32_t kTruncated = 0x06000101;      // its record cannot be parsed
constexpr std::uint32_t kCompressed = 0x01000002;     // 300 bytes, stored compressed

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
      // A8R8G8B8, a colour of its own and a transparent first row.
      const std::int32_t width = i + 1 == kGoodTextures ? kWide : 8;
      Bytes pixels;
      for (std::int32_t p = 0; p < width * 8; ++p) {
        pixels.insert(pixels.end(), {std::uint8_t(i * 12), std::uint8_t(200 - i * 9),
                                     std::uint8_t(p * 4), std::uint8_t(p < width ? 0 : 255)});
      }
      files.push_back(
          {0x06000001U + i, ferngate_testing::encode_texture({.width = width,
                                                              .height = 8,
                                                              .format_raw = raw::kA8R8G8B8,
                                                              .source_data = pixels})});
    }
    files.push_back(
        {kUnknownFormat, ferngate_testing::encode_texture(
                             {.width = 1, .height = 1, .format_raw = 999, .source_data = {1}})});
    files.push_back({kTruncated, {1, 2, 3}});
    files.push_back({0x01000001, Bytes{'<', 'b', '>', 'x'}});
    files.push_back({kCompressed, Bytes(300, 'z'), true});
    const Bytes image = ferngate_testing::write_archive(files, {});
    std::ofstream(dir_ / "portal.dat")
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    server_ = std::make_unique<ServerProcess>(dir_ / "portal.dat");
    ASSERT_TRUE(server_->ok()) << server_->banner();
  }

  // The DOM of the page at `path` after its scripts ran, with a private profile and a time
  // limit; the browser's virtual clock waits for the page's requests.
  std::string dom_of(const std::string& path, const std::string& window = "1280,900") {
    return chromium(path, window, "--dump-dom").out;
  }

  // The page at `path` as the screen shows it, one CSS pixel a pixel, in sRGB.
  ferngate_testing::ProgramResult chromium(const std::string& path, const std::string& window,
                                           const std::string& output) {
    ferngate_testing::TempDir profile;
    auto result = ferngate_testing::run_program(
        chromium_,
        {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--force-device-scale-factor=1", "--force-color-profile=srgb", "--hide-scrollbars",
         "--user-data-dir=" + profile.path().string(), "--window-size=" + window,
         "--virtual-time-budget=10000", output, "http://" + server_->host() + path},
        {}, 120);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result;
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
  // The selection downloads as one zip.
  EXPECT_NE(dom.find("href=\"/files/textures.zip?format=Other%28999%29&amp;as=dds\""),
            std::string::npos)
      << dom;
}

// A chosen format stays chosen, with its count of 0, when the other filters leave no texture of
// it: the person clears it, not the page.
TEST_F(BrowserTest, ChosenFiltersHoldWhenNothingMatches) {
  const std::string dom = dom_of("/?format=Other(999)&min_side=4096");
  EXPECT_EQ(body_attribute(dom, "data-listed"), "0") << dom;
  EXPECT_NE(dom.find("value=\"Other(999)\" checked"), std::string::npos) << dom;
  EXPECT_NE(dom.find("No texture matches these filters."), std::string::npos);
  EXPECT_NE(dom.find("<option value=\"4096\">4,096 px</option>"), std::string::npos);
}

// The grid's filters as a person changes them: after each change, the view the URL holds and
// the format boxes that are ticked. Each change waits for the first page of its list.
constexpr char kChangeLargerSide[] = R"js(
(async () => {
  const pause = () => new Promise((done) => setTimeout(done, 50));
  const until = async (test) => {
    for (let i = 0; i < 600 && !test(); ++i) await pause();
  };
  const listed = () => document.body !== null && document.body.dataset.listed !== undefined;
  const state = () => {
    const query = new URLSearchParams(location.search);
    return { format: query.get("format"), top: query.get("top"),
             min_side: query.get("min_side"), listed: document.body.dataset.listed,
             checked: [...document.querySelectorAll("#format-filter input:checked")]
               .map((box) => box.value) };
  };
  const select = () => document.querySelector("#filters select[name=min_side]");
  const choose = async (value) => {
    delete document.body.dataset.listed;
    select().value = value;
    select().dispatchEvent(new Event("change", { bubbles: true }));
    await until(listed);
    return state();
  };
  await until(() => listed() && [...select().options].some((option) => option.value === "1024"));
  return [state(), await choose("1024"), await choose("")];
})()
)js";

// A chosen format stays chosen, in the URL and on its box, when a later choice leaves nothing
// to show (its count then 0) and after that choice is undone.
TEST_F(BrowserTest, ChosenFormatsSurviveAChoiceThatMatchesNothing) {
  const struct {
    std::string query;
    std::string format;
    std::string top;
  } cases[] = {{"?format=Other(999)", "Other(999)", ""},
               {"?format=A8R8G8B8&top=06", "A8R8G8B8", "06"}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.query);
    ferngate_testing::DevToolsPipe browser(chromium_, {"--window-size=1280,900"});
    ASSERT_TRUE(browser.ok());
    const std::string session = browser.open("http://" + server_->host() + "/" + test.query);
    ASSERT_FALSE(session.empty());
    const nlohmann::json steps = browser.evaluate(session, kChangeLargerSide);
    ASSERT_TRUE(steps.is_array() && steps.size() == 3) << steps.dump();
    const auto top = test.top.empty() ? nlohmann::json() : nlohmann::json(test.top);
    for (std::size_t step = 0; step < 3; ++step) {
      SCOPED_TRACE(steps[step].dump());
      EXPECT_EQ(steps[step]["format"], test.format);
      EXPECT_EQ(steps[step]["top"], top);
      EXPECT_EQ(steps[step]["checked"], nlohmann::json::array({test.format}));
    }
    EXPECT_EQ(steps[1]["min_side"], "1024");
    EXPECT_EQ(steps[1]["listed"], "0");
    EXPECT_EQ(steps[2]["min_side"], nlohmann::json());
    EXPECT_NE(steps[2]["listed"], "0");
  }
}

// The texture page's state once it settled, after the next two frames are painted.
constexpr char kShownAndPainted[] = R"js(
(async () => {
  const pause = () => new Promise((done) => setTimeout(done, 50));
  const settled = () => ["shown", "failed"].includes(document.body?.dataset.state);
  for (let i = 0; i < 600 && !settled(); ++i) await pause();
  const frame = () => new Promise((done) => requestAnimationFrame(done));
  await frame();
  await frame();
  return document.body.dataset.state;
})()
)js";

// With alpha off the picture shows each pixel's stored colour, transparent ones included,
// exactly as the PNG holds it: read back from the screen at 16× zoom. Each texel of the texture
// has a red of its own, so the picture is found on the screen by its first opaque texel.
TEST_F(BrowserTest, AlphaOffShowsTheStoredColoursExactly) {
  const std::string answer = ferngate_testing::raw_exchange(
      server_->port(), "GET /files/06000002.png HTTP/1.1\r\nHost: " + server_->host() +
                           "\r\nConnection: close\r\n\r\n");
  const std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
  const auto png = ferngate_testing::tool_fixture::read_png(
      std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
  ASSERT_TRUE(png);
  ASSERT_EQ(png->width, 8U);
  ASSERT_EQ(png->rgba[3], 0) << "the first row is transparent";
  const auto texel = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* at = &png->rgba[(std::size_t{y} * 8 + x) * 4];
    return Bytes(at, at + 3);
  };

  constexpr std::uint32_t kZoom = 16;
  ferngate_testing::DevToolsPipe browser(chromium_, {"--window-size=1000,700"});
  ASSERT_TRUE(browser.ok());
  const std::string session =
      browser.open("http://" + server_->host() + "/textures/06000002#zoom=16&alpha=off");
  ASSERT_FALSE(session.empty());
  // The screen is taken once the page says the picture is drawn and a frame has been painted.
  EXPECT_EQ(browser.evaluate(session, kShownAndPainted), "shown");
  const std::string shot = browser.screenshot(session);
  const auto screen = ferngate_testing::tool_fixture::read_png(
      std::span(reinterpret_cast<const std::uint8_t*>(shot.data()), shot.size()));
  ASSERT_TRUE(screen);
  const auto pixel = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* at = &screen->rgba[(std::size_t{y} * screen->width + x) * 4];
    return Bytes(at, at + 3);
  };
  std::optional<std::pair<std::uint32_t, std::uint32_t>> origin;
  for (std::uint32_t y = kZoom; y < screen->height && !origin; ++y) {
    for (std::uint32_t x = 0; x + kZoom < screen->width && !origin; ++x) {
      if (pixel(x, y) == texel(0, 1) && pixel(x + kZoom - 1, y) == texel(0, 1)) {
        origin = std::pair{x, y - kZoom};
      }
    }
  }
  ASSERT_TRUE(origin) << "the picture is not on the screen";
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      EXPECT_EQ(
          pixel(origin->first + x * kZoom + kZoom / 2, origin->second + y * kZoom + kZoom / 2),
          texel(x, y));
    }
  }
}

// On a phone-sized screen the facts fold under the picture, which keeps the width.
TEST_F(BrowserTest, NarrowScreensShowThePicture) {
  const std::string dom = dom_of("/textures/06000002", "420,900");
  ASSERT_EQ(body_attribute(dom, "data-state"), "shown") << dom;
  const std::string picture = body_attribute(dom, "data-picture");
  const double scale = std::stod(picture.substr(picture.rfind(',') + 1));
  EXPECT_GE(scale * 8, 300) << picture;
}

TEST_F(BrowserTest, TexturePageShowsThePictureAndItsFacts) {
  const std::string shown = dom_of("/textures/06000002?top=06");
  EXPECT_EQ(body_attribute(shown, "data-state"), "shown") << shown;
  EXPECT_NE(shown.find("<dd>8 × 8 pixels</dd>"), std::string::npos) << shown;
  EXPECT_NE(shown.find("2 of 22"), std::string::npos);
  EXPECT_NE(shown.find("href=\"/textures/06000001?top=06\""), std::string::npos);
  EXPECT_NE(shown.find("href=\"/textures/06000003?top=06\""), std::string::npos);

  EXPECT_NE(shown.find("href=\"/?top=06#at=06000002\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("id=\"download-png\" download=\"06000002.png\" href="), std::string::npos);

  // A texture that cannot be decoded offers no PNG or DDS to download; its stored file stays.
  const std::string failed = dom_of("/textures/06000100");
  EXPECT_EQ(body_attribute(failed, "data-state"), "failed") << failed;
  EXPECT_NE(failed.find("Cannot decode this texture: decode failed: "), std::string::npos)
      << failed;
  std::smatch png_link;
  ASSERT_TRUE(std::regex_search(failed, png_link, std::regex("<a [^>]*id=\"download-png\"[^>]*>")));
  EXPECT_EQ(png_link.str().find("href="), std::string::npos) << png_link.str();
  EXPECT_NE(png_link.str().find("disabled"), std::string::npos) << png_link.str();
  EXPECT_NE(failed.find("href=\"/files/06000100/raw\""), std::string::npos);
}

TEST_F(BrowserTest, ArchivePageShowsTheHeaderAndTopBytes) {
  const std::string dom = dom_of("/archive");
  EXPECT_EQ(body_attribute(dom, "data-state"), "shown") << dom;
  EXPECT_NE(dom.find("<td>0x01</td>"), std::string::npos) << dom;
  EXPECT_NE(dom.find("<td>block_size</td>"), std::string::npos);

  // A compressed file's bytes are counted decompressed, not as stored.
  const std::string file = dom_of("/archive#file=01000002");
  EXPECT_NE(file.find("01000002: bytes 0 to 299 of 300"), std::string::npos) << file;
  EXPECT_NE(file.find("00000000  7A 7A 7A"), std::string::npos);
}

}  // namespace
