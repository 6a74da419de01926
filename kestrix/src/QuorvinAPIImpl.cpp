#include "kestrix/QuorvinAPIImpl.h"

#include "common/Log.h"
#include "common/MoxConfig.h"
#include "server/catalogue/ContentDirectoryService.h"
#include "server/api/LocalTime.h"
#include "server/api/ValueConversions.h"
#include "server/platform/ComputerName.h"
#include "server/platform/InstallationChecker.h"
#include "server/transfer/IngestMgr.h"
#include "server/power/KeepAwakeController.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/xpressive/xpressive_dynamic.hpp>

#include <charconv>

namespace quorvinapi {

using orbel::mox::util::MoxStatus;
using orbel::mox::util::MoxStatusExceptionWrapper;
using orbel::mox::util::MoxStatusVal;

namespace {
std::mutex factoryMutex;
ContentDirectoryFactory& factorySlot() {
  static ContentDirectoryFactory factory;
  return factory;
}

// Seconds since 1997-01-01 00:00:00 UTC by the system clock.
int64_t systemSecondsSince1997() {
  using namespace boost::posix_time;
  static const ptime epoch(boost::gregorian::date(1997, 1, 1));
  return (second_clock::universal_time() - epoch).total_seconds();
}
}  // namespace

void setContentDirectoryFactory(ContentDirectoryFactory factory) {
  std::lock_guard lock(factoryMutex);
  factorySlot() = std::move(factory);
}

ContentDirectoryFactory contentDirectoryFactory() {
  std::lock_guard lock(factoryMutex);
  return factorySlot();
}

MoxStatus sessionDoneStatus() {
  static const MoxStatus status(MoxStatusVal(0, 12, 786576));
  return status;
}
MoxStatus sessionDataStatus() {
  static const MoxStatus status(MoxStatusVal(1, 12, 217));
  return status;
}
MoxStatus sessionFailedStatus() {
  static const MoxStatus status(MoxStatusVal(3, 12, 204));
  return status;
}
MoxStatus sessionLostStatus() {
  static const MoxStatus status(MoxStatusVal(3, 23, 11));
  return status;
}

QuorvinAPIImpl::QuorvinAPIImpl(QuorvinAPICallbacks* callbacks, bool flag, std::string brand,
                               int mode)
    : callbacks_(callbacks),
      flag_(flag),
      brand_(std::move(brand)),
      mode_(mode),
      openTimeout_(MoxConfig::optionalInt("content.session.open.timeout", 30000, 1, 3600000)),
      timeSource_(systemSecondsSince1997),
      notificationQueue_(std::make_shared<DeferredCallQueue>()),
      keepAwake_(std::make_shared<KeepAwakeController>()),
      installationChecker_(std::make_shared<RegistryInstallationChecker>()) {
  for (int index = 0; index < 3; ++index) {
    switchSetters_[index] = [this, index](Opt<int32_t> source, bool enabled) {
      setSwitch(index, source, enabled);
    };
    switchQueries_[index] = [this, index](int32_t source) { return querySwitch(index, source); };
  }
}

QuorvinAPIImpl::~QuorvinAPIImpl() = default;

// --- start and stop -------------------------------------------------------------------------

MoxStatus QuorvinAPIImpl::startFull() {
  try {
    // The catalogue's service, unless a factory (the tests') says otherwise.
    std::shared_ptr<ContentDirectory> directory;
    if (ContentDirectoryFactory factory = contentDirectoryFactory())
      directory = factory(*this);
    else {
      varn::installIngestEngines();  // the transfer engines in place of the idle stand-ins
      directory = std::make_shared<varn::ContentDirectoryServiceDirect>(*this, 0);
    }
    {
      std::lock_guard lock(directoryMutex_);
      directory_ = std::move(directory);
    }
    initialized_ = true;
    return alSuccessStatus();
  } catch (const MoxStatusExceptionWrapper& error) {
    return error.getStatus();
  }
}

MoxStatus QuorvinAPIImpl::startLight() {
  initialized_ = true;
  return alSuccessStatus();
}

void QuorvinAPIImpl::stop() {
  initialized_ = false;
  if (std::shared_ptr<ContentDirectory> directory = contentDirectory()) {
    directory->shutdownSessions();
    directory->shutdownSources();
  }
  notificationQueue_->clear();
}

void QuorvinAPIImpl::releaseNotificationQueue() { notificationQueue_->release(0); }

std::shared_ptr<ContentDirectory> QuorvinAPIImpl::contentDirectory() {
  std::lock_guard lock(directoryMutex_);
  return directory_;
}

std::shared_ptr<ContentDirectory> QuorvinAPIImpl::requireDirectory() {
  std::shared_ptr<ContentDirectory> directory = contentDirectory();
  if (!directory) throw MoxStatusExceptionWrapper(notInitializedStatus());
  return directory;
}

void QuorvinAPIImpl::setKeepAwakeController(std::shared_ptr<KeepAwakeController> controller) {
  std::lock_guard lock(servicesMutex_);
  keepAwake_ = std::move(controller);
}

void QuorvinAPIImpl::setInstallationChecker(std::shared_ptr<InstallationChecker> checker) {
  std::lock_guard lock(servicesMutex_);
  installationChecker_ = std::move(checker);
}

// --- page initialisation --------------------------------------------------------------------

bool parseApiVersion(const InitObjectStruct& params, int32_t& major, int32_t& minor) {
  const std::string& text = params.initText;
  size_t dot = text.find('.');
  if (dot == std::string::npos) return false;
  size_t end = text.find('.', dot + 1);
  auto strict = [](std::string_view part, int32_t& out) {
    if (part.empty()) return false;
    if (part.front() == '+') part.remove_prefix(1);
    if (part.empty() || part.front() == '+') return false;
    const char* last = part.data() + part.size();
    auto [ptr, error] = std::from_chars(part.data(), last, out);
    return error == std::errc() && ptr == last;
  };
  std::string_view all(text);
  int32_t first = 0, second = 0;
  if (!strict(all.substr(0, dot), first) ||
      !strict(all.substr(dot + 1, end == std::string::npos ? std::string::npos : end - dot - 1),
              second))
    return false;
  major = first;
  minor = second;
  return true;
}

namespace {
// Steps 1 to 3 and 6 of both variants: the version check. False when the text does not read.
bool checkVersion(const InitObjectStruct& params, InitCallbackResult& result, bool& unsupported) {
  unsupported = false;
  if (params.initText.empty()) return true;
  int32_t major = 0, minor = 0;
  if (!parseApiVersion(params, major, minor)) {
    result.header = ResultHeader::fromStatus(alFailureStatus(alcode::kInvalidArgument));
    result.state = 5;
    return false;
  }
  unsupported = major != 10 || minor > 1;
  return true;
}

MoxStatus notStartedStatus() {
  return alFailureStatus(AppConfig::getConfigFailed() ? alcode::kConfigurationFailed
                                                      : alcode::kNotStarted);
}
}  // namespace

InitCallbackResult QuorvinAPIImpl::init(const InitObjectStruct& params) {
  InitCallbackResult result;
  bool unsupported = false;
  if (!checkVersion(params, result, unsupported)) return result;
  result.header = ResultHeader::fromStatus(MoxStatus());
  result.state = 5;
  if (initialized_) {
    if (contentDirectory()) refreshSourceSwitchSnapshot();
    result.state = serviceState_;
  } else {
    result.header = ResultHeader::fromStatus(notStartedStatus());
  }
  if (unsupported) result.state = 1;
  std::string computer = getComputerName();
  if (!computer.empty()) result.initResultText = computer;
  return result;
}

InitCallbackResult QuorvinAPIImpl::initDefault() { return init(InitObjectStruct{}); }

InitCallbackResult QuorvinAPIImpl::initBasic(const InitObjectStruct& params) {
  InitCallbackResult result;
  bool unsupported = false;
  if (!checkVersion(params, result, unsupported)) return result;
  result.header = ResultHeader::fromStatus(MoxStatus());
  result.state = 3;
  if (!initialized_) result.header = ResultHeader::fromStatus(notStartedStatus());
  if (unsupported) result.state = 1;
  return result;
}

// --- source switches ------------------------------------------------------------------------

void QuorvinAPIImpl::setSwitch(int index, Opt<int32_t> source, bool enabled) {
  std::shared_ptr<ContentDirectory> directory = requireDirectory();
  int type = source ? convertOneToThree(*source) : kAllSources;
  using Op = void (ContentDirectory::*)(int);
  static constexpr Op enable[] = {&ContentDirectory::enableSwitch0,
                                  &ContentDirectory::enableSwitch1,
                                  &ContentDirectory::enableSwitch2};
  static constexpr Op disable[] = {&ContentDirectory::disableSwitch0,
                                   &ContentDirectory::disableSwitch1,
                                   &ContentDirectory::disableSwitch2};
  ((*directory).*(enabled ? enable : disable)[index])(type);
}

bool QuorvinAPIImpl::querySwitch(int index, int32_t source) {
  std::shared_ptr<ContentDirectory> directory = requireDirectory();
  using Op = bool (ContentDirectory::*)(int);
  static constexpr Op query[] = {&ContentDirectory::querySwitch0, &ContentDirectory::querySwitch1,
                                 &ContentDirectory::querySwitch2};
  return ((*directory).*query[index])(convertOneToThree(source));
}

bool QuorvinAPIImpl::refreshSourceSwitchSnapshot() {
  std::vector<SourceSwitchEntry> fresh;
  for (int32_t source = 0; source <= 3; ++source) {
    SourceSwitchEntry entry{source, {}};
    for (int32_t query = 0; query < 3; ++query)
      entry.answers.emplace_back(query, switchQueries_[query](source));
    fresh.push_back(std::move(entry));
  }
  if (fresh == snapshot_) return false;
  snapshot_ = std::move(fresh);
  return true;
}

// --- the content directory's events ---------------------------------------------------------

template <class Body>
void QuorvinAPIImpl::raise(Body&& body) {
  if (!callbacks_) return;
  try {
    body(*callbacks_);
  } catch (...) {
    SV_LOG(WRN, "api", "a content-directory event was not sent");
  }
}

void QuorvinAPIImpl::onItemTexts(int32_t item, const std::string& text, const std::string& second) {
  ContentSessionTextStruct event;
  event.sessionId = item;
  event.sessionTexts.sessionText1 = text;
  if (!second.empty()) event.sessionTexts.sessionText2 = second;
  raise([&](QuorvinAPICallbacks& owner) { owner.onContentSessionText(event); });
}

void QuorvinAPIImpl::onItemValue(int32_t item, int32_t value) {
  raise([&](QuorvinAPICallbacks& owner) { owner.onSessionPlayerValue({item, value}); });
}

void QuorvinAPIImpl::onItemBytes(int32_t item, std::shared_ptr<std::vector<uint8_t>> bytes) {
  ContentSessionMessageStruct event;
  event.sessionId = item;
  if (bytes) event.contentText5.assign(bytes->begin(), bytes->end());
  raise([&](QuorvinAPICallbacks& owner) { owner.onContentSessionMessage(event); });
}

void QuorvinAPIImpl::onItemObject(int32_t item, int32_t, std::shared_ptr<void> object) {
  raise([&](QuorvinAPICallbacks& owner) { owner.onObjectReport(item, object); });
}

void QuorvinAPIImpl::onItemStatus(int32_t item, const MoxStatus& status) {
  MoxStatusVal word = status.first;
  if (word.getCode() == 231) word.setCode(71);
  raise([&](QuorvinAPICallbacks& owner) {
    owner.onStatusPairReport(item, word.value(), status.second.value());
  });
}

void QuorvinAPIImpl::onServiceStatus(const MoxStatus& status) {
  raise(
      [&](QuorvinAPICallbacks& owner) { owner.onStatusReport(ResultHeader::fromStatus(status)); });
}

void QuorvinAPIImpl::onServiceStatusWord(int32_t, const MoxStatus& status) {
  onServiceStatus(status);
}

void QuorvinAPIImpl::onCatalogueDate(int32_t assetId, const std::string& dateText) {
  if (!initialized_) return;
  AssetEventStruct event;
  event.assetId = static_cast<uint32_t>(assetId);
  event.assetEventText = utcIsoToLocalText(dateText);
  event.assetEventValue = minutesUntilDate(dateText).minutes;
  raise([&](QuorvinAPICallbacks& owner) { owner.onAssetEvent(event); });
}

void QuorvinAPIImpl::onTransferProgress(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e,
                                        int32_t f, int32_t g) {
  if (!initialized_) return;
  auto wide = [](int32_t low, int32_t high) {
    return (uint64_t(uint32_t(high)) << 32) | uint32_t(low);
  };
  DownloadProgressStruct event{static_cast<uint32_t>(a), wide(b, c), wide(d, e),
                               static_cast<uint32_t>(f), static_cast<uint32_t>(g)};
  raise([&](QuorvinAPICallbacks& owner) { owner.onDownloadProgress(event); });
}

void QuorvinAPIImpl::onDownloadState(int32_t assetId, uint32_t statusWord) {
  if (statusWord == 0) return;
  DownloadStateChangedStruct event{static_cast<uint32_t>(assetId),
                                   convertSourceEvent(static_cast<int>(statusWord))};
  notificationQueue_->post(0, [this, event] {
    raise([&](QuorvinAPICallbacks& owner) { owner.onDownloadStateChanged(event); });
  });
}

void QuorvinAPIImpl::onQueueState(int32_t source, int32_t queueState, int32_t suspendReason) {
  EventDownloadQueueStateChangedStruct event{convertOneToThree(source), convertTriState(queueState),
                                             convertZeroToSix(suspendReason)};
  notificationQueue_->post(1, [this, event] {
    raise([&](QuorvinAPICallbacks& owner) { owner.onDownloadQueueStateChanged(event); });
  });
}

// --- catalogue requests ---------------------------------------------------------------------

QuorvinAPIImpl::BusinessRulesResult QuorvinAPIImpl::getBusinessRules(const std::string& itemId) {
  BusinessRulesResult result;
  std::string document;
  MoxStatus status = requireDirectory()->rulesDocument(itemId, document);
  result.header = ResultHeader::fromStatus(status);
  if (status.first.getSeverity() != 0) return result;
  // At least one character before and after the element; greedy on both sides.
  static const boost::xpressive::sregex rules = boost::xpressive::sregex::compile(
      R"(<.+(<BusinessRules source="ThirdParty">.*</BusinessRules>).+)");
  boost::xpressive::smatch match;
  if (boost::xpressive::regex_search(document, match, rules) && match[1].matched)
    result.rules = match[1].str();
  return result;
}

ResultHeader QuorvinAPIImpl::getContentItemStatus(const std::string& item) {
  ResultHeader header = ResultHeader::fromStatus(alFailureStatus(alcode::kLowerLayerCode3));
  header = ResultHeader::fromStatus(requireDirectory()->itemStatus(4, item));
  return header;
}

void QuorvinAPIImpl::refreshContentDirectory(ResultHeader& status) {
  std::lock_guard lock(catalogueMutex_);
  status = ResultHeader::fromStatus(MoxStatus());
  if (initialized_) refreshContentSources();
}

void QuorvinAPIImpl::refreshContentSources() {
  if (std::shared_ptr<ContentDirectory> directory = contentDirectory()) directory->refreshSources();
}

QuorvinAPIImpl::MinutesResult QuorvinAPIImpl::minutesUntilDate(const std::string& dateText) {
  using namespace boost::posix_time;
  MinutesResult result;
  result.header = ResultHeader::fromStatus(MoxStatus());
  std::string basic;
  for (char c : dateText)
    if (c != '-' && c != ':') basic.push_back(c);
  ptime date;
  try {
    date = from_iso_string(basic);
  } catch (const std::exception&) {
    return result;
  }
  if (date.is_special()) return result;
  int64_t seconds = timeSource_ ? timeSource_() : 0;
  if (seconds == 0) return result;
  ptime now = ptime(boost::gregorian::date(1997, 1, 1)) + boost::posix_time::seconds(seconds);
  if (!(now < date)) {
    result.minutes = -1;
    return result;
  }
  if (date.date().year() > 2037) date = from_iso_string("20380118T235907");
  result.minutes = static_cast<int32_t>((date - now).total_microseconds() / 1000000 / 60);
  return result;
}

// --- screen saver and installation ----------------------------------------------------------

AllowScreenSaverCallbackResult QuorvinAPIImpl::allowScreenSaver(
    Args<AllowScreenSaverObjectStruct>& args) {
  AllowScreenSaverCallbackResult result;
  result.header = ResultHeader::fromStatus(MoxStatus(MoxStatusVal(3u)));
  std::shared_ptr<KeepAwakeController> controller;
  {
    std::lock_guard lock(servicesMutex_);
    controller = keepAwake_;
  }
  if (!controller) return result;
  try {
    if (controller->setAllowScreenSaver(args.params.allow))
      result.header = ResultHeader::fromStatus(MoxStatus());
  } catch (const MoxStatusExceptionWrapper& error) {
    result.header = ResultHeader::fromStatus(error.getStatus());
  }
  return result;
}

CheckInstallationCallbackResult QuorvinAPIImpl::checkInstallation(
    Args<CheckInstallationObjectStruct>& args) {
  CheckInstallationCallbackResult result;
  result.header = ResultHeader::fromStatus(MoxStatus(MoxStatusVal(3u)));
  result.installValue = 2;
  std::shared_ptr<InstallationChecker> checker;
  {
    std::lock_guard lock(servicesMutex_);
    checker = installationChecker_;
  }
  if (!checker) return result;
  try {
    result.installValue = checker->isInstalled(args.params.value) ? 1 : 0;
    result.header = ResultHeader::fromStatus(MoxStatus());
  } catch (const MoxStatusExceptionWrapper& error) {
    result.header = ResultHeader::fromStatus(error.getStatus());
  }
  return result;
}

// --- the attached-mode service --------------------------------------------------------------

std::shared_ptr<AttachedModeService> QuorvinAPIImpl::attachedModeService() {
  std::lock_guard lock(attachedModeMutex_);
  return attachedMode_;
}

void QuorvinAPIImpl::setAttachedModeService(std::shared_ptr<AttachedModeService> service) {
  std::lock_guard lock(attachedModeMutex_);
  attachedMode_ = std::move(service);
}

void QuorvinAPIImpl::stopAttachedMode() {
  std::shared_ptr<AttachedModeService> service;
  {
    std::lock_guard lock(attachedModeMutex_);
    service = std::move(attachedMode_);
  }
  if (service) service->stop();
}

}  // namespace quorvinapi
