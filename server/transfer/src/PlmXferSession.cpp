#include "server/transfer/PlmXferSession.h"

#include "common/Log.h"
#include "common/MoxConfig.h"
#include "server/catalogue/ImportTypes.h"
#include "server/transfer/TransferNames.h"
#include "server/transfer/TransferStatus.h"

#include <cstring>

namespace varn {

using orbel::mox::util::MoxStatusExceptionWrapper;
using orbel::mox::util::MoxStatusVal;

namespace {

constexpr unsigned kSessionKind = 32;  // events with a 64-bit detail through option 33

MoxStatus translated(int event) {
  return csmErrorTranslator().translate(MoxStatus(MoxStatusVal(3, 0, static_cast<uint32_t>(event))));
}

bool playlistSwitchOn() {
  if (MoxConfig::optionalBool(xfernames::kPlaylistMarkerKey, false)) return true;
  const auto code = MoxConfig::optionalString(xfernames::kPlaylistCodeKey, "");
  const auto expected = MoxConfig::optionalString(xfernames::kPlaylistExpectedCodeKey,
                                                  xfernames::kPlaylistExpectedCodeDefault);
  return code && expected && !code->empty() && *code == *expected;
}

}  // namespace

CsmSessionHolder::~CsmSessionHolder() {
  const int handle = handle_.exchange(-1);
  if (handle != -1) api_->destroySession(handle);
}

int urlTypeToDeliveryKind(uint32_t urlType) {
  switch (urlType) {
    case 1: return 0;
    case 2:
    case 3: return 2;
    case 4: return 3;
    default: return 1;
  }
}

std::string importTypeUrlText(const std::string& importType, const std::string& url) {
  if (importType == DOWNLOAD_IMPORT_TYPE::getName()) return {};
  const char* kind = importType == LINEAR_IMPORT_TYPE::getName() ||
                             importType == LINEAR_EVENT_IMPORT_TYPE::getName()
                         ? xfernames::kUrlSuffixLinear
                     : importType == VOD_IMPORT_TYPE::getName() ? xfernames::kUrlSuffixVod
                                                                 : xfernames::kUrlSuffixOther;
  const bool query = url.find('?') != std::string::npos;
  return std::string(query ? xfernames::kUrlSuffixNextHead : xfernames::kUrlSuffixHead) +
         xfernames::kUrlSuffixKey + kind;
}

// ---- the callback state ----

int PlmXferSessionImpl::CallbackState::handle() const {
  const auto current = holder.load();
  return current ? current->handle() : -1;
}

std::shared_ptr<const XferSessionCallbacks>
PlmXferSessionImpl::CallbackState::currentCallbacks() const {
  return callbacks.load();
}

void PlmXferSessionImpl::CallbackState::report(const MoxStatus& status) const {
  const auto current = callbacks.load();
  if (current && current->onStatus) current->onStatus(status);
}

void PlmXferSessionImpl::CallbackState::reportOnce(const MoxStatus& status) {
  bool added;
  {
    std::lock_guard lock(lock_);
    added = reportedStatuses_.insert(status.toString()).second;
  }
  if (added) report(status);
}

MoxStatus PlmXferSessionImpl::CallbackState::lastStatus() const {
  std::lock_guard lock(lock_);
  return lastStatus_;
}

void PlmXferSessionImpl::CallbackState::setLastStatus(const MoxStatus& status) {
  std::lock_guard lock(lock_);
  lastStatus_ = status;
}

// ---- the session ----

PlmXferSessionImpl::PlmXferSessionImpl(Asset asset, uint32_t sessionNumber, std::string text,
                                       int engine, int transferKind, const CsmApi& api,
                                       std::shared_ptr<CallbackState> state)
    : XferSessionImpl(asset, sessionNumber, std::move(text)),
      engine_(engine),
      transferKind_(transferKind),
      state_(state ? std::move(state) : std::make_shared<CallbackState>(api, asset)) {}

PlmXferSessionImpl::~PlmXferSessionImpl() { releaseLibrarySession(); }

void PlmXferSessionImpl::releaseLibrarySession() {
  // CSM_Destroy_Session (in the holder's destructor) returns once no callback runs.
  state_->holder.exchange(nullptr);
  state_->session.store(nullptr);
}

void PlmXferSessionImpl::setOption(int option, int value) {
  checkLibrary(api().setOption(state_->handle(), option, value));
}
void PlmXferSessionImpl::setOption(int option, uint64_t value) {
  checkLibrary(api().setOption(state_->handle(), option, value));
}
void PlmXferSessionImpl::setOption(int option, const std::string& text) {
  checkLibrary(api().setOption(state_->handle(), option, text.c_str()));
}
void PlmXferSessionImpl::setOption(int option, const void* pointer) {
  checkLibrary(api().setOption(state_->handle(), option, pointer));
}

MoxStatus PlmXferSessionImpl::start(const XferSessionCallbacks& callbacks) {
  state_->callbacks.store(std::make_shared<const XferSessionCallbacks>(callbacks));
  if (started_.load()) return xferSuccess();
  try {
    openLibrarySession();
    StreamRequest request = StreamRequest::parse(asset_.getSourceUri());
    configure(request);
    if (noRetry_) setOption(CSM_OPT_STORED_30, 1);
    checkLibrary(api().start(state_->handle()));
    if (engine_ != 2) {
      const char* url = nullptr;
      checkLibrary(api().getOption(state_->handle(), CSM_INFO_URL, &url));
      sessionUrl_ = url ? url : "";
      if (engine_ == 0 && contentMode_ == 0)
        sessionUrl_ += importTypeUrlText(asset_.getImportType(), sessionUrl_);
      asset_.setPlaybackUri(sessionUrl_);
    }
    started_.store(true);
    return xferSuccess();
  } catch (const MoxStatusExceptionWrapper& failure) {
    return failure.getStatus();
  } catch (...) {
    return xferFailure();
  }
}

MoxStatus PlmXferSessionImpl::stop() {
  std::lock_guard lock(stopLock_);
  started_.store(false);
  state_->holder.exchange(nullptr);
  return xferSuccess();
}

MoxStatus PlmXferSessionImpl::getStatus() {
  const MoxStatus last = state_->lastStatus();
  const MoxStatusVal status = last.first;
  MoxStatusVal cause = status.getSeverity() != 0 ? last.second : status;
  if (status.getCode() == xfercode::kInterrupted) {
    int32_t raw = 0;
    checkLibrary(api().getOption(state_->handle(), CSM_INFO_VALUE_15, &raw));
    cause = MoxStatusVal(static_cast<uint32_t>(raw));
  }
  return MoxStatus(status, cause);
}

MoxStatus PlmXferSessionImpl::getReadyStatus() { return xferStatus(0, xfercode::kReady); }

void PlmXferSessionImpl::openLibrarySession() {
  auto holder = std::make_shared<CsmSessionHolder>(api());
  holder->setHandle(createLibrarySession());
  state_->session.store(this);
  // A session left by an earlier failed start is destroyed here.
  state_->holder.store(std::move(holder));
}

int PlmXferSessionImpl::createLibrarySession() {
  int handle = -1;
  checkLibrary(api().createSession(&handle, kSessionKind));
  return handle;
}

void PlmXferSessionImpl::configure(StreamRequest& request) {
  contentMode_ = 0;
  try {
    contentMode_ = static_cast<int>(requestUnsigned(request.contentMode()));
  } catch (const MoxStatusExceptionWrapper&) {
    contentMode_ = 0;
  }
  if (request.field(StreamRequest::kField8).empty() && request.urlType().empty() &&
      request.mode().empty()) {
    request.setField(StreamRequest::kField8, "0");
    request.setField(StreamRequest::kUrlType, "0");
    request.setField(StreamRequest::kMode, request.hfecm().empty() ? "0" : "1");
    request.setField(StreamRequest::kStreamNumber, "-1");
    request.setField(StreamRequest::kField6, "0");
  }
  setOption(13, static_cast<int>(requestUnsigned(request.mode())));
  if (playlistSwitchOn()) setOption(CSM_OPT_PLAYLIST_37, 1);
  setOption(CSM_OPT_SOURCE_URL, request.uri());
  int delivery = 1;
  if (transferKind_ != 3) {
    // The requests the server builds carry no URL type: empty reads as 0.
    const uint32_t urlType = request.urlType().empty() ? 0 : requestUnsigned(request.urlType());
    delivery = urlTypeToDeliveryKind(urlType);
    if (delivery == 2 || delivery == 3) {
      // The library refuses these forms at the start of every session that fetches.
      SV_LOG(ERR, "transfer", "URL type %u has no delivery kind on a session that fetches",
             urlType);
      throw ExceptionXFERComponentCode<xfercode::kGenericFailure>(
          MoxStatus(MoxStatusVal(3, 0, 1)));
    }
  }
  setOption(CSM_OPT_PLAYLIST_FORM, delivery);
  setOption(CSM_OPT_SOURCE_QUERY, request.appData());
  setOption(CSM_OPT_CONTENT_NAME, request.host());
  setOption(CSM_OPT_SOURCE_KIND, transferKind_);
  setOption(CSM_OPT_ENGINE, engine_);
  const std::string& number = request.streamNumber();
  if (!number.empty() && number != "-1")
    setOption(CSM_OPT_HOME_19, static_cast<int>(requestSigned(number)));
  void* user = state_.get();
  setOption(CSM_OPT_RESOURCE_RECORD_CALLBACK, reinterpret_cast<const void*>(&csmUrlChangeTrampoline));
  setOption(CSM_OPT_RESOURCE_RECORD_USER, static_cast<const void*>(user));
  setOption(CSM_OPT_EVENT_CALLBACK_DETAIL, reinterpret_cast<const void*>(&csmEventTrampoline));
  setOption(CSM_OPT_EVENT_USER, static_cast<const void*>(user));
  setOption(CSM_OPT_SOURCE_EVENT_CALLBACK, reinterpret_cast<const void*>(&csmDataTrampoline));
  setOption(CSM_OPT_SOURCE_EVENT_USER, static_cast<const void*>(user));
}

// ---- the library's callbacks ----

void PlmXferSessionImpl::handleEvent(CallbackState& state, int entity, int event,
                                     int64_t detail) {
  (void)detail;
  if (entity == 3) {
    state.report(translated(event));
    return;
  }
  if (entity == 2) {
    state.report(xferStatus(3, xfercode::kEntity2Event, MoxStatusVal(static_cast<uint32_t>(event))));
    return;
  }
  if (entity != 0) return;
  const auto code = [](int e) { return static_cast<uint32_t>(e); };
  switch (event) {
    case 7: state.report(xferStatus(0, xfercode::kReady)); return;
    case 8: return;
    case 20: {
      // The published list's first entry holds the state.
      csm_rendition_list* list = nullptr;
      const int result = state.api.getOption(state.handle(), CSM_INFO_RENDITIONS_5, &list);
      if (result != 0) {
        state.reportOnce(xferStatus(3, xfercode::kGenericFailure, MoxStatusVal(3, 0, code(result))));
        return;
      }
      if (!list || list->count < 1 || !list->entries) return;
      if (list->entries[0].type == 0) state.report(xferStatus(3, xfercode::kPublishedState0));
      if (list->entries[0].type == 2) state.report(xferStatus(3, xfercode::kPublishedState2));
      return;
    }
    case 25:
      state.report(xferStatus(2, xfercode::kSessionWarning25, MoxStatusVal(2, 30, 25)));
      return;
    case 26:
      state.report(xferStatus(3, xfercode::kSessionError26, MoxStatusVal(3, 30, 26)));
      return;
    case 27: {
      const auto callbacks = state.currentCallbacks();
      if (!callbacks || !callbacks->onValue) return;
      int64_t value = 0;
      const int result = state.api.getOption(state.handle(), CSM_INFO_VALUE_27, &value);
      if (result != 0) {
        state.reportOnce(xferStatus(3, xfercode::kGenericFailure, MoxStatusVal(3, 0, code(result))));
        return;
      }
      callbacks->onValue(value);
      return;
    }
    case 28:
    case 29:
    case 30:
    case 32:
    case 33:
      state.report(xferStatus(3, xfercode::kGenericFailure, MoxStatusVal(3, 30, code(event))));
      return;
    case 31: state.report(xferStatus(2, xfercode::kSessionWarning31)); return;
    case 34:
      state.report(xferStatus(3, xfercode::kSessionError34, MoxStatusVal(3, 30, 34)));
      return;
    default: {
      const MoxStatus status = translated(event);
      if ((event == 14 || event == 15 || event == 22) &&
          state.asset.getImportType() == QUERY_IMPORT_TYPE::getName())
        state.setLastStatus(status);
      else
        state.reportOnce(status);
      return;
    }
  }
}

int PlmXferSessionImpl::onLibraryEvent(unsigned, int entity, int event, int64_t detail) {
  try {
    if (entity == 0 && event == 7) {
      MoxStatus ready;
      try {
        ready = getReadyStatus();
      } catch (const MoxStatusExceptionWrapper& failure) {
        ready = failure.getStatus();
      }
      state_->report(ready);
    } else {
      handleEvent(*state_, entity, event, detail);
    }
  } catch (...) {
    // Nothing passes back into the library.
  }
  return 0;
}

int PlmXferSessionImpl::onUrlChange(unsigned, const csm_resource_record* change) {
  const auto callbacks = state_->currentCallbacks();
  if (!change || !callbacks || !callbacks->onTexts) return 0;
  if (change->resource_class == 4)
    state_->report(xferStatus(3, xfercode::kUrlChangeFailed));
  else
    callbacks->onTexts(std::to_string(change->value), std::to_string(change->value_again));
  return 0;
}

int PlmXferSessionImpl::onLibraryData(unsigned session, std::shared_ptr<ByteVector> bytes,
                                      unsigned length) {
  const auto callbacks = state_->currentCallbacks();
  if (callbacks && callbacks->onData) callbacks->onData(session, std::move(bytes), length);
  return 0;
}

int PlmXferSessionImpl::onContentResponse(unsigned, const HeaderItems& response) {
  const auto callbacks = state_->currentCallbacks();
  if (!callbacks || !callbacks->onHeaders) return 0;
  headers_ = std::make_shared<HeaderItems>(response);
  callbacks->onHeaders(headers_);
  return 0;
}

void PlmXferSessionImpl::csmEventTrampoline(int session, int category, int code, int64_t detail,
                                            void* user) {
  auto* state = static_cast<CallbackState*>(user);
  if (PlmXferSessionImpl* s = state ? state->session.load() : nullptr)
    s->onLibraryEvent(static_cast<unsigned>(session), category, code, detail);
}

void PlmXferSessionImpl::csmUrlChangeTrampoline(int session, const csm_resource_record* change,
                                                void* user) {
  auto* state = static_cast<CallbackState*>(user);
  if (PlmXferSessionImpl* s = state ? state->session.load() : nullptr) {
    try {
      s->onUrlChange(static_cast<unsigned>(session), change);
    } catch (...) {
    }
  }
}

void PlmXferSessionImpl::csmDataTrampoline(int session, const char* value, const char*,
                                           void* user) {
  auto* state = static_cast<CallbackState*>(user);
  PlmXferSessionImpl* s = state ? state->session.load() : nullptr;
  if (!s) return;
  try {
    // The library's text is copied; its buffer is not kept.
    auto bytes = std::make_shared<ByteVector>();
    if (value) bytes->assign(value, value + std::strlen(value));
    const auto length = static_cast<unsigned>(bytes->size());
    s->onLibraryData(static_cast<unsigned>(session), std::move(bytes), length);
  } catch (...) {
  }
}

}  // namespace varn
