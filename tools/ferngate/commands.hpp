// The subcommands of ferngate: one function per subcommand, each in its own file, and the error
// value they all return.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "export_selection.hpp"
#include "png_writer.hpp"

namespace ferngate_cli {

/// Why a subcommand stopped: bad arguments (exit status 2) or a failure while doing the work
/// (exit status 1). `message` is one line without the program's name.
struct CommandError {
  enum class Kind { Usage, Failure };

  Kind kind = Kind::Failure;
  std::string message;

  static CommandError usage(std::string message) { return {Kind::Usage, std::move(message)}; }
  static CommandError failure(std::string message) { return {Kind::Failure, std::move(message)}; }
  int exit_status() const { return kind == Kind::Usage ? 2 : 1; }
};

using CommandResult = std::expected<void, CommandError>;

/// Prints the header fields, the number of files by top byte, the compressed count, the block
/// size and the file size.
[[nodiscard]] CommandResult run_info(const std::filesystem::path& archive);

/// Prints one line per file (ID, stored size, compressed or not) sorted by ID; with `top_bytes`
/// not empty, only the files whose ID starts with one of them.
[[nodiscard]] CommandResult run_ls(const std::filesystem::path& archive,
                                   const std::vector<std::uint8_t>& top_bytes);

/// Writes the bytes of stored file `id`, decompressed, to standard output.
[[nodiscard]] CommandResult run_cat(const std::filesystem::path& archive, std::uint32_t id);

/// Decodes texture `id` and writes it to `output` as a PNG.
[[nodiscard]] CommandResult run_texture(const std::filesystem::path& archive, std::uint32_t id,
                                        const std::filesystem::path& output);

/// How `export` runs and which textures it writes.
struct ExportOptions {
  /// Threads that decode, encode and write; the calling thread reports.
  std::size_t jobs = 1;
  ExportFilters filters;
  /// PNG (`<ID>.png`, at `png_level`) or DDS (`<ID>.dds`, the stored blocks where DDS has them).
  enum class FileFormat { Png, Dds };
  FileFormat format = FileFormat::Png;
  PngLevel png_level = PngLevel::Default;
};

/// Writes every texture of the archive that `options.filters` let through into `directory` as
/// `<ID>.png` or `<ID>.dds`, then a summary of the ones that failed, in ID order; fails when any
/// did. The files, the summary and the failures are the same whatever `options.jobs`.
[[nodiscard]] CommandResult run_export(const std::filesystem::path& archive,
                                       const std::filesystem::path& directory,
                                       const ExportOptions& options);

/// What the contact sheet shows and how large.
struct SheetOptions {
  /// Thumbnails per format at most.
  int per_format = 8;
  /// Side of the square a thumbnail fits in, in pixels.
  int thumb = 64;
  /// Thumbnails per row.
  int columns = 8;
};

/// Writes a contact sheet to `output`: thumbnails of a sample of the textures of each format,
/// each group under its format's name.
[[nodiscard]] CommandResult run_sheet(const std::filesystem::path& archive,
                                      const std::filesystem::path& output,
                                      const SheetOptions& options);

/// The port `serve` tries first; when it is taken, the next ones.
inline constexpr std::uint16_t kDefaultServePort = 8080;

/// Where and how the texture browser serves.
struct ServeOptions {
  /// The address to listen on; loopback unless the user says otherwise.
  std::string bind = "127.0.0.1";
  /// The port; none for kDefaultServePort or the next free one, 0 for any.
  std::optional<std::uint16_t> port;
  /// MiB of made images kept for the next request.
  std::size_t cache_mib = 64;
};

/// Serves the texture browser for `archive` until interrupted (Ctrl-C or SIGTERM): a grid of
/// thumbnails, a page per texture, the archive's facts, and the JSON API under them.
[[nodiscard]] CommandResult run_serve(const std::filesystem::path& archive,
                                      const ServeOptions& options);

}  // namespace ferngate_cli
