#include "csmfake/CsmFake.h"

#include <algorithm>
#include <cstdarg>

namespace csmfake {

namespace {

// The options that may change while a session runs, as the library has them.
bool isLive(int option) {
  switch (option) {
    case 3:
    case 4:
    case 7:
    case 8:
    case 25:
    case 26:
    case 27:
    case 28:
    case 35:
    case 36: return true;
    default: return option < 0;
  }
}

int64_t optionNumber(int option) { return static_cast<uint32_t>(option); }

}  // namespace

Fake& Fake::instance() {
  static Fake fake;
  return fake;
}

const varn::CsmApi& Fake::api() const {
  static const varn::CsmApi table = {setGlobalOption, init,          destroy,
                                     createSession,   setOption,     getOption,
                                     start,           suspendSession, resumeSession,
                                     destroySession};
  return table;
}

void Fake::reset() {
  joinFiring();
  std::lock_guard lock(mutex_);
  sessions_.clear();
  calls_.clear();
  failures_.clear();
  initialised_ = false;
}

std::vector<Call> Fake::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<int> Fake::optionOrder(int session) const {
  std::lock_guard lock(mutex_);
  std::vector<int> order;
  for (const Call& c : calls_)
    if (c.kind == CallKind::kOption && c.session == session && c.result == 0)
      order.push_back(c.option);
  return order;
}

std::unique_ptr<Call> Fake::lastOption(int session, int option) const {
  auto s = find(session);
  std::lock_guard lock(mutex_);
  if (!s) return nullptr;
  auto found = s->options.find(option);
  return found == s->options.end() ? nullptr : std::make_unique<Call>(found->second);
}

int Fake::lastSession() const {
  std::lock_guard lock(mutex_);
  return nextHandle_ - 1;
}

bool Fake::exists(int session) const { return find(session) != nullptr; }

bool Fake::running(int session) const {
  auto s = find(session);
  std::lock_guard lock(mutex_);
  return s && s->running;
}

int Fake::count(CallKind kind, int session) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const Call& c : calls_)
    if (c.kind == kind && (session == -1 || c.session == session)) ++n;
  return n;
}

void Fake::failNext(CallKind kind, int result, int option) {
  std::lock_guard lock(mutex_);
  failures_.push_back({kind, option, result});
}

bool Fake::takeFailure(CallKind kind, int option, int& result) {
  for (auto it = failures_.begin(); it != failures_.end(); ++it) {
    if (it->kind == kind && (it->option == -1 || it->option == option)) {
      result = it->result;
      failures_.erase(it);
      return true;
    }
  }
  return false;
}

int Fake::record(Call call) {
  calls_.push_back(std::move(call));
  return calls_.back().result;
}

std::shared_ptr<Fake::Session> Fake::find(int session) const {
  std::lock_guard lock(mutex_);
  auto found = sessions_.find(session);
  return found == sessions_.end() ? nullptr : found->second;
}

void Fake::publishUrl(int session, const std::string& url) {
  auto s = find(session);
  std::lock_guard lock(mutex_);
  if (s) s->info[0] = {0, url, 0, nullptr};
}
void Fake::publishInt(int session, int id, int32_t value) {
  auto s = find(session);
  std::lock_guard lock(mutex_);
  if (s) s->info[id] = {1, "", value, nullptr};
}
void Fake::publishInt64(int session, int id, int64_t value) {
  auto s = find(session);
  std::lock_guard lock(mutex_);
  if (s) s->info[id] = {2, "", value, nullptr};
}
void Fake::publishPointer(int session, int id, void* value) {
  auto s = find(session);
  std::lock_guard lock(mutex_);
  if (s) s->info[id] = {3, "", 0, value};
}

void* Fake::callbackPointer(Session& s, int option) const {
  std::lock_guard lock(mutex_);
  auto found = s.options.find(option);
  return found == s.options.end() ? nullptr : const_cast<void*>(found->second.pointer);
}

bool Fake::fireEvent(int session, int category, int code, int64_t detail) {
  auto s = find(session);
  if (!s) return false;
  std::lock_guard hold(s->callbackLock);
  if (s->gone) return false;
  void* user = callbackPointer(*s, 2);
  if (s->kind < CSM_KIND_DETAIL_EVENTS) {
    auto fn = reinterpret_cast<csm_session_event_fn>(callbackPointer(*s, 1));
    if (!fn) return false;
    fn(session, category, code, user);
  } else {
    auto fn = reinterpret_cast<csm_session_event_detail_fn>(callbackPointer(*s, 33));
    if (!fn) return false;
    fn(session, category, code, detail, user);
  }
  return true;
}

