#pragma once
// The monitor's own names: configuration keys, marker files, the endpoint's methods and
// texts, and the status codes it answers with.

#include "kestrix/KestrixNames.h"
#include "rpc/MarkerNames.h"

#include <cstdint>

namespace monitornames {

// The monitor's configuration brand and log group.
inline constexpr const char* kMonitorBrand = "Arvenco";
inline constexpr const char* kLogGroup = "monitor";
inline constexpr const char* kLog = "monitor";

// The running brands, one value "<brand>.<major version>" each.
inline constexpr const char* kServiceListKey = "SentravaMonitor.services";
// Restart policy: crashes (minimum 2) within a window of seconds (minimum 5).
inline constexpr const char* kCrashThresholdKey = "SentravaMonitor.attemptsBeforeDeactivate";
inline constexpr int kDefaultCrashThreshold = 10;
inline constexpr int kMinimumCrashThreshold = 2;
inline constexpr const char* kCrashWindowKey = "SentravaMonitor.beforeDeactivateSecs";
inline constexpr int kDefaultCrashWindowSeconds = 120;
inline constexpr int kMinimumCrashWindowSeconds = 5;
// How many servers may run at once (at least one): a connect that would start one more is
// refused, and remembered brands beyond it wait for a later start.
inline constexpr const char* kMaxServersKey = "SentravaMonitor.maxServers";
inline constexpr int kDefaultMaxServers = 8;
inline constexpr int kMinimumMaxServers = 1;

// Markers in the brand's folder below the user data root (named with the server's side).
using markernames::kDownloadsMarker;
using markernames::kSuspendedMarker;
// The page's settings for its server, written to the brand's folder.
inline constexpr const char* kUserPropertiesFile = "user.props";
inline constexpr const char* kAppIdKey = "appId";
// The settings a page may give its brand's server in "config": those that change how the
// server serves the page. Every other key is refused, among them all that decide who is
// admitted, which ports are opened and where files or logs go (docs/design/apps.md).
inline constexpr const char* kPageSettings[] = {kAppIdKey, kestrixnames::kSeekTimeoutKey};

// The endpoint's candidate ports.
inline constexpr const char* kUnsecuredPortsKey = "websocket.unsecured.ports";
inline constexpr const char* kDefaultUnsecuredPorts = "9005,12940,7165,8819,31840";
inline constexpr const char* kSecuredPortsKey = "websocket.secured.ports";
inline constexpr const char* kDefaultSecuredPorts = "9015,13526,26819,19274,17354";

// Methods, the state notification and the version this monitor reports.
inline constexpr const char* kConnectMethod = "Monitor.Connect";
inline constexpr const char* kDisconnectMethod = "Monitor.Disconnect";
inline constexpr const char* kStateNotification = "Monitor.ServerState";
inline constexpr const char* kMonitorVersion = "1.0.4165";

// The characters of the version a page may ask for (its brand: common/BrandName.h).
inline constexpr const char* kVersionCharacters = "0123456789.";

// Status codes (severity 3, component 16) of the replies.
inline constexpr uint32_t kStatusSeverity = 3;
inline constexpr uint32_t kStatusComponent = 16;
inline constexpr uint32_t kBadParametersCode = 1049095;
inline constexpr uint32_t kServerNotAvailableCode = 1049076;
// The monitor's own codes, above every code of the server's API (which start at 1049076).
inline constexpr uint32_t kServerLimitCode = 1049344;     // 0x100300: as many servers run as may
inline constexpr uint32_t kSettingRefusedCode = 1049345;  // 0x100301: a setting no page may set
// The status type of the state notification, and its states.
inline constexpr int kNotificationStatusType = 5;
inline constexpr int kStateStoppedForSuspend = 1;
inline constexpr int kStateRestarting = 2;

}  // namespace monitornames
