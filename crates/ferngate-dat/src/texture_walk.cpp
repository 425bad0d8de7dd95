/*
 * Chooses the texture IDs for a walk and processes each one. walk_ids returns either every ID that
 * is_texture_id accepts, sorted, or the caller's list sorted with duplicates dropped. walk_texture
 * fetches, parses, filters and, if asked, converts one ID. Each failure is recorded in the
 * returned item instead of stopping the walk. The sink overload hands each item by reference to a
 * callback through the general walk_textures.
 */
#include <ferngate/dat/texture_walk.hpp>

#include <algorithm>

#include <ferngate/dat/ids.hpp>

namespace ferngate_dat {

std::vector<std::uint32_t> texture_ids(const DatDatabase& dat) {
  std::vector<std::uint32_t> ids;
  for (const auto& [id, entry] : dat.files()) {
    if (is_texture_id(id)) ids.push_back(id);
  }
  std::ranges::sort(ids);
  return ids;
}

std::vector<std::uint32_t> walk_ids(const DatDatabase& dat, const WalkOptions& options) {
  if (!options.ids) return texture_ids(dat);
  std::vector<std::uint32_t> ids = *options.ids;
  std::ranges::sort(ids);
  ids.erase(std::ranges::unique(ids).begin(), ids.end());
  return ids;
}

WalkedTexture walk_texture(const DatDatabase& dat, std::uint32_t id, const WalkOptions& options) {
  WalkedTexture item{.id = id};
  auto file = dat.get_file_and_stat(id);
  // No file came back, so the stat is looked up on its own. The error is tagged as the Fetch stage
  // with this ID.
  if (!file) {
    item.stat = dat.stat(id);
    item.texture = std::unexpected(DecodeError(DecodeStage::Fetch, std::move(file.error()), id));
    return item;
  }
  item.stat = file->stat;
  item.texture = parse_texture(file->bytes, id);
  // A parse failure returns before the filter is consulted.
  if (!item.texture) return item;
  const Texture& texture = *item.texture;
  // A rejected texture is marked unselected and is not converted.
  if (options.filter && !options.filter(id, texture)) {
    item.selected = false;
    return item;
  }
  if (!options.convert) return item;

  // The palette ID that the conversion asks for is ignored; palette_for gets the whole texture
  // instead.
  auto image = options.palette_for ? convert_texture(texture, options.alpha,
                                                     [&](std::uint32_t /*palette_id*/) {
                                                       return options.palette_for(texture);
                                                     })
                                   : convert_texture(texture, options.alpha);
  if (!image) {
    // The conversion names the record's own ID; the walk knows the file's.
    item.image = std::unexpected(DecodeError(image.error().stage(), image.error().cause(), id));
    return item;
  }
  item.image = std::move(image);
  return item;
}

std::size_t walk_textures(const DatDatabase& dat, const WalkOptions& options,
                          const std::function<WalkStep(WalkedTexture& texture)>& sink) {
  return walk_textures(
      dat, options, [](WalkedTexture&& texture) { return std::move(texture); },
      [&sink](WalkedTexture texture) { return sink(texture); });
}

}  // namespace ferngate_dat