bool Fake::fireProgress(int session, const csm_session_progress& progress) {
  auto s = find(session);
  if (!s) return false;
  std::lock_guard hold(s->callbackLock);
  auto fn = reinterpret_cast<csm_session_progress_fn>(callbackPointer(*s, 7));
  if (s->gone || !fn) return false;
  fn(session, &progress, callbackPointer(*s, 8));
  return true;
}

bool Fake::fireResourceRecord(int session, const csm_resource_record& record) {
  auto s = find(session);
  if (!s) return false;
  std::lock_guard hold(s->callbackLock);
  auto fn = reinterpret_cast<csm_session_resource_record_fn>(callbackPointer(*s, 27));
  if (s->gone || !fn) return false;
  fn(session, &record, callbackPointer(*s, 28));
  return true;
}

bool Fake::fireSourceEvent(int session, const char* value, const char* length) {
  auto s = find(session);
  if (!s) return false;
  std::lock_guard hold(s->callbackLock);
  auto fn = reinterpret_cast<csm_session_source_event_fn>(callbackPointer(*s, 3));
  if (s->gone || !fn) return false;
  fn(session, value, length, callbackPointer(*s, 4));
  return true;
}

void Fake::fireEventAsync(int session, int category, int code, int64_t detail) {
  std::lock_guard lock(threadsMutex_);
  threads_.emplace_back([=, this] { fireEvent(session, category, code, detail); });
}

void Fake::fireProgressAsync(int session, const csm_session_progress& progress) {
  std::lock_guard lock(threadsMutex_);
  threads_.emplace_back([=, this] { fireProgress(session, progress); });
}

void Fake::joinFiring() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(threadsMutex_);
    threads.swap(threads_);
  }
  for (std::thread& t : threads) t.join();
}

// ---- the library functions ----

int Fake::setGlobalOption(unsigned option, ...) {
  Fake& f = instance();
  std::lock_guard lock(f.mutex_);
  Call call{CallKind::kGlobalOption};
  call.option = int(option);
  call.result = option >= 3 && option <= 5 ? 1 : 0;
  return f.record(std::move(call));
}

int Fake::init() {
  Fake& f = instance();
  std::lock_guard lock(f.mutex_);
  Call call{CallKind::kInit};
  call.result = f.initialised_ ? 8 : 0;
  f.initialised_ = true;
  return f.record(std::move(call));
}

int Fake::destroy() {
  Fake& f = instance();
  std::lock_guard lock(f.mutex_);
  Call call{CallKind::kDestroy};
  call.result = f.initialised_ ? 0 : 1;
  f.initialised_ = false;
  return f.record(std::move(call));
}

int Fake::createSession(int* session, unsigned kind) {
  Fake& f = instance();
  std::lock_guard lock(f.mutex_);
  Call call{CallKind::kCreate};
  call.option = int(kind);
  int failure = 0;
  if (f.takeFailure(CallKind::kCreate, -1, failure)) {
    call.result = failure;
  } else if (kind < 25 || kind > 32) {
    call.result = 11;
  } else if (!session) {
    call.result = 1;
  } else {
    *session = f.nextHandle_++;
    auto s = std::make_shared<Session>();
    s->kind = kind;
    f.sessions_[*session] = s;
    call.session = *session;
  }
  return f.record(std::move(call));
}

