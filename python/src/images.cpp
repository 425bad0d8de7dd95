// Pixels for Python: conversions with the caller's alpha and palette, arrays that own the
// library's buffers, the Texture class and the raw DXT decoders.
#include <array>
#include <cctype>
#include <string>
#include <utility>

#include <fmt/format.h>

#include <ferngate/dat/file_type/dxt.hpp>

#define FERNGATE_NUMPY_API_HERE
#include "binding.hpp"

namespace ferngate_py {

using ferngate_dat::DecodeError;
using ferngate_dat::Image;
using ferngate_dat::Palette;
using ferngate_dat::Texture;
using ferngate_dat::TextureDecodeError;

Alpha parse_alpha(std::string_view text) {
  // The match is exact and case-sensitive: "Straight" or "STORED" raises ValueError.
  if (text == "straight") return Alpha::Straight;
  if (text == "stored") return Alpha::AsStored;
  throw py::value_error(fmt::format(R"(alpha must be "straight" or "stored", not "{}")", text));
}

PaletteChoice parse_palette(const py::object& palette) {
  if (palette.is_none()) return {};
  // Text is checked before callability, so any str other than exactly "grey" (for example "Grey")
  // is a ValueError, while a non-callable of another type, such as an int, is a TypeError.
  if (PyUnicode_Check(palette.ptr()) != 0) {
    if (PyUnicode_CompareWithASCIIString(palette.ptr(), "grey") == 0) {
      return {.kind = PaletteChoice::Kind::Grey};
    }
    throw py::value_error(R"(palette must be "grey", a callable or None)");
  }
  if (!PyCallable_Check(palette.ptr())) {
    throw py::type_error(R"(palette must be "grey", a callable palette_id -> colours, or None)");
  }
  return {.kind = PaletteChoice::Kind::Callable, .callable = palette};
}

namespace {

// The colours a palette callable gave, as 32-bit ARGB words. Runs with the GIL held.
Palette palette_from_python(std::uint32_t palette_id, const py::object& colours) {
  using Words = py::array_t<std::uint32_t, py::array::c_style | py::array::forcecast>;
  // ensure casts any sequence or array to a C-contiguous uint32 array, so a list of ints or an
  // int64 array is accepted. It gives an empty handle when the cast fails, and a 2-D result such
  // as shape (16, 16) is refused by the ndim check.
  const Words words = Words::ensure(colours);
  if (!words || words.ndim() != 1) {
    throw py::type_error(fmt::format(
        "the palette callable must return a sequence of 32-bit ARGB words for palette {:08X}",
        palette_id));
  }
  Palette palette{.id = palette_id};
  // The words are copied into the palette, since the array may be a temporary made by the cast.
  palette.colors.assign(words.data(), words.data() + words.size());
  return palette;
}

}  // namespace

namespace {

// Where a palette callable's exception waits between the lookup that caught it and the caller
// of the conversion, which runs on the same thread.
thread_local std::optional<RaisedInPython> palette_exception;

}  // namespace

std::optional<RaisedInPython> take_palette_exception() {
  // Moving out of an optional leaves it engaged with a moved-from value, so reset is needed for
  // the next take to return nothing. The moved-from object holds no exception, so its drop takes
  // no GIL.
  std::optional<RaisedInPython> raised = std::move(palette_exception);
  palette_exception.reset();
  return raised;
}

PaletteLookup palette_lookup(const PaletteChoice& palette) {
  using Lookup = std::expected<Palette, TextureDecodeError>;
  switch (palette.kind) {
    case PaletteChoice::Kind::None:
      // Without a palette, every palette texture fails at its lookup with this message; Grey uses
      // the library's ramp and never touches Python.
      return [](const Texture&) -> Lookup {
        return std::unexpected(TextureDecodeError::palette_fetch(
            R"(no palette given: pass palette="grey" or a callable palette_id -> colours)"));
      };
    case PaletteChoice::Kind::Grey:
      return [](const Texture& texture) -> Lookup { return ferngate_dat::grey_ramp(texture); };
    case PaletteChoice::Kind::Callable:
      break;
  }
  // The callable's exception ends the conversion and comes back as its outcome.
  return [&palette](const Texture& texture) -> Lookup {
    // A texture without a default palette ID asks the callable for palette 0.
    const std::uint32_t id = texture.default_palette_id.value_or(0);
    // The lookup is entered without the GIL, which is taken here only for the call into Python and
    // the read of its result.
    const py::gil_scoped_acquire gil;
    try {
      return palette_from_python(id, palette.callable(id));
    } catch (py::error_already_set& error) {
      palette_exception.emplace(error.value());
    } catch (const py::builtin_exception& error) {
      error.set_error();
      palette_exception.emplace(py::error_already_set().value());
    }
    // The library only sees this generic failure. The real exception waits in palette_exception
    // for convert() or the decode_many walk to pick up.
    return std::unexpected(TextureDecodeError::palette_fetch("the palette callable failed"));
  };
}

Converted convert(const Texture& texture, const PaletteChoice& palette, Alpha alpha) {
  const PaletteLookup lookup = palette_lookup(palette);
  // The palette ID the library passes is ignored; the lookup reads the texture's default palette
  // ID itself.
  auto image = ferngate_dat::convert_texture(
      texture, alpha, [&](std::uint32_t /*palette_id*/) { return lookup(texture); });
  // The stored exception is taken first. A failed callable also makes convert_texture fail with
  // the generic palette_fetch error, which would otherwise be reported instead of the Python
  // exception.
  if (auto raised = take_palette_exception()) return std::move(*raised);
  if (!image) return std::move(image.error());
  return std::move(*image);
}

Converted decode(const ferngate_dat::DatDatabase& dat, std::uint32_t id,
                 const PaletteChoice& palette, Alpha alpha) {
  auto texture = ferngate_dat::fetch_texture(dat, id);
  // A fetch or parse failure is returned before any conversion, so the palette is never consulted
  // for it.
  if (!texture) return std::move(texture.error());
  return convert(*texture, palette, alpha);
}

namespace {

// `buffer` moved to the heap and owned by a capsule that frees it with the array: numpy's own
// calls, as the per-texture cost of an array is paid on every decode.
template <typename T, int kTypeNum, int kDims>
py::array owned_array(std::vector<T>&& buffer, std::array<npy_intp, kDims> dims) {
  // The vector is moved to the heap so its data pointer stays fixed for the array's life; the
  // capsule's destructor deletes it when numpy releases the array's base.
  auto* owner = new std::vector<T>(std::move(buffer));
  PyObject* capsule = PyCapsule_New(owner, nullptr, [](PyObject* self) {
    delete static_cast<std::vector<T>*>(PyCapsule_GetPointer(self, nullptr));
  });
  if (capsule == nullptr) {
    // Nothing owns `owner` yet, so it is deleted here by hand.
    delete owner;
    throw py::error_already_set();
  }
  PyObject* array = PyArray_SimpleNewFromData(kDims, dims.data(), kTypeNum, owner->data());
  if (array == nullptr) {
    // Dropping the capsule runs its destructor, which deletes `owner`.
    Py_DECREF(capsule);
    throw py::error_already_set();
  }
  // Takes the capsule's reference, on failure too.
  if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array), capsule) != 0) {
    // The capsule now belongs to the array, so releasing the array frees the capsule and the
    // buffer together.
    Py_DECREF(array);
    throw py::error_already_set();
  }
  return py::reinterpret_steal<py::array>(array);
}

}  // namespace

