#include "RendererModule.h"

#include "RendererInstance.h"

namespace renderer {

bool RendererModule::Init() {
  gl_.functions = bindingGLFunctions();
  return true;
}

pp::Instance* RendererModule::CreateInstance(PP_Instance instance) {
  return new RendererInstance(instance, *this);
}

RendererModule* RendererModule::get() { return static_cast<RendererModule*>(pp::Module::Get()); }

}  // namespace renderer

namespace pp {
Module* CreateModule() { return new renderer::RendererModule(); }
}  // namespace pp
