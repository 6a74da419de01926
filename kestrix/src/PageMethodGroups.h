#pragma once
// The page methods of api/ApiMethods.def in groups of one concept each. The handlers of a
// method are heavy to compile, so each group is registered by a file of its own
// (QuorvinAPI<group>Methods.cpp), which compiles the handlers of its own methods only. Every
// page method belongs to exactly one group; a method added to the table without a group
// stops the build here.

#include "kestrix/QuorvinAPIFront.h"
#include "rpc/MethodBinding.h"

#include <memory>
#include <string_view>

// How each kind of member is registered (see ApiMethods.def).
#define SV_REGISTER_WITH_CONNECTION_AND_ARGS FaldrinRPC::registerMethod
#define SV_REGISTER_WITH_CONNECTION FaldrinRPC::registerMethod
#define SV_REGISTER_WITH_ARGS FaldrinRPC::registerMethod
#define SV_REGISTER_WITH_NOTHING FaldrinRPC::registerMethod
#define SV_REGISTER_ONE_WAY FaldrinRPC::registerOneWay

namespace quorvinapi {

enum class PageMethodGroup { kNone, kSession, kPlayer, kHomeDevice, kWindow, kDownloads };

namespace pagemethods {

struct Member {
  std::string_view name;
  PageMethodGroup group;
};

using G = PageMethodGroup;
inline constexpr Member kGroups[] = {
    // The application and its content sessions.
    {"Init", G::kSession},
    {"Shutdown", G::kSession},
    {"AllowScreenSaver", G::kSession},
    {"CheckInstallation", G::kSession},
    {"OpenContentSession", G::kSession},
    {"GetContentSessionStatus", G::kSession},
    // Players.
    {"CreatePlayer", G::kPlayer},
    {"DestroyPlayer", G::kPlayer},
    {"StartPlayback", G::kPlayer},
    {"PlayerOperationA", G::kPlayer},
    {"SetCaptionsEnablement", G::kPlayer},
    {"SetFullscreenState", G::kPlayer},
    {"SetCaptionSettings", G::kPlayer},
    {"SetPlayerSettings", G::kPlayer},
    {"SelectCaption", G::kPlayer},
    {"PlayerOperationB", G::kPlayer},
    {"PlayerOperationC", G::kPlayer},
    {"PlayerOperationD", G::kPlayer},
    {"Seek", G::kPlayer},
    {"GetDuration", G::kPlayer},
    {"GetPosition", G::kPlayer},
    {"RequestStatistics", G::kPlayer},
    {"SetAudioLanguage", G::kPlayer},
    {"EnableSubtitles", G::kPlayer},
    {"SetAbrSettings", G::kPlayer},
    {"SetTimeStampBase", G::kPlayer},
    {"RequestReachedPositionEvent", G::kPlayer},
    {"GetQos", G::kPlayer},
    {"GetFontList", G::kPlayer},
    {"SetPlayerValues", G::kPlayer},
    // Home devices and their discovery.
    {"GetHomeDeviceConnectionStatus", G::kHomeDevice},
    {"SetHomeDeviceData", G::kHomeDevice},
    {"Discover", G::kHomeDevice},
    // The attached window and the overlay page.
    {"LoadWindow", G::kWindow},
    {"CloseWindow", G::kWindow},
    {"SendMessage", G::kWindow},
    {"ShowWindow", G::kWindow},
    {"OverlayInputA", G::kWindow},
    {"OverlayInputB", G::kWindow},
    {"OverlayFlag", G::kWindow},
    // Downloads and stored assets.
    {"RequestDownload", G::kDownloads},
    {"DownloadCommand", G::kDownloads},
    {"RetryDownload", G::kDownloads},
    {"MoveDownloadLater", G::kDownloads},
    {"MoveDownloadEarlier", G::kDownloads},
    {"MoveDownloadToFront", G::kDownloads},
    {"DeleteDownload", G::kDownloads},
    {"DeleteAllDownloads", G::kDownloads},
    {"CountAssets", G::kDownloads},
    {"ListAssets", G::kDownloads},
    {"SetProgressReportStep", G::kDownloads},
    {"SetDownloadPolicy", G::kDownloads},
    {"ReadAsset", G::kDownloads},
    {"StoreAssetMetadata", G::kDownloads},
    {"GetAssetInfo", G::kDownloads},
};

constexpr int groupCount(std::string_view name) {
  int count = 0;
  for (const Member& member : kGroups) count += member.name == name;
  return count;
}

}  // namespace pagemethods

constexpr PageMethodGroup pageMethodGroup(std::string_view name) {
  for (const pagemethods::Member& member : pagemethods::kGroups)
    if (member.name == name) return member.group;
  return PageMethodGroup::kNone;
}

#define PAGE_METHOD(name, member, Params, Result, how) \
  static_assert(pagemethods::groupCount(name) == 1, "page method " name " needs one group");
#define OVERLAY_METHOD(name, member, Params, Result, how)
#include "api/ApiMethods.def"
#undef PAGE_METHOD
#undef OVERLAY_METHOD

// The page methods of one group, registered with the page endpoint.
template <PageMethodGroup Group, class Front>
void registerPageMethods(FaldrinRPC::FaldrinIPCManagerImpl& endpoint,
                         const std::shared_ptr<Front>& api) {
  // A method of another group is a discarded statement of this template: never compiled.
#define PAGE_METHOD(name, member, Params, Result, how) \
  if constexpr (pageMethodGroup(name) == Group)        \
    SV_REGISTER_##how<::quorvinapi::Params>(endpoint, name, &Front::member, api);
#define OVERLAY_METHOD(name, member, Params, Result, how)
#include "api/ApiMethods.def"
#undef PAGE_METHOD
#undef OVERLAY_METHOD
}

using PageEndpoint = FaldrinRPC::FaldrinIPCManagerImpl;
void registerSessionMethods(PageEndpoint& endpoint, const std::shared_ptr<QuorvinAPIFront>& api);
void registerPlayerMethods(PageEndpoint& endpoint, const std::shared_ptr<QuorvinAPIFront>& api);
void registerHomeDeviceMethods(PageEndpoint& endpoint, const std::shared_ptr<QuorvinAPIFront>& api);
void registerWindowMethods(PageEndpoint& endpoint, const std::shared_ptr<QuorvinAPIFront>& api);
void registerDownloadMethods(PageEndpoint& endpoint, const std::shared_ptr<QuorvinAPIFront>& api);

}  // namespace quorvinapi
