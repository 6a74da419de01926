#pragma once
// The renderer object of one plug-in instance: a thin owner of OpenGLRendererImpl, which holds
// the link to a player, its copy of the GL entry table, the GL programs and textures it draws
// with, the meter of the drawn frame rate and the instance's picture-size report.

#include <cstdint>
#include <memory>
#include <string>

#include "GLFunctionTable.h"

namespace renderer {

class OpenGLRendererImpl;
class RendererPlugin;

// What every renderer of a module shares: the module-wide GL table (filled when the module
// is initialised) and the outcome of the BGRA extension test, made once for the module.
struct ModuleGL {
  GLFunctionTable functions;
  bool extensionTestPending = true;
  GLenum rgbInternalFormat = 0;
};

struct RendererOptions {
  // The frame-rate meter samples on its own thread once a second; without it the meter
  // samples only at sampleFrameRate().
  bool frameRateWorker = true;
};

class OpenGLRenderer {
 public:
  explicit OpenGLRenderer(const std::string& applicationRefId, RendererOptions options = {});
  ~OpenGLRenderer();
  OpenGLRenderer(const OpenGLRenderer&) = delete;
  OpenGLRenderer& operator=(const OpenGLRenderer&) = delete;

  // With a function, each new picture size drawn is reported to it with `context`; with null,
  // nothing is reported.
  void setFrameSizeCallback(void (*callback)(int32_t width, int32_t height, void* context),
                            void* context);
  // Binds to the player; returns at once. The completion runs once, on the link's connect
  // thread (at once, on this thread, when a connect is still on record).
  void connect(int32_t playerId, int32_t timeoutMs, void (*completion)(bool ok, void* context),
               void* context);
  // The link's disconnect (it waits for a connect still running), then the meter's reset.
  void disconnect();
  // Tells the player whether the page withholds playback ("a").
  void setPlaybackBlocked(bool blocked);
  // Builds the GL objects on the current (new) context; false only when the host's GL names
  // no BGRA texture extension.
  bool setupGL(ModuleGL& module);
  // Deletes the GL objects while their context is still current; always true.
  bool releaseGL();
  // One render pass into the viewport.
  void render(int32_t x, int32_t y, int32_t width, int32_t height);

  // One sampling step of the frame-rate meter (for a meter without its own thread).
  void sampleFrameRate();
  RendererPlugin& link();

 private:
  std::unique_ptr<OpenGLRendererImpl> impl_;
};

}  // namespace renderer
