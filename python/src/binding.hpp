// What the parts of the extension module share: the archive as Python holds it, how pixels come
// out (alpha, palette, arrays that own the library's buffers), and errors turned into the
// package's exceptions. The library answers every question; this layer only words the answers
// for Python.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
// Every part of the module sees the same type casters (optional, vector, path, ...).
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>
// numpy's C API, for arrays over the library's buffers; images.cpp holds its table.
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL ferngate_numpy_api
#ifndef FERNGATE_NUMPY_API_HERE
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>

#include <ferngate/dat/archive.hpp>
#include <ferngate/dat/decode.hpp>

namespace ferngate_py {

namespace py = pybind11;

/// An opened archive. The database is shared with whatever still reads it (an iterator, a
/// decode_many in flight), so close() only drops this handle's share: the file closes when the
/// last reader is done. Every call on a const DatDatabase may run on many threads at once.
class Archive {
 public:
  Archive(std::shared_ptr<const ferngate_dat::DatDatabase> dat, std::filesystem::path path)
      : dat_(std::move(dat)), path_(std::move(path)) {}

  /// The database; ValueError once closed.
  [[nodiscard]] std::shared_ptr<const ferngate_dat::DatDatabase> share() const;
  void close() { dat_.reset(); }
  [[nodiscard]] bool closed() const { return dat_ == nullptr; }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::shared_ptr<const ferngate_dat::DatDatabase> dat_;
  std::filesystem::path path_;
};

// ---- pixels ----------------------------------------------------------------------------------

/// How DXT2 and DXT4 colours come out: divided by alpha as in the tool's PNGs, or as stored.
using ferngate_dat::Alpha;
/// Alpha::Straight for "straight", Alpha::AsStored for "stored"; ValueError otherwise.
[[nodiscard]] Alpha parse_alpha(std::string_view text);

/// Where palette formats get their colours: nowhere (they fail, saying so), the tool's grey
/// ramp, or a Python callable palette_id -> 32-bit ARGB words.
struct PaletteChoice {
  enum class Kind { None, Grey, Callable };
  Kind kind = Kind::None;
  py::object callable;
};
/// None, "grey" or a callable; TypeError or ValueError otherwise.
[[nodiscard]] PaletteChoice parse_palette(const py::object& palette);

/// What a palette choice gives a texture that needs a palette (the library's palette lookup, as
/// the texture walk takes it). Call without the GIL: a palette callable takes it for its call;
/// the exception it raises is kept for take_palette_exception() and the conversion fails.
using PaletteLookup =
    std::function<std::expected<ferngate_dat::Palette, ferngate_dat::TextureDecodeError>(
        const ferngate_dat::Texture& texture)>;
/// The lookup of `palette`, which must outlive it.
[[nodiscard]] PaletteLookup palette_lookup(const PaletteChoice& palette);

/// An exception a palette callable raised, held where it may be dropped on any thread: letting
/// go of it takes the GIL.
class RaisedInPython {
 public:
  explicit RaisedInPython(py::object exception) : exception_(std::move(exception)) {}
  RaisedInPython(RaisedInPython&&) noexcept = default;
  RaisedInPython& operator=(RaisedInPython&& other) noexcept {
    drop();
    exception_ = std::move(other.exception_);
    return *this;
  }
  RaisedInPython(const RaisedInPython&) = delete;
  RaisedInPython& operator=(const RaisedInPython&) = delete;
  ~RaisedInPython() { drop(); }

  /// The exception; call with the GIL held.
  [[nodiscard]] const py::object& exception() const { return exception_; }

 private:
  void drop() noexcept {
    if (exception_) {
      const py::gil_scoped_acquire gil;
      exception_ = py::object();
    }
  }
  py::object exception_;
};

/// The exception the last palette lookup on this thread raised, once; nothing when it raised
/// none.
[[nodiscard]] std::optional<RaisedInPython> take_palette_exception();

/// A conversion's outcome: the image, the library's error, or the exception a palette callable
/// raised.
using Converted = std::variant<ferngate_dat::Image, ferngate_dat::DecodeError, RaisedInPython>;

/// Converts `texture` as `palette` and `alpha` say. Call without the GIL: a palette callable
/// takes it for its call.
[[nodiscard]] Converted convert(const ferngate_dat::Texture& texture, const PaletteChoice& palette,
                                Alpha alpha);
/// Fetches, parses and converts texture `id`; without the GIL, as convert().
[[nodiscard]] Converted decode(const ferngate_dat::DatDatabase& dat, std::uint32_t id,
                               const PaletteChoice& palette, Alpha alpha);

/// Loads numpy's C API; once, when the module loads.
void import_numpy();

/// A (height, width, 4) uint8 array whose memory is `image.rgba` itself, moved into the array's
/// owner: no copy.
[[nodiscard]] py::array image_array(ferngate_dat::Image&& image);
/// A one-dimensional array over `values`, moved in as image_array does.
[[nodiscard]] py::array u32_array(std::vector<std::uint32_t>&& values);

/// The array of a successful conversion; otherwise raises its error for texture `id`.
[[nodiscard]] py::array array_or_raise(Converted&& converted, std::uint32_t id);

// ---- errors ----------------------------------------------------------------------------------

/// The package's exception for a failed decode of texture `id`: NotFoundError (also a KeyError)
/// for an unknown ID, ArchiveError when the stored bytes cannot be read, RecordError when they are
/// not a texture record, ConversionError when the pixels cannot be converted. It carries `id`,
/// `stage` (the library's stage name) and `code` (the library's error code); its message is the
/// library's human text.
[[nodiscard]] py::object decode_exception(const ferngate_dat::DecodeError& error, std::uint32_t id);
/// The exception for a DatError met at `stage` (NotFoundError or ArchiveError), for file `id`
/// when there is one.
[[nodiscard]] py::object dat_exception(const ferngate_dat::DatError& error,
                                       std::optional<std::uint32_t> id, std::string_view stage);
/// An exception of the package's class `name` (e.g. "ArchiveError") with these fields; an empty
/// `stage` or `code` is None.
[[nodiscard]] py::object make_exception(std::string_view name, std::string_view message,
                                        std::optional<std::uint32_t> id, std::string_view stage,
                                        std::string_view code);
/// A file ID given as an int or as text ("06000103", "0x6000103"); ValueError for text that is
/// no ID, TypeError for anything else.
[[nodiscard]] std::uint32_t file_id(const py::handle& id);

/// Raises `exception` in Python.
[[noreturn]] void raise(const py::object& exception);

// ---- the module's parts ----------------------------------------------------------------------

py::class_<Archive> bind_archive(py::module_& m);
void bind_decode_many(py::module_& m, py::class_<Archive>& archive);
void bind_images(py::module_& m);

}  // namespace ferngate_py
