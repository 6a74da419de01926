// Content sessions: open, the result reports of the content directory, close.

#include "kestrix/QuorvinAPIImpl.h"

#include "common/Log.h"
#include "common/Uri.h"
#include "server/api/RequestUrl.h"
#include "server/api/ValueConversions.h"

namespace quorvinapi {

using orbel::mox::util::MoxStatus;
using orbel::mox::util::MoxStatusExceptionWrapper;

ContentSessionRequest ContentSessionRequest::from(const ContentSessionObjectStruct& record) {
  ContentSessionRequest request;
  request.requestType = record.contentEnum1;
  request.kind = record.source;
  request.mode = record.contentEnum2;
  request.text1 = record.contentText1;
  request.text2 = record.contentText2;
  request.text3 = record.contentText3;
  request.flag = record.sessionOption;
  request.text4 = record.contentText4;
  request.text5 = record.contentText5;
  request.integerA = record.contentEnum3;
  request.text6 = record.url;
  request.text7 = record.contentText6;
  request.itemHandle = record.assetId;
  return request;
}

namespace {
std::string textOf(const Opt<std::string>& text) { return text.value_or(std::string()); }

// The request URL of an open (its parameters 1 to 20 in order).
std::string sessionRequestUrl(const ContentSessionRequest& p, bool sessionFlag) {
  StreamRequestParams url;
  url.host = textOf(p.text4);                                 // 1
  url.hfecm = textOf(p.text1);                                // 2
  url.uri = textOf(p.text6);                                  // 3
  url.token = textOf(p.text2);                                // 4
  url.key1 = textOf(p.text3);                                 // 5
  url.key3 = p.integerB.value_or(0);                          // 6
  url.key8 = textOf(p.text5);                                 // 7
  url.key4 = p.integerA ? convertOneToFour(*p.integerA) : 0;  // 8
  url.key5 = convertOneToThree(p.kind);                       // 9
  url.key6 = convertSessionMode(p.mode);                      // 10
  url.key7 = p.flag && *p.flag == 1 ? 1 : 0;                  // 11
  url.key2 = textOf(p.text7);                                 // 12
  url.key12 = 0;                                              // 15
  url.key15 = 0;                                              // 18
  url.key16 = sessionFlag;                                    // 19
  url.key17 = p.integerC.value_or(-1);                        // 20
  return buildRequestUrl(url);
}

bool sameWord(const MoxStatus& a, const MoxStatus& b) { return a.first.value() == b.first.value(); }
}  // namespace

ContentSessionCallbackResult QuorvinAPIImpl::openContentSession(const ContentSessionRequest& p) {
  std::lock_guard opening(openMutex_);
  ContentSessionCallbackResult result;
  std::shared_ptr<ContentDirectory> directory = contentDirectory();
  if (!initialized_ || !directory) {
    result.sessionId = 0;
    result.header = ResultHeader::fromStatus(notInitializedStatus());
    return result;  // nothing was started, so nothing is stopped
  }
  result.header = ResultHeader::fromStatus(MoxStatus());
  int32_t id;
  std::shared_ptr<ContentSession> session;
  {
    std::lock_guard lock(sessionMutex_);
    id = p.sessionId ? *p.sessionId : ++sessionCounter_;
    auto [entry, created] = sessions_.try_emplace(id, nullptr);
    if (created) {
      entry->second = std::make_shared<ContentSession>();
      entry->second->waiting = true;  // a fresh session: the open waits for its first result
    }
    session = entry->second;
  }
  result.sessionId = static_cast<uint32_t>(id);

  ContentRequestRecord request;
  enum class Step { kBuild, kPrepare, kStart } step = Step::kBuild;
  bool failed = false;
  try {
    std::string url = sessionRequestUrl(p, sessionFlagSetting_);
    request.requestTypeText = sessionKindText(p.requestType);
    request.sessionKind = convertOneToThree(p.kind);
    directory->setSessionFlag(p.flag && *p.flag == 0);
    if (p.kind == kItemSessionKind) {
      if (!p.itemHandle) throw MoxStatusExceptionWrapper(alFailureStatus(alcode::kInvalidArgument));
      request.itemHandle = *p.itemHandle;
      step = Step::kStart;
      directory->startItemSession(request, id, textOf(p.text5));
    } else {
      step = Step::kPrepare;
      directory->prepareRequest(request.status, request, {});
      step = Step::kStart;
      directory->startSession(url, request.requestText, id, textOf(p.text5));
    }
  } catch (const MoxStatusExceptionWrapper& error) {
    if (step == Step::kStart) stopContentSession(p.kind, id);
    if (step == Step::kPrepare) directory->releaseSessionByText(request.requestText);
    result.sessionId = 0;
    result.header = ResultHeader::fromStatus(error.getStatus());
    failed = true;
  }
  if (failed) {
    std::lock_guard lock(sessionMutex_);
    session->waiting = false;  // a result that still comes is told as a notification
    return result;
  }

  std::string text = directory->sessionResultText(request.requestNumber);
  if (!result.sessionInfo) result.sessionInfo.emplace();
  if (!text.empty()) {
    result.sessionInfo->sessionText = text;
    std::lock_guard lock(sessionMutex_);
    lastSessionText_ = text;
  }

  std::optional<MoxStatus> reported;
  std::string lastText;
  {
    std::unique_lock lock(sessionMutex_);
    if (session->waiting) {
      sessionResult_.wait_for(lock, openTimeout_, [&] { return session->result.has_value(); });
      session->waiting = false;  // from now on every result of this id is a notification
      reported = session->result;
      if (!reported) session->resultSeen = true;  // timed out: a late first result is told
    } else {
      reported = MoxStatus();  // an earlier open of this id had its result already
    }
    lastText = lastSessionText_;
  }
  if (!reported) {
    SV_LOG(WRN, "api", "content session %d: no result within %lld ms", id,
           static_cast<long long>(openTimeout_.count()));
    reported = sessionFailedStatus();
  }
  result.header = ResultHeader::fromStatus(*reported);
  if (sameWord(*reported, sessionDoneStatus()) || sameWord(*reported, sessionDataStatus())) {
    result.sessionInfo->sessionText = lastText;
    try {
      result.sessionInfo->sessionList = collectSessionData(id);
    } catch (const MoxStatusExceptionWrapper& error) {
      result.header = ResultHeader::fromStatus(error.getStatus());
    }
  }
  if (sameWord(*reported, sessionDataStatus()) && callbacks_) {
    try {
      callbacks_->onContentSessionList({id, {}});
    } catch (...) {}
  }
  if (result.header.severity == orbel::mox::util::kErrorSeverity) stopContentSession(p.kind, id);
  return result;
}

void QuorvinAPIImpl::onContentSessionResult(int32_t sessionId, const MoxStatus& status) {
  {
    std::lock_guard lock(sessionMutex_);
    if (!initialized_) return;
    auto found = sessions_.find(sessionId);
    if (found == sessions_.end()) return;
    ContentSession& session = *found->second;
    if (session.waiting && !session.resultSeen) {
      session.resultSeen = true;
      session.result = status;
      sessionResult_.notify_all();
      return;  // the open answers it
    }
    session.resultSeen = true;
  }
  deliverLateResult(sessionId, status);
}

void QuorvinAPIImpl::deliverLateResult(int32_t sessionId, const MoxStatus& status) {
  if (!callbacks_) return;
  try {
    if (sameWord(status, sessionFailedStatus())) {
      ResultHeader header = ResultHeader::fromStatus(sessionLostStatus());
      callbacks_->onContentSessionStatus({header, sessionId});
    } else if (sameWord(status, sessionDataStatus())) {
      callbacks_->onContentSessionList({sessionId, collectSessionData(sessionId)});
    } else {
      callbacks_->onContentSessionStatus({ResultHeader::fromStatus(status), sessionId});
    }
  } catch (...) {
    SV_LOG(WRN, "api", "content session %d: result not told", sessionId);
  }
}

std::vector<std::string> QuorvinAPIImpl::collectSessionData(int32_t sessionId) {
  std::vector<std::string> list;
  std::shared_ptr<ContentDirectory> directory = contentDirectory();
  if (!directory) return list;
  for (const std::string& bytes : directory->sessionData(sessionId))
    list.push_back(base64Encode(bytes));
  return list;
}

void QuorvinAPIImpl::closeContentSession(ResultHeader& status, int32_t sessionId) {
  status = ResultHeader::fromStatus(MoxStatus());
  try {
    std::shared_ptr<ContentDirectory> directory = requireDirectory();
    if (directory->hasSession(sessionId)) {
      directory->stopSession(0, sessionId);
    } else {
      directory->releaseSessionByText(directory->sessionText(sessionId));
    }
  } catch (const MoxStatusExceptionWrapper& error) {
    status = ResultHeader::fromStatus(error.getStatus());
  }
  std::lock_guard lock(sessionMutex_);
  sessions_.erase(sessionId);
}

ContentSessionStatusCallbackResult QuorvinAPIImpl::endContentSession(int32_t sessionId) {
  ContentSessionStatusCallbackResult result;
  result.sessionId = sessionId;
  if (initialized_)
    closeContentSession(result.header, sessionId);
  else
    result.header = ResultHeader::fromStatus(notInitializedStatus());
  return result;
}

void QuorvinAPIImpl::stopContentSession(int32_t kind, int32_t sessionId) {
  std::shared_ptr<ContentDirectory> directory = contentDirectory();
  if (!directory) return;
  if (kind == kItemSessionKind) kind = 0;
  if (kind != 0 && kind != 1) return;
  try {
    directory->stopSession(kind, sessionId);
  } catch (const MoxStatusExceptionWrapper& error) {
    SV_LOG(WRN, "api", "content session %d not stopped: %s", sessionId,
           error.getStatus().first.toString().c_str());
  }
}

void QuorvinAPIImpl::endAllContentSessions() {
  std::vector<int32_t> ids;
  {
    std::lock_guard lock(sessionMutex_);
    for (const auto& [id, session] : sessions_) ids.push_back(id);
  }
  for (int32_t id : ids) {
    ResultHeader ignored;
    closeContentSession(ignored, id);
  }
}

}  // namespace quorvinapi
