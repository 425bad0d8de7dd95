#include "http_transport.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "http_answer.hpp"
#include "http_head.hpp"

namespace ferngate_cli {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kListenBacklog = 128;
// A connection reads at most this much at a time. What it holds of a request not yet answered
// is the fields read (at most kMaxRequestHeadBytes as head_bytes() counts), the line being read
// (at most kMaxHeadLineBytes) and one read.
constexpr std::size_t kReadBlock = std::size_t{16} * 1024;
// A streamed body is sent in chunks of at most this size, each pulled when the last is sent.
constexpr std::size_t kStreamBlock = std::size_t{64} * 1024;
// After an answer that closes its connection, what the client still sends (the rest of a
// request too large to read, a body) is read and dropped for this long, so that closing does
// not reset the connection before the client has read the answer.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kMaxLingerBytes = std::size_t{1} << 20;
// A connection's turn on its thread ends after it got this many answers or was sent this many
// bytes; with more to do, it goes on after the thread's other connections that are ready, so
// that a client pipelining without pause, or taking a long body as fast as it comes, does not
// keep them waiting.
constexpr unsigned kTurnAnswers = 8;
constexpr std::size_t kTurnBytes = std::size_t{256} * 1024;

// The bytes of an answer not yet sent: a head (the response's header, or a chunk's size line),
// a body (the whole body, or a chunk) and a tail (a chunk's line end).
struct Output {
  std::string head;
  std::string body;
  std::string_view tail;
  std::size_t sent = 0;

  [[nodiscard]] std::size_t size() const { return head.size() + body.size() + tail.size(); }
  [[nodiscard]] bool empty() const { return sent == size(); }
  // Empties it, giving back what the last answer's body held.
  void clear() {
    head.clear();
    body = std::string();
    tail = {};
    sent = 0;
  }
};

class Server;

// One client connection and where it stands.
struct Connection {
  enum class Stage { Reading, Writing, Lingering };

  int fd = -1;
  std::size_t index = 0;  // in its thread's list
  Stage stage = Stage::Reading;
  std::string in;  // received and not yet read as a request
  std::unique_ptr<HeadReader> head;
  Output out;
  std::function<std::size_t(char*, std::size_t)> stream;  // the rest of a streamed body
  bool chunked = false;
  bool close_after = false;        // close once `out` (and the stream) are sent
  bool peer_done = false;          // the client will send nothing more
  bool may_read = true;            // the socket may hold bytes not read yet
  bool hung_up = false;            // the client closed its side, or the connection failed
  bool waiting_turn = false;       // in its thread's list of connections to go on with
  unsigned turn_answers = 0;       // answered in this turn
  std::size_t turn_sent = 0;       // bytes sent in this turn
  Clock::time_point head_started;  // the head's deadline runs from here
  Clock::time_point last_progress;
  std::size_t lingered = 0;
};

// One serving thread: its epoll set (the listening socket, the stop signal, its connections)
// and its connections.
class Worker {
 public:
  Worker(Server& server, int epoll_fd) : server_(server), epoll_fd_(epoll_fd) {}
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() {
    for (const auto& connection : connections_) close(connection->fd);
    close(epoll_fd_);
  }

  void run();

 private:
  void accept_one();
  void add(int fd);
  void drop(Connection& connection);
  void drive(Connection& connection, std::uint32_t events);
  void wait_turn(Connection& connection);
  void continue_turns();
  enum class Next { NotIn, Answered, Closed };
  Next answer_next(Connection& connection);
  static void answer(Connection& connection, HttpResponse& response, bool head_only, bool http_1_0);
  static void refuse(Connection& connection, int status, std::string_view why);
  enum class Sent { All, Stopped, TurnOver };
  Sent write_out(Connection& connection);
  bool pull_stream(Connection& connection);
  void linger(Connection& connection);
  [[nodiscard]] Clock::time_point deadline(const Connection& connection) const;
  int close_late();

