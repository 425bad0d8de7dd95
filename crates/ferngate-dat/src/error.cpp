/*
 * Renders the library's error types as a short message and a debug form. IoError and DatError each
 * keep a kind, and for each there is a constexpr table in enum order that holds the kind's name
 * and the runtime fmt format strings; message, debug and code index that table by kind. A
 * BinReadError holds one underlying failure (an IoError or an assertion) plus frames of field
 * context; in_field starts it with one frame, and message and debug list the frames after the
 * failure. FieldTag supplies each frame's text and its source location.
 */
#include <ferngate/dat/error.hpp>

#include <cstddef>
#include <iterator>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

namespace ferngate_dat {

// Keeps only the error number; the text is made later, in message(), from the generic category.
IoError IoError::os(int code) { return IoError(Kind::Os, code, {}); }

// Carries its own text, with code 0, which the debug form still prints.
IoError IoError::unexpected_eof(std::string text) {
  return IoError(Kind::UnexpectedEof, 0, std::move(text));
}

std::string IoError::message() const {
  // The category's text is strerror's, made without strerror's shared buffer: get_file may fail
  // on several threads at once.
  return kind_ == Kind::Os ? std::generic_category().message(code_) : text_;
}

namespace {

// Each kind of IoError: its name and what follows it in the debug rendering; {code} is the
// operating system's error number, {message} the error's message quoted.
struct IoErrorKind {
  IoError::Kind kind;
  std::string_view name;
  std::string_view debug;
};

// Indexed by Kind's value; the assert checks only that the second row is UnexpectedEof.
constexpr IoErrorKind kIoErrorKinds[] = {
    {IoError::Kind::Os, "Os", " {{ code: {code}, message: {message} }}"},
    {IoError::Kind::UnexpectedEof, "UnexpectedEof", "({message})"},
};
static_assert(static_cast<int>(kIoErrorKinds[1].kind) == 1, "one row per kind, in order");

}  // namespace

std::string IoError::debug() const {
  const IoErrorKind& row = kIoErrorKinds[static_cast<std::size_t>(kind_)];
  // The doubled braces in the row come out as single ones, so an Os error renders as Os { code: N,
  // message: "…" }, with the message quoted by debug_quoted.
  return std::string(row.name) + fmt::format(fmt::runtime(row.debug), fmt::arg("code", code_),
                                             fmt::arg("message", debug_quoted(message())));
}

std::string FieldTag::context() const {
  return fmt::format("While parsing field '{}' in {}", field, record);
}

std::string FieldTag::location() const {
  std::string_view file = where.file_name();
  if (const auto at = file.rfind("crates/"); at != std::string_view::npos) {
    file.remove_prefix(at);
  } else if (const auto slash = file.rfind('/'); slash != std::string_view::npos) {
    file.remove_prefix(slash + 1);
  }
  return fmt::format("{}:{}", file, where.line());
}

BinReadError BinReadError::in_field(IoError error, const FieldTag& tag) {
  // The new error has exactly one frame; the failure itself is kept unchanged.
  return BinReadError{std::move(error), {Frame{tag.context(), tag.location()}}};
}

namespace {

std::string failure_message(const std::variant<IoError, BinReadError::AssertFail>& failure) {
  // An I/O failure gives its own message; otherwise the failure holds an AssertFail, which gives
  // its position and text.
  if (const auto* io = std::get_if<IoError>(&failure)) return io->message();
  const auto& assert_fail = std::get<BinReadError::AssertFail>(failure);
  return fmt::format("assertion failed at position {}: {}", assert_fail.pos, assert_fail.message);
}

std::string failure_debug(const std::variant<IoError, BinReadError::AssertFail>& failure) {
  if (const auto* io = std::get_if<IoError>(&failure)) return fmt::format("Io({})", io->debug());
  const auto& assert_fail = std::get<BinReadError::AssertFail>(failure);
  return fmt::format("AssertFail {{ pos: {}, message: {} }}", assert_fail.pos,
                     debug_quoted(assert_fail.message));
}

}  // namespace

// The failure's text comes first, then each frame in stored order as "; context (location)".
std::string BinReadError::message() const {
  std::string text = failure_message(failure);
  for (const auto& frame : frames) {
    text += fmt::format("; {} ({})", frame.message, frame.location);
  }
  return text;
}

std::string BinReadError::debug() const {
  // With no frames the debug form is the failure's alone; with frames each is quoted as "context
  // at location" inside a Backtrace list.
  if (frames.empty()) return failure_debug(failure);
  std::string list;
  for (const auto& frame : frames) {
    if (!list.empty()) list += ", ";
    list += debug_quoted(fmt::format("{} at {}", frame.message, frame.location));
  }
  return fmt::format("Backtrace {{ error: {}, frames: [{}] }}", failure_debug(failure), list);
}

DatError DatError::duplicate_namespaced_id(std::string name_space, std::uint32_t file_id) {
  // The namespace goes in the text field and the file ID in the number field, which the table's
  // {text} and {number} read.
  DatError error(Kind::DuplicateNamespacedId, std::move(name_space));
  error.number_ = file_id;
  return error;
}

DatError DatError::path_error(std::filesystem::path path, IoError source) {
  // The path and the wrapped IoError fill their own fields; render treats PathError like Io, so
  // {io} and {io_debug} are filled for it.
  DatError error(Kind::PathError, 0);
  error.path_ = std::move(path);
  error.io_ = std::move(source);
  return error;
}

namespace {

// Each kind of DatError: its name, its message and what follows the name in its debug rendering.
// The texts are fixed: the coverage report prints them, and its readers match on them. Fields:
// {number} the file ID or version, {text} the text (the namespace of DuplicateNamespacedId),
// {path}, {io} and {bin_read} the wrapped errors' messages; the *_debug forms their renderings.
struct DatErrorKind {
  DatError::Kind kind;
  std::string_view name;
  std::string_view message;
  std::string_view debug;
};

// {number:08X} prints the ID as 8 upper-case hex digits, so ID 0x6000001 shows as 06000001.
constexpr DatErrorKind kDatErrorKinds[] = {
    {DatError::Kind::Io, "Io", "IO error: {io}", "({io_debug})"},
    {DatError::Kind::BinRead, "BinRead", "Binary read error: {bin_read}", "({bin_read_debug})"},
    {DatError::Kind::NotFound, "NotFound", "File ID {number:08X} not found in provider",
     "({number})"},
    {DatError::Kind::DuplicateId, "DuplicateId", "Duplicate File ID {number:08X} detected",
     "({number})"},
    {DatError::Kind::DuplicateNamespacedId, "DuplicateNamespacedId",
     "Duplicate namespaced file {text}:{number:08X} detected",
     " {{ namespace: {text_debug}, file_id: {number} }}"},
    {DatError::Kind::InvalidMagic, "InvalidMagic", "Invalid magic for format: {text}",
     "({text_debug})"},
    {DatError::Kind::UnsupportedVersion, "UnsupportedVersion", "Unsupported version: {number}",
     "({number})"},
    {DatError::Kind::InvalidNamespace, "InvalidNamespace", "Invalid namespace: {text}",
     "({text_debug})"},
    {DatError::Kind::Corruption, "Corruption", "Corruption detected: {text}", "({text_debug})"},
    {DatError::Kind::DecompressionFailed, "DecompressionFailed",
     "Failed to recover compressed file {number:08X}", "({number})"},
    {DatError::Kind::PathError, "PathError", "Failed to open file at {path}: {io}",
     " {{ path: {path_debug}, source: {io_debug} }}"},
    {DatError::Kind::Other, "Other", "Other error: {text}", "({text_debug})"},
};

// Each row i must hold kind i, so a kind added without a row, or rows put out of order, stops the
// build at the static_assert below.
constexpr bool in_kind_order() {
  for (std::size_t i = 0; i < std::size(kDatErrorKinds); ++i) {
    if (static_cast<std::size_t>(kDatErrorKinds[i].kind) != i) return false;
  }
  return true;
}
static_assert(in_kind_order() && std::size(kDatErrorKinds) == 12, "one row per kind, in order");

}  // namespace

// Every format is offered every field; the io fields are empty text unless the kind is Io or
// PathError, and the bin_read fields are empty unless it is BinRead. The format strings come from
// the table at run time, so fmt checks them only when this runs, not when it compiles.
std::string DatError::render(std::string_view format) const {
  const bool is_io = kind_ == Kind::Io || kind_ == Kind::PathError;
  const bool is_bin_read = kind_ == Kind::BinRead;
  return fmt::format(fmt::runtime(format), fmt::arg("number", number_), fmt::arg("text", text_),
                     fmt::arg("text_debug", debug_quoted(text_)), fmt::arg("path", path_.string()),
                     fmt::arg("path_debug", debug_quoted(path_.string())),
                     fmt::arg("io", is_io ? io_.message() : std::string()),
                     fmt::arg("io_debug", is_io ? io_.debug() : std::string()),
                     fmt::arg("bin_read", is_bin_read ? bin_read_.message() : std::string()),
                     fmt::arg("bin_read_debug", is_bin_read ? bin_read_.debug() : std::string()));
}

std::string_view DatError::code() const {
  // The code is the kind's bare name, such as "NotFound", used for matching rather than display.
  return kDatErrorKinds[static_cast<std::size_t>(kind_)].name;
}

std::string DatError::message() const {
  return render(kDatErrorKinds[static_cast<std::size_t>(kind_)].message);
}

std::string DatError::debug() const {
  const DatErrorKind& row = kDatErrorKinds[static_cast<std::size_t>(kind_)];
  // The name is followed by the row's rendered suffix, so NotFound for ID 5 gives "NotFound(5)".
  return std::string(row.name) + render(row.debug);
}

}  // namespace ferngate_dat
