#pragma once
// An attached-mode service for the tests: records every call as "name arg arg ...", answers
// fixed QoS figures and a fixed font list.

#include "kestrix/AttachedModeService.h"

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

class RecordingAttachedMode : public quorvinapi::AttachedModeService {
 public:
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

  void onPlayerCreating() override { record("onPlayerCreating"); }
  void onPlayerDestroying() override { record("onPlayerDestroying"); }
  void setFirstRectangle(int32_t p, int32_t x, int32_t y, int32_t w, int32_t h) override {
    record("setFirstRectangle", p, x, y, w, h);
  }
  void setSecondRectangle(int32_t p, int32_t x, int32_t y, int32_t w, int32_t h) override {
    record("setSecondRectangle", p, x, y, w, h);
  }
  void detachPlayer(int32_t p) override { record("detachPlayer", p); }
  void setSettingsFlagOn(int32_t p) override { record("setSettingsFlagOn", p); }
  void setSettingsFlagOff(int32_t p) override { record("setSettingsFlagOff", p); }
  void setFullscreen(int32_t p, bool on) override { record("setFullscreen", p, on); }
  void showPlayer(int32_t p) override { record("showPlayer", p); }
  int32_t firstQosFigure(int32_t) override { return 3; }
  void setMode(int32_t p, int32_t mode) override { record("setMode", p, mode); }
  int32_t secondQosFigure(int32_t) override { return 4; }
  void setCaptionSize(int32_t v) override { record("setCaptionSize", v); }
  void setCaptionNumber2(int32_t v) override { record("setCaptionNumber2", v); }
  void setCaptionText2(const std::string& v) override { record("setCaptionText2", v); }
  void setCaptionValue2(float v) override { record("setCaptionValue2", v); }
  void setCaptionText1(const std::string& v) override { record("setCaptionText1", v); }
  void setCaptionValue1(float v) override { record("setCaptionValue1", v); }
  void setCaptionText3(const std::string& v) override { record("setCaptionText3", v); }
  void setCaptionValue3(float v) override { record("setCaptionValue3", v); }
  void setCaptionStyle(int32_t v) override { record("setCaptionStyle", v); }
  void fontNames(std::vector<std::string>& names) override { names = {"Sans", "Serif"}; }
  void setCaptionFont(const std::string& v) override { record("setCaptionFont", v); }
  void setIndexedCaptionFont(int32_t i, const std::string& v) override {
    record("setIndexedCaptionFont", i, v);
  }
  void setCaptionNumber1(int32_t v) override { record("setCaptionNumber1", v); }
  void passValue(int32_t v) override { record("passValue", v); }
  void releaseExclusiveUse() override { record("releaseExclusiveUse"); }
  void stop() override { record("stop"); }
  void clearVideo(int32_t) override {}
  void setRunning(int32_t, bool) override {}
  void frameReceived(int32_t, const FrameBuffer*, const FrameInfo*) override {}
  bool isPresenting(int32_t) override { return false; }
  void stopPresenting(int32_t, int32_t) override {}
  void captionsChanged(const CaptionWindowRecord*) override {}
  void pipelineClosed() override {}

 private:
  template <class... Args>
  void record(const char* name, const Args&... args) {
    std::ostringstream text;
    text << name;
    ((text << ' ' << args), ...);
    std::lock_guard lock(mutex_);
    calls_.push_back(text.str());
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};
