#include "tsp/TspSession.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <thread>

#include "common/MoxConfig.h"
#include "tsp/NotificationCodeMap.h"
#include "tsp/TspSessionImpl.h"

namespace {
std::atomic<uint32_t> gSessionCounter{0};
// The configuration key of the business-rules holder's value.
constexpr const char* kBusinessRulesKey = "tsp.businessRulesMode";
constexpr int32_t kFallbackCode = 51221;

std::string sessionName() {
  char text[37];
  std::snprintf(text, sizeof text, "TspSession-%u", gSessionCounter.fetch_add(1) + 1);
  return text;
}
}  // namespace

// ---- TspSessionImpl ----

TspSessionImpl::TspSessionImpl(TspSession* owner, const TspSessionOwner& record,
                               TspProcessorParts parts)
    : owner_(owner),
      ownerRecord_(record.word),
      element_(record.element),
      name_(sessionName()),
      avSync_(name_),
      parts_(std::move(parts)) {
  businessRulesValue_ = MoxConfig::optionalInt(kBusinessRulesKey, 0, INT_MIN, INT_MAX);
  videoOutput_ = std::make_unique<VideoOutput>(name_, &avSync_);
  audioOutput_ = std::make_unique<AudioOutput>(name_, &avSync_);
  videoOutput_->setPeer(audioOutput_.get());
  audioOutput_->setPeer(videoOutput_.get());
  if (parts_.router) parts_.router->attach(*this);
  if (parts_.demux) parts_.demux->attach(*this);
  if (parts_.demux) parts_.demux->start(false);
  if (parts_.router) parts_.router->start();
}

TspSessionImpl::~TspSessionImpl() {
  // The demux and the router (with its decoders) go before the outputs they feed.
  std::lock_guard<std::mutex> video(videoLock);
  std::lock_guard<std::mutex> audio(audioLock);
  parts_.steps.reset();
  parts_.demux.reset();
  parts_.router.reset();
}

int32_t TspSessionImpl::demuxVideo() { return parts_.steps ? parts_.steps->demuxVideo(*this) : -1; }
int32_t TspSessionImpl::demuxAudio() { return parts_.steps ? parts_.steps->demuxAudio(*this) : -1; }

bool TspSessionImpl::takeUnit(int32_t track, AbrUnitRef& unit) {
  unit.reset();
  std::shared_ptr<AbrEngine> engine = element_ ? element_->engine() : nullptr;
  if (!engine || !engine->nextUnit(track, unit) || !unit) {
    unit.reset();
    return false;
  }
  starving_.store(0, std::memory_order_relaxed);
  if (unit->discontinuity && parts_.demux) parts_.demux->markDiscontinuity();
  if (unit->rawElementaryStream && parts_.demux) parts_.demux->useRawStreams();
  std::lock_guard<std::mutex> hold(stateLock_);
  if (unit->type == AbrUnitType::Media) {
    if (track == 1 && !unit->rawElementaryStream) {
      if (parts_.demux) parts_.demux->selectInputHint(unit->info.kind);
      // Only a change of the rendition's identifier resets the audio handling; the
      // identifier is recorded at the reset.
      const int32_t identifier = unit->info.identifier;
      if (identifier > 0 && identifier != audioIdentifier_) {
        audioIdentifier_ = identifier;
        if (parts_.demux) parts_.demux->resetAudio();
      }
    }
    if (track == 0 || track == 1) trackInfo_[track] = unit->info;
  } else if (unit->type == AbrUnitType::Control) {
    if (track == 0 || track == 1) controlWord_[track] = unit->info.controlWord;
  }
  return true;
}

bool TspSessionImpl::fetchUnit(int32_t track, AbrUnitRef& unit) {
  std::shared_ptr<AbrEngine> engine = element_ ? element_->engine() : nullptr;
  // Read before the fetch, so that a unit coming between the fetch and the wait ends it.
  const uint32_t seen = engine ? engine->unitArrivals(track) : 0;
  if (takeUnit(track, unit)) return true;
  if (starving_.exchange(1, std::memory_order_relaxed) == 0) reportStarvation();
  if (idlePause_) {
    idlePause_();
  } else if (!engine || !engine->waitForUnit(track, seen, kIdlePauseMs)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kIdlePauseMs));
  }
  return false;
}

void TspSessionImpl::returnUnit(int32_t track, AbrUnitRef unit) {
  std::shared_ptr<AbrEngine> engine = element_ ? element_->engine() : nullptr;
  if (engine && unit) engine->returnUnit(track, std::move(unit));
}

void TspSessionImpl::reportStarvation() {
  if (std::shared_ptr<AbrEngine> engine = element_ ? element_->engine() : nullptr) {
    engine->reportStarvation();
  }
  if (element_) element_->postStarvation();
}

int32_t TspSessionImpl::onProgramEvent(int32_t pid, const ProgramEvent& event) {
  if (parts_.router) parts_.router->onProgramEvent(pid, event);
  if (!videoOutput_ || !audioOutput_) return -1;
  videoOutput_->onProgramEvent(pid, event);
  audioOutput_->onProgramEvent(pid, event);
  return 0;
}

orbel::psiParser::CaptionDescriptorListener TspSessionImpl::captionDescriptorListener() {
  return [this](const orbel::psiParser::DescriptorRef& descriptor) {
    onCaptionDescriptor(descriptor);
  };
}

void TspSessionImpl::onCaptionDescriptor(const orbel::psiParser::DescriptorRef& descriptor) {
  {
    std::lock_guard<std::mutex> hold(stateLock_);
    captionDescriptor_ = descriptor;
  }
  if (element_) element_->postCaptionDescriptor();
}

