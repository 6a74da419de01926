#pragma once
// The least attached-mode service that lets a page create and drive players: it keeps what
// it is told and draws nothing. The attached overlay replaces it.

#include "kestrix/AttachedModeService.h"
#include "kestrix/OverlayEventListener.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quorvinapi {

class BasicAttachedModeService : public AttachedModeService {
 public:
  explicit BasicAttachedModeService(OverlayEventListener* listener) : listener_(listener) {}

  void onPlayerCreating() override {}
  void onPlayerDestroying() override {}
  void setFirstRectangle(int32_t, int32_t, int32_t, int32_t, int32_t) override {}
  void setSecondRectangle(int32_t, int32_t, int32_t, int32_t, int32_t) override {}
  void detachPlayer(int32_t) override {}
  void setSettingsFlagOn(int32_t) override {}
  void setSettingsFlagOff(int32_t) override {}
  void setFullscreen(int32_t, bool) override {}
  void showPlayer(int32_t) override {}
  int32_t firstQosFigure(int32_t) override { return 0; }
  void setMode(int32_t, int32_t) override {}
  int32_t secondQosFigure(int32_t) override { return 0; }
  void setCaptionSize(int32_t) override {}
  void setCaptionNumber2(int32_t) override {}
  void setCaptionText2(const std::string&) override {}
  void setCaptionValue2(float) override {}
  void setCaptionText1(const std::string&) override {}
  void setCaptionValue1(float) override {}
  void setCaptionText3(const std::string&) override {}
  void setCaptionValue3(float) override {}
  void setCaptionStyle(int32_t) override {}
  void fontNames(std::vector<std::string>&) override {}  // draws no captions: knows no fonts
  void setCaptionFont(const std::string&) override {}
  void setIndexedCaptionFont(int32_t, const std::string&) override {}
  void setCaptionNumber1(int32_t) override {}
  void passValue(int32_t) override {}
  void releaseExclusiveUse() override {}
  void stop() override {}

  // Pictures of players without a renderer are not shown.
  void clearVideo(int32_t) override {}
  void setRunning(int32_t, bool) override {}
  void frameReceived(int32_t, const FrameBuffer*, const FrameInfo*) override {}
  bool isPresenting(int32_t) override { return false; }
  void stopPresenting(int32_t, int32_t) override {}
  void captionsChanged(const CaptionWindowRecord*) override {}
  void pipelineClosed() override {}

  OverlayEventListener* listener() const { return listener_; }

 private:
  OverlayEventListener* listener_;  // not owned: the API object outlives the service
};

}  // namespace quorvinapi
