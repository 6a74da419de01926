#include "server/transfer/DownloadSession.h"

#include "common/AsyncCallbackQueue.h"
#include "common/MoxConfig.h"
#include "server/transfer/TransferNames.h"
#include "server/transfer/TransferStatus.h"

#include <charconv>
#include <system_error>
#include <vector>

namespace varn {

using orbel::mox::util::MoxStatusExceptionWrapper;
using orbel::mox::util::MoxStatusVal;

unsigned configuredUnsigned(const char* key, const char* defaultText, unsigned defaultValue) {
  const auto text = MoxConfig::optionalString(key, defaultText);
  if (!text || text->empty()) return defaultValue;
  unsigned value = 0;
  const char* end = text->data() + text->size();
  auto [stop, error] = std::from_chars(text->data(), end, value);
  return error == std::errc() && stop == end ? value : defaultValue;
}

// ---- the retry policy ----

DownloadRetryPolicy::DownloadRetryPolicy()
    : DownloadRetryPolicy(configuredUnsigned(xfernames::kRetryIntervalKey,
                                             xfernames::kRetryIntervalDefault,
                                             xfernames::kRetryIntervalDefaultMs),
                          configuredUnsigned(xfernames::kMaxRetriesKey,
                                             xfernames::kMaxRetriesDefault,
                                             xfernames::kMaxRetriesDefaultCount)) {}

DownloadRetryPolicy::DownloadRetryPolicy(unsigned retryIntervalMs, unsigned maxRetries)
    : retryIntervalMs_(retryIntervalMs), maxRetries_(maxRetries) {
  const RetryRule retry{1, static_cast<int>(retryIntervalMs), true};
  rules_[15] = retry;
  rules_[22] = retry;
}

RetryDecision DownloadRetryPolicy::decide(const MoxStatus& status) {
  std::lock_guard lock(lock_);
  if (status != lastStatus_) {
    retryCount_ = 0;
    lastStatus_ = status;
  }
  const auto rule = rules_.find(static_cast<int>(status.first.getCode()));
  if (rule == rules_.end())
    return status.first.getSeverity() == 3 ? RetryDecision{2, 0, true} : RetryDecision{0, 0, true};
  if (rule->second.action != 1) return rule->second;
  if (rule->second.counts) ++retryCount_;
  if (maxRetries_ == 0 || retryCount_ < maxRetries_)
    return {1, static_cast<int>(retryIntervalMs_), true};
  retryCount_ = 0;
  return {2, 0, true};
}

void DownloadRetryPolicy::resetCount() {
  std::lock_guard lock(lock_);
  retryCount_ = 0;
}

void checkStorageName(const std::string& name) {
  bool bad = name.find("..") != std::string::npos;
  for (const char c : name)
    bad = bad || c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  if (bad) throw ExceptionXFERComponentCode<xfercode::kGenericFailure>();
}

// ---- the state the session's threads share ----

struct DownloadSessionImpl::State : PlmXferSessionImpl::CallbackState {
  State(const CsmApi& api, Asset asset)
      : CallbackState(api, std::move(asset)),
        sourceType(this->asset.getExtraKind()) {
    retryLatch.store(std::make_shared<CountdownLatch>(1));
  }

  const int32_t sourceType;
  DownloadRetryPolicy policy;
  std::recursive_mutex sessionLock;  // open, pause, resume, stop and the retry wait
  SharedSlot<CountdownLatch> retryLatch;
  std::atomic<bool> noRetry{false};
  std::atomic<bool> stopping{false};
  std::mutex completionLock;
  bool completed = false;
  unsigned activityTicket = 0;  // under sessionLock

  // Threads working for the session: each holds the state; the session waits for them.
  std::mutex threadsLock;
  std::condition_variable threadsDone;
  int threads = 0;

  // A detached thread running `work` with its own reference; false (nothing run) when none
  // can be made.
  static bool spawn(const std::shared_ptr<State>& state, std::function<void(State&)> work) {
    {
      std::lock_guard lock(state->threadsLock);
      ++state->threads;
    }
    try {
      std::thread([state, work = std::move(work)] {
        try {
          work(*state);
        } catch (...) {
        }
        std::lock_guard lock(state->threadsLock);
        if (--state->threads == 0) state->threadsDone.notify_all();
      }).detach();
      return true;
    } catch (const std::system_error&) {
      std::lock_guard lock(state->threadsLock);
      if (--state->threads == 0) state->threadsDone.notify_all();
      return false;
    }
  }
  void waitForThreads() {
    std::unique_lock lock(threadsLock);
    threadsDone.wait(lock, [this] { return threads == 0; });
  }
  std::shared_ptr<State> self() {
    return std::static_pointer_cast<State>(std::shared_ptr<CallbackState>(selfReference.lock()));
  }
  std::weak_ptr<CallbackState> selfReference;

