// The textures a command over many of them could not handle: the first few on the terminal, all
// of them in a file on request.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <ferngate/dat/decode.hpp>

namespace ferngate_cli {

/// One texture that failed: its ID, its format's name when its record could be read ("" when
/// not), what failed ("decode failed", "png") and why.
struct TextureFailure {
  std::uint32_t id = 0;
  std::string format;
  std::string stage;
  std::string message;

  /// The failure of a library stage: the stage and the cause as the library words them.
  static TextureFailure of(std::uint32_t id, std::string format,
                           const ferngate_dat::DecodeError& error);
};
using Failures = std::vector<TextureFailure>;

/// How many failures print_failures lists one by one.
inline constexpr std::size_t kListedFailures = 20;

/// "1 texture", "2 textures".
[[nodiscard]] std::string count_of(std::size_t count, std::string_view noun);

/// Prints to standard error "N textures failed: 2 bad record, 1 decode failed" (by stage), then
/// the first
/// twenty failures one per line and how many more there were (`listed_in` names the file that has
/// them all, when there is one).
void print_failures(const Failures& failures, const std::filesystem::path& listed_in = {});

/// Writes every failure to `path`, one line each: ID, format ("-" when unknown) and message,
/// separated by tabs.
[[nodiscard]] std::expected<void, std::string> write_failure_list(const std::filesystem::path& path,
                                                                  const Failures& failures);

}  // namespace ferngate_cli
