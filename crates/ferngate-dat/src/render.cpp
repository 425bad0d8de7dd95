#include <ferngate/dat/render.hpp>

#include "utf8.hpp"

namespace ferngate_dat {

std::string debug_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    const auto c = utf8_char_at(text, i);
    if (!c) {
      // Not UTF-8: the byte by its value, so that the rendering stays readable text.
      out += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    switch (c->code) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        // The other control characters: C0, DEL and C1.
        if (c->code < 0x20 || (c->code >= 0x7F && c->code <= 0x9F)) {
          out += fmt::format("\\u{{{:x}}}", c->code);
        } else {
          out.append(text.substr(i, c->size));
        }
    }
    i += c->size;
  }
  out.push_back('"');
  return out;
}

}  // namespace ferngate_dat
