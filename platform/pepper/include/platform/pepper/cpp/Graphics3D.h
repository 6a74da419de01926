#pragma once
// A 3D context of the host: GL ES 2 drawing into a picture the size its attributes name.

#include "platform/pepper/cpp/CompletionCallback.h"
#include "platform/pepper/cpp/Instance.h"
#include "platform/pepper/cpp/Resource.h"

namespace pp {

class Graphics3D : public Resource {
 public:
  Graphics3D() = default;
  // A new context; is_null() when the host could not make one (or offers no 3D interface).
  Graphics3D(const InstanceHandle& instance, const int32_t attrib_list[]);

  int32_t ResizeBuffers(int32_t width, int32_t height);
  // Presents the picture; the callback runs once it is shown.
  int32_t SwapBuffers(const CompletionCallback& callback);
};

}  // namespace pp
