// ferngate: look inside a portal archive. Parses the command line with CLI11, runs one
// subcommand, and turns its error into one line on standard error and the exit status.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "arguments.hpp"
#include "commands.hpp"
#include "export_selection.hpp"

namespace {

using ferngate_cli::CommandError;
using ferngate_cli::CommandResult;

constexpr char kGreyRampNote[] =
    "Palette formats (P8, Index16) are drawn through a grey ramp, not through their palettes:\n"
    "P8 index i as grey i, Index16 from black at index 0 to white at the highest index the\n"
    "texture uses.";

// The values every subcommand may fill; the chosen subcommand reads its own.
// The machine's hardware threads, at least 1.
std::size_t default_jobs() { return std::max(1U, std::thread::hardware_concurrency()); }

struct Arguments {
  std::string archive;
  std::string id;
  std::string output;
  std::vector<std::string> types;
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

CLI::Option* add_archive(CLI::App& command, Arguments& args) {
  return command.add_option("ARCHIVE", args.archive, "the archive file (e.g. portal.dat)")
      ->required()
      ->type_name("PATH");
}

CLI::Option* add_id(CLI::App& command, Arguments& args, const std::string& text) {
  return command.add_option("ID", args.id, text)->required()->type_name("ID");
}

CLI::Option* add_png_output(CLI::App& command, Arguments& args) {
  return command.add_option("-o,--output", args.output, "the PNG file to write")
      ->required()
      ->type_name("PNG");
}

// A subcommand whose first argument is the archive, with `details` and `footer` closing its help.
CLI::App* add_command(CLI::App& app, Arguments& args, const std::string& name,
                      const std::string& summary, const std::string& details,
                      const std::string& footer) {
  CLI::App* command = app.add_subcommand(name, summary);
  command->footer(details.empty() ? footer : fmt::format("{}\n{}", details, footer));
  add_archive(*command, args);
  return command;
}

// Runs the subcommand that was parsed; numbers are checked here so that their errors read alike.
CommandResult run(const CLI::App& app, const Arguments& args) {
  const CLI::App* command = app.get_subcommands().front();
  const std::string& name = command->get_name();
  std::uint32_t id = 0;
  if (name == "cat" || name == "texture") {
    auto parsed = ferngate_cli::parse_file_id(args.id);
    if (!parsed) return std::unexpected(CommandError::usage(std::move(parsed.error())));
    id = *parsed;
  }
  if (name == "info") return ferngate_cli::run_info(args.archive);
  if (name == "ls") {
    std::vector<std::uint8_t> top_bytes;
    for (const std::string& text : args.types) {
      auto top = ferngate_cli::parse_top_byte(text);
      if (!top) return std::unexpected(CommandError::usage(std::move(top.error())));
      top_bytes.push_back(*top);
    }
    return ferngate_cli::run_ls(args.archive, top_bytes);
  }
  if (name == "cat") return ferngate_cli::run_cat(args.archive, id);
  if (name == "texture") return ferngate_cli::run_texture(args.archive, id, args.output);
  if (name == "export") {
    ferngate_cli::ExportOptions options{.jobs = args.jobs};
    for (const std::string& text : args.export_types) {
      auto top = ferngate_cli::parse_top_byte(text);
      if (!top) return std::unexpected(CommandError::usage(std::move(top.error())));
      options.filters.top_bytes.push_back(*top);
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
    if (args.export_format == "dds") options.format = ferngate_cli::ExportOptions::FileFormat::Dds;
    const auto level = ferngate_cli::parse_png_level(args.png_level);
    if (!level) {
      return std::unexpected(CommandError::usage(
          fmt::format("invalid --png-level '{}': expected fast, default or best", args.png_level)));
    }
    options.png_level = *level;
    return ferngate_cli::run_export(args.archive, args.output, options);
  }
  if (name == "serve") {
    ferngate_cli::ServeOptions serve = args.serve;
    if (args.port >= 0) serve.port = static_cast<std::uint16_t>(args.port);
    return ferngate_cli::run_serve(args.archive, serve);
  }
  return ferngate_cli::run_sheet(args.archive, args.output, args.sheet);
}

int run_cli(int argc, char** argv) {
  Arguments args;
  CLI::App app{
      "Looks inside a portal archive: its header and directory, the bytes of its stored files, "
      "and its textures decoded to PNG, one by one, all at once, or as a contact sheet.",
      "ferngate"};
  app.require_subcommand(1);
  const std::string common_footer =
      "IDs are hexadecimal after 0x (0x06000001, as ls prints them) or decimal.\n"
      "Exit status: 0 done, 1 failed (the reason on standard error), 2 bad arguments.";
  app.footer(common_footer + "\nRun ferngate COMMAND --help for the details of a command.");

  add_command(app, args, "info",
              "The header fields, the files by top byte, how many are compressed, the sizes.", "",
              common_footer);

  CLI::App* ls =
      add_command(app, args, "ls",
                  "One line per file, sorted by ID: ID, stored size in bytes, compressed or not.",
                  "", common_footer);
  ls->add_option("-t,--type", args.types,
                 "only files whose ID has this top byte, e.g. 0x06 for textures (repeatable)")
      ->type_name("TOP_BYTE")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);

  CLI::App* cat = add_command(app, args, "cat",
                              "The bytes of one stored file, decompressed, on standard output.", "",
                              common_footer);
  add_id(*cat, args, "the file's ID");

  CLI::App* texture = add_command(app, args, "texture", "One texture decoded to an RGBA PNG.",
                                  kGreyRampNote, common_footer);
  add_id(*texture, args, "the texture's ID (top byte 0x06 or 0x07)");
  add_png_output(*texture, args);

  CLI::App* export_all = add_command(
      app, args, "export", "Every texture as a PNG in a directory, then a summary of the failures.",
      fmt::format(
          "Writes every texture (IDs 0x06... and 0x07...) into DIR as ID.png, e.g. 06000001.png,\n"
          "with a progress bar when standard error is a terminal. Then lists the textures that\n"
          "could not be exported, and fails if any could not. --jobs threads decode and write;\n"
          "the files, the summary and the failures (in ID order) are the same whatever their\n"
          "number. The filters combine: a texture is written when every filter given lets it\n"
          "through; a record that cannot be read has no format and is left out by\n"
          "--only-format.\n{}",
          kGreyRampNote),
      common_footer);
  export_all->add_option("DIR", args.output, "the directory to write into (created if needed)")
      ->required()
      ->type_name("DIR");
  export_all
      ->add_option("-j,--jobs", args.jobs,
                   "threads that decode and write (default: the machine's hardware threads)")
      ->check(CLI::Range(std::size_t{1}, std::size_t{256}))
      ->type_name("N");
  export_all
      ->add_option("-t,--type", args.export_types,
                   "only textures whose ID has this top byte, 0x06 or 0x07 (repeatable)")
      ->type_name("TOP_BYTE")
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
      ->check(CLI::IsMember({"png", "dds"}))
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
          "decode show as red squares, and the command then fails after writing the sheet.\n{}",
          kGreyRampNote),
      common_footer);
  add_png_output(*sheet, args);
  sheet->add_option("--per-format", args.sheet.per_format, "thumbnails per format, at most")
      ->check(CLI::Range(1, 64))
      ->capture_default_str();
  sheet->add_option("--thumb", args.sheet.thumb, "side of a thumbnail in pixels")
      ->check(CLI::Range(16, 256))
      ->capture_default_str();
  sheet->add_option("--columns", args.sheet.columns, "thumbnails per row")
      ->check(CLI::Range(1, 32))
      ->capture_default_str();

