// ferngate: look inside a portal archive. Parses the command line with CLI11, runs one
// subcommand, and turns its error into one line on standard error and the exit status.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <CLI/CLI.hpp>

#include "commands/arguments.hpp"
#include "commands/commands.hpp"
#include "export/export_selection.hpp"
#include "output/image_formats.hpp"
#include "server/routes.hpp"

namespace {

using ferngate_cli::CommandError;
using ferngate_cli::CommandResult;

constexpr char kGreyRampNote[] =
    "Palette formats (P8, Index16) are drawn through a grey ramp, not through their palettes:\n"
    "P8 index i as grey i, Index16 from black at index 0 to white at the highest index the\n"
    "texture uses.";

constexpr char kAlphaNote[] =
    "DXT2 and DXT4 store colours premultiplied by alpha; they are written straight (colour x 255\n"
    "/ alpha, rounded; alpha 0 gives 0,0,0,0), as PNG expects, unless --keep-premultiplied.";

#define FERNGATE_ARCHIVE_NOTE                                                                \
  "Before anything is read, the archive's header is checked against the file (block size,\n" \
  "directory offset, file size); --force reads a file that fails that check anyway.\n"

constexpr char kCommonFooter[] =
    "IDs are written as ferngate prints them, eight hex digits (06000103), with or without 0x;\n"
    "0x and fewer digits (0x6000103) work too. A shorter number without 0x is refused with the\n"
    "IDs it could mean.\n" FERNGATE_ARCHIVE_NOTE
    "Exit status: 0 done, 1 failed (the reason on standard error), 2 bad arguments.";

// The values every subcommand may fill; the chosen subcommand reads its own.
// The machine's hardware threads, at least 1.
std::size_t default_jobs() { return std::max(1U, std::thread::hardware_concurrency()); }

struct Arguments {
  ferngate_cli::ArchiveInput archive;
  ferngate_cli::ArchiveInput new_archive;
  std::string id;
  std::vector<std::string> types;
  ferngate_cli::LsOptions ls;
  bool json = false;
  ferngate_cli::TextureOptions texture;
  ferngate_cli::ExportOptions export_all;
  std::string sheet_output;
  ferngate_cli::SheetOptions sheet;
  ferngate_cli::ServeOptions serve;
  int port = -1;  // -1: the default port or the next free one
  // export: its threads and filters as given.
  std::size_t jobs = default_jobs();
  std::vector<std::string> export_types;
  std::vector<std::string> export_ids;
  std::string only_format;
  bool skip_existing = false;
  std::string export_format = "png";
  std::string png_level = "default";
};

// A subcommand whose first argument is the archive, with `details` and the common footer closing
// its help.
CLI::App* add_command(CLI::App& app, Arguments& args, const std::string& name,
                      const std::string& summary, const std::string& details) {
  CLI::App* command = app.add_subcommand(name, summary);
  command->footer(details.empty() ? std::string(kCommonFooter)
                                  : fmt::format("{}\n{}", details, kCommonFooter));
  command->add_option("ARCHIVE", args.archive.path, "the archive file (e.g. portal.dat)")
      ->required()
      ->type_name("PATH");
  command->add_flag("--force", args.archive.force,
                    "read the archive even when its header does not fit the file");
  return command;
}

void add_id(CLI::App& command, Arguments& args, const std::string& text) {
  command.add_option("ID", args.id, text)->required()->type_name("ID");
}

void add_keep_premultiplied(CLI::App& command, bool& keep) {
  command.add_flag("--keep-premultiplied", keep,
                   "write DXT2/DXT4 colours as stored (premultiplied by alpha)");
}

// Runs the subcommand that was parsed; IDs and types are checked here so that their errors read
// alike.
CommandResult run(const CLI::App& app, Arguments& args) {
  const CLI::App* command = app.get_subcommands().front();
  const std::string& name = command->get_name();
  std::uint32_t id = 0;
  if (name == "cat" || name == "texture") {
    auto parsed = ferngate_cli::parse_file_id(args.id);
    if (!parsed) return std::unexpected(CommandError::usage(std::move(parsed.error())));
    id = *parsed;
  }
  if (name == "info") return ferngate_cli::run_info(args.archive, args.json);
  if (name == "ls") {
    for (const std::string& text : args.types) {
      auto tops = ferngate_cli::parse_file_type(text);
      if (!tops) return std::unexpected(CommandError::usage(std::move(tops.error())));
      args.ls.top_bytes.insert(args.ls.top_bytes.end(), tops->begin(), tops->end());
    }
    args.ls.json = args.json;
    return ferngate_cli::run_ls(args.archive, args.ls);
  }
  if (name == "cat") return ferngate_cli::run_cat(args.archive, id);
  if (name == "texture") return ferngate_cli::run_texture(args.archive, id, args.texture);
  if (name == "export") {
    ferngate_cli::ExportOptions& options = args.export_all;
    options.jobs = args.jobs;
    for (const std::string& text : args.export_types) {
      auto tops = ferngate_cli::parse_file_type(text);
      if (!tops) return std::unexpected(CommandError::usage(std::move(tops.error())));
      options.filters.top_bytes.insert(options.filters.top_bytes.end(), tops->begin(), tops->end());
    }
    for (const std::string& text : args.export_ids) {
      auto ranges = ferngate_cli::parse_ids_option(text);
      if (!ranges) return std::unexpected(CommandError::usage(std::move(ranges.error())));
      options.filters.ids.insert(options.filters.ids.end(), ranges->begin(), ranges->end());
    }
    if (!args.only_format.empty()) {
      auto formats = ferngate_cli::parse_format_names(args.only_format);
      if (!formats) return std::unexpected(CommandError::usage(std::move(formats.error())));
      options.filters.formats = std::move(*formats);
    }
    options.filters.skip_existing = args.skip_existing;
    const auto format = ferngate_cli::image_format_named(args.export_format);
    if (!format) {
      return std::unexpected(
          CommandError::usage(fmt::format("invalid --format '{}': expected {}", args.export_format,
                                          fmt::join(ferngate_cli::image_format_names(), " or "))));
    }
    options.format = *format;
    const auto level = ferngate_cli::parse_png_level(args.png_level);
    if (!level) {
      return std::unexpected(CommandError::usage(
          fmt::format("invalid --png-level '{}': expected fast, default or best", args.png_level)));
    }
    options.png_level = *level;
    return ferngate_cli::run_export(args.archive, options);
  }
  if (name == "serve") {
    ferngate_cli::ServeOptions serve = args.serve;
    if (args.port >= 0) serve.port = static_cast<std::uint16_t>(args.port);
    return ferngate_cli::run_serve(args.archive, serve);
  }
  if (name == "check") return ferngate_cli::run_check(args.archive, args.json);
  if (name == "diff") {
    args.new_archive.force = args.archive.force;
    return ferngate_cli::run_diff(args.archive, args.new_archive, args.json);
  }
  return ferngate_cli::run_sheet(args.archive, args.sheet_output, args.sheet);
}

int run_cli(int argc, char** argv) {
  Arguments args;
  CLI::App app{
      "Looks inside a portal archive: its header and directory, the bytes of its stored files, "
      "and its textures decoded to PNG, one by one, all at once, or as a contact sheet.",
      "ferngate"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "ferngate " FERNGATE_VERSION);
  app.footer(
      fmt::format("{}\nRun ferngate COMMAND --help for the details of a command.", kCommonFooter));

  CLI::App* info = add_command(
      app, args, "info",
      "The header fields, the files by top byte, how many are compressed, the sizes.",
      "--json prints one object: archive, file_length, block_size, file_count, compressed_count,\n"
      "files_by_top_byte (an object from \"06\" to its count) and header (every header field by\n"
      "name; version_string as a hex string).");
  info->add_flag("--json", args.json, "one JSON document instead of text");

  CLI::App* ls = add_command(
      app, args, "ls",
      "One line per file, sorted by ID: ID, stored size in bytes, compressed or not.",
      "-l adds the decompressed size and, for textures, the format, width x height and palette\n"
      "ID (\"-\" where there is none). --json prints an array of objects: id, stored_size,\n"
      "compressed and, with -l, size, and for textures format, width, height, palette_id\n"
      "(null when none) or error (when the record cannot be read).");
  ls->add_option("-t,--type", args.types,
                 "only files whose ID has this top byte (06), or 'texture' for 06 and 07 "
                 "(repeatable)")
      ->type_name("TYPE")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  ls->add_flag("-l,--long", args.ls.long_format, "sizes after decompression and texture details");
  ls->add_flag("--json", args.json, "one JSON document instead of lines");

  CLI::App* cat = add_command(
      app, args, "cat", "The bytes of one stored file, decompressed, on standard output.",
      "A compressed file whose data ends before its declared size is written as far as it goes,\n"
      "and the command fails saying how much was decompressed.");
  add_id(*cat, args, "the file's ID");

  CLI::App* texture = add_command(
      app, args, "texture", "One texture decoded to an image file (PNG).",
      fmt::format("-o FILE writes FILE, its extension naming the format (.png); -o DIR/ writes\n"
                  "DIR/<ID>.png; -o - writes the PNG to standard output; without -o, <ID>.png in\n"
                  "the current directory. Files are written under a temporary name and renamed\n"
                  "when complete.\n{}\n{}",
                  kGreyRampNote, kAlphaNote));
  add_id(*texture, args, "the texture's ID (top byte 06 or 07)");
  texture->add_option("-o,--output", args.texture.output, "where to write (see below)")
      ->type_name("FILE|DIR/|-");
  add_keep_premultiplied(*texture, args.texture.keep_premultiplied);

  CLI::App* export_all = add_command(
      app, args, "export", "Every texture as a PNG in a directory, then a summary of the failures.",
      fmt::format(
          "Writes every texture (IDs 06... and 07...) into DIR as <ID>.png, e.g. 06000001.png,\n"
          "each under a temporary name renamed when complete, with a progress bar when standard\n"
          "error is a terminal. Then lists the first 20 textures that could not be exported\n"
          "(--failures FILE lists them all, one per line: ID, format, message, separated by\n"
          "tabs), and fails if any could not. An output error (permission, full disk) stops the\n"
          "export at once. Ctrl-C (SIGINT) or SIGTERM finishes the file in hand, removes\n"
          "temporaries, prints the summary so far and exits with status 130 (either signal).\n"
          "--jobs threads decode and write; the files, the summary and the failures (in ID\n"
          "order) are the same whatever their number. The filters combine: a texture is written\n"
          "when every filter given lets it through; a record that cannot be read has no format\n"
          "and is left out by --only-format.\n{}\n{}",
          kGreyRampNote, kAlphaNote));
  export_all
      ->add_option("DIR", args.export_all.directory,
                   "the directory to write into (created if needed)")
      ->required()
      ->type_name("DIR");
  export_all
      ->add_option("--failures", args.export_all.failures_file,
                   "list every failure in FILE (written even when there are none)")
      ->type_name("FILE");
  add_keep_premultiplied(*export_all, args.export_all.keep_premultiplied);
  export_all
      ->add_option("-j,--jobs", args.jobs,
                   "threads that decode and write (default: the machine's hardware threads)")
      ->check(CLI::Range(std::size_t{1}, std::size_t{256}))
      ->type_name("N");
  export_all
      ->add_option("-t,--type", args.export_types,
                   "only textures whose ID has this top byte, 06 or 07 (repeatable)")
      ->type_name("TYPE")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  export_all
      ->add_option("--ids", args.export_ids,
                   "only these IDs: a file of one ID or range per line, or IDs and ranges "
                   "separated by commas, e.g. 0x06000000-0x0600FFFF (repeatable)")
      ->type_name("FILE|IDS")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  export_all
      ->add_option("--only-format", args.only_format,
                   "only textures of these formats, named as ls -l shows them, in any case, "
                   "e.g. Dxt1,Dxt5")
      ->type_name("FORMATS");
  export_all
      ->add_option("--format", args.export_format,
                   "png, or dds (the stored DXT blocks as they are)")
      ->check(CLI::IsMember(ferngate_cli::image_format_names()))
      ->capture_default_str();
  export_all
      ->add_option("--png-level", args.png_level,
                   "how hard PNG compression works: fast, default or best")
      ->capture_default_str();
  export_all->add_flag("--skip-existing", args.skip_existing,
                       "keep the files already in DIR under their final names (resumes an "
                       "interrupted export)");

  CLI::App* sheet = add_command(
      app, args, "sheet",
      "A contact sheet: thumbnails of a sample of each format, labelled by format.",
      fmt::format(
          "Draws thumbnails of a sample of the textures of each format, spread over their IDs,\n"
          "grouped under the format's name with each texture's ID under it, so that the decoders\n"
          "can be checked by eye. Transparent parts show a checkerboard; textures that fail to\n"
          "decode show as red squares, and the command then fails after writing the sheet.\n{}\n{}",
          kGreyRampNote, kAlphaNote));
  sheet->add_option("-o,--output", args.sheet_output, "the PNG file to write")
      ->required()
      ->type_name("PNG");
  sheet->add_option("--per-format", args.sheet.per_format, "thumbnails per format, at most")
      ->check(CLI::Range(1, 64))
      ->capture_default_str();
  sheet->add_option("--thumb", args.sheet.thumb, "side of a thumbnail in pixels")
      ->check(CLI::Range(16, 256))
      ->capture_default_str();
  sheet->add_option("--columns", args.sheet.columns, "thumbnails per row")
      ->check(CLI::Range(1, 32))
      ->capture_default_str();
  sheet->add_option("--title", args.sheet.title,
                    "the title (UTF-8), instead of \"ferngate sheet: <archive name>\"");
  add_keep_premultiplied(*sheet, args.sheet.keep_premultiplied);

  CLI::App* serve = add_command(
      app, args, "serve", "A texture browser: serves the archive's textures to a web browser.",
      fmt::format(
          "Serves a grid of thumbnails of every texture (filters by format, top byte, ID prefix\n"
          "and size, sorting, the view in the URL), a page per texture (zoom, alpha, facts,\n"
          "downloads, arrow keys to step), and the archive's header and files, until Ctrl-C.\n"
          "Listens on 127.0.0.1 port {0}, or the next free port; prints the URL to open.\n"
          "Only requests addressed to that address (or localhost) are answered.\n"
          "The pages and the JSON API under them (IDs as eight hexadecimal digits, e.g.\n"
          "06000103):\n{2}"
          "Errors are JSON {{\"error\": message}} under /api/ and /files/, a page elsewhere:\n"
          "400 malformed, 403 refused, 404 unknown ID, 422 the file cannot be read or decoded.\n"
          "{1}",
          ferngate_cli::kDefaultServePort, kGreyRampNote, ferngate_cli::route_help()));
  serve->add_option("--port", args.port, "the port to listen on; 0 for any free port")
      ->check(CLI::Range(0, 65535))
      ->type_name("N");
  serve->add_option("--bind", args.serve.bind, "the address to listen on")
      ->capture_default_str()
      ->type_name("ADDR");
  serve->add_option("--cache-mib", args.serve.cache_mib, "MiB of thumbnails and images kept")
      ->check(CLI::Range(1, 65536))
      ->capture_default_str();

  CLI::App* check = add_command(
      app, args, "check", "The texture coverage check on this archive: report and verdicts.",
      "Walks every texture record as the texture_format_coverage check does and prints its\n"
      "report: the format distribution, the counters, and the details of the first verdict that\n"
      "fails; fails (status 1) when one does. --json prints one object instead: archive, passed,\n"
      "failed_verdict (its message or null), counters (decoded_ok, palette_ok, parse_failures,\n"
      "decode_failures, palette_missing), distribution (format_raw, name, records),\n"
      "parse_failures and decode_failures (every one: id, message), decode_failures_by_format\n"
      "(format_raw, ids) and palette_missing (ids).");
  check->add_flag("--json", args.json, "one JSON document instead of the report");

  CLI::App* diff = app.add_subcommand(
      "diff", "Two archives compared file by file, by content after decompression.");
  diff->footer(
      "Prints, per top byte, how many files were added, removed, changed and kept; then each\n"
      "removed, added and changed file, and for changed textures what changed: format,\n"
      "dimensions, how many pixels differ. Exit status: 0 identical, 1 different, 2 when an\n"
      "archive cannot be read. --json prints one object: old, new, identical, by_top_byte\n"
      "(\"06\": added, removed, changed, same), added and removed (IDs), changed (id, old_size,\n"
      "new_size, note when a side cannot be read, and for textures texture: old_format,\n"
      "new_format, old_width, old_height, new_width, new_height, pixels_differ (null when the\n"
      "sizes differ) or note).\n" FERNGATE_ARCHIVE_NOTE);
  diff->add_option("OLD", args.archive.path, "the archive before")->required()->type_name("PATH");
  diff->add_option("NEW", args.new_archive.path, "the archive after")
      ->required()
      ->type_name("PATH");
  diff->add_flag("--force", args.archive.force,
                 "read the archives even when a header does not fit its file");
  diff->add_flag("--json", args.json, "one JSON document instead of text");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error);  // --help, --version
    const auto parsed = app.get_subcommands();
    std::string what = error.what();
    // CLI11 checks for a missing subcommand before it looks at a word it did not know.
    if (parsed.empty() && argc > 1) {
      what = fmt::format("unknown {} '{}'", argv[1][0] == '-' ? "option" : "command", argv[1]);
    }
    fmt::print(stderr, "ferngate: {} (see ferngate{} --help)\n", what,
               parsed.empty() ? "" : " " + parsed.front()->get_name());
    return 2;
  }

  args.serve.command_line.assign(argv, argv + argc);
  const CommandResult result = run(app, args);
  static_cast<void>(std::fflush(stdout));  // whatever went out before a failure comes first
  if (!result) {
    fmt::print(stderr, "ferngate: {}\n", result.error().message);
    return result.error().exit_status();
  }
  return *result;
}

}  // namespace

int main(int argc, char** argv) {
  // Out of memory, say: one line and status 1, as for any other failure. Nothing is left to do
  // if even that line cannot be written.
  // NOLINTBEGIN(cert-err33-c)
  try {
    return run_cli(argc, argv);
  } catch (const std::exception& error) {
    std::fputs("ferngate: ", stderr);
    std::fputs(error.what(), stderr);
    std::fputs("\n", stderr);
  } catch (...) {
    std::fputs("ferngate: unexpected failure\n", stderr);
  }
  // NOLINTEND(cert-err33-c)
  return 1;
}
