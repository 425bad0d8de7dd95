#include "http_transport.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>
#include <microhttpd.h>

namespace ferngate_cli {

using Clock = std::chrono::steady_clock;

// The connections open now, and since when each has been waiting for a request's header fields.
// A watcher thread closes (shutdown, which the serving thread then sees as the client leaving)
// those that pass the deadline; MHD's own timeout cannot, as every byte that arrives resets it.
// The mutex makes closing safe: a connection is forgotten under it before its socket is closed.
struct ConnectionWatch {
  struct Open {
    int fd = -1;
    bool waiting = true;
    Clock::time_point since;
  };
  HttpTransport::Handler* handler = nullptr;
  std::mutex mutex;
  std::unordered_map<const MHD_Connection*, Open> open;

  void set_waiting(const MHD_Connection* connection, bool waiting) {
    const std::lock_guard lock(mutex);
    const auto found = open.find(connection);
    if (found == open.end()) return;
    found->second.waiting = waiting;
    found->second.since = Clock::now();
  }

  void close_late(Clock::duration deadline) {
    const std::lock_guard lock(mutex);
    const Clock::time_point now = Clock::now();
    for (auto& [connection, state] : open) {
      if (state.waiting && now - state.since > deadline) {
        shutdown(state.fd, SHUT_RDWR);
        state.waiting = false;
      }
    }
  }
};

namespace {

constexpr int kListenBacklog = 128;

// Memory of one connection (libmicrohttpd's pool): the request's line and header fields, the
// parsed fields and cookies, and the header of the answer. Four times the request limit, so
// that a request the server refuses itself always leaves room for the refusal.
constexpr std::size_t kConnectionMemory = 4 * kMaxRequestHeadBytes;

using Watch = ConnectionWatch;

void notify_connection(void* watch, MHD_Connection* connection, void** /*socket_context*/,
                       MHD_ConnectionNotificationCode code) {
  auto& self = *static_cast<Watch*>(watch);
  const std::lock_guard lock(self.mutex);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info != nullptr) self.open[connection] = {info->connect_fd, true, Clock::now()};
  } else {
    self.open.erase(connection);
  }
}

// A request from its request line until it is answered.
struct Pending {
  HttpRequest request;
  bool headers_read = false;
};

// libmicrohttpd splits the first Cookie field it finds into entries of its own, out of the
// connection's memory, after the header fields are in and outside the checks that refuse a
// request too large for that memory: a field of many short cookies runs it out, and it then
// answers twice or not at all. The server reads no cookies. Each request is therefore given an
// empty Cookie field of the server's own before its fields are read; the library finds that one
// first and splits nothing, and the client's fields count against the limits like any other.
// The field is known by the address of its name and never shown to the handler.
constexpr char kEmptyCookieName[] = "Cookie";

// Called with the request line's target before anything else of the request is parsed: the
// only place the target is seen undecoded.
void* begin_request(void* /*unused*/, const char* uri, MHD_Connection* connection) {
  auto* pending = new (std::nothrow) Pending;
  if (pending == nullptr) return nullptr;
  pending->request.target = uri;
  // Fails only when the request line has filled the connection's memory, leaving no room for
  // a Cookie field either.
  static_cast<void>(MHD_set_connection_value(connection, MHD_HEADER_KIND, kEmptyCookieName, ""));
  return pending;
}

// The request is answered (or abandoned): the connection now waits for the next one's fields.
void end_request(void* watch, MHD_Connection* connection, void** context,
                 MHD_RequestTerminationCode /*reason*/) {
  delete static_cast<Pending*>(*context);
  *context = nullptr;
  static_cast<Watch*>(watch)->set_waiting(connection, true);
}

MHD_Result collect_header(void* request, MHD_ValueKind /*kind*/, const char* name,
                          const char* value) {
  if (name == kEmptyCookieName) return MHD_YES;  // the server's own, see begin_request
  static_cast<HttpRequest*>(request)->headers.emplace_back(name, value != nullptr ? value : "");
  return MHD_YES;
}

MHD_Result collect_param(void* request, MHD_ValueKind /*kind*/, const char* name,
                         const char* value) {
  static_cast<HttpRequest*>(request)->params.emplace(name, value != nullptr ? value : "");
  return MHD_YES;
}

void free_body(void* body) { delete static_cast<std::string*>(body); }

using Stream = std::function<std::size_t(char*, std::size_t)>;

ssize_t read_stream(void* stream, std::uint64_t /*position*/, char* out, std::size_t max) {
  try {
    const std::size_t count = (*static_cast<Stream*>(stream))(out, max);
    return count == 0 ? MHD_CONTENT_READER_END_OF_STREAM : static_cast<ssize_t>(count);
  } catch (...) {
    return MHD_CONTENT_READER_END_WITH_ERROR;  // the client sees a body cut short
  }
}

