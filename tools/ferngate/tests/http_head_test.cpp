// A request's head read by the server's HeadReader and its target decoded, as a socket brings
// the bytes: whole, split at every position, one byte at a time. The reader must come to the
// same request (or the same refusal) however the bytes are cut into reads.
#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "server/http_head.hpp"

namespace {

using ferngate_cli::decode_target;
using ferngate_cli::HeadReader;
using ferngate_cli::HeadState;
using ferngate_cli::HttpRequest;
using ferngate_cli::kMaxHeadLineBytes;
using ferngate_cli::kMaxRequestHeadBytes;

// What one request's head came to, as the transport would act on it: the request it hands the
// handler (and what stays for the next request), or only the refusal.
struct Outcome {
  HeadState state = HeadState::Incomplete;
  HttpRequest request;
  bool http_1_0 = false;
  std::string left;  // received after the head: the next request of a pipeline

  bool operator==(const Outcome& other) const {
    return state == other.state && request.method == other.request.method &&
           request.target == other.request.target && request.path == other.request.path &&
           request.params == other.request.params && request.headers == other.request.headers &&
           http_1_0 == other.http_1_0 && left == other.left;
  }
};

// Feeds `raw` to a reader in reads that end at each of `cuts` and at its end, until the reader
// is done, as the transport does.
Outcome read_head(const std::string& raw, const std::vector<std::size_t>& cuts) {
  HeadReader reader;
  Outcome outcome;
  std::string in;
  std::size_t fed = 0;
  std::vector<std::size_t> ends = cuts;
  ends.push_back(raw.size());
  for (const std::size_t end : ends) {
    in.append(raw, fed, end - fed);
    fed = end;
    outcome.state = reader.read(in);
    if (outcome.state != HeadState::Incomplete) break;
  }
  switch (outcome.state) {
    case HeadState::Complete:
      outcome.left = in + raw.substr(fed);
      [[fallthrough]];
    case HeadState::TooLarge:  // closed after the answer: nothing more is read
      outcome.request = reader.request();
      decode_target(outcome.request);
      outcome.http_1_0 = reader.http_1_0();
      break;
    case HeadState::Incomplete:
    case HeadState::Malformed:  // refused and closed
    case HeadState::BadVersion:
      break;
  }
  return outcome;
}

// The outcome in a line: "400", "505", "incomplete", "431 <head_bytes>" for a head past the
// limit, or "METHOD path ?params {fields} [1.0] | left".
std::string described(const Outcome& outcome) {
  const HttpRequest& request = outcome.request;
  switch (outcome.state) {
    case HeadState::Incomplete:
      return "incomplete";
    case HeadState::Malformed:
      return "400";
    case HeadState::BadVersion:
      return "505";
    case HeadState::TooLarge:
      return fmt::format("too large {} {} fields", request.head_bytes(), request.headers.size());
    case HeadState::Complete:
      break;
  }
  std::string text = fmt::format("{} {}", request.method, request.path);
  for (const auto& [name, value] : request.params) text += fmt::format(" ?{}={}", name, value);
  for (const auto& [name, value] : request.headers) text += fmt::format(" {{{}:{}}}", name, value);
  if (outcome.http_1_0) text += " 1.0";
  return text + " | " + outcome.left;
}

void PrintTo(const Outcome& outcome, std::ostream* out) { *out << described(outcome); }

TEST(HttpHead, EverySplitOfTheBytesYieldsTheSameRequestOrRefusal) {
  const std::size_t limit = kMaxRequestHeadBytes;
  // "GET" and "/" count 4, a field "X" its name, value and 4.
  const std::string fill_to_limit(limit - 4 - 5, 'v');
  const std::string lots_of_space(kMaxHeadLineBytes, ' ');
  const struct {
    const char* name;
    std::string raw;
    std::string expected;
  } cases[] = {
      {"target decoded",
       "GET /a%20b+c%2F?x=1&y=a+b%21&w=%zz&e&n%3D=%3d& HTTP/1.1\r\nHost: h\r\n\r\n",
       "GET /a b+c/ ?e= ?n=== ?w=%zz ?x=1 ?y=a b! {Host:h} | "},
      {"bad escapes kept", "GET /%4%g1%%41? HTTP/1.1\r\n\r\n", "GET /%4%g1%A | "},
      {"repeated fields and params", "GET /?a=1&a=2 HTTP/1.1\r\nX: 1\r\nx:  2 \t\r\n\r\n",
       "GET / ?a=1 ?a=2 {X:1} {x:2} | "},
      {"empty lines before", "\r\n\n\r\nGET / HTTP/1.0\r\n\r\n", "GET / 1.0 | "},
      {"bare LF line ends", "HEAD /x HTTP/1.1\nA:b\n\n", "HEAD /x {A:b} | "},
      {"pipelined", "GET /1 HTTP/1.1\r\n\r\nGET /2 HTTP/1.1\r\n\r\n",
       "GET /1 | GET /2 HTTP/1.1\r\n\r\n"},
      {"no version", "GET /\r\n\r\n", "400"},
      {"version with more", "GET / HTTP/1.1 x\r\n\r\n", "400"},
      {"version not digits", "GET / HTTP/1.x\r\n\r\n", "400"},
      {"method not a token", "G(T / HTTP/1.1\r\n\r\n", "400"},
      {"space before the colon", "GET / HTTP/1.1\r\nBad Name: x\r\n\r\n", "400"},
      {"folded field", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", "400"},
      {"field without colon", "GET / HTTP/1.1\r\nA\r\n\r\n", "400"},
      {"NUL in a field", std::string("GET / HTTP/1.1\r\nA: b\0c\r\n\r\n", 25), "400"},
      {"CR in a field", "GET / HTTP/1.1\r\nA: b\rc\r\n\r\n", "400"},
      {"HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", "505"},
      {"HTTP/1.2", "GET / HTTP/1.2\r\n\r\n", "505"},
      {"head at the limit", "GET / HTTP/1.1\r\nX: " + fill_to_limit + "\r\n\r\n",
       "GET / {X:" + fill_to_limit + "} | "},
      {"head one past the limit", "GET / HTTP/1.1\r\nX: " + fill_to_limit + "v\r\n\r\n",
       fmt::format("too large {} 1 fields", limit + 1)},
      {"request line past the limit", "GET /" + std::string(limit, 't') + " HTTP/1.1\r\n\r\n",
       fmt::format("too large {} 0 fields", limit + 1)},
      // The fields fill the limit exactly; the next one keeps the first byte of its name.
      {"many small fields past the limit",
       "GET / HTTP/1.1\r\n" +
           [] {
             std::string fields;
             for (int i = 0; i < 2000; ++i) fields += fmt::format("F{}: v\r\n", i);
             return fields;
           }() +
           "\r\n",
       fmt::format("too large {} 1750 fields", limit + 5)},
      {"a long line of whitespace under the limit",
       "GET / HTTP/1.1\r\nX:" + lots_of_space.substr(4) + "v\r\n\r\n", "GET / {X:v} | "},
      {"a longer line of whitespace", "GET / HTTP/1.1\r\nX:" + lots_of_space + "v\r\n\r\n", "400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome whole = read_head(c.raw, {});
    EXPECT_EQ(described(whole), c.expected);
    for (std::size_t cut = 1; cut < c.raw.size(); ++cut) {
      const Outcome split = read_head(c.raw, {cut});
      ASSERT_EQ(split, whole) << "split at " << cut;
    }
    std::vector<std::size_t> every_byte(c.raw.size() - 1);
    for (std::size_t i = 0; i < every_byte.size(); ++i) every_byte[i] = i + 1;
    const Outcome trickled = read_head(c.raw, every_byte);
    EXPECT_EQ(trickled, whole) << "one byte at a time";
  }
}

}  // namespace
