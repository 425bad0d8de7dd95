/*
 * Builds the ferngate command line from one table of commands. Each Command entry supplies a
 * define function, which registers its arguments, options and help footer on a CLI11 subcommand.
 * It also supplies a run function, which turns the raw strings into typed options and calls the
 * matching run_ function. Every subcommand writes into one shared Arguments value, so parsing
 * fills only the chosen command's fields, and its run function reads those. run_command_line
 * parses, dispatches by subcommand name, then flushes standard output and turns the CommandResult
 * or a flush failure into the exit status. run_program wraps it so that an escaping exception
 * becomes one line on standard error and status 1.
 */
#include "commands/command_line.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <CLI/CLI.hpp>
#include <ferngate/dat/ids.hpp>

#include "commands/arguments.hpp"
#include "export/export_selection.hpp"
#include "output/image_formats.hpp"
#include "report.hpp"
#include "server/routes.hpp"

namespace ferngate_cli {

namespace {

// Shared help text, placed in the footers of texture, export, sheet and serve so that each command
// describes palette drawing the same way.
constexpr char kGreyRampNote[] =
    "Palette formats (P8, Index16) are drawn through a grey ramp, not through their palettes:\n"
    "P8 index i as grey i, Index16 from black at index 0 to white at the highest index the\n"
    "texture uses.";

// Shared help text for the three commands that take --keep-premultiplied: texture, export and
// sheet.
constexpr char kAlphaNote[] =
    "DXT2 and DXT4 store colours premultiplied by alpha; PNG files get them straight (colour x\n"
    "255 / alpha, rounded; alpha 0 gives 0,0,0,0) unless --keep-premultiplied; DDS files keep\n"
    "the stored blocks.";

// A fmt format string, not plain text: {0} is the default file name, "<ID>.png" for texture and
// "sheet.png" for sheet. It must therefore pass through fmt::format, and any literal brace added
// to it would need doubling.
constexpr char kImageOutputNote[] =
    "-o FILE writes FILE, its extension naming the format (.png or .dds, any case); -o DIR/\n"
    "(or an existing directory) writes DIR/{0}; -o - writes to standard output; without -o,\n"
    "{0} in the current directory. --format names the format where the name does not.\n"
    "A regular file is written under a temporary name and renamed when complete; a symbolic\n"
    "link's target likewise; a device or FIFO is written straight through.";

// Appended to the top-level footer and to every subcommand's footer by run_command_line's loop.
constexpr char kArchiveNote[] =
    "Before anything is read, the archive's header is checked against the file (block size,\n"
    "directory offset, file size); --force reads a file that fails that check anyway.";

// Appended to the top-level footer and to every subcommand's footer, next to kArchiveNote and
// kExitStatus.
constexpr char kIdNote[] =
    "IDs are written as ferngate prints them, eight hex digits (06000103), with or without 0x;\n"
    "0x and fewer digits (0x6000103) work too. A shorter number without 0x is refused with the\n"
    "IDs it could mean. Names (formats, levels, 'texture') are read in any case.";

// The statuses listed here come from CommandError (usage 2, failure 1, interrupted 130) and from
// each Command's failure_status (2 for diff).
constexpr char kExitStatus[] =
    "Exit status:\n"
    "  0    done; diff: the archives hold the same\n"
    "  1    failed, the reason on standard error (an archive that cannot be read, a file\n"
    "       that cannot be written, standard output that cannot be written); diff: the\n"
    "       archives differ\n"
    "  2    bad arguments; diff: bad arguments or any failure (an archive it cannot read)\n"
    "  130  export interrupted by SIGINT or SIGTERM (130 for both, deliberately: the run\n"
    "       was stopped, not failed)";

// The machine's hardware threads, at least 1.
std::size_t default_jobs() { return std::max(1U, std::thread::hardware_concurrency()); }

// The values every command may fill; the chosen command reads its own.
struct Arguments {
  // Copied from run_command_line's parameter before parsing; run_serve_command calls it directly,
  // so it must be a callable function whenever serve is chosen.
  ServeHandler serve_handler = nullptr;
  // The archive of every command that uses add_archive; for diff it holds OLD, and its force flag
  // stands for both archives.
  ArchiveInput archive;
  // Only diff's NEW archive; run_diff_command copies its force from archive.
  ArchiveInput new_archive;
  // The ID as typed for cat and texture. parsed_id reads it after CLI11 is done, so a bad ID
  // becomes a usage error (status 2) with parse_file_id's message.
  std::string id;
  // One entry per -t occurrence, as typed; parsed_types flattens them into top bytes.
  std::vector<std::string> types;
  // Shared by info, ls, check and diff; each run function copies it into its own options or passes
  // it on.
  bool json = false;
  // Parsing fills long_format only; run_ls_command fills top_bytes and json.
  LsOptions ls;
  // output and keep_premultiplied are bound directly; format is set from image_format by
  // run_texture_command.
  TextureOptions texture;
  // texture's --format as typed; empty means the output's name, or run_texture, decides.
  std::string image_format;
  // directory, failures_file and keep_premultiplied are bound directly; run_export_command fills
  // the rest from the fields below.
  ExportOptions export_all;
  // Defaults to the hardware thread count; a value given with -j is checked against 1 to 256.
  std::size_t jobs = default_jobs();
  // Each --ids value is a comma-separated list, parsed by parse_id_ranges.
  std::vector<std::string> export_ids;
  // Each --ids-from value names a list to read ("-" for standard input), parsed by read_id_list.
  std::vector<std::string> ids_from;
  // Empty means no format filter.
  std::string only_format;
  bool skip_existing = false;
  // Text rather than ImageFormat so the same parsed_image_format and its message serve both
  // texture and export.
  std::string export_format = "png";
  // Text checked by parse_png_level in run_export_command.
  std::string png_level = "default";
  // Combined with quiet by progress_of, where quiet wins.
  bool progress = false;
  bool quiet = false;
  // Bound directly by define_sheet, except progress, which run_sheet_command sets.
  SheetOptions sheet;
  // json and min_textures are copied in by run_check_command.
  CheckOptions check;
  // The check's own rule: more than its plausible count.
  std::uint64_t min_textures = ferngate_coverage::kPlausibleTextureCount + 1;
  // bind and cache_mib are bound directly; port comes from the int below, and command_line comes
  // from argv after a successful parse.
  ServeOptions serve;
  // Kept as int rather than uint16_t, so that CLI11 range-checks 0 to 65535 before the narrowing
  // cast in run_serve_command.
  int port = -1;  // -1: the default port or the next free one
};

// An IPv4 or IPv6 address in numbers, as --bind takes it.
bool is_ip_address(const std::string& text) {
  // Sixteen bytes holds the larger result, an IPv6 address; the bytes themselves are discarded.
  // inet_pton returns 1 only for valid numeric text. For example, "::1" fails as IPv4 and passes
  // as IPv6, while "localhost" fails both.
  std::array<unsigned char, 16> address{};
  return inet_pton(AF_INET, text.c_str(), address.data()) == 1 ||
         inet_pton(AF_INET6, text.c_str(), address.data()) == 1;
}

// Shorthand for a status-2 error, the status every argument problem found after parsing gets.
CommandError usage(std::string message) { return CommandError::usage(std::move(message)); }

// Given --quiet and --progress together, the result is Quiet, since quiet is tested first.
Progress progress_of(const Arguments& args) {
  if (args.quiet) return Progress::Quiet;
  return args.progress ? Progress::Always : Progress::OnTerminal;
}

// Wraps parse_file_id's message as a usage error, so a malformed ID exits with 2, like a CLI11
// parse error.
std::expected<std::uint32_t, CommandError> parsed_id(const Arguments& args) {
  auto parsed = parse_file_id(args.id);
  if (!parsed) return std::unexpected(usage(std::move(parsed.error())));
  return *parsed;
}

// Concatenates the bytes of every -t value in order, keeping duplicates, since one name can mean
// several bytes ('texture' gives 06 and 07). The first value that does not parse stops the loop
// with its message.
std::expected<std::vector<std::uint8_t>, CommandError> parsed_types(
    const std::vector<std::string>& texts) {
  std::vector<std::uint8_t> tops;
  for (const std::string& text : texts) {
    auto parsed = parse_file_type(text);
    if (!parsed) return std::unexpected(usage(std::move(parsed.error())));
    tops.insert(tops.end(), parsed->begin(), parsed->end());
  }
  return tops;
}

// Empty text means --format was not given and yields nullopt, leaving the choice to the caller. An
// unknown name lists every name image_format_names returns, joined with " or ".
std::expected<std::optional<ImageFormat>, CommandError> parsed_image_format(
    const std::string& name) {
  if (name.empty()) return std::nullopt;
  auto format = image_format_named(name);
  if (!format) {
    return std::unexpected(usage(fmt::format("invalid --format '{}': expected {}", name,
                                             fmt::join(image_format_names(), " or "))));
  }
  return format;
}

// Used by every command except diff, which declares OLD and NEW and one --force of its own.
void add_archive(CLI::App& command, Arguments& args) {
  command.add_option("ARCHIVE", args.archive.path, "the archive file (e.g. portal.dat)")
      ->required()
      ->type_name("PATH");
  command.add_flag("--force", args.archive.force,
                   "read the archive even when its header does not fit the file");
}

// Takes the flag by reference because each command keeps it in its own options struct: texture,
// export_all or sheet.
void add_keep_premultiplied(CLI::App& command, bool& keep) {
  command.add_flag("--keep-premultiplied", keep,
                   "write DXT2/DXT4 colours as stored (premultiplied by alpha) in PNG files");
}

// Binds both flags to shared fields; progress_of turns them into one Progress value.
void add_progress(CLI::App& command, Arguments& args) {
  command.add_flag("--progress", args.progress,
                   "show progress even when standard error is not a terminal (a line every "
                   "few seconds)");
  command.add_flag("--quiet", args.quiet, "no progress, and no summary when all went well");
}

// expected(1) with allow_extra_args(false) makes each occurrence take exactly one word, so "-t 06
// 07" does not read 07 as a second type. TakeAll keeps every occurrence in order instead of only
// the last.
void add_repeatable(CLI::App& command, const std::string& names, std::vector<std::string>& values,
                    const std::string& help, const std::string& type) {
  command.add_option(names, values, help)
      ->type_name(type)
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

// ---- info

void define_info(CLI::App& command, Arguments& args) {
  add_archive(command, args);
  // --json here only fills the shared json field; run_info_command passes it to run_info.
  command.add_flag("--json", args.json, "one JSON document instead of text (docs/json.md)");
}

// No parsing is needed: the archive and the json flag go straight to run_info.
CommandResult run_info_command(Arguments& args) { return run_info(args.archive, args.json); }

// ---- ls

void define_ls(CLI::App& command, Arguments& args) {
  // The footer is set first; run_command_line later appends the ID, archive and exit-status notes
  // after it.
  command.footer(
      "-l adds the decompressed size and, for textures, the format, width x height and palette\n"
      "ID (\"-\" where there is none); on a terminal a header line names the columns. A file\n"
      "whose details cannot be read is listed as unreadable, and the command then fails.\n"
      "--json prints an array of objects (docs/json.md).");
  add_archive(command, args);
  // The values stay text until run_ls_command, so a bad type is reported with parse_file_type's
  // own message.
  add_repeatable(command, "-t,--type", args.types,
                 "only files whose ID has this top byte (06), or 'texture' for 06 and 07 "
                 "(repeatable)",
                 "TYPE");
  command.add_flag("-l,--long", args.ls.long_format,
                   "sizes after decompression and texture details");
  command.add_flag("--json", args.json, "one JSON document instead of lines");
}

// top_bytes and json are copied into the ls options here, because parsing bound them to fields
// shared with other commands.
CommandResult run_ls_command(Arguments& args) {
  auto tops = parsed_types(args.types);
  if (!tops) return std::unexpected(std::move(tops.error()));
  args.ls.top_bytes = std::move(*tops);
  args.ls.json = args.json;
  return run_ls(args.archive, args.ls);
}

// ---- cat

void define_cat(CLI::App& command, Arguments& args) {
  // Describes how run_cat behaves on truncated data; the shared notes are appended after this
  // text.
  command.footer(
      "A compressed file whose data ends before its declared size is written as far as it goes,\n"
      "and the command fails saying how much was decompressed.");
  add_archive(command, args);
  // Kept as text so parse_file_id, rather than CLI11, judges the ID and its message.
  command.add_option("ID", args.id, "the file's ID")->required()->type_name("ID");
}

// An ID that does not parse stops the command with status 2 before the archive is opened.
CommandResult run_cat_command(Arguments& args) {
  auto id = parsed_id(args);
  if (!id) return std::unexpected(std::move(id.error()));
  return run_cat(args.archive, *id);
}

// ---- texture

void define_texture(CLI::App& command, Arguments& args) {
  // kImageOutputNote's {0} becomes "<ID>.png", the name used when -o is absent.
  command.footer(fmt::format("{}\n{}\n{}", fmt::format(kImageOutputNote, "<ID>.png"), kGreyRampNote,
                             kAlphaNote));
  add_archive(command, args);
  command.add_option("ID", args.id, "the texture's ID (top byte 06 or 07)")
      ->required()
      ->type_name("ID");
  command.add_option("-o,--output", args.texture.output, "where to write (see below)")
      ->type_name("FILE|DIR/|-");
  // Bound to image_format rather than texture.format, because the name must be parsed first.
  command
      .add_option("--format", args.image_format,
                  "png, or dds (the stored DXT blocks as they are), where -o does not say")
      ->type_name("FORMAT");
  add_keep_premultiplied(command, args.texture.keep_premultiplied);
}

// The ID is checked before the format, so a command with both wrong reports the ID. A nullopt
// format is passed on as is, leaving run_texture to go by the output's name.
CommandResult run_texture_command(Arguments& args) {
  auto id = parsed_id(args);
  if (!id) return std::unexpected(std::move(id.error()));
  auto format = parsed_image_format(args.image_format);
  if (!format) return std::unexpected(std::move(format.error()));
  args.texture.format = *format;
  return run_texture(args.archive, *id, args.texture);
}

// ---- export

void define_export(CLI::App& command, Arguments& args) {
  // The two {} take kGreyRampNote and kAlphaNote. kImageOutputNote is not used because export
  // always writes <ID> files into DIR.
  command.footer(fmt::format(
      "Writes every texture (IDs 06... and 07...) into DIR as <ID>.png (or <ID>.dds), e.g.\n"
      "06000001.png, each under a temporary name renamed when complete (temporaries that a\n"
      "killed export left are removed), with a progress bar when standard error is a\n"
      "terminal. Then lists the first 20 textures that could not be exported (--failures FILE\n"
      "lists them all, one per line: ID, format, message, separated by tabs), and fails if any\n"
      "could not. A file that cannot be written (permission, full disk) is listed with them\n"
      "and stops the export: files that other threads wrote for later textures are removed,\n"
      "so the files and the summary are those of the textures before it, whatever --jobs.\n"
      "Ctrl-C (SIGINT) or SIGTERM finishes the files in hand, removes temporaries, prints the\n"
      "summary so far and exits with status 130 (either signal); a signal ignored when the\n"
      "export started (a shell's `cmd &`) stays ignored. --jobs threads decode and write; the\n"
      "files, the summary and the failures (in ID order) are the same whatever their number.\n"
      "The filters combine: a texture is written when every filter given lets it through; a\n"
      "record that cannot be read has no format and is left out by --only-format. An ID given\n"
      "alone must be a texture's; a filter that matches nothing says so.\n{}\n{}",
      kGreyRampNote, kAlphaNote));
  add_archive(command, args);
  command
      .add_option("DIR", args.export_all.directory,
                  "the directory to write into (created if needed)")
      ->required()
      ->type_name("DIR");
  command
      .add_option("--failures", args.export_all.failures_file,
                  "list every failure in FILE (written even when there are none)")
      ->type_name("FILE");
  add_keep_premultiplied(command, args.export_all.keep_premultiplied);
  // Values outside 1 to 256 are refused by CLI11 as a parse error, status 2.
  command
      .add_option("-j,--jobs", args.jobs,
                  "threads that decode and write (default: the machine's hardware threads)")
      ->check(CLI::Range(std::size_t{1}, std::size_t{256}))
      ->type_name("N");
  // Parsed in run_export_command, which also refuses any top byte other than 06 or 07.
  add_repeatable(command, "-t,--type", args.types,
                 "only textures whose ID has this top byte, 06 or 07 (repeatable)", "TYPE");
  add_repeatable(command, "--ids", args.export_ids,
                 "only these IDs: IDs and ranges separated by commas, e.g. "
                 "0x06000000-0x0600FFFF,07000001 (repeatable)",
                 "IDS");
  add_repeatable(command, "--ids-from", args.ids_from,
                 "only the IDs listed in LIST, one ID or range per line ('#' starts a comment): "
                 "a file, a pipe, or - for standard input (repeatable)",
                 "LIST");
  command
      .add_option("--only-format", args.only_format,
                  "only textures of these formats, named as ls -l shows them, in any case, "
                  "e.g. Dxt1,Dxt5")
      ->type_name("FORMATS");
  // capture_default_str shows the default "png" in --help.
  command
      .add_option("--format", args.export_format, "png, or dds (the stored DXT blocks as they are)")
      ->capture_default_str();
  command
      .add_option("--png-level", args.png_level,
                  "how hard PNG compression works: fast, default or best")
      ->capture_default_str();
  command.add_flag("--skip-existing", args.skip_existing,
                   "keep the files already in DIR under their final names (resumes an "
                   "interrupted export)");
  add_progress(command, args);
}

// Every argument is turned into options and checked before run_export starts, and each check
// returns a usage error (status 2). Nothing is read or written when any argument is wrong.
CommandResult run_export_command(Arguments& args) {
  ExportOptions& options = args.export_all;
  options.jobs = args.jobs;
  options.progress = progress_of(args);
  auto tops = parsed_types(args.types);
  if (!tops) return std::unexpected(std::move(tops.error()));
  for (const std::uint8_t top : *tops) {
    // Shifting the byte into the top of an ID gives the smallest ID with that top byte. For
    // example, 0x06 gives 0x06000000, which is_texture_id accepts, while 0x05 gives 0x05000000 and
    // is refused as "--type 05".
    if (!ferngate_dat::is_texture_id(std::uint32_t{top} << 24)) {
      return std::unexpected(usage(fmt::format(
          "--type {:02X}: export writes textures, whose IDs have the top byte 06 or 07", top)));
    }
  }
  options.filters.top_bytes = std::move(*tops);
  // Ranges from every --ids and every --ids-from are appended into one list, filters.ids; their
  // order follows the command line.
  for (const std::string& text : args.export_ids) {
    auto ranges = parse_id_ranges(text);
    if (!ranges) return std::unexpected(usage(fmt::format("--ids: {}", ranges.error())));
    options.filters.ids.insert(options.filters.ids.end(), ranges->begin(), ranges->end());
  }
  for (const std::string& list : args.ids_from) {
    auto ranges = read_id_list(list);
    if (!ranges) return std::unexpected(usage(fmt::format("--ids-from: {}", ranges.error())));
    options.filters.ids.insert(options.filters.ids.end(), ranges->begin(), ranges->end());
  }
  // Only a range of one ID must be a texture's. A wider range such as 0x05000000-0x07FFFFFF may
  // span other types and is simply filtered, so only the single non-texture ID is refused here.
  for (const IdRange& range : options.filters.ids) {
    if (range.first == range.last && !ferngate_dat::is_texture_id(range.first)) {
      return std::unexpected(
          usage(fmt::format("{} is not a texture: texture IDs have the top byte 06 or 07",
                            format_file_id(range.first))));
    }
  }
  // With no --only-format, filters.formats keeps its default.
  if (!args.only_format.empty()) {
    auto formats = parse_format_names(args.only_format);
    if (!formats) return std::unexpected(usage(std::move(formats.error())));
    options.filters.formats = std::move(*formats);
  }
  options.filters.skip_existing = args.skip_existing;
  auto format = parsed_image_format(args.export_format);
  if (!format) return std::unexpected(std::move(format.error()));
  // --format "" gives nullopt, which falls back to default_image_format.
  options.format = format->value_or(default_image_format());
  // The text must be one of the three levels the error message names; any other is refused with
  // status 2.
  const auto level = parse_png_level(args.png_level);
  if (!level) {
    return std::unexpected(usage(
        fmt::format("invalid --png-level '{}': expected fast, default or best", args.png_level)));
  }
  options.png_level = *level;
  return run_export(args.archive, options);
}

// ---- sheet

void define_sheet(CLI::App& command, Arguments& args) {
  // kImageOutputNote's {0} becomes "sheet.png", followed by the grey-ramp and alpha notes.
  command.footer(fmt::format(
      "Draws thumbnails of a sample of the textures of each format, spread over their IDs,\n"
      "grouped under the format's name with each texture's ID under it, so that the decoders\n"
      "can be checked by eye. Transparent parts show a checkerboard; textures that fail to\n"
      "decode show as red squares, and the command then fails after writing the sheet.\n"
      "The sheet is a PNG. {}\n{}\n{}",
      fmt::format(kImageOutputNote, "sheet.png"), kGreyRampNote, kAlphaNote));
  add_archive(command, args);
  command.add_option("-o,--output", args.sheet.output, "where to write (see below)")
      ->type_name("FILE|DIR/|-");
  command
      .add_option("--failures", args.sheet.failures_file,
                  "list every failure in FILE (written even when there are none)")
      ->type_name("FILE");
  // The ranges bound the sheet's layout values; capture_default_str shows SheetOptions' defaults
  // (8, 64, 8) in --help.
  command.add_option("--per-format", args.sheet.per_format, "thumbnails per format, at most")
      ->check(CLI::Range(1, 64))
      ->capture_default_str();
  command.add_option("--thumb", args.sheet.thumb, "side of a thumbnail in pixels")
      ->check(CLI::Range(16, 256))
      ->capture_default_str();
  command.add_option("--columns", args.sheet.columns, "thumbnails per row")
      ->check(CLI::Range(1, 32))
      ->capture_default_str();
  command.add_option("--title", args.sheet.title,
                     "the title (UTF-8), instead of \"ferngate sheet: <archive name>\"");
  add_keep_premultiplied(command, args.sheet.keep_premultiplied);
  add_progress(command, args);
}

// The other sheet options were bound directly by define_sheet, so only the progress mode is left
// to set.
CommandResult run_sheet_command(Arguments& args) {
  args.sheet.progress = progress_of(args);
  return run_sheet(args.archive, args.sheet);
}

// ---- serve

void define_serve(CLI::App& command, Arguments& args) {
  // {0} is kDefaultServePort and {1} the last port tried (8080 + 20 - 1 = 8099). {2} is the
  // grey-ramp note and {3} is route_help(). The braces around "error" are doubled so fmt prints
  // them literally.
  command.footer(fmt::format(
      "Serves a grid of thumbnails of every texture (filters by format, top byte, ID prefix\n"
      "and size, sorting, the view in the URL), a page per texture (zoom, alpha, facts,\n"
      "downloads, arrow keys to step), and the archive's header and files, until Ctrl-C.\n"
      "Listens on --bind (default 127.0.0.1) at --port; without --port, on port {0} or, when\n"
      "it is taken, the first free one of {0} to {1}. Prints the URL to open.\n"
      "Only requests addressed to that address (or localhost) are answered.\n"
      "The pages and the JSON API under them (IDs as eight hexadecimal digits, e.g.\n"
      "06000103):\n{3}"
      "Errors are JSON {{\"error\": message}} under /api/ and /files/, a page elsewhere:\n"
      "400 malformed, 403 refused, 404 unknown ID, 422 the file cannot be read or decoded.\n"
      "{2}",
      kDefaultServePort, kDefaultServePort + kServePortsTried - 1, kGreyRampNote, route_help()));
  add_archive(command, args);
  // An int with a 0 to 65535 check, so that the cast in run_serve_command cannot wrap.
  command.add_option("--port", args.port, "the port to listen on; 0 for any free port")
      ->check(CLI::Range(0, 65535))
      ->type_name("N");
  command.add_option("--bind", args.serve.bind, "the IPv4 or IPv6 address to listen on")
      ->capture_default_str()
      ->type_name("ADDR");
  // Values outside 1 to 65536 are refused as a parse error.
  command.add_option("--cache-mib", args.serve.cache_mib, "MiB of thumbnails and images kept")
      ->check(CLI::Range(1, 65536))
      ->capture_default_str();
}

// The address is checked here rather than by CLI11, so the message names --bind and gives
// examples. A host name such as localhost is refused, because only numeric addresses pass.
CommandResult run_serve_command(Arguments& args) {
  if (!is_ip_address(args.serve.bind)) {
    return std::unexpected(usage(
        fmt::format("--bind {}: not an address (an IPv4 or IPv6 address, e.g. 127.0.0.1 or ::1)",
                    args.serve.bind)));
  }
  // -1 (no --port) leaves serve.port empty, so the server searches 8080 to 8099. 0 is passed on
  // and asks for any free port.
  if (args.port >= 0) args.serve.port = static_cast<std::uint16_t>(args.port);
  // The handler differs by program, so the same table serves both ferngate and the server program.
  return args.serve_handler(args.archive, args.serve);
}

// ---- check

void define_check(CLI::App& command, Arguments& args) {
  // The {} is kPlausibleTextureCount, the count at or below which the last verdict fails.
  command.footer(fmt::format(
      "Walks every texture record as the texture_format_coverage check does and prints its\n"
      "report: the format distribution, the counters, and the details of the first verdict that\n"
      "fails; fails (status 1) when one does. The last verdict is made for a full archive: it\n"
      "fails one with {} good textures (decoded or palette-skipped) or fewer, which a full\n"
      "archive never has; --min-textures N sets that bar for a smaller one.\n"
      "--json prints one object instead (docs/json.md).",
      ferngate_coverage::kPlausibleTextureCount));
  add_archive(command, args);
  command.add_flag("--json", args.json, "one JSON document instead of the report");
  // Defaults to one more than kPlausibleTextureCount, the check's own bar, and capture_default_str
  // shows it in --help.
  command
      .add_option("--min-textures", args.min_textures,
                  "fail when fewer good textures than N (decoded or palette-skipped)")
      ->capture_default_str()
      ->type_name("N");
}

// min_textures is always filled, so run_check receives an explicit bar even when the user gave
// none; the default equals the check's own threshold.
CommandResult run_check_command(Arguments& args) {
  args.check.json = args.json;
  args.check.min_textures = args.min_textures;
  return run_check(args.archive, args.check);
}

// ---- diff

void define_diff(CLI::App& command, Arguments& args) {
  // diff's statuses differ from the others, so its footer restates them before the shared notes.
  command.footer(fmt::format(
      "Prints, per top byte, how many files were added, removed, changed and kept; then each\n"
      "removed, added and changed file, and for changed textures what changed: format,\n"
      "dimensions, how many pixels differ. Exit status: 0 identical, 1 different, 2 bad\n"
      "arguments or an archive it cannot read. --json prints one object (docs/json.md).\n{}",
      kArchiveNote));
  // OLD goes into the shared archive field, so --force and the rest of the code treat it like any
  // other command's archive.
  command.add_option("OLD", args.archive.path, "the archive before")->required()->type_name("PATH");
  command.add_option("NEW", args.new_archive.path, "the archive after")
      ->required()
      ->type_name("PATH");
  // One flag for both archives; run_diff_command copies it to new_archive.
  command.add_flag("--force", args.archive.force,
                   "read the archives even when a header does not fit its file");
  command.add_flag("--json", args.json, "one JSON document instead of text");
}

// --force is bound only to archive, so it is copied to the NEW archive here before comparing.
CommandResult run_diff_command(Arguments& args) {
  args.new_archive.force = args.archive.force;
  return run_diff(args.archive, args.new_archive, args.json);
}

// One command of the table.
struct Command {
  // Both the subcommand's name on the command line and the key that run_command_line searches for.
  const char* name;
  // The one-line description shown in the top-level --help list.
  const char* summary;
  /// Adds the command's arguments, options and the text under its help.
  void (*define)(CLI::App& command, Arguments& args);
  // Called only after a successful parse; it reads the Arguments fields its define function bound.
  CommandResult (*run)(Arguments& args);
  /// The status of a failure: 1, or 2 where 1 means something else (diff: "different").
  int failure_status = 1;
};

// The order here is the order of --help and of command_names. Only diff changes failure_status,
// because its status 1 means "different".
constexpr std::array kCommands = {
    Command{"info", "The header fields, the files by top byte, how many are compressed, the sizes.",
            define_info, run_info_command},
    Command{"ls", "One line per file, sorted by ID: ID, stored size in bytes, compressed or not.",
            define_ls, run_ls_command},
    Command{"cat", "The bytes of one stored file, decompressed, on standard output.", define_cat,
            run_cat_command},
    Command{"texture", "One texture decoded to an image file (PNG or DDS).", define_texture,
            run_texture_command},
    Command{"export", "Every texture as a PNG (or DDS) in a directory, then what failed.",
            define_export, run_export_command},
    Command{"sheet", "A contact sheet: thumbnails of a sample of each format, labelled by format.",
            define_sheet, run_sheet_command},
    Command{"serve", "A texture browser: serves the archive's textures to a web browser.",
            define_serve, run_serve_command},
    Command{"check", "The texture coverage check on this archive: report and verdicts.",
            define_check, run_check_command},
    Command{"diff", "Two archives compared file by file, by content after decompression.",
            define_diff, run_diff_command, 2},
};

// Flushes standard output and says whether everything written to it arrived.
std::expected<void, std::string> flush_standard_output() {
  // Cleared so that a value left over from an earlier call is not reported as fflush's cause.
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  // Read at once, before any other call can change errno.
  const int error = errno;
  // ferror also reports a write error recorded earlier on the stream, even when the final fflush
  // succeeds.
  if (flushed && std::ferror(stdout) == 0) return {};
  // EIO stands in when no errno was set, so the message always names an error.
  return std::unexpected(fmt::format("cannot write to standard output: {}",
                                     std::generic_category().message(error != 0 ? error : EIO)));
}

}  // namespace

// Follows kCommands, so the names come out in --help order.
std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  names.reserve(kCommands.size());
  for (const Command& command : kCommands) names.emplace_back(command.name);
  return names;
}

int run_command_line(int argc, char** argv, ServeHandler serve) {
  // One Arguments value for all subcommands: each define call binds its options into it, and only
  // the chosen command's fields are filled.
  Arguments args;
  args.serve_handler = serve;
  CLI::App app{
      "Looks inside a portal archive: its header and directory, the bytes of its stored files, "
      "and its textures decoded to PNG or DDS, one by one, all at once, or as a contact sheet.",
      "ferngate"};
  // Exactly one subcommand: none, or a second one, is a parse error.
  app.require_subcommand(1);
  // --version prints this and exits with status 0 through the same ParseError path as --help.
  app.set_version_flag("--version", "ferngate " FERNGATE_VERSION);
  app.footer(fmt::format("{}\n{}\n{}\nRun ferngate COMMAND --help for the details of a command.",
                         kIdNote, kArchiveNote, kExitStatus));
  // define runs first so that the command's own footer exists. The shared notes are then appended,
  // and a command without a footer, such as info, gets only the notes.
  for (const Command& command : kCommands) {
    CLI::App* sub = app.add_subcommand(command.name, command.summary);
    command.define(*sub, args);
    const std::string details = sub->get_footer();
    sub->footer(details.empty()
                    ? fmt::format("{}\n{}\n{}", kIdNote, kArchiveNote, kExitStatus)
                    : fmt::format("{}\n{}\n{}\n{}", details, kIdNote, kArchiveNote, kExitStatus));
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // For --help and --version, app.exit prints to standard output and returns 0. The flush then
    // checks that the text arrived; if it did not, the status is 1.
    if (error.get_exit_code() == 0) {  // --help, --version
      const int status = app.exit(error);
      if (auto flushed = flush_standard_output(); !flushed) {
        fmt::print(stderr, "ferngate: {}\n", flushed.error());
        return 1;
      }
      return status;
    }
    // The subcommands parsed before the error, used to point the user at that command's --help.
    const auto parsed = app.get_subcommands();
    std::string what = error.what();
    // CLI11 checks for a missing subcommand before it looks at a word it did not know.
    if (parsed.empty() && argc > 1) {
      // Only argv[1] is examined. "ferngate lss x" says "unknown command 'lss'", and "ferngate
      // --bogus" says "unknown option '--bogus'".
      what = fmt::format("unknown {} '{}'", argv[1][0] == '-' ? "option" : "command", argv[1]);
    }
    // For example, "ferngate: ... (see ferngate export --help)". Every parse error exits with 2.
    fmt::print(stderr, "ferngate: {} (see ferngate{} --help)\n", what,
               parsed.empty() ? "" : " " + parsed.front()->get_name());
    return 2;
  }

  // The whole argv, program name included, is kept so that the server program can parse the same
  // line again; only serve reads it.
  args.serve.command_line.assign(argv, argv + argc);
  // require_subcommand(1) guarantees exactly one subcommand after a successful parse.
  const std::string name = app.get_subcommands().front()->get_name();
  // Every subcommand was registered from kCommands, so the search always finds the parsed name.
  const Command& command =
      *std::ranges::find_if(kCommands, [&name](const Command& c) { return c.name == name; });
  const CommandResult result = command.run(args);
  // Whatever went out before a failure comes first; output that did not arrive is a failure.
  const auto flushed = flush_standard_output();
  int status = 0;
  if (!result) {
    fmt::print(stderr, "ferngate: {}\n", result.error().message);
    // 2 for usage, 1 for failure, 130 for an interrupt, as the command set it.
    status = result.error().exit_status();
  } else {
    // 0, or 1 for diff when the archives differ.
    status = *result;
  }
  if (!flushed) {
    // A command that wrote to standard output itself has said so already.
    constexpr std::string_view kSaid = "cannot write to standard output";
    // When the command's own error already began with the same words, the message is not printed a
    // second time.
    if (result || !result.error().message.starts_with(kSaid)) {
      fmt::print(stderr, "ferngate: {}\n", flushed.error());
    }
    // A command that succeeded but whose output did not arrive fails with its failure_status: 1,
    // or 2 for diff. A failed command keeps its own status.
    if (result) status = command.failure_status;
  }
  return status;
}

// noexcept, so nothing may escape. The handlers use fputs, which does not throw, so reporting an
// exception such as bad_alloc cannot raise a second one.
int run_program(int argc, char** argv, ServeHandler serve) noexcept {
  // Nothing is left to do if even the line that says why cannot be written.
  // NOLINTBEGIN(cert-err33-c)
  try {
    // Its status is returned unchanged; the handlers below are reached only when an exception
    // escapes it.
    return run_command_line(argc, argv, serve);
  } catch (const std::exception& error) {
    // The message is written in three parts with fputs, giving the same "ferngate: " prefix as
    // every other failure line.
    std::fputs("ferngate: ", stderr);
    std::fputs(error.what(), stderr);
    std::fputs("\n", stderr);
  } catch (...) {
    // A thrown value that is not a std::exception has no message to print, so a fixed line stands
    // in for it.
    std::fputs("ferngate: unexpected failure\n", stderr);
  }
  // NOLINTEND(cert-err33-c)
  return 1;
}

}  // namespace ferngate_cli
