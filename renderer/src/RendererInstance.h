#pragma once
// One renderer plug-in instance: the embed element's GL ES 2 context, its renderer object, the
// page-message protocol, the playback permission with its heartbeat watchdog, and the draw
// loop paced by buffer swaps.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "OpenGLRenderer.h"
#include "platform/pepper/cpp/CompletionCallback.h"
#include "platform/pepper/cpp/Graphics3D.h"
#include "platform/pepper/cpp/Graphics3DClient.h"
#include "platform/pepper/cpp/Instance.h"

namespace renderer {

class RendererModule;

class RendererInstance : public pp::Instance, public pp::Graphics3DClient {
 public:
  // The embed attribute that names the application (the brand); a prefix match.
  static constexpr const char* kAppRefIdAttribute = "apprefid";
  static constexpr double kHeartbeatGrace = 60.0;
  static constexpr double kHeartbeatSlack = 2.0;
  static constexpr int kWatchdogPollMs = 30;

  RendererInstance(PP_Instance instance, RendererModule& module);
  ~RendererInstance() override;

  bool Init(uint32_t argc, const char* argn[], const char* argv[]) override;
  using pp::Instance::DidChangeView;
  void DidChangeView(const pp::Rect& position, const pp::Rect& clip) override;
  void DidChangeFocus(bool) override {}
  void HandleMessage(const pp::Var& message) override;
  void Graphics3DContextLost() override;

  // The renderer object (null before a successful Init).
  OpenGLRenderer* renderer() { return renderer_.get(); }
  bool playbackAllowed() const { return playbackAllowed_; }

 private:
  void connectToPlayer(const std::string& idToken);
  static void onConnectResult(bool ok, void* context);
  static void postFrameSizeChanged(int32_t width, int32_t height, void* context);
  void postError(int32_t code, const std::string& text);
  // Not locked: the callers hold the lock.
  void allowPlayback(bool allow);
  void startHeartbeatThread();
  void onHeartbeat();
  void heartbeatThread();
  void stop();
  int64_t deadlineFromNow();
  bool InitGL();
  void drawAndSwap();
  void onSwapBuffersDone(int32_t result);

  RendererModule& module_;
  const int32_t connectTimeoutMs_;
  const RendererOptions rendererOptions_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  bool swapPending_ = false;
  pp::CompletionCallbackFactory<RendererInstance> callbackFactory_;
  std::unique_ptr<pp::Graphics3D> context_;
  std::unique_ptr<OpenGLRenderer> renderer_;
  std::atomic<bool> playbackAllowed_{false};
  bool heartbeatThreadStarted_ = false;
  std::thread heartbeatThreadHandle_;
  int64_t heartbeatDeadline_ = 0;
  std::mutex lock_;
};

}  // namespace renderer