  Server& server_;
  int epoll_fd_;
  std::vector<std::unique_ptr<Connection>> connections_;
  // The connections whose turn ended with more to do, in the order they are to go on; and the
  // list being worked through.
  std::vector<Connection*> waiting_;
  std::vector<Connection*> taking_turns_;
  std::array<char, kReadBlock> scratch_{};
};

// What the threads share: the handler, the options, the listening socket and the count of open
// connections. At max_connections the listening socket leaves every thread's epoll set, so that
// the next connections wait in the backlog; it comes back when one closes.
class Server {
 public:
  Server(const HttpTransport::Handler& handler, const HttpTransportOptions& options, int listen_fd,
         const std::atomic<bool>& stopping)
      : handler(handler),
        options(options),
        listen_fd(listen_fd),
        stopping(stopping),
        idle(std::chrono::seconds(options.idle_timeout_seconds)),
        header_deadline(std::chrono::seconds(options.header_deadline_seconds)) {}

  // Accepts one connection unless the bound is reached; -1 when there is none to take.
  int accept_connection() {
    const std::lock_guard lock(mutex_);
    if (open_ >= options.max_connections) return -1;
    const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return -1;
    if (++open_ >= options.max_connections && listening_) set_listening(false);
    return fd;
  }

  void connection_closed() {
    const std::lock_guard lock(mutex_);
    --open_;
    if (open_ < options.max_connections && !listening_) set_listening(true);
  }

  void add_worker(int epoll_fd) { epoll_fds_.push_back(epoll_fd); }

  const HttpTransport::Handler& handler;
  const HttpTransportOptions& options;
  const int listen_fd;
  const std::atomic<bool>& stopping;
  const Clock::duration idle;
  const Clock::duration header_deadline;

  static inline char listen_tag = 0;
  static inline char stop_tag = 0;

  // Puts the listening socket in every thread's epoll set, or takes it out. A new connection
  // wakes one of the threads waiting in epoll_wait, or a few, not every one (EPOLLEXCLUSIVE):
  // a thread busy answering is not among them.
  void set_listening(bool on) {
    for (const int epoll_fd : epoll_fds_) {
      epoll_event event{};
      event.events = EPOLLIN | EPOLLEXCLUSIVE;
      event.data.ptr = &listen_tag;
      epoll_ctl(epoll_fd, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, listen_fd, &event);
    }
    listening_ = on;
  }

 private:
  std::mutex mutex_;
  unsigned open_ = 0;
  bool listening_ = true;
  std::vector<int> epoll_fds_;
};

void Worker::run() {
  constexpr int kEvents = 64;
  std::array<epoll_event, kEvents> events{};
  while (!server_.stopping.load(std::memory_order_acquire)) {
    int timeout_ms = close_late();
    // Connections waiting for their next turn: only look for events, then go on with them.
    if (!waiting_.empty()) timeout_ms = 0;
    const int ready = epoll_wait(epoll_fd_, events.data(), kEvents, timeout_ms);
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < ready; ++i) {
      void* const tag = events[static_cast<std::size_t>(i)].data.ptr;
      if (tag == &Server::stop_tag) return;
      if (tag == &Server::listen_tag) {
        accept_one();
      } else {
        drive(*static_cast<Connection*>(tag), events[static_cast<std::size_t>(i)].events);
      }
    }
    continue_turns();
  }
}

void Worker::accept_one() {
  const int fd = server_.accept_connection();
  if (fd >= 0) add(fd);
}

void Worker::add(int fd) {
  auto connection = std::make_unique<Connection>();
  connection->fd = fd;
  connection->index = connections_.size();
  connection->head = std::make_unique<HeadReader>();
  connection->head_started = connection->last_progress = Clock::now();
  epoll_event event{};
  event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
  event.data.ptr = connection.get();
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) != 0) {
    close(fd);
    server_.connection_closed();
    return;
  }
  Connection& added = *connection;
  connections_.push_back(std::move(connection));
  drive(added, EPOLLIN);  // the request may be there already
}

