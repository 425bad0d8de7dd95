# Writes a C++ source that holds the files of the browser pages as byte arrays, so that the
# server needs no files at run time. Run as a script:
#   cmake -DOUTPUT=web_assets_data.cpp -DBASE=tools/ferngate/web -DFILES="a.html;b.js" -P this
# Each file is served at "/" + its name, with the content type its extension names.

set(entries "")
set(arrays "")
set(index 0)
foreach(name IN LISTS FILES)
  file(READ "${BASE}/${name}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  if(name MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
  elseif(name MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  elseif(name MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  elseif(name MATCHES "\\.svg$")
    set(type "image/svg+xml")
  else()
    message(FATAL_ERROR "no content type for ${name}")
  endif()
  string(APPEND arrays "constexpr char kFile${index}[] = {${bytes}'\\0'};\n")
  string(APPEND entries "    {\"/${name}\", \"${type}\", std::string_view(kFile${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()

file(WRITE "${OUTPUT}.tmp"
"// Generated from tools/ferngate/web by embed_web_assets.cmake; do not edit.
#include \"server/web_assets.hpp\"

namespace ferngate_cli {

namespace {

${arrays}
}  // namespace

std::span<const WebAsset> web_assets() {
  static constexpr WebAsset kAssets[] = {
${entries}  };
  return kAssets;
}

}  // namespace ferngate_cli
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