void free_stream(void* stream) { delete static_cast<Stream*>(stream); }

// A streamed body is read in pieces of this size.
constexpr std::size_t kStreamBlock = std::size_t{64} * 1024;

// The MHD response for `response`; its body (or stream) moves into it and is freed when that is
// done with.
MHD_Response* make_reply(HttpResponse& response) {
  if (response.stream) {
    auto stream = std::make_unique<Stream>(std::move(response.stream));
    MHD_Response* reply = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kStreamBlock,
                                                            read_stream, stream.get(), free_stream);
    if (reply != nullptr) stream.release();  // NOLINT(bugprone-unused-return-value): owned now
    return reply;
  }
  auto body = std::make_unique<std::string>(std::move(response.body));
  MHD_Response* reply = MHD_create_response_from_buffer_with_free_callback_cls(
      body->size(), body->data(), free_body, body.get());
  if (reply != nullptr) body.release();  // NOLINT(bugprone-unused-return-value): owned now
  return reply;
}

// Sends `response`.
MHD_Result send_response(MHD_Connection* connection, HttpResponse& response) {
  MHD_Response* reply = make_reply(response);
  if (reply == nullptr) return MHD_NO;
  bool added = true;
  if (!response.content_type.empty()) {
    added =
        MHD_add_response_header(reply, "Content-Type", response.content_type.c_str()) == MHD_YES;
  }
  for (const auto& [name, value] : response.headers) {
    added = added && MHD_add_response_header(reply, name.c_str(), value.c_str()) == MHD_YES;
  }
  const MHD_Result queued =
      added ? MHD_queue_response(connection, static_cast<unsigned>(response.status), reply)
            : MHD_NO;
  MHD_destroy_response(reply);
  return queued;
}

// Writes all of `bytes` on the non-blocking socket `fd`, waiting at most a second for room each
// time the socket is full; false when it could not.
bool send_all(int fd, std::string_view bytes) {
  constexpr int kRoomWaitMs = 1000;
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd room{fd, POLLOUT, 0};
    if (poll(&room, 1, kRoomWaitMs) <= 0) return false;
  }
  return true;
}

// Answers with `response` written on the connection's socket by the server itself, and closes
// the connection. The library keeps a request's line and fields and the header of its answer in
// one fixed amount of memory per connection; a request whose fields fill nearly all of it leaves
// no room for an answer's header, and the library would then send none. A request over
// kMaxRequestHeadBytes is always refused, with a small body in hand, so its answer goes this way.
MHD_Result answer_directly(MHD_Connection* connection, const HttpRequest& request,
                           const HttpResponse& response) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  if (info == nullptr) return MHD_NO;
  const char* reason = MHD_get_reason_phrase_for(static_cast<unsigned>(response.status));
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", response.status, reason);
  // The date in the form HTTP asks for, "Mon, 14 Dec 2026 20:42:48 GMT", as the library writes it.
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  std::array<char, 64> date{};
  if (gmtime_r(&now, &utc) != nullptr &&
      std::strftime(date.data(), date.size(), "%a, %d %b %Y %H:%M:%S GMT", &utc) > 0) {
    out += fmt::format("Date: {}\r\n", date.data());
  }
  if (!response.content_type.empty()) {
    out += fmt::format("Content-Type: {}\r\n", response.content_type);
  }
  for (const auto& [name, value] : response.headers) out += fmt::format("{}: {}\r\n", name, value);
  out += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", response.body.size());
  if (request.method != "HEAD") out += response.body;
  if (send_all(info->connect_fd, out)) shutdown(info->connect_fd, SHUT_WR);
  return MHD_NO;  // the library closes the connection, sending nothing of its own
}

// A body is never read: a request that announces one is answered as soon as its header fields
// are in, and its connection is closed after the answer. Any other request is answered on the
// next call, once the library knows the request is complete, so that its connection stays open
// for the next one.
bool announces_body(const HttpRequest& request) {
  const std::string length = request.header("Content-Length");
  return (!length.empty() && length != "0") || !request.header("Transfer-Encoding").empty();
}

