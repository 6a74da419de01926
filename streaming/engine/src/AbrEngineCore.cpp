#include "engine/AbrEngineCore.h"

#include <exception>
#include <limits>
#include <utility>
#include <vector>

#include "common/Log.h"
#include "common/MoxConfig.h"
#include "common/Uri.h"
#include "csm/cmc.h"
#include "engine/AbrSessionCore.h"
#include "engine/EngineTexts.h"

namespace orbel::abr {

using mox::util::MoxStatus;
using mox::util::MoxStatusVal;

namespace {
constexpr const char* kEngineCoreLog = "abr.engine";
}  // namespace

ChannelOps messageClientChannels() { return {cmc_create, cmc_destroy}; }

int32_t classifyStreamMode(const std::string& value) {
  const auto& v = texts::kStreamModeValues;
  if (value == v[0]) return 0;
  if (value == v[1]) return 1;
  if (value == v[2] || value == v[3]) return 2;
  if (value == v[4]) return 3;
  return 0;
}

int32_t urlKindOf(const std::string& url) {
  try {
    const orbel::util::Uri uri(url);
    const std::string& path = uri.path();
    const auto& suffix = texts::kFragmentedMp4Suffix;
    return path.size() >= suffix.size() &&
                   path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0
               ? 2
               : 1;
  } catch (...) {  // the URI parser's exceptions are its own
    return 0;
  }
}

const MoxStatus& AbrEngineCore::badUrlStatus() {
  static const MoxStatus status(MoxStatusVal(3, 21, 7));
  return status;
}

const MoxStatus& AbrEngineCore::startFailedStatus() {
  static const MoxStatus status(MoxStatusVal(3, 21, 14));
  return status;
}

AbrEngineCore::AbrEngineCore(ElementCallbacks callbacks, ChannelOps channels)
    : consumer_(std::move(callbacks)), channels_(channels) {
  constexpr int kMin = std::numeric_limits<int>::min(), kMax = std::numeric_limits<int>::max();
  maxTuningTime_ = MoxConfig::optionalInt(std::string(texts::kMaxTuningTimeKey), 0, kMin, kMax);
  configValue1_ = MoxConfig::optionalInt(std::string(texts::kConfigValue1Key), 3000, kMin, kMax);
  configValue2_ = MoxConfig::optionalInt(std::string(texts::kConfigValue2Key), 0, kMin, kMax);
  consumer_.setConsumedHandler([this](const SourceKeyList& keys) { onQueueItems(keys); });
  // A playlist record flagged 1 asks this engine's session for delivery mode 2.
  // Called on the session's Deliverer thread: the holder is read under callbackLock_, and the
  // session outlives the call (its end joins that thread).
  consumer_.setModeTwoRequester([this] {
    SessionCore* session = nullptr;
    {
      std::lock_guard lock(callbackLock_);
      session = holder_.session();
    }
    AbrSessionApi::requestModeTwo(session);
  });
  // Sessions are the production core unless someone installed another maker.
  installSessionCoreIfUnset();
}

AbrEngineCore::~AbrEngineCore() {
  stop();
  consumer_.setConsumedHandler(nullptr);
  consumer_.setModeTwoRequester(nullptr);
  // A callback taken before may still run on a session thread: the session leaves the holder
  // under the lock those callbacks read it under, and ends (joining them) after it.
  SessionHolder leaving;
  {
    std::lock_guard lock(callbackLock_);
    std::swap(leaving, holder_);
  }
  leaving.release();
}

bool AbrEngineCore::start(const std::string& url, int32_t& boundary) {
  boundary = 0;
  urlKind_ = urlKindOf(url);
  consumer_.setUrlKind(urlKind_);
  if (urlKind_ == 0) {
    consumer_.reportStatus(badUrlStatus());
    return false;
  }
  SessionConfiguration config;
  config.context = &consumer_;
  config.maxTuningTime = maxTuningTime_;
  config.controllerValue16 = static_cast<int16_t>(configValue1_);
  config.configValue2 = configValue2_;
  holder_ = SessionFactory::instance().create(sessionCallbacksFor(urlKind_), config, persistency_);
  AbrSessionApi::setListener(holder_.session(), &consumer_);

  bool ok = false;
  try {
    const orbel::util::Uri uri(url);
    auto found = uri.query().find(std::string(texts::kStreamModeParameter));
    if (found != uri.query().end() && !found->second.empty()) {
      streamMode_ = classifyStreamMode(found->second);
      consumer_.setStreamMode(streamMode_);
    }
    ok = streamMode_ != 0;
  } catch (...) {
    ok = false;
  }
  if (!hasChannel_) {
    int channel = 0;
    if (channels_.create(&channel) == 0) {
      channel_ = channel;
      hasChannel_ = true;
    } else {
      ok = false;
    }
  }
  const size_t cut = url.find(texts::kUrlCutMarker);
  url_ = cut == std::string::npos ? url : url.substr(0, cut);
  if (!ok) {
    consumer_.reportStatus(startFailedStatus());
    return false;
  }
  AbrSessionApi::setUrl(holder_.session(), url_.c_str(), startPosition_, 0);
  sessionStarted_ = true;
  boundary = AbrSessionApi::boundaryClipping(holder_.session(), nullptr);
  startCompleted_ = true;
  return true;
}

void AbrEngineCore::saveSessionState() {
  if (!persistency_) return;
  uint8_t buffer[100];
  int32_t length = sizeof buffer;
  AbrSessionApi::bufferLength(holder_.session(), buffer, length);
  if (length < 0 || length > static_cast<int32_t>(sizeof buffer)) return;
  const std::string text =
      toHexString(std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length)));
  // The save also runs in the destructor and on session threads: a failing write is logged.
  try {
    MoxConfig::set(std::string(texts::kSessionStateKey), text);
  } catch (const std::exception& e) {
    SV_LOG(WRN, kEngineCoreLog, "the session state was not saved: %s", e.what());
  }
}

void AbrEngineCore::onQueueItems(const SourceKeyList& keys) {
  std::vector<SessionItemState> items;
  items.reserve(keys.size());
  for (uintptr_t key : keys) {
    items.push_back({static_cast<int32_t>(static_cast<intptr_t>(key)), 2});
  }
  std::lock_guard lock(callbackLock_);
  AbrSessionApi::reportItems(holder_.session(), items.data(), static_cast<int32_t>(items.size()));
}

void AbrEngineCore::stop() {
  if (holder_.session() != nullptr) {
    saveSessionState();
    AbrSessionApi::stop(holder_.session(), kStopToIdleAndWait);
    AbrSessionApi::setListener(holder_.session(), nullptr);
  }
  if (hasChannel_) {
    channels_.destroy(channel_);
    hasChannel_ = false;
  }
}

}  // namespace orbel::abr
