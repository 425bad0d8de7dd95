// Every error of the library worded for people, in one place: what went wrong in plain words,
// with the library's own text where it adds something, and never a source location, a debug
// rendering or a name from inside the library. The fixed message() and debug() forms live beside
// each type and are not touched here.
#include <cctype>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include <ferngate/dat/decode.hpp>
#include <ferngate/dat/error.hpp>
#include <ferngate/dat/file_type/texture.hpp>
#include <ferngate/dat/ids.hpp>

namespace ferngate_dat {

std::string IoError::human() const {
  return kind_ == Kind::UnexpectedEof ? "the data ends early" : message();
}

// The failure, then the fields being read, innermost first, without where they are declared.
std::string BinReadError::human() const {
  std::string text;
  if (const auto* io = std::get_if<IoError>(&failure)) {
    text = io->kind() == IoError::Kind::UnexpectedEof ? "record ends early" : io->message();
  } else {
    const auto& refused = std::get<AssertFail>(failure);
    text = fmt::format("bad value at byte {} of the record", refused.pos);
    if (!refused.reason.empty()) text += ": " + refused.reason;
  }
  for (const Frame& frame : frames) {
    std::string context = frame.message;  // "While parsing field 'id' in Texture"
    if (!context.empty()) {
      context[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(context[0])));
    }
    text += fmt::format("{} {}", &frame == frames.data() ? "" : ",", context);
  }
  return text;
}

std::string DatError::human() const {
  if (directory_node_) {
    // The place says the archive is damaged; the cause follows it.
    return fmt::format("the directory node at 0x{:08X} is damaged: {}", *directory_node_,
                       kind_ == Kind::Corruption ? text_ : human_of_kind());
  }
  return human_of_kind();
}

std::string DatError::human_of_kind() const {
  switch (kind_) {
    case Kind::Io:
      return io_.human();
    case Kind::BinRead:
      return bin_read_.human();
    case Kind::NotFound:
      return fmt::format("no file {} in the archive", format_id(number_));
    case Kind::DuplicateId:
      return fmt::format("file {} is listed twice", format_id(number_));
    case Kind::DuplicateNamespacedId:
      return fmt::format("file {}:{} is listed twice", text_, format_id(number_));
    case Kind::InvalidMagic:
      return fmt::format("not an archive: {}", text_);
    case Kind::UnsupportedVersion:
      return fmt::format("archive version {} is not supported", number_);
    case Kind::InvalidNamespace:
      return fmt::format("invalid namespace: {}", text_);
    case Kind::Corruption:
      return fmt::format("the archive is damaged: {}", text_);
    case Kind::DecompressionFailed:
      return fmt::format(
          "file {} cannot be decompressed: its data ends before the size it declares",
          format_id(number_));
    case Kind::PathError:
      return fmt::format("cannot open {}: {}", path_.string(), io_.human());
    case Kind::Other:
      return text_;
  }
  return message();
}

std::string TextureDecodeError::human() const {
  switch (kind_) {
    case Kind::UnsupportedFormat:
      return fmt::format("pixel format {} is not supported", format_);
    case Kind::ShortRead:
      return "the pixel data is shorter than its width and height need";
    case Kind::DimensionOverflow:
      return "width x height is too large";
    case Kind::MissingPaletteId:
      return "a palette format without a palette ID";
    case Kind::PaletteIndexOutOfRange:
      return "a pixel's index is past the end of the palette";
    case Kind::PaletteFetch:
      return fmt::format("no palette: {}", text_);
    case Kind::JpegDecode:
      return fmt::format("the JPEG data cannot be decoded: {}", text_);
  }
  return message();
}

std::string BufferSizeMismatch::human() const {
  return fmt::format("the decoded pixels are {} bytes, {} x {} needs {}", actual, width, height,
                     expected);
}

std::string_view human_stage(DecodeStage stage) {
  switch (stage) {
    case DecodeStage::Fetch:
      return "read failed";
    case DecodeStage::Parse:
      return "bad record";
    case DecodeStage::Convert:
      return "decode failed";
  }
  return "failed";
}

std::string DecodeError::human_cause() const {
  return std::visit([](const auto& cause) { return cause.human(); }, cause_);
}

std::string DecodeError::human() const {
  return fmt::format("{}: {}", human_stage(stage_), human_cause());
}

}  // namespace ferngate_dat
