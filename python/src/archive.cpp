// ferngate.open and the Archive class: the header, the directory, stored files and texture
// records, each fetched without the GIL.
#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <ferngate/dat/ids.hpp>

#include "binding.hpp"

namespace ferngate_py {

using ferngate_dat::DatDatabase;
using ferngate_dat::DatError;
using ferngate_dat::DatFileEntry;
using ferngate_dat::DatHeader;
using ferngate_dat::Texture;

// Each caller gets its own reference to the database, which stays alive for as long as that caller
// holds it. Iterators and calls running without the GIL therefore do not depend on the archive
// staying open. A closed archive has no database and raises ValueError here, before anything is
// read.
std::shared_ptr<const DatDatabase> Archive::share() const {
  if (!dat_) throw py::value_error("I/O operation on a closed archive");
  return dat_;
}

namespace {

Archive open_archive(const std::filesystem::path& path, bool force) {
  std::expected<DatDatabase, DatError> dat = std::unexpected(DatError::other(""));
  {
    // The GIL is released only for the open itself. The block touches no Python object; `path` is
    // a C++ path.
    const py::gil_scoped_release unlocked;
    // With force=True the plausibility check is skipped, so a file whose header does not fit can
    // still be opened.
    dat = DatDatabase::open(path, {.check_plausible = !force});
  }
  if (!dat) {
    const DatError& error = dat.error();
    // The words are the tool's: a failure to open the file already names it.
    if (error.kind() == DatError::Kind::PathError) {
      // An OpenError carries errno and filename as well as the message, as an OSError does. The
      // error's own text is used unchanged, since it already names the file.
      py::object exception =
          make_exception("OpenError", error.human(), std::nullopt, "open", error.code());
      exception.attr("errno") = error.io_error().os_code();
      exception.attr("filename") = py::str(path.string());
      raise(exception);
    }
    // Only a bad magic mentions force=True, because that is the refusal force lifts. Every other
    // failure gets the generic "cannot read archive" wording with the path.
    const std::string text =
        error.kind() == DatError::Kind::InvalidMagic
            ? fmt::format("{}: {} (force=True reads it anyway)", path.string(), error.human())
            : fmt::format("cannot read archive {}: {}", path.string(), error.human());
    raise(make_exception("ArchiveError", text, std::nullopt, "open", error.code()));
  }
  // The database is moved into a shared, const object, so every later holder sees the same
  // read-only state.
  return {std::make_shared<const DatDatabase>(std::move(*dat)), path};
}

// Every file ID, ascending; those under top byte `top` when given.
std::vector<std::uint32_t> sorted_ids(const DatDatabase& dat, std::optional<std::uint8_t> top) {
  // The database already returns the IDs ascending, and erase_if keeps the order of what remains.
  // A filtered list is therefore ascending too; when no ID has that top byte it is empty.
  std::vector<std::uint32_t> ids = dat.sorted_ids();
  if (top)
    std::erase_if(ids, [&top](std::uint32_t id) { return ferngate_dat::top_byte(id) != *top; });
  return ids;
}

// The raw format numbers of `formats`: names as Texture.format gives them, or numbers.
std::unordered_set<std::uint32_t> format_filter(const py::iterable& formats) {
  std::unordered_set<std::uint32_t> raws;
  // Ints are taken as raw format numbers without checking that any such format exists. Names must
  // match SurfacePixelFormat::from_name or ValueError is raised. Duplicates collapse in the set.
  for (const py::handle format : formats) {
    if (py::isinstance<py::int_>(format)) {
      raws.insert(format.cast<std::uint32_t>());
      continue;
    }
    const auto name = format.cast<std::string>();
    const auto named = ferngate_dat::SurfacePixelFormat::from_name(name);
    if (!named) throw py::value_error(fmt::format(R"(unknown pixel format "{}")", name));
    raws.insert(named->raw());
  }
  return raws;
}

// Archive.textures(): the texture records in ID order, fetched one at a time as asked for.
class TextureIterator {
 public:
  // The iterator keeps its own reference to the database, so it can keep reading after the Archive
  // is closed.
  TextureIterator(std::shared_ptr<const DatDatabase> dat, std::vector<std::uint32_t> ids,
                  std::optional<std::unordered_set<std::uint32_t>> formats)
      : dat_(std::move(dat)), ids_(std::move(ids)), formats_(std::move(formats)) {}