  CLI::App* serve = add_command(
      app, args, "serve", "A texture browser: serves the archive's textures to a web browser.",
      fmt::format(
          "Serves a grid of thumbnails of every texture (filters by format, top byte, ID prefix\n"
          "and size, sorting, the view in the URL), a page per texture (zoom, alpha, facts,\n"
          "downloads, arrow keys to step), and the archive's header and files, until Ctrl-C.\n"
          "Listens on 127.0.0.1 port {0}, or the next free port; prints the URL to open.\n"
          "Only requests addressed to that address (or localhost) are answered.\n"
          "The JSON API under the pages (IDs as eight hexadecimal digits, e.g. 06000103):\n"
          "  GET /api/info               header fields, files by top byte, texture formats\n"
          "  GET /api/textures?QUERY     a page of textures: format=Dxt1,Dxt5 top=06 id=0600\n"
          "                              min_side=N max_side=N sort=id|size|dims order=asc|desc\n"
          "                              offset=N limit=N (at most 1000) at=ID (its neighbours)\n"
          "  GET /api/files?top=XX       the files with that top byte\n"
          "  GET /api/files/ID           one file's facts (a texture's record fields)\n"
          "  GET /files/ID.png[?size=N]  the texture as PNG, or a thumbnail fitting N x N\n"
          "  GET /files/ID.dds           the texture as DDS (stored blocks where DDS has them)\n"
          "  GET /files/ID/raw           the stored file, decompressed\n"
          "Errors are JSON {{\"error\": message}}: 400 malformed, 404 unknown ID, 422 the texture\n"
          "cannot be decoded.\n{1}",
          ferngate_cli::kDefaultServePort, kGreyRampNote),
      common_footer);
  serve->add_option("--port", args.port, "the port to listen on; 0 for any free port")
      ->check(CLI::Range(0, 65535))
      ->type_name("N");
  serve->add_option("--bind", args.serve.bind, "the address to listen on")
      ->capture_default_str()
      ->type_name("ADDR");
  serve->add_option("--cache-mib", args.serve.cache_mib, "MiB of thumbnails and images kept")
      ->check(CLI::Range(1, 65536))
      ->capture_default_str();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error);  // --help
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

  const CommandResult result = run(app, args);
  if (!result) {
    static_cast<void>(std::fflush(stdout));  // whatever went out before the failure
    fmt::print(stderr, "ferngate: {}\n", result.error().message);
    return result.error().exit_status();
  }
  return 0;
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
