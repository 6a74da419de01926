#include "host/TspThread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <system_error>

namespace {

// Nice values for the priorities; lowering the nice value needs privileges, so the attempt
// may fail and the thread then runs at the normal priority.
int niceOf(TspThreadPriority priority) {
  switch (priority) {
    case TspThreadPriority::Highest: return -10;
    case TspThreadPriority::AboveNormal: return -5;
    case TspThreadPriority::Normal: break;
  }
  return 0;
}

void applyPriority(TspThreadPriority priority) {
  if (priority == TspThreadPriority::Normal) return;
  // On Linux the nice value is per thread when addressed by the thread id.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), niceOf(priority));
}

}  // namespace

TspThread::~TspThread() { join(); }

bool TspThread::start(std::function<void()> body, TspThreadPriority priority) {
  if (!body || thread_.joinable()) return false;
  body_ = std::move(body);
  try {
    thread_ = std::thread([this, priority] {
      applyPriority(priority);
      body_();
    });
  } catch (const std::system_error&) {
    body_ = nullptr;
    return false;
  }
  return true;
}

void TspThread::join() {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();  // a body that destroys its own thread object
  else
    thread_.join();
}

TspThread* TspThreadGroup::createThread(std::function<void()> body, TspThreadPriority priority) {
  auto thread = std::make_unique<TspThread>();
  if (!thread->start(std::move(body), priority)) return nullptr;
  threads_.push_back(std::move(thread));
  return threads_.back().get();
}

void TspThreadGroup::joinAll() {
  for (auto& thread : threads_) thread->join();
}
