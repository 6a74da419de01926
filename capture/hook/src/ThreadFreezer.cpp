// Holding the other threads still: each gets a queued real-time signal whose handler tells
// where its thread stood, sleeps until the freezer lets it go, and then continues at the place
// the freezer left for it. Everything here runs without the process heap: a frozen thread may
// hold its locks.
#include "HookInternals.h"
#include "hook/HookEngine.h"
#include "platform/Futex.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace sp = sentrava::platform;

namespace Pictar::hook {
namespace {

// Room for this many threads; a process with more is not frozen (the operation fails).
constexpr size_t kMaxThreads = 4096;

// The threads of the current freeze. The array is never freed: a handler that runs late
// (its thread was slow to take the signal) must still find valid memory.
HeldThread held[kMaxThreads];
size_t heldCount = 0;
uint32_t generation = 0;  // of the current freeze; 0 between freezes
uint32_t lastGeneration = 0;
uint32_t thawed = 0;      // the generation that has been let go
uint32_t arrivals = 0;
uint32_t departures = 0;  // handlers that have taken their place to go on from
// The threads the last freeze held. Each may still be on its way out of the handler, with the
// signal blocked until it has returned; it is asked again all the same (the signal waits for
// the return), where a thread that blocks the signal for good is passed over.
pid_t lastHeld[kMaxThreads];
size_t lastHeldCount = 0;
struct sigaction previousAction;
bool installed = false;

std::atomic_ref<uint32_t> atomic(uint32_t& value) { return std::atomic_ref<uint32_t>(value); }

pid_t currentThread() { return static_cast<pid_t>(syscall(SYS_gettid)); }

void onFreezeSignal(int, siginfo_t* info, void* context) {
  if (info->si_code != SI_QUEUE || info->si_pid != getpid()) return;
  const int savedErrno = errno;
  const uint32_t mine = static_cast<uint32_t>(info->si_value.sival_int);
  if (mine == 0 || atomic(generation).load(std::memory_order_acquire) != mine) {
    errno = savedErrno;
    return;  // a signal of a freeze that has ended
  }
  const pid_t self = currentThread();
  HeldThread* me = nullptr;
  for (size_t i = 0; i < heldCount; ++i)
    if (held[i].tid == self) me = &held[i];
  if (me != nullptr) {
    auto* ucontext = static_cast<ucontext_t*>(context);
    me->rip = static_cast<uintptr_t>(ucontext->uc_mcontext.gregs[REG_RIP]);
    atomic(me->arrived).store(1, std::memory_order_release);
    atomic(arrivals).fetch_add(1, std::memory_order_acq_rel);
    sp::futexWake(&arrivals);
    for (;;) {
      uint32_t now = atomic(thawed).load(std::memory_order_acquire);
      if (now == mine) break;
      sp::futexWait(&thawed, now, nullptr);
    }
    if (me->resumeAt != 0) ucontext->uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(me->resumeAt);
    // After this the entry is not read again, so the next freeze may list its threads anew.
    atomic(departures).fetch_add(1, std::memory_order_acq_rel);
    sp::futexWake(&departures);
  }
  errno = savedErrno;
}

// Whether the thread blocks the freeze signal (the "SigBlk" line of its status), read with
// plain system calls.
bool blocksFreezeSignal(pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/status", tid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;  // gone
  char text[4096];
  ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return true;
  text[got] = '\0';
  const char* line = std::strstr(text, "\nSigBlk:");
  if (line == nullptr) return false;
  const char* p = line + 8;
  while (*p == ' ' || *p == '\t') ++p;
  unsigned long long mask = 0;
  for (; (*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'); ++p)
    mask = mask * 16 + static_cast<unsigned long long>(*p <= '9' ? *p - '0' : *p - 'a' + 10);
  return (mask >> (freezeSignal() - 1)) & 1;
}

bool heldLastTime(pid_t tid) {
  for (size_t i = 0; i < lastHeldCount; ++i)
    if (lastHeld[i] == tid) return true;
  return false;
}

bool threadExists(pid_t tid) {
  return syscall(SYS_tgkill, getpid(), tid, 0) == 0 || errno != ESRCH;
}

struct LinuxDirent {
  uint64_t inode;
  int64_t offset;
  unsigned short length;
  unsigned char type;
  char name[1];
};

}  // namespace

int freezeSignal() { return SIGRTMIN + 6; }

bool installFreezeHandler() {
  if (installed) return true;
  struct sigaction action {};
  action.sa_sigaction = onFreezeSignal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (sigaction(freezeSignal(), &action, &previousAction) != 0) return false;
  installed = true;
  return true;
}

void removeFreezeHandler() {
  if (!installed) return;
  sigaction(freezeSignal(), &previousAction, nullptr);
  installed = false;
}

bool freezeThreads(HeldThread*& threads, size_t& count) {
  threads = held;
  count = 0;
  heldCount = 0;
  const pid_t self = currentThread();
  const pid_t process = getpid();

  // The threads of the process, from /proc/self/task.
  int dir = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  alignas(8) char buffer[4096];
  bool fits = true;
  for (;;) {
    long got = syscall(SYS_getdents64, dir, buffer, sizeof buffer);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      auto* entry = reinterpret_cast<LinuxDirent*>(buffer + at);
      at += entry->length;
      if (entry->name[0] < '0' || entry->name[0] > '9') continue;
      pid_t tid = static_cast<pid_t>(std::atoi(entry->name));
      // A thread held last time takes the signal (its block, if any, is the handler's own);
      // only a new one is looked at.
      if (tid == self || (!heldLastTime(tid) && blocksFreezeSignal(tid))) continue;
      if (heldCount == kMaxThreads) {
        fits = false;
        break;
      }
      held[heldCount++] = HeldThread{tid, 0, 0, 0};
    }
  }
  close(dir);
  if (!fits) {
    heldCount = 0;
    return false;
  }

  uint32_t mine = ++lastGeneration;
  if (mine == 0) mine = ++lastGeneration;
  atomic(arrivals).store(0);
  atomic(departures).store(0);
  atomic(generation).store(mine, std::memory_order_release);
  size_t expected = 0;
  for (size_t i = 0; i < heldCount; ++i) {
    siginfo_t info{};
    info.si_signo = freezeSignal();
    info.si_code = SI_QUEUE;
    info.si_pid = process;
    info.si_uid = getuid();
    info.si_value.sival_int = static_cast<int>(mine);
    if (syscall(SYS_rt_tgsigqueueinfo, process, held[i].tid, freezeSignal(), &info) == 0)
      ++expected;
    else
      held[i].tid = 0;  // gone before it could be asked
  }

  // Wait until every asked thread stands in the handler or has ended. A thread that neither
  // arrives nor ends within the guard (one stopped by a debugger) is left as it is.
  const sp::MonotonicTime guard = sp::systemClock().now() + std::chrono::seconds(5);
  for (;;) {
    uint32_t arrived = atomic(arrivals).load(std::memory_order_acquire);
    size_t gone = 0;
    for (size_t i = 0; i < heldCount; ++i)
      if (held[i].tid != 0 && atomic(held[i].arrived).load() == 0 && !threadExists(held[i].tid))
        ++gone;
    if (arrived + gone >= expected || sp::systemClock().now() > guard) break;
    sp::MonotonicTime slice = sp::systemClock().now() + std::chrono::milliseconds(10);
    sp::futexWait(&arrivals, arrived, &slice);
  }
  // The list stays as it is (a handler holds its own entry's address); the freezer looks only
  // at the entries that have arrived.
  count = heldCount;
  return true;
}

void thawThreads() {
  uint32_t mine = atomic(generation).load();
  // Handlers still on the way find no freeze and return at once.
  atomic(generation).store(0, std::memory_order_release);
  uint32_t arrived = atomic(arrivals).load(std::memory_order_acquire);
  atomic(thawed).store(mine, std::memory_order_release);
  sp::futexWake(&thawed);
  // Every thread that stood in the handler has read where to go on before its entry can be
  // listed again.
  for (;;) {
    uint32_t gone = atomic(departures).load(std::memory_order_acquire);
    if (gone >= arrived) break;
    sp::futexWait(&departures, gone, nullptr);
  }
  lastHeldCount = 0;
  for (size_t i = 0; i < heldCount; ++i)
    if (held[i].arrived) lastHeld[lastHeldCount++] = held[i].tid;
}

}  // namespace Pictar::hook
