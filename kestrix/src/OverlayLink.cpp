#include "kestrix/OverlayLink.h"

#include "common/Exceptions.h"

#include <mutex>

namespace {
using orbel::mox::util::MoxStatusExceptionWrapper;
using orbel::mox::util::MoxStatusVal;

[[noreturn]] void controllerGone() {
  throw MoxStatusExceptionWrapper(MoxStatusVal(3, 23, 0x170000));
}
}  // namespace

OverlayLink& OverlayLinkBridge::link() {
  if (link_ == nullptr) throw MoxStatusExceptionWrapper(MoxStatusVal(3, 16, 1049076));
  return *link_;
}

bool OverlayLinkBridge::linkQueryA() { return link().linkActive(); }
void OverlayLinkBridge::linkSignalA() { link().linkSignal(); }
void OverlayLinkBridge::postText(const std::string& text) { link().postLinkText(text); }

void OverlayLinkBridge::attach(const std::shared_ptr<OverlayController>& controller,
                               OverlayLink* link) {
  controller_ = controller;
  link_ = link;
  std::shared_ptr<OverlayController> alive = controller_.lock();
  if (!alive) controllerGone();
  alive->setBridge(weak_from_this());
}

int OverlayLinkBridge::deliver(const std::string& text) {
  std::shared_ptr<OverlayController> alive = controller_.lock();
  if (!alive) controllerGone();
  return alive->deliverText(text);
}

namespace {
std::mutex overlayFactoryMutex;
OverlayControllerFactory& overlayFactorySlot() {
  static OverlayControllerFactory factory;
  return factory;
}
}  // namespace

void setOverlayControllerFactory(OverlayControllerFactory factory) {
  std::lock_guard lock(overlayFactoryMutex);
  overlayFactorySlot() = std::move(factory);
}

OverlayControllerFactory overlayControllerFactory() {
  std::lock_guard lock(overlayFactoryMutex);
  return overlayFactorySlot();
}
