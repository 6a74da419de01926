#include "platform/pepper/cpp/Graphics3D.h"

#include "platform/pepper/cpp/Module.h"

namespace pp {

namespace {
const PPB_Graphics3D_1_0* graphics() { return Module::Of(&Module::graphics_3d); }
}  // namespace

Graphics3D::Graphics3D(const InstanceHandle& instance, const int32_t attrib_list[]) {
  if (graphics())
    PassRefFromConstructor(graphics()->Create(instance.pp_instance(), 0, attrib_list));
}

int32_t Graphics3D::ResizeBuffers(int32_t width, int32_t height) {
  if (!graphics()) return PP_ERROR_NOINTERFACE;
  return graphics()->ResizeBuffers(pp_resource(), width, height);
}

int32_t Graphics3D::SwapBuffers(const CompletionCallback& callback) {
  if (!graphics()) return PP_ERROR_NOINTERFACE;
  return graphics()->SwapBuffers(pp_resource(), callback.pp_completion_callback());
}

}  // namespace pp
