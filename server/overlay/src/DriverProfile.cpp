#include "server/overlay/DriverProfile.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

namespace nv = sentrava::platform::nvapi;

namespace renderer {

namespace {

constexpr int kLastProfileNumber = 254;

// The interface's functions once it is loaded and initialised, or none.
const nv::Functions* initialisedNvApi() {
  if (!nv::loadNvApi()) return nullptr;
  const nv::Functions& f = nv::nvApi();
  if (!f.initialize || f.initialize() != nv::kOk) return nullptr;
  return &f;
}

// A settings session with the database loaded; destroyed on every path.
class Session {
 public:
  explicit Session(const nv::Functions& f) : f_(f) {
    if (!f_.createSession || f_.createSession(&handle_) != nv::kOk) {
      handle_ = nullptr;
      return;
    }
    created_ = true;
    loaded_ = f_.loadSettings && f_.loadSettings(handle_) == nv::kOk;
  }
  ~Session() {
    if (created_ && f_.destroySession) f_.destroySession(handle_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool ready() const { return loaded_; }
  nv::SessionHandle handle() const { return handle_; }

 private:
  const nv::Functions& f_;
  nv::SessionHandle handle_ = nullptr;
  bool created_ = false;
  bool loaded_ = false;
};

nv::Status findProfile(const nv::Functions& f, nv::SessionHandle session, const std::string& name,
                       nv::ProfileHandle* profile) {
  if (!f.findProfileByName) return nv::kError;
  return f.findProfileByName(session, toNvUnicodeString(name).data(), profile);
}

std::optional<nv::ProfileRecord> profileInfo(const nv::Functions& f, nv::SessionHandle session,
                                             nv::ProfileHandle profile) {
  auto info = std::make_unique<nv::ProfileRecord>();
  std::memset(info.get(), 0, sizeof(nv::ProfileRecord));
  info->version = nv::kProfileRecordVersion;
  if (!f.getProfileInfo || f.getProfileInfo(session, profile, info.get()) != nv::kOk)
    return std::nullopt;
  return *info;
}

std::string lowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

}  // namespace

std::array<uint16_t, nv::kUnicodeStringLength> toNvUnicodeString(const std::string& text) {
  std::array<uint16_t, nv::kUnicodeStringLength> out{};
  const std::size_t n = std::min<std::size_t>(text.size(), out.size());
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(text[i]);
  return out;
}

bool profileHasApplication(nv::SessionHandle session, nv::ProfileHandle profile,
                           const nv::ProfileRecord& info, const uint16_t* name) {
  const nv::Functions& f = nv::nvApi();
  uint32_t count = info.applicationCount;
  if (count == 0 || !f.enumApplications) return false;
  auto applications = std::make_unique<nv::ApplicationRecord[]>(count);
  std::memset(applications.get(), 0, sizeof(nv::ApplicationRecord) * count);
  applications[0].version = nv::kApplicationRecordVersion;
  if (f.enumApplications(session, profile, 0, &count, applications.get()) != nv::kOk) return false;
  count = std::min(count, info.applicationCount);
  for (uint32_t i = 0; i < count; ++i)
    if (std::memcmp(applications[i].applicationName, name,
                    sizeof(applications[i].applicationName)) == 0)
      return true;
  return false;
}

int deleteDriverProfile(const std::string& name) {
  const nv::Functions* f = initialisedNvApi();
  if (!f) return -1;
  Session session(*f);
  if (!session.ready()) return -1;
  nv::ProfileHandle profile = nullptr;
  const nv::Status status = findProfile(*f, session.handle(), name, &profile);
  if (status == nv::kProfileNotFound) return 0;
  if (status != nv::kOk) return -1;
  if (!f->deleteProfile || f->deleteProfile(session.handle(), profile) != nv::kOk) return -1;
  if (!f->saveSettings || f->saveSettings(session.handle()) != nv::kOk) return -1;
  return 1;
}

int ensureDriverProfile(const std::string& baseName, const std::string& applicationPath) {
  const nv::Functions* f = initialisedNvApi();
  if (!f) return -1;
  const auto application = toNvUnicodeString(lowerAscii(applicationPath));
  Session session(*f);
  if (!session.ready()) return -1;
  const nv::SessionHandle handle = session.handle();

  // A profile of ours that already lists the application is the one to keep: look through
  // all the numbered names first, and remember the first free one.
  std::optional<int> firstFree;
  nv::Status last = nv::kError;
  nv::ProfileHandle lastFound = nullptr;
  for (int n = 1; n <= kLastProfileNumber; ++n) {
    nv::ProfileHandle profile = nullptr;
    last = findProfile(*f, handle, baseName + std::to_string(n), &profile);
    if (last == nv::kProfileNotFound) {
      if (!firstFree) firstFree = n;
      continue;
    }
    if (last != nv::kOk) continue;
    lastFound = profile;
    const std::optional<nv::ProfileRecord> info = profileInfo(*f, handle, profile);
    if (info && profileHasApplication(handle, profile, *info, application.data())) return 0;
  }

  nv::ProfileHandle profile = nullptr;
  if (firstFree) {
    auto record = std::make_unique<nv::ProfileRecord>();
    std::memset(record.get(), 0, sizeof(nv::ProfileRecord));
    record->version = nv::kProfileRecordVersion;
    const auto name = toNvUnicodeString(baseName + std::to_string(*firstFree));
    std::copy(name.begin(), name.end(), record->profileName);
    record->gpuSupport = 1;
    if (!f->createProfile || f->createProfile(handle, record.get(), &profile) != nv::kOk) return -1;
    auto setting = std::make_unique<nv::SettingRecord>();
    std::memset(setting.get(), 0, sizeof(nv::SettingRecord));
    setting->version = nv::kSettingRecordVersion;
    setting->settingId = kOptimusRenderingModeSetting;
    setting->settingType = 0;
    setting->currentValue.u32 = kRenderOnIntegratedAdapter;
    if (!f->setSetting || f->setSetting(handle, profile, setting.get()) != nv::kOk) return -1;
  } else {
    // Every name is taken: the last one found is used, unless the last look-up failed.
    if (last != nv::kOk) return -1;
    profile = lastFound;
  }

  const std::optional<nv::ProfileRecord> info = profileInfo(*f, handle, profile);
  if (!info) return -1;
  if (profileHasApplication(handle, profile, *info, application.data())) return 0;
  auto record = std::make_unique<nv::ApplicationRecord>();
  std::memset(record.get(), 0, sizeof(nv::ApplicationRecord));
  record->version = nv::kApplicationRecordVersion;
  std::copy(application.begin(), application.end(), record->applicationName);
  if (!f->createApplication || f->createApplication(handle, profile, record.get()) != nv::kOk)
    return -1;
  if (!f->saveSettings || f->saveSettings(handle) != nv::kOk) return -1;
  return 1;
}

}  // namespace renderer
