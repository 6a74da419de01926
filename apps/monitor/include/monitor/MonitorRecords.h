#pragma once
// The records of the monitor's endpoint: "Monitor.Connect" with its parameters and result,
// "Monitor.Disconnect", the status object both carry, and the state notification.

#include "common/MoxStatus.h"
#include "rpc/RecordFields.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace monitor {

// The settings a page hands its server: an object whose members all have string values.
struct ConfigEntries {
  std::vector<std::pair<std::string, std::string>> entries;
};
// Reads "config": anything but an object, or a member that is not a string, is the member's
// -32602 error; values are percent-decoded like every string of the layer.
void getMember(const json::Object& object, ConfigEntries& field, const char* name);

struct InitParamsStruct {
  std::string appRefID;
  std::string version;
  ConfigEntries config;
  std::optional<std::string> appId;

  static constexpr auto fields() {
    using R = InitParamsStruct;
    return std::tuple{JsonRPC::field(&R::appRefID, "appRefID"),
                      JsonRPC::field(&R::version, "version"), JsonRPC::field(&R::config, "config"),
                      JsonRPC::field(&R::appId, "appId")};
  }
};

struct ConnectObjectStruct {
  int32_t monitorApiVersion = 0;
  std::optional<InitParamsStruct> initParams;  // read only for interface versions below 2

  static constexpr auto fields() {
    using R = ConnectObjectStruct;
    return std::tuple{JsonRPC::field(&R::monitorApiVersion, "monitorApiVersion"),
                      JsonRPC::field(&R::initParams, "initParams")};
  }
};
// "initParams" is read only when "monitorApiVersion" is below 2.
void readRecord(const json::Element& element, ConnectObjectStruct& record);

struct DetailedInfoStruct {
  double statusCode = 0;
  double payload = 0;
  std::optional<std::string> info;
  std::optional<std::string> cookie;

  static constexpr auto fields() {
    using R = DetailedInfoStruct;
    return std::tuple{JsonRPC::field(&R::statusCode, "statusCode"),
                      JsonRPC::field(&R::payload, "payload"), JsonRPC::field(&R::info, "info"),
                      JsonRPC::field(&R::cookie, "cookie")};
  }
};

struct SvStatusStruct {
  double statusType = 0;
  std::optional<double> category;
  std::optional<double> metadata;
  std::optional<std::string> action;
  DetailedInfoStruct detailedInfo;

  static constexpr auto fields() {
    using R = SvStatusStruct;
    return std::tuple{
        JsonRPC::field(&R::statusType, "statusType"), JsonRPC::field(&R::category, "category"),
        JsonRPC::field(&R::metadata, "metadata"), JsonRPC::field(&R::action, "action"),
        JsonRPC::field(&R::detailedInfo, "detailedInfo")};
  }
};

// The status object of a status word: its severity, and the word (as a signed 32-bit number)
// in both places.
SvStatusStruct statusOf(orbel::mox::util::MoxStatusVal word);
SvStatusStruct successStatus();

struct ConnectCallbackResult {
  SvStatusStruct svStatus;
  std::string monitorVersion;
  std::optional<double> wsPort;
  std::optional<double> wssPort;
  std::optional<std::string> osUsername;

  static constexpr auto fields() {
    using R = ConnectCallbackResult;
    return std::tuple{JsonRPC::field(&R::svStatus, "svStatus"),
                      JsonRPC::field(&R::monitorVersion, "monitorVersion"),
                      JsonRPC::field(&R::wsPort, "wsPort"), JsonRPC::field(&R::wssPort, "wssPort"),
                      JsonRPC::field(&R::osUsername, "osUsername")};
  }
};

struct DisconnectCallbackResult {
  SvStatusStruct svStatus;

  static constexpr auto fields() {
    return std::tuple{JsonRPC::field(&DisconnectCallbackResult::svStatus, "svStatus")};
  }
};

// The parameters of the state notification: status type 5, six texts the monitor leaves
// empty, and the state (1 stopped for a suspend, 2 ended and being restarted).
struct ServerStateStruct {
  double statusType = 0;
  std::vector<std::string> texts;
  double state = 0;

  static constexpr auto fields() {
    using R = ServerStateStruct;
    return std::tuple{JsonRPC::field(&R::statusType, "statusType"),
                      JsonRPC::field(&R::texts, "texts"), JsonRPC::field(&R::state, "state")};
  }
};

}  // namespace monitor
