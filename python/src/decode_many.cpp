// Archive.decode_many: textures decoded on several threads and handed back in the order asked.
//
// The library's ordered run (OrderedRun) does the work: each ID is one item, made by the
// library's walk_texture, and __next__ takes the outcomes in item order, so the images held at
// once are the run's window. The calling thread is one of the `threads`: while the next outcome
// is not ready it decodes the next texture itself, without the GIL, so no thread waits on
// another for a core and a single thread hands nothing over. With a palette callable it only
// waits (a Ctrl-C must reach the caller, not the callable). It waits without the GIL, looking for
// Ctrl-C every tenth of a second; stopping (the loop breaks, the iterator is closed or
// collected, Ctrl-C) lets the threads finish the texture in hand and joins them.
#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <ferngate/dat/ordered_pool.hpp>
#include <ferngate/dat/texture_walk.hpp>

#include "binding.hpp"

namespace ferngate_py {

namespace {

using ferngate_dat::WalkedTexture;

// How far the threads may decode ahead of the caller: a Python loop takes the images at an
// even pace, textures differ a hundredfold in size, and one can be 64 MiB. Many small images a
// thread keep every thread busy while one decodes a large texture; the bytes waiting are bounded
// all the same.
constexpr std::size_t kImagesAheadPerThread = 32;
constexpr std::size_t kBytesAheadPerThread = std::size_t{16} << 20;

// A walked texture as the caller receives it: its image, or why there is none.
Converted outcome_of(WalkedTexture&& walked) {
  if (auto raised = take_palette_exception()) return std::move(*raised);
  if (!walked.texture) return std::move(walked.texture.error());
  // Set: the walk selects and converts every texture it parses.
  auto& image = *walked.image;  // NOLINT(bugprone-unchecked-optional-access)
  if (!image) return std::move(image.error());
  return std::move(*image);
}

class DecodeMany {
 public:
  DecodeMany(std::shared_ptr<const ferngate_dat::DatDatabase> dat, std::vector<std::uint32_t> ids,
             std::size_t threads, Alpha alpha, PaletteChoice palette)
      : dat_(std::move(dat)),
        ids_(std::move(ids)),
        palette_(std::move(palette)),
        options_(walk_options(alpha, palette_)),
        caller_works_(palette_.kind != PaletteChoice::Kind::Callable),
        run_(ids_.size(), caller_works_ ? threads - 1 : threads,
             [this](std::size_t i) {
               return outcome_of(ferngate_dat::walk_texture(*dat_, ids_[i], options_));
             },
             threads * kImagesAheadPerThread,
             {.weigh = [](const Converted& outcome) -> std::size_t {
                const auto* image = std::get_if<ferngate_dat::Image>(&outcome);
                return image != nullptr ? image->rgba.size() : 0;
              },
              .limit = threads * kBytesAheadPerThread}) {}
  DecodeMany(const DecodeMany&) = delete;
  DecodeMany& operator=(const DecodeMany&) = delete;
  ~DecodeMany() {
    try {
      stop();
    } catch (...) {  // NOLINT(bugprone-empty-catch): a destructor stops what it can and goes
    }
  }

  /// The next (id, array or exception).
  py::tuple next() {
    std::optional<std::pair<std::size_t, Converted>> outcome;
    {
      const py::gil_scoped_release unlocked;
      while (!(outcome = run_.take()) && !run_.finished()) {
        if (caller_works_ && run_.work_one()) continue;
        if (run_.wait(std::chrono::milliseconds(100))) continue;
        const py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() != 0) {
          // The KeyboardInterrupt waits aside while the threads stop.
          PyObject* type = nullptr;
          PyObject* value = nullptr;
          PyObject* trace = nullptr;
          PyErr_Fetch(&type, &value, &trace);
          stop_holding_gil();
          PyErr_Restore(type, value, trace);
          throw py::error_already_set();
        }
      }
    }
    if (!outcome) {
      stop();
      if (auto failure = run_.failure()) std::rethrow_exception(failure);
      throw py::stop_iteration();
    }
    const std::uint32_t id = ids_[outcome->first];
    Converted& converted = outcome->second;
    if (auto* image = std::get_if<ferngate_dat::Image>(&converted)) {
      return py::make_tuple(id, image_array(std::move(*image)));
    }
    if (auto* error = std::get_if<ferngate_dat::DecodeError>(&converted)) {
      return py::make_tuple(id, decode_exception(*error, id));
    }
    return py::make_tuple(id, std::get<RaisedInPython>(converted).exception());
  }

  /// Stops the threads after the texture each has in hand and drops what they made. Called
  /// with the GIL held.
  void stop_holding_gil() {
    // A thread may be waiting for the GIL to call a palette callable.
    const py::gil_scoped_release unlocked;
    run_.close();
  }

  void stop() {
    if (PyGILState_Check() != 0) {
      stop_holding_gil();
    } else {
      run_.close();
    }
  }

 private:
  // What walk_texture does to each texture; the threads are the run's.
  static ferngate_dat::WalkOptions walk_options(Alpha alpha, const PaletteChoice& palette) {
    ferngate_dat::WalkOptions options;
    options.convert = true;
    options.alpha = alpha;
    options.palette_for = palette_lookup(palette);
    return options;
  }

  std::shared_ptr<const ferngate_dat::DatDatabase> dat_;
  std::vector<std::uint32_t> ids_;
  PaletteChoice palette_;
  ferngate_dat::WalkOptions options_;
  bool caller_works_;                        // the calling thread decodes while it waits
  ferngate_dat::OrderedRun<Converted> run_;  // last: its threads use the members above
};

}  // namespace

void bind_decode_many(py::module_& m, py::class_<Archive>& archive) {
  py::class_<DecodeMany>(m, "_DecodeMany")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &DecodeMany::next)
      .def("close", &DecodeMany::stop_holding_gil, "Stops decoding; the loop ends.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](DecodeMany& d, const py::args&) { d.stop_holding_gil(); });

  archive.def(
      "decode_many",
      [](const Archive& a, const py::object& ids, std::optional<std::size_t> threads,
         std::string_view alpha, const py::object& palette) {
        auto dat = a.share();
        auto wanted = ids.cast<std::vector<std::uint32_t>>();
        const std::size_t count =
            threads.value_or(std::max(1U, std::thread::hardware_concurrency()));
        if (count == 0) throw py::value_error("threads must be at least 1");
        return std::make_unique<DecodeMany>(std::move(dat), std::move(wanted), count,
                                            parse_alpha(alpha), parse_palette(palette));
      },
      py::arg("ids"), py::arg("threads") = py::none(), py::kw_only(), py::arg("alpha") = "straight",
      py::arg("palette") = py::none(),
      R"(Decodes the textures ids on several threads; yields (id, array_or_error) in the
order of ids.

array_or_error is what decode(id) returns, or the exception it would raise (not
raised). threads defaults to every core, the calling thread one of them. However far
the caller lags, the images decoded ahead of it are at most 32 and about 16 MiB per
thread; breaking out of the loop, closing the iterator (or using it in a with block)
or Ctrl-C stops the threads.)");
}

}  // namespace ferngate_py