  // Records whose format is not in the filter are skipped within one call, so a single next() may
  // fetch several files. An empty filter set skips all of them and raises StopIteration once the
  // IDs run out.
  Texture next() {
    while (next_ < ids_.size()) {
      // The index advances before the fetch. After a failed record raises, a later next() resumes
      // with the following ID instead of failing on the same one again.
      const std::uint32_t id = ids_[next_++];
      std::expected<Texture, ferngate_dat::DecodeError> texture = std::unexpected(
          ferngate_dat::DecodeError(ferngate_dat::DecodeStage::Fetch, DatError::not_found(id)));
      {
        const py::gil_scoped_release unlocked;
        texture = ferngate_dat::fetch_texture(*dat_, id);
      }
      // The exception is built after the GIL is taken back, since building it creates Python
      // objects.
      if (!texture) raise(decode_exception(texture.error(), id));
      if (!formats_ || formats_->contains(texture->format_raw)) return std::move(*texture);
    }
    // Once `next_` reaches the end it stays there, so every further call raises StopIteration
    // again.
    throw py::stop_iteration();
  }

 private:
  std::shared_ptr<const DatDatabase> dat_;
  std::vector<std::uint32_t> ids_;
  std::optional<std::unordered_set<std::uint32_t>> formats_;
  std::size_t next_ = 0;
};

// A top byte given as an int (0x06) or as text ("06", "0x6").
std::optional<std::uint8_t> top_filter(const py::object& top) {
  // None means no filter. Strings go through parse_top_byte, and its error text becomes the
  // ValueError. Anything else must convert to an int.
  if (top.is_none()) return std::nullopt;
  if (py::isinstance<py::str>(top)) {
    const auto parsed = ferngate_dat::parse_top_byte(top.cast<std::string>());
    if (!parsed) throw py::value_error(parsed.error().human());
    return *parsed;
  }
  const auto value = top.cast<long long>();
  // For example, 0x106 or -1 is refused here instead of being truncated to a byte by the cast
  // below.
  if (value < 0 || value > 0xFF) {
    throw py::value_error(fmt::format("top must be a byte, 0 to 0xFF, not {}", value));
  }
  return static_cast<std::uint8_t>(value);
}

}  // namespace

py::class_<Archive> bind_archive(py::module_& m) {
  py::class_<DatHeader>(m, "Header", "The archive header's fields, as stored; none is validated.")
      .def_readonly("magic", &DatHeader::magic)
      .def_readonly("block_size", &DatHeader::block_size)
      .def_readonly("file_size", &DatHeader::file_size)
      .def_readonly("dataset", &DatHeader::dataset)
      .def_readonly("subset", &DatHeader::subset)
      .def_readonly("free_head", &DatHeader::free_head)
      .def_readonly("free_tail", &DatHeader::free_tail)
      .def_readonly("free_count", &DatHeader::free_count)
      .def_readonly("root_offset", &DatHeader::root_offset)
      .def_readonly("new_lru", &DatHeader::new_lru)
      .def_readonly("old_lru", &DatHeader::old_lru)
      .def_readonly("use_lru", &DatHeader::use_lru)
      .def_readonly("master_map_id", &DatHeader::master_map_id)
      .def_readonly("engine_version", &DatHeader::engine_version)
      .def_readonly("game_version", &DatHeader::game_version)
      .def_property_readonly(
          "version_string",
          [](const DatHeader& h) {
            // All bytes of the field are passed with their count, so zero padding is kept instead
            // of ending at the first zero.
            return py::bytes(reinterpret_cast<const char*>(h.version_string.data()),
                             h.version_string.size());
          },
          "The 16-byte version field, as stored.")
      .def_readonly("version_minor", &DatHeader::version_minor)
      .def("__repr__", [](const DatHeader& h) {
        return fmt::format("<ferngate.Header block_size={} file_size={} root_offset={}>",
                           h.block_size, h.file_size, h.root_offset);
      });

  py::class_<DatFileEntry>(m, "Entry", "One directory entry: where a stored file lies and how.")
      .def_readonly("id", &DatFileEntry::id, "The file ID.")
      .def_readonly("offset", &DatFileEntry::offset, "Where the file's first block starts.")
      .def_readonly("size", &DatFileEntry::size, "The stored size in bytes.")
      .def_property_readonly("compressed", &DatFileEntry::is_compressed,
                             "True when the stored bytes are compressed.")
      .def_readonly("bit_flags", &DatFileEntry::bit_flags, "The entry's flags, as stored.")
      .def_readonly("timestamp", &DatFileEntry::timestamp)
      .def_readonly("version", &DatFileEntry::version)
      .def("__repr__", [](const DatFileEntry& e) {
        return fmt::format("<ferngate.Entry {:08X} size={} offset={} compressed={}>", e.id, e.size,
                           e.offset, e.is_compressed() ? "True" : "False");
      });

  // __iter__ returns the object itself, so the iterator works directly in a for loop.
  py::class_<TextureIterator>(m, "_TextureIterator")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &TextureIterator::next);