orbel::psiParser::DescriptorRef TspSessionImpl::captionDescriptor() const {
  std::lock_guard<std::mutex> hold(stateLock_);
  return captionDescriptor_;
}

void TspSessionImpl::postTimedMetadata(const uint8_t* tag, size_t count, int64_t pts) {
  if (element_) element_->postTimedMetadata(tag, count, pts);
}

std::string TspSessionImpl::businessRules() const {
  std::lock_guard<std::mutex> hold(stateLock_);
  return businessRulesSource_ ? businessRulesSource_->text() : std::string();
}

void TspSessionImpl::setBusinessRulesSource(std::shared_ptr<AbrBusinessRulesSource> source) {
  std::lock_guard<std::mutex> hold(stateLock_);
  businessRulesSource_ = std::move(source);
}

AbrUnitInfo TspSessionImpl::trackInfo(int32_t track) const {
  std::lock_guard<std::mutex> hold(stateLock_);
  return track == 0 || track == 1 ? trackInfo_[track] : AbrUnitInfo{};
}

uint32_t TspSessionImpl::controlWord(int32_t track) const {
  std::lock_guard<std::mutex> hold(stateLock_);
  return track == 0 || track == 1 ? controlWord_[track] : 0;
}

// ---- TspSession ----

TspSession::TspSession(const TspSessionOwner& owner)
    : impl_(new TspSessionImpl(this, owner, makeTspProcessorParts())) {}

TspSession::~TspSession() { delete impl_; }

void TspSession::start(bool resetOutputs, bool afterSeek) {
  if (DemuxControl* demux = impl_->demux()) demux->start(afterSeek);
  if (DecoderRouterControl* router = impl_->router()) router->start();
  if (resetOutputs) impl_->avSync().reset();
}

int32_t TspSession::stop() {
  DemuxControl* demux = impl_->demux();
  DecoderRouterControl* router = impl_->router();
  if (!demux || !router || !impl_->videoOutput() || !impl_->audioOutput()) return -1;
  if (router->stop() != 0) return -1;
  if (demux->stop() != 0) return -1;
  impl_->videoOutput()->reset();
  impl_->audioOutput()->reset();
  return 0;
}

int32_t TspSession::flush(bool keepOutputs) {
  if (DemuxControl* demux = impl_->demux()) demux->flush();
  if (DecoderRouterControl* router = impl_->router()) router->reset();
  impl_->audioOutput()->discardHeld();
  if (!keepOutputs) {
    impl_->audioOutput()->resetSync();
    impl_->audioOutput()->clearDelivered();
    impl_->avSync().reset();
    impl_->videoOutput()->clearDelivered();
  }
  return 0;
}

void TspSession::setAudioLanguage(const std::string& language) {
  if (DemuxControl* demux = impl_->demux()) demux->setAudioLanguage(language);
}

void TspSession::setColorspace(int32_t code) {
  impl_->setColorspace(code);
  if (DemuxControl* demux = impl_->demux()) demux->setColorspace(code);
}

void TspSession::setMultithreadedDecoding(bool on) {
  if (DecoderRouterControl* router = impl_->router()) router->setMultithreadedDecoding(on);
}

int32_t TspSession::setOutputFormat(const OutputDescriptor& descriptor) {
  DecoderRouterControl* router = impl_->router();
  if (!router) return -1;
  ProgramEvent event;
  event.kind = ProgramEventKind::OutputDescriptor;
  event.output = descriptor;
  const int32_t result = router->onProgramEvent(-1, event);
  if (result == 0) impl_->videoOutput()->setRequestedOutput(descriptor);
  return result;
}

int32_t TspSession::videoFormat(VideoFormatInfo& out) const {
  if (impl_->videoOutput()->pictureFormat(out) != 0) return -1;
  out.frameBytes = outputDescriptorFor(impl_->colorspace(), out.width, out.height).frameBytes;
  return 0;
}

int32_t TspSession::videoFormatAlternate(VideoFormatInfo& out) const {
  if (impl_->videoOutput()->programFormat(out) != 0) return -1;
  out.frameBytes = outputDescriptorFor(impl_->colorspace(), out.width, out.height).frameBytes;
  return 0;
}

int32_t TspSession::audioFormat(AudioFormatInfo& out) const {
  return impl_->audioOutput()->format(out);
}

std::string TspSession::businessRules() const { return impl_->businessRules(); }

void TspSession::setBusinessRulesSource(std::shared_ptr<AbrBusinessRulesSource> source) {
  impl_->setBusinessRulesSource(std::move(source));
}

int32_t TspSession::droppedFrames() const { return impl_->droppedFrames(); }

TspElementSink* TspSession::element() const { return impl_->element(); }

void TspSession::notify(int32_t code, int32_t category, int32_t payload, int32_t fallback) {
  TspElementSink* element = impl_->element();
  if (!element) return;
  const NotificationCodeMap* map = element->codeMap();
  if (map && !map->contains(category, code)) code = fallback != 0 ? fallback : kFallbackCode;
  if (category == 1) {
    payload = map ? static_cast<int32_t>(map->statusWord(1, code)) : -1;
  }
  const int32_t status = map ? static_cast<int32_t>(map->statusWord(category, code)) : -1;
  element->postTranslated(status, payload);
}

uint32_t TspSession::captionServiceCount() const {
  auto descriptor = impl_->captionDescriptor();
  return ::captionServiceCount(descriptor.get());
}

bool TspSession::readCaptionService(uint32_t index, CaptionServiceRecord* out) const {
  auto descriptor = impl_->captionDescriptor();
  return ::readCaptionService(descriptor.get(), index, out);
}

std::mutex& TspSession::videoLock() { return impl_->videoLock; }
std::mutex& TspSession::audioLock() { return impl_->audioLock; }
