// One per player: forwards every report of the player to the server's two listeners (held
// weakly, locked for each call) with the player's handle, and owns the frame channel to the
// renderer plug-in when one draws the player.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kestrix/PlayerManagerApi.h"

namespace ipc {
class IPCSender;
}

namespace player {

class RendererPipelineCallbacks {
 public:
  // With `rendererPresent` the frame channel is created (its failure raises
  // MoxStatusExceptionWrapper (3, 28, c) / (3, 28, 10001)) and served on a thread of its own.
  RendererPipelineCallbacks(int32_t handle, std::weak_ptr<PresentationListener> presentation,
                            std::weak_ptr<PlayerListener> listener, bool rendererPresent);
  virtual ~RendererPipelineCallbacks();
  RendererPipelineCallbacks(const RendererPipelineCallbacks&) = delete;
  RendererPipelineCallbacks& operator=(const RendererPipelineCallbacks&) = delete;

  int32_t handle() const { return handle_; }
  bool rendererPresent() const { return rendererPresent_; }
  // The frame channel's name ("" without a renderer).
  std::string frameChannel() const;
  // The renderer has opened the frame channel.
  bool frameChannelConnected() const;

  virtual void clearVideo();
  virtual void stateChanged(int32_t state, int64_t position, int64_t duration,
                            int32_t durationStatus);
  virtual void positionChanged(int64_t first, int64_t second);
  virtual void sendFrame(const FrameBuffer& buffer, const FrameInfo& info);
  virtual void sendFrameWithCaptions(const FrameBuffer& buffer, const FrameInfo& info,
                                     const CaptionWindowRecord* windows);
  virtual void stopRequested();
  virtual void pipelineClosed();
  virtual void errorOccurred(int32_t severity, int32_t code);
  virtual void notification(int32_t status, int32_t payload);
  virtual void frameRateChanged(float rate);
  virtual void durationKnown(int64_t duration);
  virtual void captionServices(int32_t cc608Present, int32_t cc708Present, int32_t serviceCount,
                               const std::vector<CaptionServiceInfo>& services);
  virtual void timedMetadata(const std::string& tag, int64_t pts);
  virtual void bitrateChanged(int32_t value);
  virtual void subtitles(int32_t kind, const std::string& time,
                         const std::shared_ptr<std::vector<uint8_t>>& bytes,
                         const std::string& language);
  virtual void abrInfo(const std::string& text);
  virtual void positionReached(int64_t position);

 private:
  const int32_t handle_;
  const bool rendererPresent_;
  std::weak_ptr<PresentationListener> presentation_;
  std::weak_ptr<PlayerListener> listener_;
  std::shared_ptr<ipc::IPCSender> frameSender_;
  std::thread senderThread_;
};

}  // namespace player
