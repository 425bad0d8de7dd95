// The library's errors as the package's exceptions (ferngate/_errors.py defines the classes).
#include <string>
#include <utility>
#include <variant>

#include "binding.hpp"

namespace ferngate_py {

using ferngate_dat::DatError;
using ferngate_dat::DecodeError;
using ferngate_dat::DecodeStage;

py::object make_exception(std::string_view name, std::string_view message,
                          std::optional<std::uint32_t> id, std::string_view stage,
                          std::string_view code) {
  const py::object errors = py::module_::import("ferngate._errors");
  const auto optional_text = [](std::string_view text) -> py::object {
    return text.empty() ? py::none() : py::object(py::str(text.data(), text.size()));
  };
  return errors.attr(py::str(name.data(), name.size()))(
      py::str(message.data(), message.size()), py::arg("id") = id,
      py::arg("stage") = optional_text(stage), py::arg("code") = optional_text(code));
}

void raise(const py::object& exception) {
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
  throw py::error_already_set();
}

py::object dat_exception(const DatError& error, std::optional<std::uint32_t> id,
                         std::string_view stage) {
  const bool not_found = error.kind() == DatError::Kind::NotFound;
  return make_exception(not_found ? "NotFoundError" : "ArchiveError", error.message(), id, stage,
                        "");
}

py::object decode_exception(const DecodeError& error, std::uint32_t id) {
  if (const auto* dat = std::get_if<DatError>(&error.cause());
      dat != nullptr && error.stage() == DecodeStage::Fetch) {
    return dat_exception(*dat, id, error.stage_name());
  }
  const char* name = error.stage() == DecodeStage::Parse ? "RecordError" : "ConversionError";
  return make_exception(name, error.message(), id, error.stage_name(), "");
}

}  // namespace ferngate_py
