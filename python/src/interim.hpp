// A rule the binding needs that the library does not offer: the tool's grey ramp, unchanged, so
// that palette="grey" gives what `ferngate export` writes. It leaves this file for the library's
// when the library gains it.
#pragma once

#include <ferngate/dat/file_type/palette.hpp>
#include <ferngate/dat/file_type/texture.hpp>

namespace ferngate_py::interim {

/// The tool's stand-in palette of a palette-format texture: P8 index i is grey i; Index16 runs
/// from black at index 0 to white at the highest index the texture's pixels use. Opaque.
[[nodiscard]] ferngate_dat::Palette grey_ramp(const ferngate_dat::Texture& texture);

}  // namespace ferngate_py::interim
