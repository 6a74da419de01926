#pragma once
// The link between the server and the overlay page: the overlay controller (the attached
// overlay implements it) talks to the server through an OverlayLinkBridge. Texts from the
// overlay page go to the server's worker queue as requests of the overlay endpoint; replies
// and messages for the overlay page go back through the bridge to the controller.

#include "api/ParamRecords.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class OverlayLinkBridge;

// The controller of the overlay attached to a browser window.
class OverlayController {
 public:
  virtual ~OverlayController() = default;
  // Keeps the bridge through which the controller reaches the server.
  virtual void setBridge(std::weak_ptr<OverlayLinkBridge> bridge) = 0;
  // A JSON-RPC reply or notification for the overlay page.
  virtual int deliverText(const std::string& text) = 0;

  // The window over the page's video area. Failures are MoxStatusExceptionWrapper.
  virtual void overlayPrepare() {}
  virtual void overlaySetText(const std::string&) {}
  virtual void overlayAttach(quorvinapi::AttachOptionsStruct) {}
  virtual void overlayModeOne() {}
  virtual int32_t overlayQueryValue() { return 0; }
  virtual void overlayStandalone() {}
  virtual void overlayStopWork() {}
  virtual void overlayShow() {}
  virtual void overlaySetOpacity(double) {}
  virtual void overlaySetFlagA(uint8_t) {}
  virtual void overlaySetFlagB(uint8_t) {}
  virtual void overlayApply() {}
  virtual void overlayInputA(const std::array<int32_t, 8>&, int32_t, int32_t) {}
  virtual void overlayInputB(const std::array<int32_t, 8>&, int32_t, int32_t) {}
  virtual void overlayFlag(uint8_t) {}
  virtual void overlayRelease() {}
};

// How a full start makes the overlay controller (the attached overlay sets it; tests set
// fakes). Without a factory, or when it gives null, there is no overlay controller.
namespace quorvinapi {
class OverlayEventListener;
}
using OverlayControllerFactory = std::function<std::shared_ptr<OverlayController>(
    quorvinapi::OverlayEventListener& listener, std::shared_ptr<void> api)>;
void setOverlayControllerFactory(OverlayControllerFactory factory);
OverlayControllerFactory overlayControllerFactory();

// The server's side of the link (the server object implements it).
class OverlayLink {
 public:
  virtual ~OverlayLink() = default;
  virtual bool linkActive() = 0;
  virtual void linkSignal() = 0;
  // A text from the overlay page, to be handled as a request of the overlay endpoint.
  virtual void postLinkText(const std::string& text) = 0;
};

// Owned by the server object; the controller refers to it weakly and it refers to the
// controller weakly, so neither keeps the other alive. Its failures are status exceptions:
// (3, 23, 0x170000) when the controller has gone, (3, 16, 1049076) when no link is set.
class OverlayLinkBridge : public std::enable_shared_from_this<OverlayLinkBridge> {
 public:
  virtual bool linkQueryA();  // the link's linkActive
  virtual void linkSignalA();
  virtual bool linkQueryB() { return false; }
  virtual bool linkQueryC() { return true; }
  virtual void postText(const std::string& text);
  virtual ~OverlayLinkBridge() = default;

  // Keeps the controller (weakly) and the link, then hands the controller this bridge.
  void attach(const std::shared_ptr<OverlayController>& controller, OverlayLink* link);
  // Passes a text to the controller and answers its result.
  int deliver(const std::string& text);

 private:
  OverlayLink& link();

  std::weak_ptr<OverlayController> controller_;
  OverlayLink* link_ = nullptr;  // the server object, which owns this bridge
};