  void releaseTicket() {
    if (activityTicket != 0) orbel::util::releaseRegistration(activityTicket);
  }

  static void handleLibraryEvent(State& state, int entity, int event, int64_t detail);
  static void retryAfterPause(State& state, unsigned milliseconds);
  static void csmProgressTrampoline(int session, const csm_session_progress* progress, void* user);
};

void DownloadSessionImpl::State::handleLibraryEvent(State& state, int entity, int event,
                                                    int64_t detail) {
  if (entity != 0) {
    PlmXferSessionImpl::handleEvent(state, entity, event, detail);
    return;
  }
  switch (event) {
    case 7: state.report(xferStatus(0, xfercode::kReady)); return;
    case 8: return;
    case 9: state.report(xferStatus(1, xfercode::kEventInformation)); return;
    case 10:
    case 16: {
      state.policy.resetCount();
      std::lock_guard lock(state.completionLock);
      state.completed = true;
      state.report(xferStatus(1, xfercode::kTransferComplete));
      return;
    }
    case 20: PlmXferSessionImpl::handleEvent(state, entity, event, detail); return;
    default: break;
  }
  const MoxStatusVal word(3, 0, static_cast<uint32_t>(event));
  const MoxStatus status(word, detail != 0 ? MoxStatusVal(static_cast<uint32_t>(detail)) : word);
  const RetryDecision decision = state.policy.decide(status);
  const bool retries = state.sourceType == 0 && !state.noRetry.load();
  if (decision.action == 1 && retries) {
    const auto pause = static_cast<unsigned>(decision.value);
    if (auto self = state.self())
      spawn(self, [pause](State& s) { retryAfterPause(s, pause); });
    return;
  }
  if (decision.action == 2 || !retries) state.reportOnce(csmErrorTranslator().translate(status));
}

void DownloadSessionImpl::State::retryAfterPause(State& state, unsigned milliseconds) {
  if (state.stopping.load()) return;
  std::lock_guard lock(state.sessionLock);
  if (const int handle = state.handle(); handle != -1) state.api.suspendSession(handle);
  // stop counts the latch down before it waits for this lock.
  state.retryLatch.load()->waitFor(milliseconds / 1000, (milliseconds % 1000) * 1000000L);
  if (state.stopping.load()) return;
  state.retryLatch.store(std::make_shared<CountdownLatch>(1));
  if (const int handle = state.handle(); handle != -1) state.api.resumeSession(handle);
}

void DownloadSessionImpl::State::csmProgressTrampoline(int session,
                                                       const csm_session_progress* progress,
                                                       void* user) {
  auto* state = static_cast<State*>(static_cast<CallbackState*>(user));
  if (!state || !progress) return;
  state->policy.resetCount();
  const auto callbacks = state->currentCallbacks();
  if (callbacks && callbacks->onProgress) {
    try {
      callbacks->onProgress(static_cast<unsigned>(session), progress->bytes,
                            progress->total_bytes, progress->ms, progress->total_ms);
    } catch (...) {
    }
  }
}

// ---- the session ----

namespace {

std::shared_ptr<DownloadSessionImpl::State> makeState(const CsmApi& api, const Asset& asset) {
  auto state = std::make_shared<DownloadSessionImpl::State>(api, asset);
  state->selfReference = state;
  return state;
}

}  // namespace

DownloadSessionImpl::DownloadSessionImpl(Asset asset, uint32_t sessionNumber, const CsmApi& api)
    : DownloadSessionImpl(std::move(asset), sessionNumber, 1, api) {}

DownloadSessionImpl::DownloadSessionImpl(Asset asset, uint32_t sessionNumber, int transferKind,
                                         const CsmApi& api)
    : PlmXferSessionImpl(asset, sessionNumber, "", 1, transferKind, api, makeState(api, asset)) {
  download_ = std::static_pointer_cast<State>(callbackState());
}

DownloadSessionImpl::~DownloadSessionImpl() { finish(); }

DownloadSessionImpl::State& DownloadSessionImpl::download() const { return *download_; }

void DownloadSessionImpl::finish() {
  State& s = download();
  s.stopping.store(true);
  s.retryLatch.load()->countDown();
  {
    std::lock_guard lock(startLock_);
    if (startThread_.joinable()) startThread_.join();
  }
  std::shared_ptr<CsmSessionHolder> holder;
  {
    std::lock_guard lock(s.sessionLock);
    holder = s.holder.exchange(nullptr);
    s.releaseTicket();
  }
  holder.reset();  // returns once no callback of the library session runs
  s.session.store(nullptr);
  s.waitForThreads();
  s.callbacks.store(nullptr);
}

bool DownloadSessionImpl::launchStart(std::function<void()> run) {
  try {
    startThread_ = std::thread(std::move(run));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

MoxStatus DownloadSessionImpl::start(const XferSessionCallbacks& callbacks) {
  std::lock_guard lock(startLock_);
  // An earlier start thread is short; it is finished before the next one is made.
  if (startThread_.joinable()) startThread_.join();
  if (!launchStart([this, callbacks] { runStart(callbacks); })) return xferFailure();
  return xferSuccess();
}

MoxStatus DownloadSessionImpl::runStart(const XferSessionCallbacks& callbacks) {
  State& s = download();
  std::lock_guard lock(s.sessionLock);
  if (s.stopping.load()) return xferSuccess();
  s.policy.resetCount();
  const MoxStatus result = PlmXferSessionImpl::start(callbacks);
  if (result == xferSuccess())
    asset_.setExtraText4(sessionUrl());
  else if (callbacks.onStatus && s.sourceType == 0)
    callbacks.onStatus(result);
  return result;
}

MoxStatus DownloadSessionImpl::stop() {
  State& s = download();
  s.stopping.store(true);
  s.retryLatch.load()->countDown();
  {
    std::lock_guard lock(startLock_);
    if (startThread_.joinable()) startThread_.join();
  }
  std::shared_ptr<CsmSessionHolder> holder;
  {
    std::lock_guard lock(s.sessionLock);
    holder = s.holder.exchange(nullptr);
    s.releaseTicket();
  }
  return xferSuccess();
}

bool DownloadSessionImpl::disableRetries() {
  noRetry_ = true;
  download().noRetry.store(true);
  return false;
}

bool DownloadSessionImpl::completed() const {
  std::lock_guard lock(download().completionLock);
  return download().completed;
}

int DownloadSessionImpl::onLibraryEvent(unsigned, int entity, int event, int64_t detail) {
  // Handled on a thread of its own, so that the library's thread never waits.
  State::spawn(download_, [entity, event, detail](State& s) {
    State::handleLibraryEvent(s, entity, event, detail);
  });
  return 0;
}

void DownloadSessionImpl::openLibrarySession() {
  State& s = download();
  std::lock_guard lock(s.sessionLock);
  orbel::util::getProcessSingleton().reRegister(s.activityTicket);
  PlmXferSessionImpl::openLibrarySession();
}

void DownloadSessionImpl::configure(StreamRequest& request) {
  PlmXferSessionImpl::configure(request);
  localPathText_ = asset_.getPath();
  setOption(CSM_OPT_STORAGE_ROOT, localPathText_);
  const std::string& name = asset_.getExtraText6();
  const bool numbered = asset_.record() && asset_.record()->extraNumber == 1;
  if (numbered && !name.empty()) {
    uint64_t number = 0;
    try {
      number = requestUnsigned64(name);
    } catch (const MoxStatusExceptionWrapper&) {
      number = 0;
    }
    setOption(CSM_OPT_CONTENT_NUMBER, number);
  } else if (!name.empty()) {
    checkStorageName(name);
    setOption(CSM_OPT_CONTENT_NUMBER_TEXT, name);
  } else if (!request.bitrate().empty() && request.bitrate() != "0") {
    setOption(CSM_OPT_CONTENT_NUMBER, requestUnsigned64(request.bitrate()));
  }
  setOption(CSM_OPT_STORED_16, asset_.getSize());
  setOption(CSM_OPT_PROGRESS_CALLBACK,
            reinterpret_cast<const void*>(&State::csmProgressTrampoline));
  setOption(CSM_OPT_PROGRESS_USER, static_cast<const void*>(
                                       static_cast<CallbackState*>(download_.get())));
  if (!request.firstList().empty() || !request.secondList().empty()) {
    std::vector<std::string> texts;
    std::vector<int32_t> kinds;
    const auto split = [&](const std::string& field, int32_t kind) {
      if (field.empty()) return;
      size_t begin = 0;
      while (true) {
        const size_t comma = field.find(',', begin);
        texts.push_back(field.substr(begin, comma - begin));
        kinds.push_back(kind);
        if (comma == std::string::npos) break;
        begin = comma + 1;
      }
    };
    split(request.firstList(), 0);
    split(request.secondList(), 2);
    std::vector<csm_rendition> items(texts.size(), csm_rendition{});
    for (size_t i = 0; i < items.size(); ++i) {
      items[i].type = kinds[i];
      items[i].uri = texts[i].data();
    }
    // The library copies what it keeps during the call.
    const csm_rendition_list list{static_cast<int32_t>(items.size()), items.data()};
    setOption(CSM_OPT_RENDITIONS, static_cast<const void*>(&list));
  }
}

RemoteDownloadSessionImpl::RemoteDownloadSessionImpl(Asset asset, uint32_t sessionNumber,
                                                     const CsmApi& api)
    : DownloadSessionImpl(std::move(asset), sessionNumber, 2, api) {}

RemoteDownloadSessionImpl::~RemoteDownloadSessionImpl() = default;

MoxStatus RemoteDownloadSessionImpl::start(const XferSessionCallbacks& callbacks) {
  return runStart(callbacks);
}

}  // namespace varn
