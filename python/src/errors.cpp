// The library's errors as the package's exceptions (ferngate/_errors.py defines the classes).
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include <ferngate/dat/ids.hpp>

#include "binding.hpp"

namespace ferngate_py {

using ferngate_dat::DatError;
using ferngate_dat::DecodeError;
using ferngate_dat::DecodeStage;

// Looks up the class `name` on the Python module ferngate._errors and calls it with the message as
// its one positional argument and id, stage and code as keywords. An absent id reaches Python as
// None through pybind11's optional caster.
py::object make_exception(std::string_view name, std::string_view message,
                          std::optional<std::uint32_t> id, std::string_view stage,
                          std::string_view code) {
  const py::object errors = py::module_::import("ferngate._errors");
  const auto optional_text = [](std::string_view text) -> py::object {
    // An empty view becomes None rather than an empty str, so an error without a stage or code
    // shows None in Python.
    return text.empty() ? py::none() : py::object(py::str(text.data(), text.size()));
  };
  return errors.attr(py::str(name.data(), name.size()))(
      py::str(message.data(), message.size()), py::arg("id") = id,
      py::arg("stage") = optional_text(stage), py::arg("code") = optional_text(code));
}

std::uint32_t file_id(const py::handle& id) {
  if (py::isinstance<py::str>(id)) {
    const auto parsed = ferngate_dat::parse_id(id.cast<std::string>());
    if (!parsed) throw py::value_error(parsed.error().human());
    return *parsed;
  }
  // Any integer, numpy's included (what __index__ gives).
  if (PyIndex_Check(id.ptr()) == 0) {
    throw py::type_error(
        fmt::format(R"(a file ID is an int or text like "06000103", not {})",
                    py::str(py::type::of(id).attr("__name__")).cast<std::string>()));
  }
  // PyNumber_Index returns a new reference, which reinterpret_steal takes over. The range check
  // then admits 0 to 0xFFFFFFFF: 0xFFFFFFFF passes, while 4294967296 or -1 gives ValueError.
  const auto value = py::reinterpret_steal<py::int_>(PyNumber_Index(id.ptr())).cast<long long>();
  if (value < 0 || value > 0xFFFFFFFF) {
    throw py::value_error(fmt::format("a file ID is 0 to 0xFFFFFFFF, not {}", value));
  }
  return static_cast<std::uint32_t>(value);
}

void raise(const py::object& exception) {
  // The object is set as the current Python error under its own type, and error_already_set
  // carries it to pybind11, which hands it back to Python when the call returns.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
  throw py::error_already_set();
}

py::object dat_exception(const DatError& error, std::optional<std::uint32_t> id,
                         std::string_view stage) {
  const bool not_found = error.kind() == DatError::Kind::NotFound;
  return make_exception(not_found ? "NotFoundError" : "ArchiveError", error.human(), id, stage,
                        error.code());
}

namespace {

// The package's class for a failed decode.
std::string_view exception_class(const DecodeError& error) {
  // The stage decides first: a Convert or Parse failure names its class whatever its cause. Only
  // the other stages look at the cause, and there only a DatError of kind NotFound gives
  // NotFoundError.
  if (error.stage() == DecodeStage::Convert) return "ConversionError";
  if (error.stage() == DecodeStage::Parse) return "RecordError";
  const auto* dat = std::get_if<DatError>(&error.cause());
  if (dat != nullptr && dat->kind() == DatError::Kind::NotFound) return "NotFoundError";
  return "ArchiveError";
}

}  // namespace

py::object decode_exception(const DecodeError& error, std::uint32_t id) {
  // The ID the error itself carries wins; `id` is used only when it has none.
  return make_exception(exception_class(error), error.human(), error.file_id().value_or(id),
                        error.stage_name(), error.code());
}

}  // namespace ferngate_py