void import_numpy() {
  // Fills the numpy API table that this file's FERNGATE_NUMPY_API_HERE defines; on failure numpy
  // has set the Python error, which is rethrown.
  if (_import_array() < 0) throw py::error_already_set();
}

py::array image_array(Image&& image) {
  // Row-major RGBA with 4 bytes a pixel, so a 256 by 128 image needs 131072 bytes in rgba and
  // gives shape (128, 256, 4).
  return owned_array<std::uint8_t, NPY_UINT8, 3>(
      std::move(image.rgba),
      {static_cast<npy_intp>(image.height), static_cast<npy_intp>(image.width), 4});
}

py::array u32_array(std::vector<std::uint32_t>&& values) {
  const auto size = static_cast<npy_intp>(values.size());
  return owned_array<std::uint32_t, NPY_UINT32, 1>(std::move(values), {size});
}

py::array array_or_raise(Converted&& converted, std::uint32_t id) {
  if (auto* image = std::get_if<Image>(&converted)) return image_array(std::move(*image));
  if (auto* error = std::get_if<DecodeError>(&converted)) raise(decode_exception(*error, id));
  // raise never returns, so control does not reach the end of this function.
  raise(std::get<RaisedInPython>(converted).exception());
}

namespace {

// A C-contiguous view of any object with the buffer protocol, released at scope exit.
class BufferView {
 public:
  explicit BufferView(const py::object& object) {
    // A non-contiguous buffer, such as a strided numpy slice, or an object without the buffer
    // protocol makes this call fail, and that Python error is rethrown.
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_C_CONTIGUOUS) != 0) {
      throw py::error_already_set();
    }
  }
  // Copying would release the same Py_buffer twice.
  BufferView(const BufferView&) = delete;
  BufferView& operator=(const BufferView&) = delete;
  ~BufferView() { PyBuffer_Release(&view_); }

  std::span<const std::uint8_t> bytes() const {
    return {static_cast<const std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)};
  }

 private:
  Py_buffer view_{};
};

