/*
 * Gathers what is said about an archive as a whole. archive_facts measures the file on disk and
 * keeps any error in place of the length, then counts, in one pass over the directory, the files
 * per top byte and the compressed ones. header_fields lists the header's u32 fields by name in a
 * fixed order.
 */
#include "commands/archive_facts.hpp"

namespace ferngate_cli {

ArchiveFacts archive_facts(const ferngate_dat::DatDatabase& dat,
                           const std::filesystem::path& path) {
  ArchiveFacts facts;
  std::error_code size_error;
  const std::uintmax_t length = std::filesystem::file_size(path, size_error);
  // A length that cannot be read is kept as its error code, so the counts are still reported.
  facts.file_length =
      size_error ? std::expected<std::uintmax_t, std::error_code>(std::unexpected(size_error))
                 : length;
  for (const auto& [id, entry] : dat.files()) {
    // The top byte is the ID shifted right by 24: 0x06000103 counts under 6.
    ++facts.files_by_top_byte[id >> 24];
    if (entry.is_compressed()) ++facts.compressed;
  }
  return facts;
}

std::vector<std::pair<const char*, std::uint32_t>> header_fields(
    const ferngate_dat::DatHeader& header) {
  // The pairs come out in this order, magic first and game_version last, whatever the header's
  // layout.
  return {
      {"magic", header.magic},
      {"block_size", header.block_size},
      {"file_size", header.file_size},
      {"dataset", header.dataset},
      {"subset", header.subset},
      {"free_head", header.free_head},
      {"free_tail", header.free_tail},
      {"free_count", header.free_count},
      {"root_offset", header.root_offset},
      {"new_lru", header.new_lru},
      {"old_lru", header.old_lru},
      {"use_lru", header.use_lru},
      {"master_map_id", header.master_map_id},
      {"engine_version", header.engine_version},
      {"game_version", header.game_version},
  };
}

}  // namespace ferngate_cli
