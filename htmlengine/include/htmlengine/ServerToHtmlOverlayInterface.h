#pragma once
// What the server asks of the engine over its link: the ten calls, in their order.

#include <cstdint>
#include <string>

namespace htmlengine {

class ServerToHtmlOverlayInterface {
 public:
  virtual ~ServerToHtmlOverlayInterface() = default;
  virtual uint32_t getHwnd() = 0;
  virtual bool setUrl(std::string url) = 0;
  virtual bool showWindow() = 0;
  virtual bool hideWindow() = 0;
  virtual bool setWindowRect(int32_t left, int32_t top, int32_t right, int32_t bottom,
                             int32_t insertAfter, uint32_t flags) = 0;
  virtual bool callScript(std::string script) = 0;
  virtual bool setFocus() = 0;
  virtual bool shutdown() = 0;
  virtual void setBrowserHwnd(int32_t handle) = 0;
  virtual void setAttachedMode(bool attached, int32_t handle) = 0;
};

}  // namespace htmlengine
