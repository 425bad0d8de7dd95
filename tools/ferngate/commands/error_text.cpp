/*
 * Converts the library's errors into one-line English messages. error_text for a DecodeError names
 * the stage that failed, then dispatches on the cause variant. A DatError cause goes to the other
 * overload, a TextureDecodeError to texture_text, and anything else becomes a pixel-size mismatch
 * sentence. error_text for a DatError picks wording by kind: io_text and bin_read_text handle
 * reads, and not-found and decompression failures name the file ID. The helpers live in an
 * anonymous namespace and are reached only through the two overloads.
 */
#include "commands/error_text.hpp"

#include <cctype>
#include <string_view>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "commands/arguments.hpp"

namespace ferngate_cli {

using ferngate_dat::BinReadError;
using ferngate_dat::DatError;
using ferngate_dat::DecodeError;
using ferngate_dat::IoError;
using ferngate_dat::TextureDecodeError;

namespace {

std::string io_text(const IoError& error) {
  // Only an early end of data gets fixed wording; every other I/O kind uses the library's message.
  return error.kind() == IoError::Kind::UnexpectedEof ? "the data ends early" : error.message();
}

// The failure, then the fields being read, innermost first, without where they are declared.
std::string bin_read_text(const BinReadError& error) {
  std::string text;
  // The failure holds either an IoError or an AssertFail. The else branch uses std::get, which
  // throws if the failure holds any other alternative.
  if (const auto* io = std::get_if<IoError>(&error.failure)) {
    text = io->kind() == IoError::Kind::UnexpectedEof ? "record ends early" : io->message();
  } else {
    const auto& refused = std::get<BinReadError::AssertFail>(error.failure);
    // pos is reported as an offset within the record, not within the archive.
    text = fmt::format("bad value at byte {} of the record: {}", refused.pos, refused.message);
  }
  // Frames are appended in their stored order. The first letter of each is lowercased so that
  // "While parsing…" reads as the middle of a sentence.
  for (const BinReadError::Frame& frame : error.frames) {
    std::string context = frame.message;  // "While parsing field 'id' in Texture"
    if (!context.empty()) {
      context[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(context[0])));
    }
    // Comparing the frame's address with data() finds the first frame, which gets no comma. The
    // result reads "record ends early while parsing field 'id' in Texture, while parsing …".
    text += fmt::format("{} {}", &frame == error.frames.data() ? "" : ",", context);
  }
  return text;
}

std::string texture_text(const TextureDecodeError& error) {
  // The switch has no default, so a kind missing from the cases falls through to the library's own
  // message after it.
  switch (error.kind()) {
    case TextureDecodeError::Kind::UnsupportedFormat:
      return fmt::format("pixel format {} is not supported", error.format());
    case TextureDecodeError::Kind::ShortRead:
      return "the pixel data is shorter than its width and height need";
    case TextureDecodeError::Kind::DimensionOverflow:
      return "width x height is too large";
    case TextureDecodeError::Kind::MissingPaletteId:
      return "a palette format without a palette ID";
    case TextureDecodeError::Kind::PaletteIndexOutOfRange:
      return "a pixel's index is past the end of the palette";
    case TextureDecodeError::Kind::PaletteFetch:
      // Only the palette and JPEG cases append the library's detail text, since the other cases
      // already say everything.
      return fmt::format("no palette: {}", error.text());
    case TextureDecodeError::Kind::JpegDecode:
      return fmt::format("the JPEG data cannot be decoded: {}", error.text());
  }
  return error.message();
}

std::string_view stage_text(ferngate_dat::DecodeStage stage) {
  switch (stage) {
    case ferngate_dat::DecodeStage::Fetch:
      return "read failed";
    case ferngate_dat::DecodeStage::Parse:
      return "bad record";
    case ferngate_dat::DecodeStage::Convert:
      return "decode failed";
  }
  // This is reached only for a stage value outside the three enumerators.
  return "failed";
}

}  // namespace

std::string error_text(const DatError& error) {
  switch (error.kind()) {
    case DatError::Kind::Io:
      return io_text(error.io_error());
    case DatError::Kind::BinRead:
      return bin_read_text(error.bin_read_error());
    case DatError::Kind::NotFound:
      return fmt::format("no file {} in the archive", format_file_id(error.number()));
    case DatError::Kind::DecompressionFailed:
      return fmt::format("file {} cannot be decompressed", format_file_id(error.number()));
    case DatError::Kind::PathError:
      // A path error reuses io_text, so an early end of file reads the same way here as elsewhere.
      return fmt::format("cannot open {}: {}", error.path().string(), io_text(error.io_error()));
    // Kinds without a case here, such as ones added later to the library, use the library's own
    // message.
    default:
      return error.message();
  }
}

std::string error_text(const DecodeError& error) {
  const std::string why = std::visit(
      []<typename Cause>(const Cause& cause) -> std::string {
        if constexpr (std::is_same_v<Cause, DatError>) {
          return error_text(cause);
        } else if constexpr (std::is_same_v<Cause, TextureDecodeError>) {
          return texture_text(cause);
        } else {
          return fmt::format("the decoded pixels are {} bytes, {} x {} needs {}", cause.actual,
                             cause.width, cause.height, cause.expected);
        }
      },
      error.cause());
  // Produces, for example, "bad record: record ends early while parsing field 'width' in Texture".
  return fmt::format("{}: {}", stage_text(error.stage()), why);
}

}  // namespace ferngate_cli
