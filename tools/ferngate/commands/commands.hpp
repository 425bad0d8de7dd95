// The subcommands of ferngate: one function per subcommand, each in its own file, and the values
// they all take and return.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "export/export_selection.hpp"
#include "export/progress.hpp"
#include "output/image_formats.hpp"
#include "output/png_writer.hpp"

namespace ferngate_cli {

/// Why a subcommand stopped: bad arguments (exit status 2), a failure while doing the work
/// (exit status 1, or 2 for a command whose 1 means "different"), or an interrupt (exit status
/// 130, for SIGINT and SIGTERM alike). `message` is one line without the program's name.
struct CommandError {
  std::string message;
  int status = 1;

  static CommandError usage(std::string message) { return {std::move(message), 2}; }
  static CommandError failure(std::string message) { return {std::move(message), 1}; }
  static CommandError interrupted(std::string message) { return {std::move(message), 130}; }
  int exit_status() const { return status; }
};

/// The exit status of a command that did its work: 0, or 1 where the work found a difference.
using CommandResult = std::expected<int, CommandError>;

/// The archive a command reads. Unless `force` is set, a file whose header does not fit it is
/// refused before anything is read from its directory.
struct ArchiveInput {
  std::filesystem::path path;
  bool force = false;
};

/// Prints the header fields, the number of files by top byte, the compressed count, the block
/// size and the file size; or, with `json`, all of that as one JSON document.
[[nodiscard]] CommandResult run_info(const ArchiveInput& input, bool json);

struct LsOptions {
  /// Only the files whose ID has one of these top bytes; all when empty.
  std::vector<std::uint8_t> top_bytes;
  /// Adds the decompressed size and, for textures, format, dimensions and palette ID.
  bool long_format = false;
  /// One JSON document instead of lines.
  bool json = false;
};

/// Prints one line per file (ID, stored size, compressed or not) sorted by ID.
[[nodiscard]] CommandResult run_ls(const ArchiveInput& archive, const LsOptions& options);

/// Writes the bytes of stored file `id`, decompressed, to standard output. A compressed file that
/// decompresses short is written as far as it goes, and the command fails.
[[nodiscard]] CommandResult run_cat(const ArchiveInput& archive, std::uint32_t id);

struct TextureOptions {
  /// A file (its extension names the format), a directory ending in '/', "-" for standard
  /// output, or empty for <ID>.png in the current directory (image_output's rule).
  std::string output;
  /// The format of --format, where the output's name does not say it.
  std::optional<ImageFormat> format;
  /// Writes DXT2/DXT4 colours as stored instead of straight.
  bool keep_premultiplied = false;
};

/// Decodes texture `id` and writes it as an image file.
[[nodiscard]] CommandResult run_texture(const ArchiveInput& archive, std::uint32_t id,
                                        const TextureOptions& options);

struct ExportOptions {
  std::filesystem::path directory;
  /// Threads that decode, encode and write; the calling thread reports.
  std::size_t jobs = 1;
  ExportFilters filters;
  /// PNG (`<ID>.png`, at `png_level`) or DDS (`<ID>.dds`, the stored blocks where DDS has them).
  ImageFormat format = default_image_format();
  PngLevel png_level = PngLevel::Default;
  /// Where every failure is listed, one per line; none when empty.
  std::filesystem::path failures_file;
  bool keep_premultiplied = false;
  Progress progress = Progress::OnTerminal;
};

/// Writes every texture of the archive that `options.filters` let through into
/// `options.directory` as `<ID>.png`, then a summary of the ones that failed, in ID order; fails
/// when any did. The files, the summary and the failures are the same whatever `options.jobs`.
/// Stops at the first output error (a failure like the others, listed with them; the files of
/// later textures other threads had written are removed), and at SIGINT or SIGTERM once the files
/// in hand are finished.
[[nodiscard]] CommandResult run_export(const ArchiveInput& archive, const ExportOptions& options);

/// What the contact sheet shows, how large, and where it goes.
struct SheetOptions {
  /// Where the sheet is written, by image_output's rule ("sheet.png" when empty).
  std::string output;
  /// Where every failure is listed, one per line; none when empty.
  std::filesystem::path failures_file;
  Progress progress = Progress::OnTerminal;
  /// Thumbnails per format at most.
  int per_format = 8;
  /// Side of the square a thumbnail fits in, in pixels.
  int thumb = 64;
  /// Thumbnails per row.
  int columns = 8;
  /// The title; "ferngate sheet: <archive's file name>" when empty.
  std::string title;
  bool keep_premultiplied = false;
};

/// Writes a contact sheet to `options.output`: thumbnails of a sample of the textures of each
/// format, each group under its format's name.
[[nodiscard]] CommandResult run_sheet(const ArchiveInput& input, const SheetOptions& options);

struct CheckOptions {
  /// The tallies as one JSON document instead of the report.
  bool json = false;
  /// Fewer good textures (decoded or palette-skipped) than this fail the check; nothing for the
  /// check's own threshold, which is made for a full archive.
  std::optional<std::uint64_t> min_textures;
};

/// The coverage check's walk, report and verdicts on `archive`: the report on standard output
/// (or the tallies as JSON), failing when a verdict does not hold.
[[nodiscard]] CommandResult run_check(const ArchiveInput& archive, const CheckOptions& options);

/// Compares two archives file by file, by content after decompression: 0 when they hold the same,
/// 1 when they differ, CommandError (status 2) when one cannot be read.
[[nodiscard]] CommandResult run_diff(const ArchiveInput& old_archive,
                                     const ArchiveInput& new_archive, bool json);

/// The port `serve` tries first; when it is taken, the next ones, kServePortsTried in all.
inline constexpr std::uint16_t kDefaultServePort = 8080;
inline constexpr std::uint16_t kServePortsTried = 20;

/// Where and how the texture browser serves.
struct ServeOptions {
  /// The address to listen on; loopback unless the user says otherwise.
  std::string bind = "127.0.0.1";
  /// The port; none for kDefaultServePort or the next free one, 0 for any.
  std::optional<std::uint16_t> port;
  /// MiB of made images kept for the next request.
  std::size_t cache_mib = 64;
  /// The command line as typed. The ferngate program hands it unchanged to the server program,
  /// which parses it as ferngate did, so that no option is lost on the way.
  std::vector<std::string> command_line;
};

/// Serves the texture browser for `archive` until interrupted (Ctrl-C or SIGTERM): a grid of
/// thumbnails, a page per texture, the archive's facts, and the JSON API under them. Defined in
/// the server program, ferngate-serve (server/serve_command.cpp).
[[nodiscard]] CommandResult run_serve(const ArchiveInput& input, const ServeOptions& options);

/// `serve` in the ferngate program: becomes the server program (ferngate-serve), which parses
/// the same command line and calls run_serve (commands/serve_launcher.cpp).
[[nodiscard]] CommandResult launch_serve(const ArchiveInput& input, const ServeOptions& options);

}  // namespace ferngate_cli
