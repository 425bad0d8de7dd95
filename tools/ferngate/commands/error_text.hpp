// The library's errors worded for the people who read ferngate's messages: what went wrong in
// plain words, with the library's own text where it adds something, and never the source file
// and line a record reader's failure remembers, nor a debug rendering.
#pragma once

#include <string>

#include <ferngate/dat/decode.hpp>
#include <ferngate/dat/error.hpp>

namespace ferngate_cli {

/// E.g. "record ends early while parsing field 'length' in Texture", "no file 06000001 in the
/// archive", "the archive ends inside the file's data".
[[nodiscard]] std::string error_text(const ferngate_dat::DatError& error);

/// The stage that failed, then why: "read failed: …", "bad record: record ends early while
/// parsing field 'width' in Texture", "decode failed: pixel format Other(22) is not supported".
[[nodiscard]] std::string error_text(const ferngate_dat::DecodeError& error);

}  // namespace ferngate_cli
