// What the player state machine asks of the player model: the entry actions of its states
// and the actions of its reactions, all run on the machine's worker thread.
#pragma once

#include <cstdint>
#include <string>

namespace player {

class PlayerActions {
 public:
  virtual ~PlayerActions() = default;
  virtual void openPipeline() = 0;
  virtual void setSource(const std::string& url) = 0;
  virtual void stopOnce() = 0;
  virtual void play() = 0;
  virtual void pause() = 0;
  virtual void setAbrState(int32_t value) = 0;
  virtual void seek(int64_t position) = 0;
  virtual void notifyStateChanged(int32_t state) = 0;
  virtual void clearLastFrameTime() = 0;
};

}  // namespace player
