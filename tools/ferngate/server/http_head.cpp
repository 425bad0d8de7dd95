#include "http_head.hpp"

#include <algorithm>

namespace ferngate_cli {

namespace {

// A character of a method or a field name (a token).
bool is_token_char(char ch) {
  const auto byte = static_cast<unsigned char>(ch);
  if (byte <= 0x20 || byte >= 0x7F) return false;
  return std::string_view("\"(),/:;<=>?@[\\]{}").find(ch) == std::string_view::npos;
}

bool is_token(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, is_token_char);
}

int hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// `text` with each %XX of two hex digits replaced by its byte, and '+' by a space when
// `plus_is_space`; a '%' not followed by two hex digits stays as it is.
std::string percent_decoded(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char ch = text[at];
    if (ch == '%' && at + 2 < text.size() && hex_value(text[at + 1]) >= 0 &&
        hex_value(text[at + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[at + 1]) * 16 + hex_value(text[at + 2]));
      at += 2;
    } else {
      out += plus_is_space && ch == '+' ? ' ' : ch;
    }
  }
  return out;
}

// `text` without the spaces and tabs around it. A plain loop: the line being read is trimmed
// again at each read near the limit, and find_first_not_of is several times slower on it.
std::string_view trimmed(std::string_view text) {
  const auto is_space = [](char ch) { return ch == ' ' || ch == '\t'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// A list-valued field (Connection) names `token` among its comma-separated entries.
bool lists_token(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    if (same_http_name(trimmed(value.substr(0, comma)), token)) return true;
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
  }
  return false;
}

}  // namespace

void decode_target(HttpRequest& request) {
  const std::string_view target = request.target;
  const std::size_t query_at = target.find('?');
  request.path = percent_decoded(target.substr(0, query_at), false);
  if (query_at == std::string_view::npos) return;
  std::string_view rest = target.substr(query_at + 1);
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view field = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const std::size_t equals = field.find('=');
    request.params.emplace(percent_decoded(field.substr(0, equals), true),
                           equals == std::string_view::npos
                               ? std::string()
                               : percent_decoded(field.substr(equals + 1), true));
  }
}

bool announces_body(const HttpRequest& request) {
  const std::string length = request.header("Content-Length");
  return (!length.empty() && length != "0") || !request.header("Transfer-Encoding").empty();
}

bool asks_to_close(const HttpRequest& request) {
  return std::ranges::any_of(request.headers, [](const auto& field) {
    return same_http_name(field.first, "Connection") && lists_token(field.second, "close");
  });
}

HeadState HeadReader::read(std::string& in) {
  std::size_t at = 0;
  HeadState state = HeadState::Incomplete;
  while (state == HeadState::Incomplete) {
    const std::size_t end = in.find('\n', at);
    if (end == std::string::npos) break;
    std::string_view line(in.data() + at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    at = end + 1;
    state = take_line(line);
  }
  std::string_view partial = std::string_view(in).substr(at);
  // A CR at the end may be the start of the line's end.
  if (partial.ends_with('\r')) partial.remove_suffix(1);
  if (state == HeadState::Incomplete && !partial.empty()) state = check_size(partial);
  in.erase(0, at);
  return state;
}

// The sizes are checked on what came of a line before anything else, and the same way whether
// the line is complete or not, so that the outcome does not depend on where the reads cut it.
HeadState HeadReader::check_size(std::string_view line) {
  // A line counts at least as much as it holds so far, less the whitespace around a field's
  // value (checked only near the limit: it costs a pass over the line).
  const bool near = counted_ + line.size() + kFieldFramingBytes > kMaxRequestHeadBytes;
  if (near && counted_ + least_counted(line) > kMaxRequestHeadBytes) {
    cut_short(line);
    return HeadState::TooLarge;
  }
  if (line.size() > kMaxHeadLineBytes) return HeadState::Malformed;  // little but whitespace
  return HeadState::Incomplete;
}

HeadState HeadReader::take_line(std::string_view line) {
  if (line.empty()) {
    // Empty lines before the request line are skipped; the first after it ends the head.
    return request_line_read_ ? HeadState::Complete : HeadState::Incomplete;
  }
  if (const HeadState sized = check_size(line); sized != HeadState::Incomplete) return sized;
  if (line.find('\r') != std::string_view::npos || line.find('\0') != std::string_view::npos) {
    return HeadState::Malformed;
  }
  if (!request_line_read_) return take_request_line(line);
  // A field folded onto the next line is refused, as is a name with spaces before the colon.
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) {
    return HeadState::Malformed;
  }
  const std::string_view value = trimmed(line.substr(colon + 1));
  request_.headers.emplace_back(line.substr(0, colon), value);
  // Within the limit: check_size saw the line.
  counted_ += colon + value.size() + kFieldFramingBytes;
  return HeadState::Incomplete;
}

