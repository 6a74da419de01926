#include "DevToolsPipe.h"

#include "common/Log.h"
#include "json/Reader.h"
#include "json/Writer.h"
#include "platform/Spawn.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cef::detail {

DevToolsPipe::~DevToolsPipe() { stop(0); }

int DevToolsPipe::start(const std::string& program, const std::vector<std::string>& arguments,
                        EventSink events, std::function<void()> ended) {
  int commands[2], answers[2];
  if (pipe2(commands, O_CLOEXEC) != 0) return errno;
  if (pipe2(answers, O_CLOEXEC) != 0) {
    int error = errno;
    close(commands[0]);
    close(commands[1]);
    return error;
  }
  sentrava::platform::SpawnRequest request;
  request.program = program;
  request.arguments = arguments;
  request.passParentId = false;
  request.handOver = {{commands[0], 3}, {answers[1], 4}};
  pid_t pid = 0;
  int result = sentrava::platform::spawnProcess(request, pid);
  close(commands[0]);
  close(answers[1]);
  if (result != 0) {
    close(commands[1]);
    close(answers[0]);
    return result;
  }
  pid_ = pid;
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  toBrowser_ = commands[1];
  fromBrowser_ = answers[0];
  events_ = std::move(events);
  ended_ = std::move(ended);
  running_ = true;
  reader_ = std::thread([this] { readLoop(); });
  return 0;
}

bool DevToolsPipe::send(const std::string& method, json::Object params,
                        const std::string& sessionId, Reply reply) {
  std::lock_guard lock(mutex_);
  if (!running_ || toBrowser_ < 0) return false;
  int id = ++nextId_;
  json::Object message;
  message.insert("id", id);
  message.insert("method", method);
  message.insert("params", std::move(params));
  if (!sessionId.empty()) message.insert("sessionId", sessionId);
  std::string text = json::write(message);
  text.push_back('\0');
  if (reply) replies_.emplace(id, std::move(reply));
  if (!writeWhole(text)) {
    replies_.erase(id);
    return false;
  }
  return true;
}

// Writes the whole text to the browser. A browser that has ended leaves a pipe without a
// reader, whose write raises SIGPIPE: that signal is held back on this thread for the write
// and taken off again, so an ended browser is a failed send, never the end of our process.
bool DevToolsPipe::writeWhole(const std::string& text) {
  sigset_t pipeSignal, previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  bool whole = true;
  bool broken = false;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(toBrowser_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      broken = n < 0 && errno == EPIPE;
      whole = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (broken && !alreadyPending) {
    const timespec none{0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &none) == -1 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return whole;
}

void DevToolsPipe::readLoop() {
  std::string buffer;
  char chunk[1 << 16];
  for (;;) {
    ssize_t n = read(fromBrowser_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer.append(chunk, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t end; (end = buffer.find('\0', start)) != std::string::npos; start = end + 1)
      dispatch(std::string_view(buffer).substr(start, end - start));
    buffer.erase(0, start);
  }
  running_ = false;
  {
    std::lock_guard lock(mutex_);
    replies_.clear();
  }
  if (ended_) ended_();
}

void DevToolsPipe::dispatch(std::string_view text) {
  json::Element message;
  try {
    message = json::read(text);
  } catch (const std::exception& error) {
    SV_LOG(WRN, "cef", "DevTools message that is not JSON dropped (%s)", error.what());
    return;
  }
  if (!message.isObject()) return;
  const json::Object& object = message.asObject();
  const json::Element* session = object.find("sessionId");
  std::string sessionId = session && session->isString() ? session->asString() : std::string();
  if (const json::Element* id = object.find("id"); id && id->isNumber()) {
    Reply reply;
    {
      std::lock_guard lock(mutex_);
      auto found = replies_.find(static_cast<int>(id->asNumber()));
      if (found == replies_.end()) return;
      reply = std::move(found->second);
      replies_.erase(found);
    }
    const json::Element* result = object.find("result");
    if (result && result->isObject()) {
      reply(&result->asObject(), std::string());
    } else {
      std::string error = "no result";
      if (const json::Element* e = object.find("error"); e && e->isObject())
        if (const json::Element* m = e->asObject().find("message"); m && m->isString())
          error = m->asString();
      reply(nullptr, error);
    }
    return;
  }
  const json::Element* method = object.find("method");
  if (!method || !method->isString() || !events_) return;
  static const json::Object kNone;
  const json::Element* params = object.find("params");
  events_(method->asString(), params && params->isObject() ? params->asObject() : kNone, sessionId);
}

void DevToolsPipe::stop(int graceMs) {
  if (pid_ > 0) {
    if (running_) send("Browser.close", json::Object());
    bool ended = false;
    if (pidfd_ >= 0 && graceMs > 0) {
      pollfd fd{pidfd_, POLLIN, 0};
      ended = poll(&fd, 1, graceMs) > 0;
    }
    if (!ended) {
      kill(-pid_, SIGKILL);  // its own process group: the helpers it started go with it
      kill(pid_, SIGKILL);
    }
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  {
    std::lock_guard lock(mutex_);
    if (toBrowser_ >= 0) close(toBrowser_);
    toBrowser_ = -1;
  }
  if (reader_.joinable()) {
    if (reader_.get_id() == std::this_thread::get_id())
      reader_.detach();
    else
      reader_.join();
  }
  if (fromBrowser_ >= 0) close(fromBrowser_);
  fromBrowser_ = -1;
  if (pidfd_ >= 0) close(pidfd_);
  pidfd_ = -1;
  running_ = false;
}

}  // namespace cef::detail
