// Reading every texture record once: fetch and parse only, no pixel conversion.
#include "catalog.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include <ferngate/dat/decode.hpp>
#include "commands/archive.hpp"

namespace ferngate_cli {

std::string TextureFacts::format_name() const {
  return error.empty() ? format.debug() : std::string(kUnreadableFormat);
}

namespace {

TextureFacts read_facts(const ferngate_dat::DatDatabase& dat, std::uint32_t id) {
  TextureFacts facts;
  facts.id = id;
  const ferngate_dat::DatFileEntry& entry = dat.files().at(id);
  facts.stored_size = entry.size;
  facts.compressed = entry.is_compressed();
  auto bytes = dat.get_file(id);
  if (!bytes) {
    facts.error =
        ferngate_dat::DecodeError(ferngate_dat::DecodeStage::Fetch, bytes.error(), id).human();
    return facts;
  }
  facts.decompressed_size = bytes->size();
  auto texture = ferngate_dat::Texture::unpack(*bytes);
  if (!texture) {
    facts.error =
        ferngate_dat::DecodeError(ferngate_dat::DecodeStage::Parse, texture.error(), id).human();
    return facts;
  }
  facts.format = texture->format();
  std::tie(facts.width, facts.height) = ferngate_dat::decoded_dimensions(*texture);
  facts.length = texture->length;
  facts.palette_id = texture->default_palette_id;
  return facts;
}

}  // namespace

std::vector<TextureFacts> read_texture_facts(const ferngate_dat::DatDatabase& dat,
                                             unsigned threads) {
  const std::vector<std::uint32_t> ids = texture_ids(dat);
  std::vector<TextureFacts> facts(ids.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < ids.size(); i = next++) facts[i] = read_facts(dat, ids[i]);
  };
  std::vector<std::jthread> workers;
  for (unsigned t = 1; t < std::max(threads, 1U); ++t) workers.emplace_back(work);
  work();
  workers.clear();  // joins: every record is read before the facts are handed back
  return facts;
}

}  // namespace ferngate_cli
