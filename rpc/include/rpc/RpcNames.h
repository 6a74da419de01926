#pragma once
// Every text of the JSON-RPC layer that the design leaves to us: envelope and kind names,
// error texts, the transport's and admission's texts and settings. The layer knows no method
// of the client API: the methods, notifications and record member names are the API's own
// (api/ApiNames.h, api/ApiMethods.def).

namespace rpcnames {

// Envelope members (JSON-RPC 2.0).
inline constexpr const char* kVersion = "jsonrpc";
inline constexpr const char* kVersionText = "2.0";
inline constexpr const char* kMethod = "method";
inline constexpr const char* kParams = "params";
inline constexpr const char* kId = "id";
inline constexpr const char* kResult = "result";
inline constexpr const char* kError = "error";
inline constexpr const char* kCode = "code";
inline constexpr const char* kMessage = "message";

// Names of the reply kinds inside the message layer; no method name starts with "#".
inline constexpr const char* kResultKind = "#result";
inline constexpr const char* kErrorKind = "#error";
inline constexpr const char* kNoKindText = "no method, result or error member";

// Texts of the standard error codes.
inline constexpr const char* kParseErrorText = "Parse error";
inline constexpr const char* kInvalidRequestText = "Invalid Request";
inline constexpr const char* kMethodNotFoundText = "Method not found";
inline constexpr const char* kInvalidParamsText = "Invalid params";
inline constexpr const char* kInternalErrorText = "Internal error";

// Member errors: prefix + member name + suffix.
inline constexpr const char* kMissingPrefix = "missing member \"";
inline constexpr const char* kMissingSuffix = "\"";
inline constexpr const char* kWrongTypePrefix = "member \"";
inline constexpr const char* kWrongTypeSuffix = "\" has the wrong type";
inline constexpr const char* kOutOfRangePrefix = "member \"";
inline constexpr const char* kOutOfRangeSuffix = "\" is out of range";
inline constexpr const char* kParamsNotObjectText = "params must be an object";

// Transport and admission.
inline constexpr const char* kSubprotocol = "SvDrm.WebSockets";
inline constexpr const char* kUserNameMark = "osusername.";
inline constexpr const char* kListenHost = "127.0.0.1";
inline constexpr const char* kPolicyRequest = "<policy-file-request/>";
inline constexpr const char* kBracketedNameText = "Sentrava";
// Settings: extra allowed page origins (comma list; loopback http(s) and file:// pages are
// always allowed) and the port of the cross-domain policy listener.
inline constexpr const char* kAllowedOriginsKey = "websocket.allowed.origins";
inline constexpr const char* kPolicyPortKey = "websocket.policy.port";
inline constexpr int kDefaultPolicyPort = 843;

}  // namespace rpcnames
