// Archive.decode_many: textures decoded on several threads and handed back in the order asked.
//
// Workers claim IDs in order and put each outcome in its slot of a ring of `window` slots; a
// worker waits while its next ID is a whole window ahead of the one the caller takes next, so at
// most `window` decoded images are held at once. The caller takes outcomes in order, waiting
// without the GIL and looking for Ctrl-C every tenth of a second; stopping (the loop breaks, the
// iterator is closed or collected, Ctrl-C) lets the workers finish the texture in hand and joins
// them.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "binding.hpp"

namespace ferngate_py {

namespace {

class DecodeMany {
 public:
  DecodeMany(std::shared_ptr<const ferngate_dat::DatDatabase> dat, std::vector<std::uint32_t> ids,
             std::size_t threads, Alpha alpha, PaletteChoice palette)
      : dat_(std::move(dat)),
        ids_(std::move(ids)),
        alpha_(alpha),
        palette_(std::move(palette)),
        window_(std::max<std::size_t>(2 * threads, 4)),
        slots_(window_) {
    const std::size_t workers = std::min(threads, ids_.size());
    workers_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
  }
  DecodeMany(const DecodeMany&) = delete;
  DecodeMany& operator=(const DecodeMany&) = delete;
  ~DecodeMany() { stop(); }

  /// The next (id, array or exception).
  py::tuple next() {
    if (taken_ == ids_.size()) {
      stop();
      throw py::stop_iteration();
    }
    std::optional<Converted> outcome;
    {
      const py::gil_scoped_release unlocked;
      std::unique_lock lock(mutex_);
      auto& slot = slots_[taken_ % window_];
      while (!ready_.wait_for(lock, std::chrono::milliseconds(100),
                              [&slot] { return slot.has_value(); })) {
        {
          lock.unlock();
          {
            const py::gil_scoped_acquire gil;
            if (PyErr_CheckSignals() != 0) {
              const py::error_already_set interrupted;
              stop_holding_gil();
              throw interrupted;
            }
          }
          lock.lock();
        }
      }
      outcome = std::move(slot);
      slot.reset();
      ++taken_;
    }
    space_.notify_all();
    const std::uint32_t id = ids_[taken_ - 1];
    if (auto* image = std::get_if<ferngate_dat::Image>(&*outcome)) {
      return py::make_tuple(id, image_array(std::move(*image)));
    }
    if (auto* error = std::get_if<ferngate_dat::DecodeError>(&*outcome)) {
      return py::make_tuple(id, decode_exception(*error, id));
    }
    return py::make_tuple(id, std::get<py::object>(std::move(*outcome)));
  }

  /// Stops the workers after the texture each has in hand and drops what they made. Called
  /// with the GIL held.
  void stop_holding_gil() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    space_.notify_all();
    {
      // A worker may be waiting for the GIL to call a palette callable.
      const py::gil_scoped_release unlocked;
      for (auto& worker : workers_) {
        if (worker.joinable()) worker.join();
      }
    }
    for (auto& slot : slots_) slot.reset();
    taken_ = ids_.size();
  }

  void stop() {
    if (PyGILState_Check() != 0) {
      stop_holding_gil();
    } else {
      const py::gil_scoped_acquire gil;
      stop_holding_gil();
    }
  }

 private:
  void work() {
    for (;;) {
      std::size_t index = 0;
      {
        std::unique_lock lock(mutex_);
        space_.wait(lock, [this] {
          return stopping_ || claimed_ == ids_.size() || claimed_ < taken_ + window_;
        });
        if (stopping_ || claimed_ == ids_.size()) return;
        index = claimed_++;
      }
      Converted outcome = decode(*dat_, ids_[index], palette_, alpha_);
      {
        std::unique_lock lock(mutex_);
        if (!stopping_) {
          slots_[index % window_] = std::move(outcome);
          lock.unlock();
          ready_.notify_all();
          continue;
        }
      }
      // Stopping: the outcome is dropped here, a Python exception only with the GIL held.
      if (std::holds_alternative<py::object>(outcome)) {
        const py::gil_scoped_acquire gil;
        outcome = ferngate_dat::Image{};
      }
      return;
    }
  }

  std::shared_ptr<const ferngate_dat::DatDatabase> dat_;
  std::vector<std::uint32_t> ids_;
  Alpha alpha_;
  PaletteChoice palette_;
  std::size_t window_;

  std::mutex mutex_;
  std::condition_variable ready_;  // a slot was filled
  std::condition_variable space_;  // a slot was taken, or stopping
  std::vector<std::optional<Converted>> slots_;
  std::size_t claimed_ = 0;  // IDs handed to workers
  std::size_t taken_ = 0;    // outcomes handed to the caller
  bool stopping_ = false;
  std::vector<std::thread> workers_;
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
raised). threads defaults to every core. At most a few images per thread are held
at once, however far the caller lags; breaking out of the loop, closing the
iterator (or using it in a with block) or Ctrl-C stops the threads.)");
}

}  // namespace ferngate_py