int Fake::setOption(int session, int option, ...) {
  Fake& f = instance();
  Call call{CallKind::kOption};
  call.session = session;
  call.option = option;
  auto s = f.find(session);
  csm_option_kind kind = csm_option_kind::kInt32;
  std::lock_guard lock(f.mutex_);
  int failure = 0;
  if (!s) {
    call.result = 2;
  } else if (csm_option_kind_of(optionNumber(option), &kind) != 0) {
    call.result = 1;
  } else if (s->running && !isLive(option)) {
    call.result = 13;
  } else if (f.takeFailure(CallKind::kOption, option, failure)) {
    call.result = failure;
  } else {
    va_list args;
    va_start(args, option);
    switch (kind) {
      case csm_option_kind::kText: {
        const char* text = va_arg(args, const char*);
        call.hasText = text != nullptr;
        if (text) call.text = text;
        break;
      }
      case csm_option_kind::kInt64: call.number = va_arg(args, long long); break;
      case csm_option_kind::kPointer: call.pointer = va_arg(args, void*); break;
      case csm_option_kind::kRenditions: {
        auto* list = va_arg(args, const csm_rendition_list*);
        call.pointer = list;
        for (int i = 0; list && i < list->count; ++i)
          call.items.emplace_back(list->entries[i].type,
                                  list->entries[i].uri ? list->entries[i].uri : "");
        break;
      }
      case csm_option_kind::kBlobs: call.pointer = va_arg(args, void*); break;
      default: call.number = va_arg(args, int); break;
    }
    va_end(args);
    s->options[option] = call;
  }
  return f.record(std::move(call));
}

int Fake::getOption(int session, int id, void* out) {
  Fake& f = instance();
  auto s = f.find(session);
  std::lock_guard lock(f.mutex_);
  if (!s) return 2;
  if (!out) return 1;
  auto found = s->info.find(id);
  if (found == s->info.end()) return 0;
  const Published& p = found->second;
  switch (p.kind) {
    case 0: *static_cast<const char**>(out) = p.text.c_str(); break;
    case 1: *static_cast<int32_t*>(out) = int32_t(p.number); break;
    case 2: *static_cast<int64_t*>(out) = p.number; break;
    default: *static_cast<void**>(out) = p.pointer; break;
  }
  return 0;
}

int Fake::start(int session) {
  Fake& f = instance();
  auto s = f.find(session);
  std::lock_guard lock(f.mutex_);
  Call call{CallKind::kStart};
  call.session = session;
  int failure = 0;
  if (!s) {
    call.result = 2;
  } else if (s->running) {
    call.result = 13;
  } else if (f.takeFailure(CallKind::kStart, -1, failure)) {
    call.result = failure;
  } else {
    auto value = [&](int option, int64_t none) {
      auto found = s->options.find(option);
      return found == s->options.end() ? none : found->second.number;
    };
    const int64_t engine = value(0, -1), form = value(10, 0), kind = value(12, -1);
    const bool fetches = !(engine == 0 && kind == 3);
    if (engine < 0 || engine > 2 || ((form == 2 || form == 3) && fetches)) {
      call.result = 1;
    } else {
      s->running = true;
      if (engine != 2 && !s->info.count(0))
        s->info[0] = {0, "http://127.0.0.1/fake/" + std::to_string(session) + "/main.m3u8", 0,
                      nullptr};
    }
  }
  return f.record(std::move(call));
}

int Fake::suspendSession(int session) {
  Fake& f = instance();
  auto s = f.find(session);
  std::lock_guard lock(f.mutex_);
  Call call{CallKind::kSuspend};
  call.session = session;
  int failure = 0;
  call.result = !s                                               ? 2
                : f.takeFailure(CallKind::kSuspend, -1, failure) ? failure
                : s->running                                     ? 0
                                                                 : 1;
  return f.record(std::move(call));
}

int Fake::resumeSession(int session) {
  Fake& f = instance();
  auto s = f.find(session);
  std::lock_guard lock(f.mutex_);
  Call call{CallKind::kResume};
  call.session = session;
  int failure = 0;
  call.result = !s                                              ? 2
                : f.takeFailure(CallKind::kResume, -1, failure) ? failure
                : s->running                                    ? 0
                                                                : 1;
  return f.record(std::move(call));
}

int Fake::destroySession(int session) {
  Fake& f = instance();
  std::shared_ptr<Session> s;
  {
    std::lock_guard lock(f.mutex_);
    auto found = f.sessions_.find(session);
    if (found != f.sessions_.end()) {
      s = found->second;
      f.sessions_.erase(found);
    }
    Call call{CallKind::kDestroySession};
    call.session = session;
    call.result = s ? 0 : 2;
    f.record(std::move(call));
  }
  if (!s) return 2;
  // Returns only once no callback of the session runs (a callback in flight holds the lock).
  std::lock_guard hold(s->callbackLock);
  s->gone = true;
  return 0;
}

}  // namespace csmfake
