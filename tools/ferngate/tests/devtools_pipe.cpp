/*
 * Starts a headless Chromium whose descriptors 3 and 4 are the ends of two pipes, then trades
 * NUL-ended DevTools JSON messages with it. The constructor spawns the browser and keeps its pid
 * and this side's pipe ends. If any step fails, pid_ stays -1 and every call returns an error
 * object. call writes one message with a fresh id and reads until the answer with that id arrives,
 * holding partial reads in pending_ and dropping every other message. open, evaluate and
 * screenshot are built on call, and the destructor asks the browser to close before it reaps it.
 */
#include "devtools_pipe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <thread>

// Handed to posix_spawn so the browser runs with this test's environment.
extern char** environ;  // NOLINT(readability-redundant-declaration): for posix_spawn

namespace ferngate_testing {

using nlohmann::json;

namespace {

// Every wait for the browser ends after this long: a test fails rather than hangs.
constexpr auto kAnswerTimeout = std::chrono::seconds(60);

}  // namespace

// Each early return leaves pid_ at -1 and both descriptors at -1, so ok() is false and the
// destructor does nothing.
DevToolsPipe::DevToolsPipe(const std::filesystem::path& chromium,
                           const std::vector<std::string>& extra) {
  std::array<int, 2> commands{};
  std::array<int, 2> answers{};
  // Close-on-exec keeps every original pipe end out of the browser, which holds only the copies at
  // 3 and 4. If it inherited the command write end, it would never see end of file on its command
  // pipe.
  if (pipe2(commands.data(), O_CLOEXEC) != 0) return;
  if (pipe2(answers.data(), O_CLOEXEC) != 0) {
    close(commands[0]);
    close(commands[1]);
    return;
  }
  // profile_ is a member, built before this body runs, so its directory exists here and gives this
  // browser a profile of its own.
  std::vector<std::string> args = {chromium.string(),
                                   "--headless",
                                   "--no-sandbox",
                                   "--disable-gpu",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--remote-debugging-pipe",
                                   "--user-data-dir=" + profile_.path().string()};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // argv points into the strings of args, which must stay unmodified and alive until posix_spawn
  // returns.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copies; the originals close at exec.
  posix_spawn_file_actions_adddup2(&actions, commands[0], 3);
  posix_spawn_file_actions_adddup2(&actions, answers[1], 4);
  // The browser's own output goes nowhere, so it never mixes with the test's output.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so `chromium` must be a path to the binary. It returns an
  // error number, not -1.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The browser's ends close in this process, so afterwards only the browser holds the answer
  // write end, and read returns 0 once it exits.
  close(commands[0]);
  close(answers[1]);
  if (spawned != 0) {
    close(commands[1]);
    close(answers[0]);
    return;
  }
  pid_ = pid;
  to_browser_ = commands[1];
  from_browser_ = answers[0];
}

DevToolsPipe::~DevToolsPipe() {
  if (pid_ <= 0) return;
  try {
    call("Browser.close");
  } catch (...) {  // NOLINT(bugprone-empty-catch): the browser is killed below if it stays
  }
  // Closing the command pipe gives the browser end of file, whether or not Browser.close got
  // through.
  close(to_browser_);
  close(from_browser_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  // WNOHANG returns 0 while the browser runs. The loop checks every 50 ms for 10 s, then SIGKILL
  // and a blocking wait reap it.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

json DevToolsPipe::call(const std::string& method, const json& params, const std::string& session) {
  if (pid_ <= 0) return {{"error", "the browser did not start"}};
  // Ids start at 1 and only grow, so each answer can be matched to its own call.
  const int id = ++next_id_;
  json message = {{"id", id}, {"method", method}, {"params", params}};
  if (!session.empty()) message["sessionId"] = session;
  std::string text = message.dump();
  // The NUL frames the message for the browser. dump() escapes control characters, so the JSON
  // text holds no raw NUL.
  text.push_back('\0');
  // write may take only part of the text, so the loop resumes at `sent` until every byte is out.
  for (std::size_t sent = 0; sent < text.size();) {
    const ssize_t wrote = write(to_browser_, text.data() + sent, text.size() - sent);
    if (wrote <= 0) return {{"error", "the browser stopped reading"}};
    sent += static_cast<std::size_t>(wrote);
  }
  // One deadline covers the whole call, so a steady stream of events cannot stretch the wait past
  // 60 s.
  const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
  while (true) {
    // Answers to this call, and events, which are skipped.
    for (std::size_t end = pending_.find('\0'); end != std::string::npos;
         end = pending_.find('\0')) {
      // With exceptions off, a malformed message parses to a discarded value. That value is not an
      // object, so it is dropped.
      json answer = json::parse(pending_.substr(0, end), nullptr, false);
      // The NUL goes too, and a partial message after it stays in pending_ for the next read.
      pending_.erase(0, end + 1);
      if (answer.is_object() && answer.value("id", 0) == id) {
        // For example, {"id":3,"result":{"frameId":"F"}} yields {"frameId":"F"}, while an answer
        // with "error" comes back whole. Callers therefore test for the key they need.
        return answer.contains("result") ? answer["result"] : answer;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd readable{from_browser_, POLLIN, 0};
    // A poll result of 0 (timed out) or -1 (failed) both end the call as unanswered.
    if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
      return {{"error", "no answer to " + method}};
    }
    std::array<char, 65536> buffer{};
    // A large answer such as a screenshot spans many reads, which accumulate in pending_ until its
    // NUL arrives.
    const ssize_t got = read(from_browser_, buffer.data(), buffer.size());
    if (got <= 0) return {{"error", "the browser closed its pipe"}};
    pending_.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

// The steps run in order: create a blank target, attach with flatten so its commands travel on
// this same pipe under a sessionId, then navigate. Any missing key returns an empty session.
std::string DevToolsPipe::open(const std::string& url) {
  const json target = call("Target.createTarget", {{"url", "about:blank"}});
  if (!target.contains("targetId")) return {};
  const json attached =
      call("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}});
  if (!attached.contains("sessionId")) return {};
  std::string session = attached["sessionId"];
  // Returns once the new document is committed: what is evaluated next runs in it.
  if (!call("Page.navigate", {{"url", url}}, session).contains("frameId")) return {};
  return session;
}

// returnByValue makes the answer carry the value itself as JSON rather than a remote object
// reference.
json DevToolsPipe::evaluate(const std::string& session, const std::string& expression) {
  json answer =
      call("Runtime.evaluate",
           {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}}, session);
  // An exception or error answer comes back whole so callers can tell it apart from a value. A
  // result without "value", such as undefined, gives null.
  if (answer.contains("exceptionDetails") || !answer.contains("result")) return answer;
  return answer["result"].value("value", json());
}

std::string DevToolsPipe::screenshot(const std::string& session) {
  const json answer = call("Page.captureScreenshot", {{"format", "png"}}, session);
  if (!answer.contains("data") || !answer["data"].is_string()) return {};
  // The picture comes as base64: each character carries 6 bits, '=' pads the end.
  const std::string& text = answer["data"].get_ref<const std::string&>();
  std::string bytes;
  // `bits` collects 6-bit groups, and `held` counts the low bits not yet emitted. For example,
  // "TWFu" gives 19, 22, 5 and 46. After 'W', 12 bits are held, so (bits >> 4) & 0xFF = 0x4D is
  // emitted with 4 left. 'F' then emits 0x61 and 'u' emits 0x6E.
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : text) {
    int value = -1;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    if (c >= '0' && c <= '9') value = c - '0' + 52;
    if (c == '+') value = 62;
    if (c == '/') value = 63;
    // '=' and any other character outside the alphabet add nothing. Fewer than 8 leftover bits are
    // never emitted, so padding needs no other handling.
    if (value < 0) continue;
    // Older bits shift out of the 32-bit word harmlessly, since at most the low 13 are read.
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      bytes.push_back(static_cast<char>((bits >> held) & 0xFF));
    }
  }
  return bytes;
}

}  // namespace ferngate_testing
