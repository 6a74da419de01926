#pragma once
// The attached-mode service: the side of the server that places players in the page's
// window, draws their captions and holds the exclusive use of the display. The player
// requests call it (window rectangles, full screen, caption style, fonts, QoS figures) and
// the player library hands it the pictures of players that no renderer plug-in draws.

#include "kestrix/PlayerManagerApi.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quorvinapi {

class AttachedModeService : public PresentationListener {
 public:
  // Players: the steps of creating and destroying one.
  virtual void onPlayerCreating() = 0;
  virtual void onPlayerDestroying() = 0;
  virtual void setFirstRectangle(int32_t player, int32_t x, int32_t y, int32_t width,
                                 int32_t height) = 0;
  virtual void setSecondRectangle(int32_t player, int32_t x, int32_t y, int32_t width,
                                  int32_t height) = 0;
  virtual void detachPlayer(int32_t player) = 0;
  virtual void setSettingsFlagOn(int32_t player) = 0;
  virtual void setSettingsFlagOff(int32_t player) = 0;
  virtual void setFullscreen(int32_t player, bool fullscreen) = 0;
  virtual void showPlayer(int32_t player) = 0;
  virtual int32_t firstQosFigure(int32_t player) = 0;
  virtual void setMode(int32_t player, int32_t mode) = 0;
  virtual int32_t secondQosFigure(int32_t player) = 0;
  // Caption style.
  virtual void setCaptionSize(int32_t size) = 0;
  virtual void setCaptionNumber2(int32_t value) = 0;
  virtual void setCaptionText2(const std::string& text) = 0;
  virtual void setCaptionValue2(float value) = 0;
  virtual void setCaptionText1(const std::string& text) = 0;
  virtual void setCaptionValue1(float value) = 0;
  virtual void setCaptionText3(const std::string& text) = 0;
  virtual void setCaptionValue3(float value) = 0;
  virtual void setCaptionStyle(int32_t style) = 0;
  virtual void fontNames(std::vector<std::string>& names) = 0;
  virtual void setCaptionFont(const std::string& font) = 0;
  virtual void setIndexedCaptionFont(int32_t index, const std::string& font) = 0;  // index 0 to 7
  virtual void setCaptionNumber1(int32_t value) = 0;
  // Display use.
  virtual void passValue(int32_t value) = 0;
  virtual void releaseExclusiveUse() = 0;
  virtual void stop() = 0;
};

}  // namespace quorvinapi