MHD_Result answer(void* watch, MHD_Connection* connection, const char* url, const char* method,
                  const char* /*version*/, const char* /*upload*/, std::size_t* upload_size,
                  void** context) {
  auto* pending = static_cast<Pending*>(*context);
  if (pending == nullptr) return MHD_NO;
  HttpRequest& request = pending->request;
  if (!pending->headers_read) {
    pending->headers_read = true;
    static_cast<Watch*>(watch)->set_waiting(connection, false);
    request.method = method;
    request.path = url;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, collect_header, &request);
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, collect_param, &request);
    if (!announces_body(request)) return MHD_YES;
  } else if (*upload_size != 0) {
    *upload_size = 0;  // not reached: requests with a body are answered above
    return MHD_YES;
  }
  HttpResponse response;
  try {
    (*static_cast<Watch*>(watch)->handler)(request, response);
  } catch (...) {
    return MHD_NO;
  }
  if (request.head_bytes() > kMaxRequestHeadBytes && !response.stream) {
    return answer_directly(connection, request, response);
  }
  return send_response(connection, response);
}

// A socket listening on `address` and `port`, or why there is none: the system's reason for the
// last address tried (EADDRINUSE for a port taken, EADDRNOTAVAIL for an address that is not
// this machine's).
std::expected<int, BindFailure> open_listening_socket(const std::string& address,
                                                      std::uint16_t port) {
  const std::string where = port == 0 ? address : fmt::format("{} port {}", address, port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int looked_up = getaddrinfo(address.c_str(), service.c_str(), &hints, &found);
  if (looked_up != 0) {
    return std::unexpected(BindFailure{
        fmt::format("cannot listen on {}: not an address ({})", where, gai_strerror(looked_up))});
  }
  int fd = -1;
  int reason = EADDRNOTAVAIL;
  for (const addrinfo* candidate = found; candidate != nullptr && fd < 0;
       candidate = candidate->ai_next) {
    fd = socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                candidate->ai_protocol);
    if (fd < 0) {
      reason = errno;
      continue;
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, candidate->ai_addr, candidate->ai_addrlen) != 0 ||
        ::listen(fd, kListenBacklog) != 0) {
      reason = errno;
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) {
    return std::unexpected(BindFailure{
        fmt::format("cannot listen on {}: {}", where, std::generic_category().message(reason)),
        reason == EADDRINUSE});
  }
  return fd;
}

std::uint16_t bound_port(int fd) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return 0;
  if (bound.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
}

}  // namespace

HttpTransport::HttpTransport(Handler handler, const HttpTransportOptions& options)
    : handler_(std::move(handler)), options_(options), watch_(std::make_unique<ConnectionWatch>()) {
  watch_->handler = &handler_;
}

HttpTransport::~HttpTransport() {
  if (listen_fd_ >= 0) close(listen_fd_);
}

std::expected<std::uint16_t, BindFailure> HttpTransport::bind(const std::string& address,
                                                              std::uint16_t port) {
  auto fd = open_listening_socket(address, port);
  if (!fd) return std::unexpected(std::move(fd.error()));
  const std::uint16_t bound = bound_port(*fd);
  if (bound == 0) {
    close(*fd);
    return std::unexpected(BindFailure{
        fmt::format("cannot listen on {}: the system names no port it bound", address)});
  }
  if (listen_fd_ >= 0) close(listen_fd_);
  listen_fd_ = *fd;
  return bound;
}

bool HttpTransport::serve() {
  if (listen_fd_ < 0) return false;
  std::unique_lock lock(mutex_);
  if (stop_requested_) return true;
  // The daemon owns the socket from here and closes it when it stops.
  ConnectionWatch* watch = watch_.get();
  MHD_Daemon* daemon = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL, 0, nullptr, nullptr, answer, watch,
      MHD_OPTION_LISTEN_SOCKET, listen_fd_, MHD_OPTION_THREAD_POOL_SIZE, options_.threads,
      MHD_OPTION_CONNECTION_LIMIT, options_.max_connections, MHD_OPTION_CONNECTION_TIMEOUT,
      options_.idle_timeout_seconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
      MHD_OPTION_URI_LOG_CALLBACK, begin_request, nullptr, MHD_OPTION_NOTIFY_COMPLETED, end_request,
      watch, MHD_OPTION_NOTIFY_CONNECTION, notify_connection, watch, MHD_OPTION_END);
  if (daemon == nullptr) return false;
  listen_fd_ = -1;
  const auto deadline = std::chrono::seconds(options_.header_deadline_seconds);
  while (!stopped_.wait_for(lock, std::chrono::milliseconds(250),
                            [this] { return stop_requested_; })) {
    watch->close_late(deadline);
  }
  lock.unlock();
  MHD_stop_daemon(daemon);
  return true;
}

void HttpTransport::stop() {
  {
    const std::lock_guard lock(mutex_);
    stop_requested_ = true;
  }
  stopped_.notify_all();
}

}  // namespace ferngate_cli
