// Reading every texture record once, by the library's walk: fetch and parse only, no pixel
// conversion.
#include "catalog.hpp"

#include <algorithm>
#include <tuple>

#include <ferngate/dat/decode.hpp>
#include <ferngate/dat/texture_walk.hpp>

namespace ferngate_cli {

std::string TextureFacts::format_name() const {
  // The format is used only when error is empty, because after a failed read it still holds its
  // Unknown default.
  return error.empty() ? format.debug() : std::string(kUnreadableFormat);
}

std::vector<TextureFacts> read_texture_facts(const ferngate_dat::DatDatabase& dat,
                                             unsigned threads) {
  std::vector<TextureFacts> catalog;
  ferngate_dat::walk_textures(
      dat, {.threads = std::max(threads, 1U)}, [&](ferngate_dat::WalkedTexture& walked) {
        TextureFacts& facts = catalog.emplace_back();
        facts.id = walked.id;
        // Without a stat, the three size fields keep 0 and false.
        if (const auto& stat = walked.stat) {
          facts.stored_size = stat->stored_size;
          facts.compressed = stat->compressed;
          facts.decompressed_size = stat->size;
        }
        // An unreadable record still gets an entry, with only its id, sizes and error set, and the
        // walk goes on to the next record.
        if (!walked.texture) {
          facts.error = walked.texture.error().human();
          return ferngate_dat::WalkStep::Continue;
        }
        const ferngate_dat::Texture& texture = *walked.texture;
        facts.format = texture.format();
        // The width and height come from the size the texture converts to, which for a JPEG record
        // is decided by its own stream.
        std::tie(facts.width, facts.height) = ferngate_dat::decoded_dimensions(texture);
        facts.length = texture.length;
        facts.palette_id = texture.default_palette_id;
        return ferngate_dat::WalkStep::Continue;
      });
  return catalog;
}

}  // namespace ferngate_cli
