#include "engine/SessionApi.h"

#include <string>
#include <vector>

#include "common/MoxConfig.h"
#include "common/Uri.h"
#include "engine/EngineTexts.h"

namespace orbel::abr {

bool completeSessionConfiguration(SessionConfiguration& c, SessionCallbackTable& table) {
  if (c.maxTuningTime < 0) c.maxTuningTime = 0;
  if (c.sizeB == 0) {
    c.sizeB = -1;
  } else if (static_cast<uint32_t>(c.sizeB) < kMinimumRequestSize) {
    c.sizeB = static_cast<int32_t>(kMinimumRequestSize);
  }
  if (c.sizeA == 0) {
    c.sizeA = -1;
    c.sizeADefaulted = 1;
  } else if (static_cast<uint32_t>(c.sizeA) < kMinimumRequestSize) {
    return false;
  }
  if (c.modeD < 0 || c.modeD > 2) c.modeD = 0;
  if (c.countC == 0) c.countC = 1;
  if (c.countE == 0) c.countE = 10;
  if (c.timeF == 0) c.timeF = 10000;
  if (c.levelTarget == 0) c.levelTarget = 30000;
  if (c.countG == 0) c.countG = 2;
  if (c.reserved != 0) return false;
  switch (c.consumerVariant) {
    case 0: return true;
    case 2:
      if (table.itemStates == nullptr || table.mainData == nullptr) return false;
      table.readOutputClock = nullptr;
      return true;
    default: return false;
  }
}

namespace AbrSessionApi {
void destroySession(SessionCore* session) { delete session; }
void setListener(SessionCore* s, AbrConsumerImpl* listener) {
  if (s) s->setListener(listener);
}
void requestModeTwo(SessionCore* s) {
  if (s) s->requestModeTwo();
}
void stop(SessionCore* s, uint32_t flags) {
  if (s) s->stop(flags);
}
void setModeOne(SessionCore* s) {
  if (s) s->setModeOne();
}
void setModeTwo(SessionCore* s) {
  if (s) s->setModeTwo();
}
int32_t setUrl(SessionCore* s, const char* url, int32_t startMs, int32_t mode) {
  if (s) s->setUrl(url != nullptr ? std::string(url) : std::string(), startMs, mode);
  return 0;
}
void seek(SessionCore* s, int32_t positionMs, int32_t mode) {
  if (s) s->seek(positionMs, mode);
}
int32_t boundaryClipping(SessionCore* s, int32_t* out) {
  if (!s) return -1;
  int32_t local = 0;
  return s->queryAttainedPosition(out != nullptr ? *out : local);
}
int32_t queryPosition(SessionCore* s, int32_t kind) {
  return s ? s->queryCurrentPosition(kind) : -1;
}
void refreshSubchannels(SessionCore* s) {
  if (s) s->refreshSubchannels();
}
void refreshStreams(SessionCore* s) {
  if (s) s->refreshStreams();
}
void setMaxTuningTime(SessionCore* s, int32_t ms) {
  if (s) s->setMaxTuningTime(ms < 0 ? 0 : ms);
}
int32_t bufferLength(SessionCore* s, uint8_t* buffer, int32_t& length) {
  return s ? s->queryRateInfo(buffer, length) : 3;
}
int32_t restoreState(SessionCore* s, const uint8_t* bytes, int32_t& length) {
  return s ? s->setInitialThroughput(bytes, length) : 3;
}
void outputEmpty(SessionCore* s) {
  if (s) s->outputEmpty();
}
void reportItems(SessionCore* s, SessionItemState* items, int32_t count) {
  if (s) s->reportItems(items, count);
}
int32_t setUrlOnly(SessionCore* s, const char* url, int32_t startMs, int32_t mode) {
  if (s) s->setUrlOnly(url != nullptr ? std::string(url) : std::string(), startMs, mode);
  return 0;
}
int32_t queryUrl(SessionCore* s, const char* url) {
  return s && s->queryUrl(url != nullptr ? std::string(url) : std::string()) ? 1 : 0;
}
void preprocessComplete(SessionCore* s, int32_t value, const SessionPreprocessed& fragment,
                        int32_t size) {
  if (s) s->preprocessComplete(value, fragment, size);
}
void setSeekBounds(SessionCore* s, const char* lower, size_t lowerLength, const char* upper,
                   size_t upperLength) {
  if (s) s->setSeekBounds(lower, lowerLength, upper, upperLength);
}
void seekToTime(SessionCore* s, uint64_t targetTime) {
  if (s) s->seekToTime(targetTime);
}
void controllerHook(SessionCore* s) {
  if (s) s->controllerHook();
}
}  // namespace AbrSessionApi

SessionHandle::~SessionHandle() {
  AbrSessionApi::stop(session_, kStopToIdleAndWait);
  AbrSessionApi::setListener(session_, nullptr);
  if (!external_) AbrSessionApi::destroySession(session_);
}

SessionFactory& SessionFactory::instance() {
  static SessionFactory factory;
  return factory;
}

void SessionFactory::setCreator(Creator creator) {
  std::lock_guard lock(mutex_);
  creator_ = std::move(creator);
}

void SessionFactory::setCreatorIfUnset(Creator creator) {
  std::lock_guard lock(mutex_);
  if (!creator_) creator_ = std::move(creator);
}

SessionHolder SessionFactory::create(const SessionCallbackTable& table,
                                     const SessionConfiguration& config, bool persistency) {
  std::lock_guard lock(mutex_);
  SessionCallbackTable tableCopy = table;
  SessionConfiguration configCopy = config;
  std::unique_ptr<SessionCore> session;
  if (completeSessionConfiguration(configCopy, tableCopy) && creator_) {
    session = creator_(tableCopy, configCopy);
  }
  SessionHolder holder;
  holder.valid = true;
  holder.handle = std::make_shared<SessionHandle>(session.release());
  if (persistency) {
    const auto saved = MoxConfig::optionalString(std::string(texts::kSessionStateKey), "");
    const std::string bytes = saved ? hexToBytes(*saved) : std::string();
    if (!bytes.empty()) {
      int32_t length = static_cast<int32_t>(bytes.size());
      AbrSessionApi::restoreState(holder.session(), reinterpret_cast<const uint8_t*>(bytes.data()),
                                  length);
    }
  }
  return holder;
}

}  // namespace orbel::abr
