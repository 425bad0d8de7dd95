// The walk over an archive's textures: each one fetched and parsed once, filtered on its parsed
// record, converted when asked, on as many threads as asked, and handed to the caller in ID order.
//
//   ferngate_dat::WalkOptions options{.threads = 4, .convert = true};
//   options.filter = [](std::uint32_t, const ferngate_dat::Texture& t) {
//     return t.format() == ferngate_dat::SurfacePixelFormat::Kind::Dxt1;  // before any pixel work
//   };
//   ferngate_dat::walk_textures(dat, options, [](ferngate_dat::WalkedTexture& item) {
//     if (item.image && *item.image) save(item.id, **item.image);
//     return ferngate_dat::WalkStep::Continue;
//   });
//
// Memory: at most threads × kItemsAheadPerJob textures are in flight, whatever the archive holds.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <ferngate/dat/archive.hpp>
#include <ferngate/dat/decode.hpp>
#include <ferngate/dat/file_type/palette.hpp>
#include <ferngate/dat/file_type/texture.hpp>
#include <ferngate/dat/ordered_pool.hpp>

namespace ferngate_dat {

/// The IDs of every texture record of `dat` (top byte 0x06 or 0x07), ascending.
[[nodiscard]] std::vector<std::uint32_t> texture_ids(const DatDatabase& dat);

/// What a walk visits and what it does to each texture.
struct WalkOptions {
  /// The IDs to visit, visited in ascending order and each once whatever order and repeats they
  /// come in (an ID the archive lacks gives a Fetch NotFound); nothing: every texture ID.
  std::optional<std::vector<std::uint32_t>> ids;
  /// Sees each parsed record, with its file ID, before any pixel work; false leaves the texture
  /// unconverted and marks it not selected. Called on the walk's threads, several at once.
  std::function<bool(std::uint32_t id, const Texture& texture)> filter;
  /// The threads that fetch, parse and convert, the calling thread one of them; 0 counts as 1.
  std::size_t threads = 1;
  /// Converts each selected texture to RGBA8.
  bool convert = false;
  /// The colours of premultiplied formats in the converted image.
  Alpha alpha = Alpha::AsStored;
  /// The palette of a texture that needs one; called on the walk's threads. Unset: palette
  /// formats fail to convert with PaletteFetch.
  std::function<std::expected<Palette, TextureDecodeError>(const Texture& texture)> palette_for;
  /// Polled on the calling thread between textures; once true no texture starts, and those
  /// already started are finished and handed over.
  std::function<bool()> stop_requested;
};

/// One texture of the walk, as the caller receives it.
struct WalkedTexture {
  std::uint32_t id = 0;
  /// What stat() says of the file, from the walk's own read of it (from stat() itself when that
  /// read failed, so the sizes show even when the file cannot be read whole).
  std::expected<FileStat, DatError> stat;
  /// The parsed record, or the Fetch or Parse error (with `id` as its file ID).
  std::expected<Texture, DecodeError> texture;
  /// False when the filter turned the texture down.
  bool selected = true;
  /// The converted image, or the Convert error (with `id` as its file ID); set when converting
  /// a parsed, selected texture.
  std::optional<std::expected<Image, DecodeError>> image;
};

/// What the caller says after each texture.
enum class WalkStep { Continue, Stop };

/// The IDs a walk with `options` visits over `dat`, in order.
[[nodiscard]] std::vector<std::uint32_t> walk_ids(const DatDatabase& dat,
                                                  const WalkOptions& options);

/// Fetches, parses, filters and converts one texture as a walk with `options` does.
[[nodiscard]] WalkedTexture walk_texture(const DatDatabase& dat, std::uint32_t id,
                                         const WalkOptions& options);

/// Walks the textures of `dat`: `sink` receives each texture in ID order on the calling thread
/// and can stop the walk (no texture starts after that, and the ones started are dropped).
/// Returns how many textures `sink` received. Whatever `sink` or an option's function throws
/// passes through once every thread has finished.
std::size_t walk_textures(const DatDatabase& dat, const WalkOptions& options,
                          const std::function<WalkStep(WalkedTexture& texture)>& sink);

/// The walk with work of the caller's own beside the conversion: `work(WalkedTexture&&)` runs on
/// the walk's threads right after each texture is made (to encode or write it, say), and
/// `sink(outcome)` receives what it returned, in ID order, on the calling thread.
template <typename Work, typename Sink>
requires std::is_invocable_v<Work&, WalkedTexture&&> std::size_t walk_textures(
    const DatDatabase& dat, const WalkOptions& options, Work work, Sink sink) {
  const std::vector<std::uint32_t> ids = walk_ids(dat, options);
  using Outcome = std::invoke_result_t<Work&, WalkedTexture&&>;
  return run_in_order(
      ids.size(), std::max<std::size_t>(options.threads, 1),
      [&](std::size_t i) { return work(walk_texture(dat, ids[i], options)); },
      [&](std::size_t /*i*/, Outcome outcome) {
        return sink(std::move(outcome)) == WalkStep::Stop ? Delivery::Stop : Delivery::Continue;
      },
      [&] { return options.stop_requested && options.stop_requested(); });
}

}  // namespace ferngate_dat
