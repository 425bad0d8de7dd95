// Headless Chromium driven over its DevTools protocol on a pipe (--remote-debugging-pipe): the
// browser reads commands on its descriptor 3 and writes answers on 4, each a JSON message ended
// by a NUL. For browser tests that act on a page after it loaded, as a person would.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "temp_dir.hpp"

namespace ferngate_testing {

class DevToolsPipe {
 public:
  /// Starts `chromium` headless with a private profile and `extra` switches.
  DevToolsPipe(const std::filesystem::path& chromium, const std::vector<std::string>& extra);
  DevToolsPipe(const DevToolsPipe&) = delete;
  DevToolsPipe& operator=(const DevToolsPipe&) = delete;
  /// Closes the browser and waits for it.
  ~DevToolsPipe();

  bool ok() const { return pid_ > 0; }
  /// Sends `method` with `params` (to the page of `session` when not empty) and returns the
  /// answer's "result", or the whole answer when it has an "error" or the browser is gone.
  nlohmann::json call(const std::string& method,
                      const nlohmann::json& params = nlohmann::json::object(),
                      const std::string& session = {});
  /// Opens a page, loads `url` in it and returns its session.
  std::string open(const std::string& url);
  /// The value of `expression` (awaited when it is a promise) in the page of `session`.
  nlohmann::json evaluate(const std::string& session, const std::string& expression);
  /// The PNG bytes of what the page of `session` shows now; empty when the browser gave none.
  std::string screenshot(const std::string& session);

 private:
  TempDir profile_;
  pid_t pid_ = -1;
  int to_browser_ = -1;
  int from_browser_ = -1;
  int next_id_ = 0;
  std::string pending_;
};

}  // namespace ferngate_testing
