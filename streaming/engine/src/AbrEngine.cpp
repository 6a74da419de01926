#include "engine/AbrEngine.h"

#include <algorithm>

#include "engine/EngineTexts.h"

namespace orbel::abr {

void AbrEngine::setAudioLanguage(const std::string& text) {
  AbrConsumerImpl& c = core_->consumer();
  const auto now = c.snapshot();
  if (text == now.audioLanguage) return;
  if (c.streamMode() == 2) {
    c.setAudioChange(now.audioChangeState, AbrSessionApi::queryPosition(core_->session(), 3));
  }
  c.setAudioLanguage(text);
  if (running()) {
    AbrSessionApi::refreshStreams(core_->session());
    c.setAudioChange(1, c.snapshot().audioChangePosition);
  }
}

bool AbrEngine::setSubtitleLanguage(const std::string& text) {
  AbrConsumerImpl& c = core_->consumer();
  const bool changed = text != c.snapshot().subtitleLanguage;
  c.setSubtitleLanguage(changed ? text : c.snapshot().subtitleLanguage, true);
  if (changed && running()) AbrSessionApi::refreshStreams(core_->session());
  return true;
}

bool AbrEngine::clearSubtitleLanguage() {
  AbrConsumerImpl& c = core_->consumer();
  const std::string marker(texts::kDefaultLanguage);
  const bool changed = c.snapshot().subtitleLanguage != marker;
  c.setSubtitleLanguage(changed ? marker : c.snapshot().subtitleLanguage, false);
  if (changed && running()) AbrSessionApi::refreshStreams(core_->session());
  return changed;
}

void AbrEngine::setLowThreshold(const EngineThreshold& low) {
  if (core_->consumer().streamMode() == 3) return;
  core_->consumer().setLowThreshold(low);
  if (running()) AbrSessionApi::refreshSubchannels(core_->session());
}

void AbrEngine::setHighThreshold(const EngineThreshold& high) {
  if (core_->consumer().streamMode() == 3) return;
  core_->consumer().setHighThreshold(high);
  if (running()) AbrSessionApi::refreshSubchannels(core_->session());
}

void AbrEngine::setMaxTuningTime(int32_t ms) {
  core_->setMaxTuningTime(ms);
  if (core_->session() != nullptr) AbrSessionApi::setMaxTuningTime(core_->session(), ms);
}

int32_t AbrEngine::seek(int32_t targetMs) {
  AbrConsumerImpl& c = core_->consumer();
  if (c.streamMode() == 2) {
    const int32_t target = c.targetDuration();
    const int64_t back = target != 0 ? 3 * static_cast<int64_t>(target) : 30000;
    // Signed 32-bit as the session reckons, without overflow on the way.
    const int32_t limit = static_cast<int32_t>(static_cast<uint32_t>(c.snapshot().duration) -
                                               static_cast<uint32_t>(back));
    targetMs = std::min(targetMs, limit);
  }
  AbrSessionApi::seek(core_->session(), targetMs, 3);
  c.setOutputClock(-1);
  return AbrSessionApi::boundaryClipping(core_->session(), nullptr);
}

}  // namespace orbel::abr
