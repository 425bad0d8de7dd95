#include "loopback_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

namespace ferngate_bench {

namespace {

constexpr std::size_t kReadSize = std::size_t{64} << 10;

// The value of header `name` (lower case, with its colon) in `head`, which starts at the status
// line; empty when it is missing.
std::string_view header_value(std::string_view head, std::string_view name) {
  for (std::size_t line = head.find("\r\n"); line != std::string_view::npos;) {
    const std::size_t start = line + 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string_view field = head.substr(start, end - start);
    if (field.size() > name.size() &&
        std::equal(name.begin(), name.end(), field.begin(), [](char a, char b) {
          return a == std::tolower(static_cast<unsigned char>(b));
        })) {
      std::string_view value = field.substr(name.size());
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      return value;
    }
    line = end;
  }
  return {};
}

}  // namespace

LoopbackClient::LoopbackClient(std::uint16_t port)
    : host_(fmt::format("127.0.0.1:{}", port)), buffer_(kReadSize * 4, '\0') {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) return;
  const int on = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // as browsers do
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

LoopbackClient::~LoopbackClient() {
  if (fd_ >= 0) close(fd_);
}

// Appends what one read returns to the received bytes; false when the connection is done.
bool LoopbackClient::fill() {
  if (buffer_.size() - received_ < kReadSize) buffer_.resize(received_ + kReadSize);
  const ssize_t got = recv(fd_, buffer_.data() + received_, buffer_.size() - received_, 0);
  if (got <= 0) return false;
  received_ += static_cast<std::size_t>(got);
  return true;
}

int LoopbackClient::get(std::string_view target) {
  if (fd_ < 0) return 0;
  // What the last response left over (nothing, unless the server sent more than it announced)
  // moves to the front: from here on, positions are offsets into buffer_.
  std::memmove(buffer_.data(), buffer_.data() + consumed_, received_ - consumed_);
  received_ -= consumed_;
  consumed_ = 0;

  const std::string request =
      fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nAccept: image/png\r\n\r\n", target, host_);
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t wrote = send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (wrote <= 0) return 0;
    sent += static_cast<std::size_t>(wrote);
  }

  std::size_t head_end = 0;
  for (;;) {
    const std::size_t found = std::string_view(buffer_.data(), received_).find("\r\n\r\n");
    if (found != std::string_view::npos) {
      head_end = found + 4;
      break;
    }
    if (!fill()) return 0;
  }

  const std::string_view head(buffer_.data(), head_end);
  int status = 0;
  if (head.size() < 12 ||
      std::from_chars(head.data() + 9, head.data() + 12, status).ec != std::errc()) {
    return 0;
  }
  const std::string_view length_text = header_value(head, "content-length:");
  std::size_t length = 0;
  const auto [end, error] =
      std::from_chars(length_text.data(), length_text.data() + length_text.size(), length);
  if (length_text.empty() || error != std::errc()) return 0;

  while (received_ < head_end + length) {
    if (!fill()) return 0;
  }
  consumed_ = head_end + length;
  return status;
}

}  // namespace ferngate_bench
