// The coverage walk: every texture record of the archive fetched, parsed, counted, and (unless it
// needs a palette) converted to RGBA8 with its buffer length verified.
#pragma once

#include <cstdint>

#include <ferngate/dat/archive.hpp>
#include <ferngate/dat/file_type/texture.hpp>

#include "tallies.hpp"

namespace ferngate_coverage {

/// Visits every texture record of `dat`, one at a time, and returns what it counted.
Tallies walk_textures(const ferngate_dat::DatDatabase& dat);

/// Converts one parsed record that needs no palette and records the outcome in `tallies`.
void convert_and_verify(std::uint32_t id, const ferngate_dat::Texture& texture, Tallies& tallies);

}  // namespace ferngate_coverage
