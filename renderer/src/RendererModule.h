#pragma once
// The renderer plug-in's module: it makes one RendererInstance per embed element and holds
// what the module's renderers share (the GL table and the BGRA extension test).

#include <cstdint>

#include "OpenGLRenderer.h"
#include "platform/pepper/cpp/Module.h"

namespace renderer {

struct InstanceOptions {
  // The time-out handed to every connect, in milliseconds.
  int32_t connectTimeoutMs = 10000;
  RendererOptions renderer;
};

class RendererModule : public pp::Module {
 public:
  // Fills the module-wide GL table; always succeeds.
  bool Init() override;
  pp::Instance* CreateInstance(PP_Instance instance) override;

  ModuleGL& gl() { return gl_; }
  // What new instances take (a module linked into a test program may change it first).
  const InstanceOptions& options() const { return options_; }
  void setOptions(const InstanceOptions& options) { options_ = options; }

  // The module of this library, or null.
  static RendererModule* get();

 private:
  ModuleGL gl_;
  InstanceOptions options_;
};

}  // namespace renderer
