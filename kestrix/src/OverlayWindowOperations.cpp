// The window over the page's video area: load, close, show, position, input and flags, and
// the overlay controller's creation and release.

#include "kestrix/QuorvinAPIImplementation.h"

#include "common/Log.h"
#include "json/Writer.h"
#include "rpc/RecordFields.h"

using namespace quorvinapi;
using orbel::mox::util::MoxStatus;
using orbel::mox::util::MoxStatusExceptionWrapper;
using orbel::mox::util::MoxStatusVal;

namespace {
// (3, 23, 0x170000): there is no overlay controller (or the mode is none of 0 to 3).
MoxStatus noOverlayStatus() { return MoxStatus(MoxStatusVal(3, 23, 0x170000)); }

std::string parametersText(const Opt<AttachOptionsStruct>& parameters) {
  return parameters ? json::write(JsonRPC::writeRecord(*parameters)) : std::string();
}
}  // namespace

std::shared_ptr<OverlayController> QuorvinAPIImplementation::overlayController() {
  std::lock_guard lock(overlayMutex_);
  return overlay_;
}

LoadWindowCallbackResult QuorvinAPIImplementation::loadWindow(
    int32_t connectionId, Args<AttachedModeObjectStruct>& args) {
  LoadWindowCallbackResult result;
  const AttachedModeObjectStruct& request = args.params;
  if (request.attachMode == AttachedModeObjectStruct::kUnchanged) return result;
  std::shared_ptr<PageConnection> page = connection(connectionId);
  const bool loadedHere = page && page->windowLoaded();
  {
    std::lock_guard lock(apiMutex_);
    for (const auto& [id, other] : connections_)
      if (other->windowLoaded() && !loadedHere) {
        result.header.setStatus(alFailureStatus(alcode::kLoadWindowFailed));
        return result;
      }
  }
  std::shared_ptr<OverlayController> overlay = overlayController();
  if (!overlay) {
    result.header.setStatus(noOverlayStatus());
    return result;
  }
  try {
    overlay->overlayPrepare();
    if (request.url) overlay->overlaySetText(*request.url);
    const std::string parameters = parametersText(request.attachOptions);
    std::lock_guard lock(windowMutex_);
    const bool same = loadedHere && lastWindowRequest_ &&
                      lastWindowRequest_->mode == request.attachMode &&
                      lastWindowRequest_->parameters == parameters;
    if (!same) {
      switch (request.attachMode) {
        case AttachedModeObjectStruct::kAttached:
          overlay->overlayAttach(request.attachOptions.value_or(AttachOptionsStruct{}));
          break;
        case AttachedModeObjectStruct::kDetached: overlay->overlayModeOne(); break;
        case AttachedModeObjectStruct::kStandalone:
          result.loadWindowValue = overlay->overlayQueryValue();
          overlay->overlayStandalone();
          break;
        default: result.header.setStatus(noOverlayStatus()); return result;
      }
      if (page) page->setWindowLoaded(true);
      lastWindowRequest_ = WindowRequest{request.url, request.attachMode, parameters};
    }
  } catch (const MoxStatusExceptionWrapper& error) {
    result.header.setStatus(error.getStatus());
  }
  return result;
}

FaldrinStatusCallbackResult QuorvinAPIImplementation::closeWindow(int32_t connectionId) {
  FaldrinStatusCallbackResult result;
  std::shared_ptr<PageConnection> page = connection(connectionId);
  if (!page || !page->windowLoaded()) {
    result.header.setStatus(alFailureStatus(alcode::kInvalidArgument));
    return result;
  }
  std::shared_ptr<OverlayController> overlay = overlayController();
  if (!overlay) {
    result.header.setStatus(noOverlayStatus());
    return result;
  }
  try {
    overlay->overlayPrepare();
    overlay->overlayStopWork();
    page->setWindowLoaded(false);
  } catch (const MoxStatusExceptionWrapper& error) {
    result.header.setStatus(error.getStatus());
  }
  return result;
}

