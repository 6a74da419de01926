// The settings interface's stand-in: no driver library here, and a query entry put in by a
// test resolves every one of the twelve ids into its own slot.

#include "platform/NvApi.h"

#include <gtest/gtest.h>

#include <map>

namespace nv = sentrava::platform::nvapi;

namespace {

std::map<uint32_t, int>& asked() {
  static std::map<uint32_t, int> ids;
  return ids;
}

// Each function answers a status that names its id, so a slot filled from the wrong id shows.
template <uint32_t Id>
nv::Status tag() {
  return nv::Status(Id & 0x7FFF);
}
void* query(uint32_t id) {
  ++asked()[id];
  switch (id) {
    case nv::kInitializeId: return reinterpret_cast<void*>(&tag<nv::kInitializeId>);
    case nv::kCreateSessionId:
      return reinterpret_cast<void*>(+[](nv::SessionHandle*) { return tag<nv::kCreateSessionId>(); });
    case nv::kSaveSettingsId:
      return reinterpret_cast<void*>(+[](nv::SessionHandle) { return tag<nv::kSaveSettingsId>(); });
    case nv::kLoadSettingsId:
      return reinterpret_cast<void*>(+[](nv::SessionHandle) { return tag<nv::kLoadSettingsId>(); });
    default: return nullptr;
  }
}

TEST(NvApi, TheSystemHasNoDriverLibrary) {
  nv::overrideQueryInterface(nullptr);
  EXPECT_FALSE(nv::loadNvApi());
}

TEST(NvApi, EveryIdIsAskedOnceAndLandsInItsSlot) {
  asked().clear();
  nv::overrideQueryInterface(&query);
  ASSERT_TRUE(nv::loadNvApi());
  nv::overrideQueryInterface(nullptr);
  EXPECT_EQ(12u, asked().size());
  for (const auto& [id, count] : asked()) EXPECT_EQ(1, count) << std::hex << id;
  const nv::Functions& f = nv::nvApi();
  ASSERT_TRUE(f.initialize && f.createSession && f.saveSettings && f.loadSettings);
  EXPECT_EQ(nv::Status(nv::kInitializeId & 0x7FFF), f.initialize());
  EXPECT_EQ(nv::Status(nv::kCreateSessionId & 0x7FFF), f.createSession(nullptr));
  EXPECT_EQ(nv::Status(nv::kSaveSettingsId & 0x7FFF), f.saveSettings(nullptr));
  EXPECT_EQ(nv::Status(nv::kLoadSettingsId & 0x7FFF), f.loadSettings(nullptr));
  EXPECT_EQ(nullptr, f.deleteProfile);  // an id the entry does not resolve
}

}  // namespace
