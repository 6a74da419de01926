#include "platform/pepper/cpp/GLES2Binding.h"

#include <cstring>

namespace pp::gles2 {

namespace {

const char* const kCompanions[] = {PPB_OPENGLES2_INSTANCEDARRAYS_INTERFACE_1_0,
                                   PPB_OPENGLES2_FRAMEBUFFERBLIT_INTERFACE_1_0,
                                   PPB_OPENGLES2_FRAMEBUFFERMULTISAMPLE_INTERFACE_1_0,
                                   PPB_OPENGLES2_CHROMIUMENABLEFEATURE_INTERFACE_1_0,
                                   PPB_OPENGLES2_CHROMIUMMAPSUB_INTERFACE_1_0,
                                   PPB_OPENGLES2_QUERY_INTERFACE_1_0,
                                   PPB_OPENGLES2_VERTEXARRAYOBJECT_INTERFACE_1_0,
                                   PPB_OPENGLES2_DRAWBUFFERS_DEV_INTERFACE_1_0};
constexpr int kCompanionCount = sizeof kCompanions / sizeof kCompanions[0];

struct Binding {
  int holders = 0;
  const PPB_OpenGLES2* gl = nullptr;
  const void* companions[kCompanionCount] = {};
  PP_Resource current = 0;
};

Binding& binding() {
  static Binding b;
  return b;
}

}  // namespace

bool Initialize(PPB_GetInterface get_browser_interface) {
  Binding& b = binding();
  ++b.holders;
  if (!get_browser_interface) return b.gl != nullptr;
  if (!b.gl)
    b.gl = static_cast<const PPB_OpenGLES2*>(get_browser_interface(PPB_OPENGLES2_INTERFACE_1_0));
  for (int i = 0; i < kCompanionCount; ++i)
    if (!b.companions[i]) b.companions[i] = get_browser_interface(kCompanions[i]);
  return b.gl != nullptr;
}

void Terminate() {
  Binding& b = binding();
  if (b.holders > 0 && --b.holders == 0) b = Binding();
}

const PPB_OpenGLES2* Interface() { return binding().holders > 0 ? binding().gl : nullptr; }

const void* Companion(const char* interface_name) {
  for (int i = 0; i < kCompanionCount; ++i)
    if (interface_name && std::strcmp(interface_name, kCompanions[i]) == 0)
      return binding().holders > 0 ? binding().companions[i] : nullptr;
  return nullptr;
}

void SetCurrentContext(PP_Resource context) { binding().current = context; }

PP_Resource CurrentContext() { return binding().current; }

}  // namespace pp::gles2
