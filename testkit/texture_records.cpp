/*
 * Serializes a TextureRecord into its stored form: a 24-byte head of six 32-bit words (id,
 * unknown, width, height, format, length), the pixel bytes, then the palette ID when one is set.
 */
#include "texture_records.hpp"

#include "archive_writer.hpp"

namespace ferngate_testing {

std::vector<std::uint8_t> encode_texture(const TextureRecord& record) {
  std::vector<std::uint8_t> bytes;
  // 28 is the head plus the optional 4-byte palette ID.
  bytes.reserve(28 + record.source_data.size());
  // A set length replaces the real size; for example, -1 is stored as 0xFFFFFFFF.
  const auto length = record.length.value_or(static_cast<std::int32_t>(record.source_data.size()));
  const std::uint32_t head[] = {record.id,
                                static_cast<std::uint32_t>(record.unknown),
                                static_cast<std::uint32_t>(record.width),
                                static_cast<std::uint32_t>(record.height),
                                record.format_raw,
                                static_cast<std::uint32_t>(length)};
  for (const std::uint32_t value : head) put_u32(bytes, bytes.size(), value);
  bytes.insert(bytes.end(), record.source_data.begin(), record.source_data.end());
  if (record.default_palette_id) put_u32(bytes, bytes.size(), *record.default_palette_id);
  return bytes;
}

}  // namespace ferngate_testing
