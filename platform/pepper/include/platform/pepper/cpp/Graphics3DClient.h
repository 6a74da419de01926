#pragma once
// What an instance does when its 3D context is lost. An instance that draws
// derives from it as well; it registers itself with its instance.

namespace pp {

class Instance;

class Graphics3DClient {
 public:
  explicit Graphics3DClient(Instance* instance);
  virtual ~Graphics3DClient();
  Graphics3DClient(const Graphics3DClient&) = delete;
  Graphics3DClient& operator=(const Graphics3DClient&) = delete;

  // The context and its GL objects are gone: make a new one.
  virtual void Graphics3DContextLost() = 0;

 private:
  Instance* instance_;
};

}  // namespace pp
