#include "platform/NvApi.h"

#include <atomic>

namespace sentrava::platform::nvapi {

namespace {
std::atomic<QueryInterface> overriddenQuery{nullptr};
Functions table;

template <class F>
void resolve(QueryInterface query, uint32_t id, F*& slot) {
  slot = reinterpret_cast<F*>(query(id));
}
}  // namespace

void overrideQueryInterface(QueryInterface query) { overriddenQuery.store(query); }

const Functions& nvApi() { return table; }

bool loadNvApi() {
  // The system has no driver library that offers the settings interface.
  QueryInterface query = overriddenQuery.load();
  if (!query) return false;
  resolve(query, kCreateApplicationId, table.createApplication);
  resolve(query, kCreateProfileId, table.createProfile);
  resolve(query, kCreateSessionId, table.createSession);
  resolve(query, kDeleteProfileId, table.deleteProfile);
  resolve(query, kDestroySessionId, table.destroySession);
  resolve(query, kEnumApplicationsId, table.enumApplications);
  resolve(query, kFindProfileByNameId, table.findProfileByName);
  resolve(query, kGetProfileInfoId, table.getProfileInfo);
  resolve(query, kLoadSettingsId, table.loadSettings);
  resolve(query, kSaveSettingsId, table.saveSettings);
  resolve(query, kSetSettingId, table.setSetting);
  resolve(query, kInitializeId, table.initialize);
  return true;
}

}  // namespace sentrava::platform::nvapi
