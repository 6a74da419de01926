#include "TestServer.h"

#include "csm/Strings.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>

extern char** environ;

namespace csmtest {

namespace {

class ServerProcess : public ::testing::Environment {
 public:
  ServerProcess() {
    // The server is on 127.0.0.1: no proxy of the machine's may stand between.
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      unsetenv(name);
  }
  const std::string& url() {
    std::call_once(started_, [this] { start(); });
    return url_;
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  void start() {
    const char* argv[] = {CSM_TEST_PYTHON, CSM_TEST_SERVER, nullptr};
    std::string port;
    pid_ = spawnReadingLine(argv, &port);
    url_ = "http://127.0.0.1:" + port;
  }

  std::once_flag started_;
  pid_t pid_ = -1;
  std::string url_;
};

ServerProcess* process =
    static_cast<ServerProcess*>(::testing::AddGlobalTestEnvironment(new ServerProcess));

}  // namespace

const std::string& serverUrl() { return process->url(); }

pid_t spawnReadingLine(const char* const argv[], std::string* line) {
  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  line->clear();
  char c = 0;
  while (read(out[0], &c, 1) == 1 && c != '\n') *line += c;
  close(out[0]);
  return pid;
}

std::string pattern(size_t n) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(((i * 131) + (i >> 8)) & 0xFF);
  return bytes;
}

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

std::string curl(const std::string& arguments) { return run("curl -s " + arguments + " 2>&1"); }

std::string Part::header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (csm_strcasecmp(n.c_str(), name.c_str()) == 0) return v;
  return {};
}

struct RecorderAccess {
  static int headers(int, int, const cmc_response* response, void* user) {
    auto* r = static_cast<Recorder*>(user);
    std::lock_guard<std::mutex> lock(r->mutex_);
    Part part;
    part.status = response->status;
    part.length = response->content_length;
    for (int i = 0; i < response->header_count; ++i)
      part.headers.emplace_back(response->headers[i].name, response->headers[i].value);
    r->parts_.push_back(std::move(part));
    return 0;
  }
  static int data(int, int, const void* bytes, int32_t length, void* user) {
    auto* r = static_cast<Recorder*>(user);
    size_t total;
    {
      std::lock_guard<std::mutex> lock(r->mutex_);
      if (r->parts_.empty()) r->parts_.emplace_back();
      r->parts_.back().body.append(static_cast<const char*>(bytes), length);
      r->all_.append(static_cast<const char*>(bytes), length);
      ++r->dataCalls_;
      total = r->all_.size();
    }
    if (r->onData) r->onData(total);
    return 0;
  }
  static int complete(int, int, int status, void* user) {
    auto* r = static_cast<Recorder*>(user);
    std::lock_guard<std::mutex> lock(r->mutex_);
    ++r->completions_;
    r->status_ = status;
    r->changed_.notify_all();
    return 0;
  }
};

const cmc_callbacks Recorder::kCallbacks = {RecorderAccess::headers, RecorderAccess::data,
                                            RecorderAccess::complete};

bool Recorder::waitDone(int seconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(seconds),
                           [this] { return completions_ > 0; });
}
std::string Recorder::body() {
  std::lock_guard<std::mutex> lock(mutex_);
  return all_;
}
std::vector<Part> Recorder::parts() {
  std::lock_guard<std::mutex> lock(mutex_);
  return parts_;
}
int Recorder::completions() {
  std::lock_guard<std::mutex> lock(mutex_);
  return completions_;
}
int Recorder::status() {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}
size_t Recorder::dataCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return dataCalls_;
}
size_t Recorder::bodySize() {
  std::lock_guard<std::mutex> lock(mutex_);
  return all_.size();
}

}  // namespace csmtest