void Worker::drop(Connection& connection) {
  if (connection.waiting_turn) std::erase(waiting_, &connection);
  close(connection.fd);  // leaves the epoll set with it
  const std::size_t index = connection.index;
  std::swap(connections_[index], connections_.back());
  connections_[index]->index = index;
  connections_.pop_back();
  server_.connection_closed();
}

// Moves the connection on as far as its socket allows, for one turn: sends what is pending,
// answers each request that is in, reads more. It returns when the socket has no room or no
// bytes (the next edge of the epoll set brings it back), when its turn is over (it then waits
// in waiting_), or after the connection was closed. A read that filled less than the buffer
// took all there was: bytes that arrive later bring a new edge, so the read that would only say
// so is left out, unless the client has closed its side (which brings no edge of its own once
// this one is taken). `events` is what epoll reported, 0 for the next turn of a connection that
// waited for it.
void Worker::drive(Connection& connection, std::uint32_t events) {
  if (events != 0) connection.may_read = true;
  if ((events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) connection.hung_up = true;
  if (events != 0 && connection.waiting_turn) return;  // its turn comes in continue_turns
  connection.turn_answers = 0;
  connection.turn_sent = 0;
  for (;;) {
    if (connection.stage == Connection::Stage::Lingering) {
      linger(connection);
      return;
    }
    if (connection.stage == Connection::Stage::Writing) {
      const Sent sent = write_out(connection);
      if (sent == Sent::Stopped) return;  // no room now, or closed
      if (sent == Sent::TurnOver) {
        wait_turn(connection);
        return;
      }
      continue;
    }
    if (connection.turn_answers >= kTurnAnswers || connection.turn_sent >= kTurnBytes) {
      wait_turn(connection);
      return;
    }
    const Next next = answer_next(connection);
    if (next == Next::Closed) return;
    if (next == Next::Answered) {
      ++connection.turn_answers;
      continue;
    }
    if (connection.peer_done) {
      drop(connection);
      return;
    }
    if (!connection.may_read) return;
    const ssize_t got = recv(connection.fd, scratch_.data(), scratch_.size(), 0);
    if (got > 0) {
      connection.in.append(scratch_.data(), static_cast<std::size_t>(got));
      connection.last_progress = Clock::now();
      connection.may_read = connection.hung_up || static_cast<std::size_t>(got) == scratch_.size();
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // The client closed its side (or the connection failed): what it sent whole is answered.
    connection.peer_done = true;
    if (got < 0) {
      drop(connection);
      return;
    }
  }
}

void Worker::wait_turn(Connection& connection) {
  if (connection.waiting_turn) return;
  connection.waiting_turn = true;
  waiting_.push_back(&connection);
}

// Gives each connection whose turn ended with more to do its next turn, in the order they
// waited; one that uses up this turn as well waits again, behind the events of the next
// epoll_wait and the others.
void Worker::continue_turns() {
  taking_turns_.swap(waiting_);
  for (Connection* const connection : taking_turns_) {
    connection->waiting_turn = false;
    drive(*connection, 0);
  }
  taking_turns_.clear();
}

// Reads the next request from what was received and answers it, unless its head is not all in
// yet.
Worker::Next Worker::answer_next(Connection& connection) {
  if (connection.in.empty()) return Next::NotIn;
  HeadReader& reader = *connection.head;
  const HeadState state = reader.read(connection.in);
  switch (state) {
    case HeadState::Incomplete:
      return Next::NotIn;
    case HeadState::Malformed:
      refuse(connection, 400, "the request line or a header field is malformed");
      return Next::Answered;
    case HeadState::BadVersion:
      refuse(connection, 505, "only HTTP/1.0 and HTTP/1.1 are spoken here");
      return Next::Answered;
    case HeadState::Complete:
    case HeadState::TooLarge:
      break;
  }
  HttpRequest& request = reader.request();
  if (state == HeadState::TooLarge && request.head_bytes() <= kMaxRequestHeadBytes) {
    refuse(connection, 431, "the request line and header fields are too large");  // not reached
    return Next::Answered;
  }
  decode_target(request);
  const bool http_1_0 = reader.http_1_0();
  connection.close_after =
      state == HeadState::TooLarge || http_1_0 || announces_body(request) || asks_to_close(request);
  HttpResponse response;
  try {
    server_.handler(request, response);
  } catch (...) {
    drop(connection);
    return Next::Closed;
  }
  answer(connection, response, request.method == "HEAD", http_1_0);
  connection.head = std::make_unique<HeadReader>();
  return Next::Answered;
}

// Queues the response's head and body; a stream is pulled as the socket takes what went before.
void Worker::answer(Connection& connection, HttpResponse& response, bool head_only, bool http_1_0) {
  const bool bodiless = response.status == 204 || response.status == 304;
  const bool streamed = static_cast<bool>(response.stream);
  if (streamed && !bodiless && !head_only) {
    connection.stream = std::move(response.stream);
    connection.chunked = !http_1_0;
    // An HTTP/1.0 client learns where the body ends from the connection's close.
    if (http_1_0) connection.close_after = true;
  }
  BodyFraming framing = BodyFraming::None;
  if (!bodiless) {
    if (!streamed)
      framing = BodyFraming::Length;
    else
      framing = http_1_0 ? BodyFraming::UntilClose : BodyFraming::Chunked;
  }
  Output& out = connection.out;
  out.clear();
  out.head = answer_head(response, connection.close_after, framing);
  if (!head_only && !bodiless && !streamed) out.body = std::move(response.body);
  connection.stage = Connection::Stage::Writing;
  connection.last_progress = Clock::now();
}

// Answers a request the transport cannot hand to the handler, and closes the connection after.
void Worker::refuse(Connection& connection, int status, std::string_view why) {
  HttpResponse response = refusal(status, why);
  connection.close_after = true;
  connection.in.clear();
  answer(connection, response, false, false);
}

// Sends what is pending, pulling the stream for more: All when all of it is sent (the
// connection is then reading again, or lingering before it closes), Stopped when the socket has
// no room or the connection was closed, TurnOver when the connection's turn is over first.
Worker::Sent Worker::write_out(Connection& connection) {
  Output& out = connection.out;
  for (;;) {
    const bool more = connection.stream || !out.empty();
    if (more && connection.turn_sent >= kTurnBytes) return Sent::TurnOver;
    // A stream's next piece goes out with what is pending of the response's head, if anything.
    if (connection.stream && (out.empty() || (out.sent == 0 && out.body.empty()))) {
      if (!pull_stream(connection)) return Sent::Stopped;
    }
    if (out.empty()) {
      out.clear();
      if (connection.close_after) {
        shutdown(connection.fd, SHUT_WR);
        connection.stage = Connection::Stage::Lingering;
        connection.in.clear();
        connection.in.shrink_to_fit();
        connection.last_progress = Clock::now();
      } else {
        connection.stage = Connection::Stage::Reading;
        connection.head_started = connection.last_progress = Clock::now();
      }
      return Sent::All;
    }
    std::array<iovec, 3> parts{};
    std::size_t count = 0;
    std::size_t skip = out.sent;
    for (const std::string_view piece :
         {std::string_view(out.head), std::string_view(out.body), out.tail}) {
      if (skip >= piece.size()) {
        skip -= piece.size();
        continue;
      }
      parts[count++] = {const_cast<char*>(piece.data() + skip), piece.size() - skip};
      skip = 0;
    }
    msghdr message{};
    message.msg_iov = parts.data();
    message.msg_iovlen = count;
    const ssize_t sent = sendmsg(connection.fd, &message, MSG_NOSIGNAL);
    if (sent > 0) {
      out.sent += static_cast<std::size_t>(sent);
      connection.turn_sent += static_cast<std::size_t>(sent);
      connection.last_progress = Clock::now();
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Sent::Stopped;
    drop(connection);
    return Sent::Stopped;
  }
}

// Takes the next piece of a streamed body into the output; false when the stream failed and
// the connection was closed (the client sees a body cut short).
bool Worker::pull_stream(Connection& connection) {
  Output& out = connection.out;
  if (out.empty()) out.clear();
  out.body.resize(kStreamBlock);
  std::size_t count = 0;
  try {
    count = connection.stream(out.body.data(), out.body.size());
  } catch (...) {
    drop(connection);
    return false;
  }
  if (count == 0) {
    connection.stream = nullptr;
    out.body = std::string();
    if (connection.chunked) out.head += kLastChunk;
    return true;
  }
  out.body.resize(std::min(count, kStreamBlock));
  if (connection.chunked) {
    out.head += chunk_size_line(out.body.size());
    out.tail = kChunkEnd;
  }
  return true;
}

// Reads and drops what the client still sends after the answer that closes its connection,
// until it closes its side.
void Worker::linger(Connection& connection) {
  for (;;) {
    const ssize_t got = recv(connection.fd, scratch_.data(), scratch_.size(), 0);
    if (got > 0) {
      connection.lingered += static_cast<std::size_t>(got);
      if (connection.lingered > kMaxLingerBytes) break;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    break;
  }
  drop(connection);
}

// When the connection is closed unless something happens first.
Clock::time_point Worker::deadline(const Connection& connection) const {
  switch (connection.stage) {
    case Connection::Stage::Reading:
      return std::min(connection.last_progress + server_.idle,
                      connection.head_started + server_.header_deadline);
    case Connection::Stage::Writing:
      return connection.last_progress + server_.idle;
    case Connection::Stage::Lingering:
      return connection.last_progress + kLingerTime;
  }
  return connection.last_progress;
}

// Closes the connections past their deadline; returns the milliseconds until the next one's
// (-1 when there is none), for epoll_wait.
int Worker::close_late() {
  const Clock::time_point now = Clock::now();
  Clock::time_point next = Clock::time_point::max();
  for (std::size_t i = connections_.size(); i-- > 0;) {
    Connection& connection = *connections_[i];
    const Clock::time_point due = deadline(connection);
    if (due <= now) {
      drop(connection);
    } else {
      next = std::min(next, due);
    }
  }
  if (next == Clock::time_point::max()) return -1;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now);
  return static_cast<int>(wait.count());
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
    : handler_(std::move(handler)),
      options_(options),
      stop_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

HttpTransport::~HttpTransport() {
  if (listen_fd_ >= 0) close(listen_fd_);
  if (stop_fd_ >= 0) close(stop_fd_);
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
  if (listen_fd_ < 0 || stop_fd_ < 0) return false;
  if (stop_requested_.load(std::memory_order_acquire)) return true;
  Server server(handler_, options_, listen_fd_, stop_requested_);
  std::vector<std::unique_ptr<Worker>> workers;
  for (unsigned i = 0; i < std::max(1U, options_.threads); ++i) {
    const int epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd < 0) return false;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = &Server::stop_tag;
    if (epoll_ctl(epoll_fd, EPOLL_CTL_ADD, stop_fd_, &event) != 0) {
      close(epoll_fd);
      return false;
    }
    workers.push_back(std::make_unique<Worker>(server, epoll_fd));
    server.add_worker(epoll_fd);
  }
  server.set_listening(true);
  {
    std::vector<std::jthread> threads;
    threads.reserve(workers.size() - 1);
    for (std::size_t i = 1; i < workers.size(); ++i) {
      threads.emplace_back([&worker = *workers[i]] { worker.run(); });
    }
    workers.front()->run();
  }
  workers.clear();  // closes every connection
  close(listen_fd_);
  listen_fd_ = -1;
  return true;
}

void HttpTransport::stop() {
  stop_requested_.store(true, std::memory_order_release);
  const std::uint64_t one = 1;
  if (stop_fd_ >= 0) static_cast<void>(write(stop_fd_, &one, sizeof one));
}

}  // namespace ferngate_cli