HeadState HeadReader::take_request_line(std::string_view line) {
  constexpr std::string_view kSpaces = " \t";
  const std::size_t method_end = line.find_first_of(kSpaces);
  const std::size_t target_at = line.find_first_not_of(kSpaces, method_end);
  const std::size_t target_end = line.find_first_of(kSpaces, target_at);
  const std::size_t version_at = line.find_first_not_of(kSpaces, target_end);
  if (version_at == std::string_view::npos) return HeadState::Malformed;
  const std::string_view method = line.substr(0, method_end);
  const std::string_view target = line.substr(target_at, target_end - target_at);
  const std::string_view version = trimmed(line.substr(version_at));
  const auto is_control = [](char ch) {
    const auto byte = static_cast<unsigned char>(ch);
    return byte < 0x20 || byte == 0x7F;
  };
  const auto is_digit = [](char ch) { return ch >= '0' && ch <= '9'; };
  // "HTTP/" digit "." digit
  if (!is_token(method) || std::ranges::any_of(target, is_control) || version.size() != 8 ||
      !version.starts_with("HTTP/") || !is_digit(version[5]) || version[6] != '.' ||
      !is_digit(version[7])) {
    return HeadState::Malformed;
  }
  if (version[5] != '1' || (version[7] != '0' && version[7] != '1')) {
    return HeadState::BadVersion;
  }
  minor_version_ = version[7] - '0';
  request_.method = method;
  request_.target = target;
  request_line_read_ = true;
  counted_ = method.size() + target.size();  // within the limit: check_size saw the line
  return HeadState::Incomplete;
}

// The parts of a line (complete or not, without its line end) as head_bytes() counts them: a
// request line's method and as much of its target as came, or a field's name and the value so
// far without the whitespace around it.
std::pair<std::string_view, std::string_view> HeadReader::parts_so_far(
    std::string_view partial) const {
  if (!request_line_read_) {
    constexpr std::string_view kSpaces = " \t";
    const std::size_t method_end = partial.find_first_of(kSpaces);
    const std::size_t target_at = partial.find_first_not_of(kSpaces, method_end);
    if (target_at == std::string_view::npos) return {partial.substr(0, method_end), {}};
    const std::size_t target_end = partial.find_first_of(kSpaces, target_at);
    return {partial.substr(0, method_end), partial.substr(target_at, target_end - target_at)};
  }
  const std::size_t colon = partial.find(':');
  if (colon == std::string_view::npos) return {partial, {}};
  return {partial.substr(0, colon), trimmed(partial.substr(colon + 1))};
}

// What the line counts at least once it ends, as head_bytes() counts.
std::size_t HeadReader::least_counted(std::string_view partial) const {
  const auto [first, second] = parts_so_far(partial);
  return first.size() + second.size() + (request_line_read_ ? kFieldFramingBytes : 0);
}

// Completes the request with the line that passed the limit, cut to just past the limit:
// request.head_bytes() is kMaxRequestHeadBytes + 1, or up to 4 more when the limit falls within
// the kFieldFramingBytes a field counts besides its name and value (the name keeps one byte).
void HeadReader::cut_short(std::string_view partial) {
  auto [first, second] = parts_so_far(partial);
  const std::size_t fixed = request_line_read_ ? kFieldFramingBytes : 0;
  const std::size_t room = kMaxRequestHeadBytes + 1 - counted_;
  const std::size_t wanted = room > fixed ? room - fixed : 1;
  first = first.substr(0, wanted);
  second = second.substr(0, wanted - first.size());
  if (!request_line_read_) {
    request_.method = first;
    request_.target = second;
  } else {
    request_.headers.emplace_back(first, second);
  }
}

}  // namespace ferngate_cli