FaldrinStatusCallbackResult QuorvinAPIImplementation::showWindow() {
  FaldrinStatusCallbackResult result;
  std::shared_ptr<OverlayController> overlay = overlayController();
  if (!overlay) {
    result.header.setStatus(noOverlayStatus());
    return result;
  }
  try {
    overlay->overlayShow();
  } catch (const MoxStatusExceptionWrapper& error) {
    result.header.setStatus(error.getStatus());
  }
  return result;
}

FaldrinStatusCallbackResult QuorvinAPIImplementation::setWindowParams(
    Args<WindowParamsObjectStruct>& args) {
  FaldrinStatusCallbackResult result;
  std::shared_ptr<OverlayController> overlay = overlayController();
  if (!overlay) {
    result.header.setStatus(noOverlayStatus());
    return result;
  }
  const WindowParamsObjectStruct& params = args.params;
  try {
    // The window's opacity, 0 to 1, as the page sends it.
    if (params.windowValue) overlay->overlaySetOpacity(*params.windowValue);
    if (params.windowFlag1) overlay->overlaySetFlagA(*params.windowFlag1);
    if (params.windowFlag2) overlay->overlaySetFlagB(*params.windowFlag2);
    overlay->overlayApply();
  } catch (const MoxStatusExceptionWrapper& error) {
    result.header.setStatus(error.getStatus());
  }
  return result;
}

namespace {
std::array<int32_t, 8> geometryOf(const PageGeometryStruct& g) {
  return {g.geometry1, g.geometry2, g.geometry3, g.geometry4,
          g.geometry5, g.geometry6, g.geometry7, g.geometry8};
}

// The one-way requests have nobody to answer: a failure is logged.
template <class Call>
void withoutReply(const char* what, Call&& call) {
  try {
    call();
  } catch (const MoxStatusExceptionWrapper& error) {
    SV_LOG(WRN, "api", "%s failed: %s", what, error.getStatus().first.toString().c_str());
  }
}
}  // namespace

void QuorvinAPIImplementation::overlayInputA(PageGeometryStruct& params) {
  if (std::shared_ptr<OverlayController> overlay = overlayController())
    withoutReply("overlay input", [&] {
      overlay->overlayInputA(geometryOf(params), params.scrollX, params.scrollY);
    });
}

void QuorvinAPIImplementation::overlayInputB(PageGeometryStruct& params) {
  if (std::shared_ptr<OverlayController> overlay = overlayController())
    withoutReply("overlay input", [&] {
      overlay->overlayInputB(geometryOf(params), params.scrollX, params.scrollY);
    });
}

void QuorvinAPIImplementation::overlayFlag(FlagStruct& params) {
  if (std::shared_ptr<OverlayController> overlay = overlayController())
    withoutReply("overlay flag", [&] { overlay->overlayFlag(params.flag); });
}

void QuorvinAPIImplementation::createOverlay() {
  OverlayControllerFactory factory = overlayControllerFactory();
  if (!factory) return;
  std::shared_ptr<OverlayController> controller = factory(*this, shared_from_this());
  if (controller) attachOverlayController(std::move(controller));
}

void QuorvinAPIImplementation::releaseOverlay() {
  std::shared_ptr<OverlayController> overlay;
  {
    std::lock_guard lock(overlayMutex_);
    overlay = std::move(overlay_);
  }
  if (overlay && !isPlayerOptionSet())
    withoutReply("overlay release", [&] { overlay->overlayRelease(); });
}

void QuorvinAPIImplementation::stopOverlayWork() {
  if (std::shared_ptr<OverlayController> overlay = overlayController())
    withoutReply("overlay stop", [&] { overlay->overlayStopWork(); });
  stopStreams();
}

void QuorvinAPIImplementation::releaseWindowWork() {
  if (std::shared_ptr<OverlayController> overlay = overlayController())
    withoutReply("overlay stop", [&] { overlay->overlayStopWork(); });
}
