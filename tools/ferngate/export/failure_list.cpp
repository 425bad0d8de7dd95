/*
 * Formats the textures a command could not handle. TextureFailure::of turns a library DecodeError
 * into stage and cause text. print_failures summarises the counts by stage and lists at most
 * kListedFailures failures on standard error, while write_failure_list puts every failure in a
 * tab-separated file. Messages pass through one_line, so each failure keeps to its own line in
 * both outputs.
 */
#include "export/failure_list.hpp"

#include <algorithm>
#include <cstdio>
#include <map>

#include <fmt/format.h>

#include "commands/arguments.hpp"
#include "output/safe_write.hpp"

namespace ferngate_cli {

namespace {

// A message on one line: the library's texts may hold line breaks or tabs.
std::string one_line(std::string text) {
  // Breaks and tabs become spaces, so a message can neither split its line nor add a column to the
  // tab-separated list.
  std::replace_if(
      text.begin(), text.end(), [](char ch) { return ch == '\n' || ch == '\r' || ch == '\t'; },
      ' ');
  return text;
}

}  // namespace

TextureFailure TextureFailure::of(std::uint32_t id, std::string format,
                                  const ferngate_dat::DecodeError& error) {
  return {.id = id,
          .format = std::move(format),
          .stage = std::string(ferngate_dat::human_stage(error.stage())),
          .message = error.human_cause()};
}

std::string count_of(std::size_t count, std::string_view noun) {
  // The plural only appends "s": count_of(0, "texture") gives "0 textures".
  return fmt::format("{} {}{}", count, noun, count == 1 ? "" : "s");
}

void print_failures(const Failures& failures, const std::filesystem::path& listed_in) {
  if (failures.empty()) return;
  // Counted by stage: a broken decoder shows as one large count.
  std::map<std::string, std::size_t> by_stage;
  for (const TextureFailure& failure : failures) {
    ++by_stage[failure.stage];
  }
  std::string out = fmt::format("{} failed:", count_of(failures.size(), "texture"));
  for (const auto& [stage, count] : by_stage) out += fmt::format(" {} {},", count, stage);
  // Turns the last stage's trailing comma into the line break: "3 textures failed: 2 decode
  // failed, 1 png," becomes "... 1 png\n". failures is not empty here, so at least one stage was
  // appended.
  out.back() = '\n';
  for (std::size_t i = 0; i < failures.size() && i < kListedFailures; ++i) {
    out += fmt::format("  {}: {}: {}\n", format_file_id(failures[i].id), failures[i].stage,
                       one_line(failures[i].message));
  }
  // With 25 failures, the first 20 are listed and then "... and 5 more".
  if (failures.size() > kListedFailures) {
    out += fmt::format("  ... and {} more{}\n", failures.size() - kListedFailures,
                       listed_in.empty() ? " (--failures FILE lists them all)"
                                         : fmt::format(" (all in {})", listed_in.string()));
  }
  fmt::print(stderr, "{}", out);
}

std::expected<void, std::string> write_failure_list(const std::filesystem::path& path,
                                                    const Failures& failures) {
  std::string text;
  for (const TextureFailure& failure : failures) {
    text += fmt::format("{}\t{}\t{}: {}\n", format_file_id(failure.id),
                        failure.format.empty() ? "-" : failure.format, failure.stage,
                        one_line(failure.message));
  }
  // The text's chars are handed over as bytes; the file is written the same way as exported
  // images.
  return write_output_file(
      path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace ferngate_cli
