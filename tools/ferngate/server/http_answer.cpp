/*
 * Builds the text of an answer's head. answer_head joins a status line built from reason_phrase, a
 * Date cached per thread, the response's own fields and one framing field. refusal builds a
 * plain-text HttpResponse with a short explanation.
 */
#include "http_answer.hpp"

#include <array>
#include <ctime>

#include <fmt/format.h>

namespace ferngate_cli {

namespace {

// A code that is not listed still goes out on the status line, with "Unknown" as its phrase.
std::string_view reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 414:
      return "URI Too Long";
    case 416:
      return "Range Not Satisfiable";
    case 422:
      return "Unprocessable Content";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Unknown";
  }
}

// The current time as the Date field gives it ("Tue, 15 Dec 2026 01:45:00 GMT"), formatted once
// a second on each thread.
std::string_view http_date() {
  // Each thread keeps its own copy, so no lock is needed; the start value of -1 makes the first
  // call format.
  thread_local std::time_t formatted_at = -1;
  thread_local std::array<char, 40> text{};
  thread_local std::size_t length = 0;
  const std::time_t now = std::time(nullptr);
  if (now != formatted_at) {
    std::tm utc{};
    // If gmtime_r fails, length becomes 0 and the Date field goes out empty; strftime also returns
    // 0 when the text would not fit the 40 bytes.
    length = gmtime_r(&now, &utc) != nullptr
                 ? std::strftime(text.data(), text.size(), "%a, %d %b %Y %H:%M:%S GMT", &utc)
                 : 0;
    formatted_at = now;
  }
  // The view points into this thread's buffer, which the thread's next call in a later second
  // rewrites.
  return {text.data(), length};
}

}  // namespace

std::string answer_head(const HttpResponse& response, bool closes, BodyFraming framing) {
  std::string head = fmt::format("HTTP/1.1 {} {}\r\nDate: {}\r\n", response.status,
                                 reason_phrase(response.status), http_date());
  if (closes) head += "Connection: close\r\n";
  if (!response.content_type.empty()) {
    head += fmt::format("Content-Type: {}\r\n", response.content_type);
  }
  // Fields go out in stored order, duplicates included, after Content-Type and before the framing
  // field.
  for (const auto& [name, value] : response.headers) {
    head += fmt::format("{}: {}\r\n", name, value);
  }
  // Only Length and Chunked add a field; None and UntilClose add nothing.
  switch (framing) {
    case BodyFraming::Length:
      head += fmt::format("Content-Length: {}\r\n", response.body.size());
      break;
    case BodyFraming::Chunked:
      head += "Transfer-Encoding: chunked\r\n";
      break;
    case BodyFraming::None:
    case BodyFraming::UntilClose:
      break;
  }
  head += "\r\n";
  return head;
}

// Hex with no prefix or leading zeros: 300 gives "12c\r\n" and 0 gives "0\r\n".
std::string chunk_size_line(std::size_t size) { return fmt::format("{:x}\r\n", size); }

HttpResponse refusal(int status, std::string_view why) {
  HttpResponse response;
  response.status = status;
  // For example, refusal(505, "only 1.x") gives the body "505 HTTP Version Not Supported: only
  // 1.x" and a newline.
  response.set_content(fmt::format("{} {}: {}\n", status, reason_phrase(status), why),
                       "text/plain; charset=utf-8");
  response.set_header("X-Content-Type-Options", "nosniff");
  return response;
}

}  // namespace ferngate_cli
