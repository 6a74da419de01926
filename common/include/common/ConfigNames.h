#pragma once
// Names of the common foundation that the design leaves to us: file names, keys, words and
// suffixes. Every module finds them here.

namespace sentrava::names {

// Properties files.
inline constexpr const char* kTrueWords[] = {"true", "yes", "on"};    // first is written
inline constexpr const char* kFalseWords[] = {"false", "no", "off"};  // first is written
inline constexpr char kCommentMark = '#';

// Configuration layers: <user data root>/<project>/<main file>, <second file> there too,
// and the brand file in the program folder.
inline constexpr const char* kMainConfigFile = "sentrava.props";
inline constexpr const char* kSecondConfigFile = "user.props";
inline constexpr const char* kBrandFile = "brand.props";
inline constexpr const char* kBrandKey = "brand.maker";
inline constexpr const char* kBrandMaker = "ARVENCO";
// Replaces "/<project>" in the configuration folder of the player-manager process type (the
// monitor's own settings).
inline constexpr const char* kPlayerManagerSubPath = "/PlayerManager";
inline constexpr const char* kPlayerManagerFolder = kPlayerManagerSubPath + 1;
// The folder of the user data root that holds the named objects (events, locks).
inline constexpr const char* kNamedObjectFolder = "events";
// The file (a folder of content) below the project folder that getUserDataFile names.
inline constexpr const char* kUserDataFile = "Content";
// Appended to a configuration file that could not be read before a fresh one replaces it.
inline constexpr const char* kBrokenFileSuffix = ".broken";

// User data root: parent of the local application data folder, then these three.
inline constexpr const char* kLowFolder = "LocalLow";
inline constexpr const char* kMakerFolder = "Arvenco";
inline constexpr const char* kProductFolder = "Sentrava";

// Logger settings: <logger name><suffix>.
inline constexpr const char* kLogMaskSuffix = ".log.mask";
inline constexpr const char* kLogHostSuffix = ".log.host";
inline constexpr const char* kLogFileSuffix = ".log.file";
inline constexpr const char* kLogPortSuffix = ".log.port";
inline constexpr const char* kLogConsoleSuffix = ".log.console";    // stdout, short layout
inline constexpr const char* kLogDiscardSuffix = ".log.discard";    // drop everything
inline constexpr const char* kLogMappedSuffix = ".log.mapped";      // drop (level-mapped)
inline constexpr const char* kLogStdoutSuffix = ".log.stdout";      // stdout, long layout
inline constexpr const char* kLogDebuggerSuffix = ".log.debugger";  // debugger output

// URIs: the scheme whose authority part counts as path, and the masking prefix.
inline constexpr const char* kOpaqueAuthorityScheme = "file";
inline constexpr const char* kMaskPrefix = "sv1:";
// The prefix of wrapped base64 texts (unwrapPrefixedBase64; the catalogue stores them).
inline constexpr const char* kWrappedTextPrefix = "sentrava:";

}  // namespace sentrava::names
