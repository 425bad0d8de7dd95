// Which textures an export writes: the filters of `export` (--type, --ids, --only-format,
// --skip-existing), parsed from their command-line text and applied to an archive (--only-format
// on the library's walk, which reads each record once).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <ferngate/dat/archive.hpp>
#include <ferngate/dat/file_type/texture.hpp>
#include <ferngate/dat/texture_walk.hpp>

namespace ferngate_cli {

/// The IDs from `first` to `last`, both included.
struct IdRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;

  bool contains(std::uint32_t id) const { return first <= id && id <= last; }
  friend bool operator==(const IdRange&, const IdRange&) = default;
};

/// IDs and ranges separated by commas, each an ID or two joined by '-', in the form
/// parse_file_id reads: "06000103", "06000000-0600FFFF,07000001". The error is one line.
[[nodiscard]] std::expected<std::vector<IdRange>, std::string> parse_id_ranges(
    std::string_view text);

/// A list of IDs: one ID or range per line as parse_id_ranges reads them; blank lines and
/// lines starting with '#' are skipped. `path` may be a file, a pipe, or "-" for standard input.
/// The error names the list and, for a bad line, its number.
[[nodiscard]] std::expected<std::vector<IdRange>, std::string> read_id_list(
    const std::filesystem::path& path);

/// Format names separated by commas, as the library names them (Dxt1, A8R8G8B8,
/// CustomRawJpeg…), in any case. An unknown name is refused with the list of the known ones.
[[nodiscard]] std::expected<std::vector<ferngate_dat::SurfacePixelFormat::Kind>, std::string>
parse_format_names(std::string_view list);

/// The filters of an export; an empty one lets everything through.
struct ExportFilters {
  /// Only IDs with one of these top bytes.
  std::vector<std::uint8_t> top_bytes;
  /// Only IDs inside one of these ranges.
  std::vector<IdRange> ids;
  /// Only textures whose record is of one of these formats. A record that cannot be read has
  /// no format and is left out.
  std::vector<ferngate_dat::SurfacePixelFormat::Kind> formats;
  /// Leaves out the textures for which `already_exported` holds.
  bool skip_existing = false;
};

/// The textures the filters by ID chose, and how many --skip-existing left out.
struct Selection {
  /// The textures to walk, ascending.
  std::vector<std::uint32_t> ids;
  /// Left out by --skip-existing.
  std::size_t already_exported = 0;
};

/// The textures of `dat` that the top bytes, the IDs and --skip-existing let through, ascending:
/// the walk then leaves out the other formats. A single ID given with --ids is kept even when
/// the archive has no such texture, so that the export reports it as missing; ranges select the
/// textures the archive has. Reads no file.
[[nodiscard]] Selection select_textures(const ferngate_dat::DatDatabase& dat,
                                        const ExportFilters& filters,
                                        const std::function<bool(std::uint32_t)>& already_exported);

/// The walk's filter for --only-format: it turns down, before any pixel work, the records of the
/// formats not named. Unset when --only-format names none.
[[nodiscard]] std::function<bool(std::uint32_t id, const ferngate_dat::Texture& texture)>
format_filter(const ExportFilters& filters);

/// Whether --only-format left out a texture the walk (with format_filter) gave: one of another
/// format, or one whose record cannot be read, which has no format.
[[nodiscard]] bool left_out_by_format(const ExportFilters& filters,
                                      const ferngate_dat::WalkedTexture& walked);

}  // namespace ferngate_cli
