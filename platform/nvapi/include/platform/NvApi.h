#pragma once
// The graphics driver's settings interface (driver profiles, their applications and settings)
// as a process-wide table of functions, resolved by 32-bit interface ids through the driver
// library's one query entry. No driver library offers the interface on this system: the
// loader finds no query entry and answers false, as on a machine without the driver. Tests
// put an interface query of their own in its place.
//
// The records are the interface's public layouts (all zero-filled before use; the version
// word is the record's size | version << 16).

#include <cstdint>

namespace sentrava::platform::nvapi {

using Status = int32_t;
inline constexpr Status kOk = 0;
inline constexpr Status kProfileNotFound = -163;
inline constexpr Status kError = -1;

inline constexpr int kUnicodeStringLength = 2048;
using UnicodeString = uint16_t[kUnicodeStringLength];

using SessionHandle = void*;
using ProfileHandle = void*;

struct ProfileRecord {
  uint32_t version;
  UnicodeString profileName;
  uint32_t gpuSupport;  // bit 0: GeForce
  uint32_t isPredefined;
  uint32_t applicationCount;
  uint32_t settingCount;
};
inline constexpr uint32_t kProfileRecordVersion = sizeof(ProfileRecord) | 1u << 16;

struct BinarySettingValue {
  uint32_t size;
  uint8_t bytes[4096];
};
struct SettingRecord {
  uint32_t version;
  UnicodeString settingName;
  uint32_t settingId;
  uint32_t settingType;  // 0: a 32-bit value
  uint32_t settingLocation;
  uint32_t isCurrentPredefined;
  uint32_t isPredefinedValid;
  union {
    uint32_t u32;
    BinarySettingValue binary;
    UnicodeString text;
  } predefinedValue;
  union {
    uint32_t u32;
    BinarySettingValue binary;
    UnicodeString text;
  } currentValue;
};
inline constexpr uint32_t kSettingRecordVersion = sizeof(SettingRecord) | 1u << 16;

struct ApplicationRecord {
  uint32_t version;
  uint32_t isPredefined;
  UnicodeString applicationName;
  UnicodeString friendlyName;
  UnicodeString launcher;
  UnicodeString fileInFolder;
};
inline constexpr uint32_t kApplicationRecordVersion = sizeof(ApplicationRecord) | 2u << 16;

static_assert(kProfileRecordVersion == 0x11014, "profile record, version 1");
static_assert(kSettingRecordVersion == 0x13020, "setting record, version 1");
static_assert(kApplicationRecordVersion == 0x24008, "application record, version 2");

// The twelve functions, by their interface ids.
struct Functions {
  Status (*createApplication)(SessionHandle, ProfileHandle, ApplicationRecord*) = nullptr;
  Status (*createProfile)(SessionHandle, ProfileRecord*, ProfileHandle*) = nullptr;
  Status (*createSession)(SessionHandle*) = nullptr;
  Status (*deleteProfile)(SessionHandle, ProfileHandle) = nullptr;
  Status (*destroySession)(SessionHandle) = nullptr;
  Status (*enumApplications)(SessionHandle, ProfileHandle, uint32_t startIndex, uint32_t* count,
                             ApplicationRecord* applications) = nullptr;
  Status (*findProfileByName)(SessionHandle, const uint16_t* name, ProfileHandle*) = nullptr;
  Status (*getProfileInfo)(SessionHandle, ProfileHandle, ProfileRecord*) = nullptr;
  Status (*loadSettings)(SessionHandle) = nullptr;
  Status (*saveSettings)(SessionHandle) = nullptr;
  Status (*setSetting)(SessionHandle, ProfileHandle, SettingRecord*) = nullptr;
  Status (*initialize)() = nullptr;
};

inline constexpr uint32_t kCreateApplicationId = 0x4347A9DE;
inline constexpr uint32_t kCreateProfileId = 0xCC176068;
inline constexpr uint32_t kCreateSessionId = 0x0694D52E;
inline constexpr uint32_t kDeleteProfileId = 0x17093206;
inline constexpr uint32_t kDestroySessionId = 0xDAD9CFF8;
inline constexpr uint32_t kEnumApplicationsId = 0x7FA2173A;
inline constexpr uint32_t kFindProfileByNameId = 0x7E4A9A0B;
inline constexpr uint32_t kGetProfileInfoId = 0x61CD6FD6;
inline constexpr uint32_t kLoadSettingsId = 0x375DBD6B;
inline constexpr uint32_t kSaveSettingsId = 0xFCBC7E14;
inline constexpr uint32_t kSetSettingId = 0x577DD202;
inline constexpr uint32_t kInitializeId = 0x0150E828;

// The driver library's query entry: the function of an interface id, or null.
using QueryInterface = void* (*)(uint32_t id);

// Finds the driver library's query entry (none here, unless a test put one in) and resolves
// the twelve ids into the process-wide table, on every call. False when there is no entry;
// an id the entry does not resolve leaves that function null.
bool loadNvApi();
// The table `loadNvApi` filled.
const Functions& nvApi();
// Replaces the driver library's query entry (null: the system's, which finds none).
void overrideQueryInterface(QueryInterface query);

}  // namespace sentrava::platform::nvapi
