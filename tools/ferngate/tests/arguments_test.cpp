// The one way ferngate writes file IDs, and every way it reads them back.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "commands/arguments.hpp"

namespace {

using ferngate_cli::format_file_id;
using ferngate_cli::parse_file_id;
using ferngate_cli::parse_file_type;

// A case is accepted when its refusal is empty, and must then read as id; otherwise the error must
// start with the refusal.
TEST(FileIdTest, PrintedIdsReadBackAndOthersAreRefusedWithAHint) {
  const struct {
    std::string text;
    std::uint32_t id;     // when accepted
    std::string refusal;  // the start of the error when refused
  } cases[] = {
      {"06000103", 0x06000103, ""},
      {"0600010a", 0x0600010A, ""},
      {"0600010A", 0x0600010A, ""},
      {"0x0600010A", 0x0600010A, ""},
      {"0X0600010a", 0x0600010A, ""},
      {"0x6000103", 0x06000103, ""},
      {"0x1", 1, ""},
      {"FFFFFFFF", 0xFFFFFFFF, ""},
      {"00000000", 0, ""},
      {"100", 0,
       "ambiguous file ID '100': did you mean 00000100 (hex) or 00000064 (decimal 100)? "},
      {"7", 0, "invalid file ID '7': did you mean 00000007? "},
      {"100663555", 0, "invalid file ID '100663555': did you mean 06000103 (decimal 100663555)? "},
      {"6000103", 0, "ambiguous file ID '6000103': did you mean 06000103 (hex) or 005B8DE7"},
      {"600010A", 0, "invalid file ID '600010A': did you mean 0600010A? "},
      {"4294967296", 0, "invalid file ID '4294967296': expected 8 hex digits "},
      {"060001030", 0, "invalid file ID '060001030': did you mean 03938B06 (decimal 60001030)? "},
      {"0x", 0, "invalid file ID '0x': expected 1 to 8 hex digits after 0x"},
      {"0x100000000", 0, "invalid file ID '0x100000000': expected 1 to 8 hex digits after 0x"},
      {"0x0600010G", 0, "invalid file ID '0x0600010G': expected 1 to 8 hex digits after 0x"},
      {"0600010G", 0, "invalid file ID '0600010G': expected 8 hex digits "},
      {"-5", 0, "invalid file ID '-5': expected 8 hex digits "},
      {" 06000103", 0, "invalid file ID ' 06000103': expected 8 hex digits "},
      {"", 0, "invalid file ID '': expected 8 hex digits "},
  };
  // SCOPED_TRACE tags each failure with the case's text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_file_id(c.text);
    if (c.refusal.empty()) {
      ASSERT_TRUE(parsed.has_value()) << parsed.error();
      EXPECT_EQ(*parsed, c.id);
      // Accepted ids must also survive a round trip through format_file_id.
      EXPECT_EQ(parse_file_id(format_file_id(*parsed)), *parsed);
    } else {
      ASSERT_FALSE(parsed.has_value());
      // Only the start is pinned, so the text after the hint may vary.
      EXPECT_TRUE(parsed.error().starts_with(c.refusal)) << parsed.error();
      // Errors must fit on one line.
      EXPECT_EQ(parsed.error().find('\n'), std::string::npos);
    }
  }
  // The output is eight upper-case hex digits, zero-padded.
  EXPECT_EQ(format_file_id(0x0600010A), "0600010A");
  EXPECT_EQ(format_file_id(1), "00000001");
}

// Checks which top bytes each type argument selects, with 'texture' in any letter case standing
// for 06 and 07.
TEST(FileIdTest, TypesAreTopBytesOrTexture) {
  const struct {
    std::string text;
    // An empty list marks a refusal, so no case can expect an accepted type with zero top bytes.
    std::vector<std::uint8_t> tops;  // empty: refused
  } cases[] = {
      {"06", {0x06}},
      {"0x7", {0x07}},
      {"ff", {0xFF}},
      {"texture", {0x06, 0x07}},
      {"TEXTURE", {0x06, 0x07}},
      {"6", {}},
      {"0x100", {}},
      {"textures", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_file_type(c.text);
    // Refusals here check only that there is an error; the exact text is pinned below for two of
    // them.
    if (c.tops.empty()) {
      EXPECT_FALSE(parsed.has_value());
    } else {
      ASSERT_TRUE(parsed.has_value()) << parsed.error();
      EXPECT_EQ(*parsed, c.tops);
    }
  }
  // A bare one-digit top byte gets a padded suggestion, as '7' does for file IDs.
  EXPECT_EQ(parse_file_type("6").error(),
            "invalid top byte '6': did you mean 06? (top bytes are 2 hex digits, e.g. 06, or 0x "
            "and 1 to 2, or 'texture' for 06 and 07)");
  // Past two digits after 0x, no suggestion is offered, only the expected form.
  EXPECT_EQ(parse_file_type("0x100").error(),
            "invalid top byte '0x100': expected 1 to 2 hex digits after 0x (or 'texture' for 06 "
            "and 07)");
}

}  // namespace