py::array decode_dxt(const py::object& data, std::uint32_t width, std::uint32_t height,
                     std::string kind) {
  // Lowercasing first lets "DXT1" or "Bc3" select the same decoder as "dxt1" or "bc3".
  for (char& ch : kind) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  using Decoder =
      std::vector<std::uint8_t> (*)(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t);
  Decoder decoder = nullptr;
  if (kind == "dxt1" || kind == "bc1") decoder = ferngate_dat::decompress_dxt1;
  if (kind == "dxt3" || kind == "bc2") decoder = ferngate_dat::decompress_dxt3;
  if (kind == "dxt5" || kind == "bc3") decoder = ferngate_dat::decompress_dxt5;
  if (decoder == nullptr) {
    throw py::value_error(fmt::format(R"(kind must be "dxt1", "dxt3" or "dxt5", not "{}")", kind));
  }
  // The view keeps the object and its buffer held while the GIL is released for the decode.
  const BufferView view(data);
  std::vector<std::uint8_t> rgba;
  {
    const py::gil_scoped_release unlocked;
    rgba = decoder(view.bytes(), width, height);
  }
  // The size is computed in size_t, so 65536 by 65536 gives 17179869184 rather than wrapping in 32
  // bits. Any other length is reported as MemoryError, which is how pybind11 translates
  // std::bad_alloc.
  if (rgba.size() != std::size_t{width} * height * 4) throw std::bad_alloc();
  return image_array(Image{.width = width, .height = height, .rgba = std::move(rgba)});
}

}  // namespace

void bind_images(py::module_& m) {
  py::class_<Texture>(m, "Texture", R"(A parsed texture record: its fields, without decoded pixels.

Get one from Archive.texture(id) or Archive.textures(); to_rgba() converts its pixels.)")
      .def_static(
          "unpack",
          [](const py::object& data) {
            const BufferView view(data);
            // The record is parsed from the buffer view; a failure is raised as RecordError with
            // stage "unpack" and no file ID.
            auto texture = Texture::unpack(view.bytes());
            if (!texture) {
              raise(make_exception("RecordError", texture.error().human(), std::nullopt, "unpack",
                                   texture.error().code()));
            }
            return std::move(*texture);
          },
          py::arg("data"),
          R"(Parses a texture record from any buffer (Archive.read(id) gives one); bytes after
the record are ignored. Raises RecordError when they are not a record.)")
      .def_readonly("id", &Texture::id, "The record's file ID.")
      .def_readonly("width", &Texture::width, "The width the record declares.")
      .def_readonly("height", &Texture::height, "The height the record declares.")
      .def_property_readonly(
          "format", [](const Texture& t) { return t.format().debug(); },
          "The pixel format's name, e.g. 'Dxt1', 'P8', 'CustomRawJpeg', or 'Other(22)'.")
      .def_readonly("format_raw", &Texture::format_raw, "The pixel format's stored number.")
      .def_readonly("palette_id", &Texture::default_palette_id,
                    "The palette ID of a P8 or Index16 record; None for other formats.")
      .def_property_readonly(
          "is_palette", [](const Texture& t) { return t.format().needs_palette(); },
          "True for the formats whose pixels index a palette (P8, Index16).")
      .def_readonly("length", &Texture::length, "The number of pixel bytes the record declares.")
      .def_property_readonly(
          "data",
          [](const Texture& t) {
            // Each access copies the stored bytes into a new bytes object.
            return py::bytes(reinterpret_cast<const char*>(t.source_data.data()),
                             t.source_data.size());
          },
          "The stored pixel bytes, as the record holds them.")
      .def(
          "to_rgba",
          [](const Texture& t, std::string_view alpha, const py::object& palette) {
            // Both arguments are parsed while the GIL is still held, since a bad value raises a
            // Python exception.
            const Alpha how = parse_alpha(alpha);
            const PaletteChoice colours = parse_palette(palette);
            Converted converted;
            {
              // The GIL is released for the conversion; a palette callable takes it back for its
              // own call.
              const py::gil_scoped_release unlocked;
              converted = convert(t, colours, how);
            }
            // The record's ID is the one the exception carries when the error has none of its own.
            return array_or_raise(std::move(converted), t.id);
          },
          py::arg("alpha") = "straight", py::arg("palette") = py::none(),
          R"(Converts the pixels to a new (height, width, 4) uint8 array of RGBA.

The array owns the decoder's buffer: nothing is copied. alpha="straight" (the
default, as in ferngate's PNGs) divides DXT2 and DXT4 colours by their alpha;
alpha="stored" gives them as decoded. P8 and Index16 need palette=: a callable
palette_id -> 32-bit ARGB words, or "grey" for ferngate's grey ramp.
Raises ConversionError when the pixels cannot be converted.)")
      .def("__repr__", [](const Texture& t) {
        // {:08X} pads the ID to eight uppercase hex digits, so ID 0x6000103 shows as 06000103.
        return fmt::format("<ferngate.Texture {:08X} {} {}x{}>", t.id, t.format().debug(), t.width,
                           t.height);
      });

  m.def("decode_dxt", &decode_dxt, py::arg("data"), py::arg("width"), py::arg("height"),
        py::arg("kind"),
        R"(Decodes DXT blocks to a new (height, width, 4) uint8 array of RGBA.

data is any C-contiguous buffer (bytes, bytearray, memoryview, numpy array)
holding the blocks row of blocks by row of blocks; it is read in place, not
copied. kind is "dxt1", "dxt3" or "dxt5" (or "bc1", "bc2", "bc3"). Missing
blocks stay transparent black; edge blocks are clipped.)");
}

}  // namespace ferngate_py