  py::class_<Archive> archive(m, "Archive",
                              R"(An opened archive: its header, its directory and its files.

Open one with ferngate.open(path); use it as a context manager to close the file.
File IDs are ints (0x06000103) or text as the tool takes them ("06000103",
"0x6000103"). One Archive may be used from many threads at
once; reading and decoding release the GIL.)");
  archive
      .def_property_readonly(
          "path", [](const Archive& a) { return a.path(); }, "The path it was opened from.")
      .def_property_readonly("closed", &Archive::closed, "True once close() was called.")
      .def("close", &Archive::close,
           "Closes the archive; the file closes once running iterators are done with it.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](Archive& a, const py::args&) { a.close(); })
      .def_property_readonly(
          "header", [](const Archive& a) { return a.share()->header(); },
          "The archive header (Header).")
      .def(
          "__len__", [](const Archive& a) { return a.share()->files().size(); },
          "The number of stored files.")
      .def(
          "__contains__",
          [](const Archive& a, const py::object& id) {
            // Anything with __index__ (Python ints, numpy integers) is converted through
            // PyNumber_Index. reinterpret_steal takes ownership of the new reference it returns.
            if (PyIndex_Check(id.ptr()) != 0) {
              const auto value =
                  py::reinterpret_steal<py::int_>(PyNumber_Index(id.ptr())).cast<long long>();
              // A value outside 0 to 0xFFFFFFFF answers False instead of raising. Without this
              // check it would wrap when cast to 32 bits, so -1 would test for 0xFFFFFFFF.
              return value >= 0 && value <= 0xFFFFFFFF &&
                     a.share()->files().contains(static_cast<std::uint32_t>(value));
            }
            // Objects that are neither integers nor strings, and strings parse_id rejects, answer
            // False instead of raising TypeError or ValueError.
            if (!py::isinstance<py::str>(id)) return false;
            const auto parsed = ferngate_dat::parse_id(id.cast<std::string>());
            return parsed && a.share()->files().contains(*parsed);
          },
          "True when a file has this ID.")
      .def(
          "__iter__",
          [](const Archive& a) {
            // The whole ID list is built when iteration starts. Later iteration walks this
            // snapshot and does not return to the database.
            return py::iter(u32_array(sorted_ids(*a.share(), std::nullopt)));
          },
          "The file IDs, ascending.")
      .def(
          "ids",
          [](const Archive& a, const py::object& top) {
            return u32_array(sorted_ids(*a.share(), top_filter(top)));
          },
          py::arg("top") = py::none(),
          R"(The file IDs, ascending, as a numpy uint32 array; those whose top byte is top
(0x06 for textures, say) when given.)")
      .def(
          "entry",
          [](const Archive& a, const py::object& given) {
            const std::uint32_t id = file_id(given);
            const auto dat = a.share();
            const auto found = dat->files().find(id);
            // A missing ID raises NotFoundError here, before any block is read.
            if (found == dat->files().end()) {
              raise(dat_exception(DatError::not_found(id), id, ""));
            }
            return found->second;
          },
          py::arg("id"), "The directory entry of file id (Entry); NotFoundError when none.")
      .def(
          "read",
          [](const Archive& a, const py::object& given) {
            const std::uint32_t id = file_id(given);
            const auto dat = a.share();
            std::expected<std::vector<std::uint8_t>, DatError> bytes;
            {
              // Only get_file runs without the GIL. The exception and the bytes object are made
              // after it is held again.
              const py::gil_scoped_release unlocked;
              bytes = dat->get_file(id);
            }
            if (!bytes) raise(dat_exception(bytes.error(), id, "get_file"));
            // The decompressed vector is copied into a new bytes object, and the vector is freed
            // when the lambda returns.
            return py::bytes(reinterpret_cast<const char*>(bytes->data()), bytes->size());
          },
          py::arg("id"),
          R"(The bytes of stored file id, decompressed when stored compressed.
Raises NotFoundError for an unknown ID, ArchiveError when they cannot be read.)")
      .def(
          "texture",
          [](const Archive& a, const py::object& given) {
            const std::uint32_t id = file_id(given);
            const auto dat = a.share();
            std::expected<Texture, ferngate_dat::DecodeError> texture =
                std::unexpected(ferngate_dat::DecodeError(ferngate_dat::DecodeStage::Fetch,
                                                          DatError::not_found(id)));
            {
              const py::gil_scoped_release unlocked;
              texture = ferngate_dat::fetch_texture(*dat, id);
            }
            // The error keeps the stage it failed at (fetch, parse), which decode_exception uses
            // to pick the exception type.
            if (!texture) raise(decode_exception(texture.error(), id));
            return std::move(*texture);
          },
          py::arg("id"),
          R"(The texture record of file id (Texture), parsed but not decoded.
Raises NotFoundError, ArchiveError, or RecordError when the file is not a record.)")
      .def(
          "decode",
          [](const Archive& a, const py::object& given, std::string_view alpha,
             const py::object& palette) {
            const std::uint32_t id = file_id(given);
            const auto dat = a.share();
            // The alpha and palette arguments are parsed while the GIL is held, since parsing
            // reads Python objects. A bad argument raises before any file is read.
            const Alpha how = parse_alpha(alpha);
            const PaletteChoice colours = parse_palette(palette);
            Converted converted;
            {
              const py::gil_scoped_release unlocked;
              // decode gives either an image or a failure. array_or_raise sorts them out once the
              // GIL is back.
              converted = decode(*dat, id, colours, how);
            }
            return array_or_raise(std::move(converted), id);
          },
          py::arg("id"), py::kw_only(), py::arg("alpha") = "straight",
          py::arg("palette") = py::none(),
          R"(Fetches, parses and converts texture id: a (height, width, 4) uint8 RGBA array.

The same pixels as `ferngate export` writes to PNG (with palette="grey"). alpha
and palette as Texture.to_rgba. Raises NotFoundError, ArchiveError, RecordError
or ConversionError, each carrying id, stage and code (see ferngate.Error).)")
      .def(
          "textures",
          [](const Archive& a, const std::optional<py::iterable>& formats, const py::object& top) {
            // The top and format filters are checked when textures() is called. A bad name or top
            // byte raises at that point, not on the first step of the loop.
            const auto dat = a.share();
            std::vector<std::uint32_t> ids = sorted_ids(*dat, top_filter(top));
            // The top filter comes first, then only IDs that is_texture_id accepts remain. A top
            // byte outside the texture ranges therefore yields an empty iterator.
            std::erase_if(ids, [](std::uint32_t id) { return !ferngate_dat::is_texture_id(id); });
            std::optional<std::unordered_set<std::uint32_t>> filter;
            if (formats) filter = format_filter(*formats);
            return TextureIterator(dat, std::move(ids), std::move(filter));
          },
          py::arg("formats") = py::none(), py::arg("top") = py::none(),
          R"(The texture records (Texture), in ID order, each read when the loop reaches it.

formats: names as Texture.format gives them ("Dxt1", "P8", ...) or raw numbers;
top: a top byte (0x06 or 0x07). A file that is not a record raises RecordError.)")
      .def("__repr__", [](const Archive& a) {
        // The closed check must come first, because share() would raise on a closed archive.
        if (a.closed()) return fmt::format("<ferngate.Archive '{}' closed>", a.path().string());
        return fmt::format("<ferngate.Archive '{}' {} files>", a.path().string(),
                           a.share()->files().size());
      });

  m.def("open", &open_archive, py::arg("path"), py::kw_only(), py::arg("force") = false,
        R"(Opens the archive at path (str or os.PathLike) and returns an Archive.

A file whose header does not fit it (not an archive, or cut short) is refused with
ArchiveError, as `ferngate` refuses it; force=True opens it anyway, as --force does.
A file that cannot be opened raises OpenError (an OSError too).)");
  m.def(
      "_decode_loop",
      [](const Archive& a, const std::vector<std::uint32_t>& ids, std::string_view alpha,
         const py::object& palette) {
        const auto dat = a.share();
        const Alpha how = parse_alpha(alpha);
        const PaletteChoice colours = parse_palette(palette);
        std::size_t decoded = 0;
        {
          // The whole loop runs without the GIL, and failures are not raised. Each ID adds 1 only
          // when decode gave an Image: for example, 10 IDs with 2 failures return 8.
          const py::gil_scoped_release unlocked;
          for (const std::uint32_t id : ids) {
            decoded += std::holds_alternative<ferngate_dat::Image>(decode(*dat, id, colours, how));
          }
        }
        return decoded;
      },
      py::arg("archive"), py::arg("ids"), py::arg("alpha") = "straight",
      py::arg("palette") = py::none(),
      "For the benchmarks: decodes ids as Archive.decode does, in a C++ loop, and drops the "
      "images; how many decoded.");
  return archive;
}

}  // namespace ferngate_py
