// The driver profile of the capture program over a settings database held by the test: the
// interface query of the fake driver resolves the twelve ids into functions over it.

#include "server/overlay/DriverProfile.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace nv = sentrava::platform::nvapi;
using renderer::deleteDriverProfile;
using renderer::ensureDriverProfile;

namespace {

struct Profile {
  std::vector<std::u16string> applications;
  std::map<uint32_t, uint32_t> settings;
};

// The fake driver's database: saved and in the session.
struct Driver {
  std::map<std::u16string, Profile> saved;
  std::map<std::u16string, Profile> session;
  int sessionsOpen = 0;
  int saves = 0;
  int creates = 0;
  nv::Status initializeStatus = nv::kOk;
  nv::Status findFailure = nv::kOk;  // answered for every name when not kOk
};
Driver driver;

std::u16string nameOf(const uint16_t* text) {
  std::u16string out;
  for (int i = 0; i < nv::kUnicodeStringLength && text[i]; ++i) out += char16_t(text[i]);
  return out;
}
nv::ProfileHandle handleOf(const std::u16string& name) {
  return &*driver.session.find(name);
}
std::map<std::u16string, Profile>::value_type& profileOf(nv::ProfileHandle handle) {
  return *static_cast<std::map<std::u16string, Profile>::value_type*>(handle);
}

void* query(uint32_t id) {
  switch (id) {
    case nv::kInitializeId:
      return reinterpret_cast<void*>(+[]() { return driver.initializeStatus; });
    case nv::kCreateSessionId:
      return reinterpret_cast<void*>(+[](nv::SessionHandle* s) {
        ++driver.sessionsOpen;
        *s = &driver;
        return nv::kOk;
      });
    case nv::kDestroySessionId:
      return reinterpret_cast<void*>(+[](nv::SessionHandle) {
        --driver.sessionsOpen;
        return nv::kOk;
      });
    case nv::kLoadSettingsId:
      return reinterpret_cast<void*>(+[](nv::SessionHandle) {
        driver.session = driver.saved;
        return nv::kOk;
      });
    case nv::kSaveSettingsId:
      return reinterpret_cast<void*>(+[](nv::SessionHandle) {
        driver.saved = driver.session;
        ++driver.saves;
        return nv::kOk;
      });
    case nv::kFindProfileByNameId:
      return reinterpret_cast<void*>(
          +[](nv::SessionHandle, const uint16_t* name, nv::ProfileHandle* profile) {
            if (driver.findFailure != nv::kOk) return driver.findFailure;
            const std::u16string key = nameOf(name);
            if (!driver.session.count(key)) return nv::kProfileNotFound;
            *profile = handleOf(key);
            return nv::kOk;
          });
    case nv::kCreateProfileId:
      return reinterpret_cast<void*>(
          +[](nv::SessionHandle, nv::ProfileRecord* record, nv::ProfileHandle* profile) {
            if (record->version != nv::kProfileRecordVersion || record->gpuSupport != 1)
              return nv::Status(-9);
            const std::u16string key = nameOf(record->profileName);
            driver.session[key];
            ++driver.creates;
            *profile = handleOf(key);
            return nv::kOk;
          });
    case nv::kDeleteProfileId:
      return reinterpret_cast<void*>(+[](nv::SessionHandle, nv::ProfileHandle profile) {
        driver.session.erase(profileOf(profile).first);
        return nv::kOk;
      });
    case nv::kGetProfileInfoId:
      return reinterpret_cast<void*>(
          +[](nv::SessionHandle, nv::ProfileHandle profile, nv::ProfileRecord* info) {
            if (info->version != nv::kProfileRecordVersion) return nv::Status(-9);
            info->applicationCount = uint32_t(profileOf(profile).second.applications.size());
            return nv::kOk;
          });
    case nv::kEnumApplicationsId:
      return reinterpret_cast<void*>(+[](nv::SessionHandle, nv::ProfileHandle profile,
                                         uint32_t start, uint32_t* count,
                                         nv::ApplicationRecord* out) {
        if (out[0].version != nv::kApplicationRecordVersion) return nv::Status(-9);
        const auto& apps = profileOf(profile).second.applications;
        uint32_t n = 0;
        for (uint32_t i = start; i < apps.size() && n < *count; ++i, ++n)
          for (std::size_t c = 0; c < apps[i].size(); ++c) out[n].applicationName[c] = apps[i][c];
        *count = n;
        return nv::kOk;
      });
    case nv::kCreateApplicationId:
      return reinterpret_cast<void*>(
          +[](nv::SessionHandle, nv::ProfileHandle profile, nv::ApplicationRecord* app) {
            if (app->version != nv::kApplicationRecordVersion) return nv::Status(-9);
            profileOf(profile).second.applications.push_back(nameOf(app->applicationName));
            return nv::kOk;
          });
    case nv::kSetSettingId:
      return reinterpret_cast<void*>(
          +[](nv::SessionHandle, nv::ProfileHandle profile, nv::SettingRecord* setting) {
            if (setting->version != nv::kSettingRecordVersion || setting->settingType != 0)
              return nv::Status(-9);
            profileOf(profile).second.settings[setting->settingId] = setting->currentValue.u32;
            return nv::kOk;
          });
  }
  return nullptr;
}

class DriverProfile : public ::testing::Test {
 protected:
  void SetUp() override {
    driver = Driver{};
    nv::overrideQueryInterface(&query);
  }
  void TearDown() override {
    nv::overrideQueryInterface(nullptr);
    EXPECT_EQ(0, driver.sessionsOpen) << "the session is destroyed on every path";
  }
};

const std::string kPath = "C:\\Program Files\\Sentrava\\Capture64.exe";
const std::u16string kStored = u"c:\\program files\\sentrava\\capture64.exe";

TEST(DriverProfileWithoutDriver, BothStepsAnswerMinusOne) {
  nv::overrideQueryInterface(nullptr);
  EXPECT_EQ(-1, deleteDriverProfile("Old"));
  EXPECT_EQ(-1, ensureDriverProfile("Base", kPath));
}

TEST_F(DriverProfile, DeletingAMissingProfileGivesZeroAndAPresentOneGivesOne) {
  EXPECT_EQ(0, deleteDriverProfile("Old"));
  EXPECT_EQ(0, driver.saves);
  driver.saved[u"Old"];
  EXPECT_EQ(1, deleteDriverProfile("Old"));
  EXPECT_EQ(1, driver.saves);
  EXPECT_FALSE(driver.saved.count(u"Old"));
}

TEST_F(DriverProfile, AFailedInitialisationOrLookUpIsMinusOne) {
  driver.initializeStatus = -2;
  EXPECT_EQ(-1, deleteDriverProfile("Old"));
  EXPECT_EQ(-1, ensureDriverProfile("Base", kPath));
  driver.initializeStatus = nv::kOk;
  driver.findFailure = -3;
  EXPECT_EQ(-1, deleteDriverProfile("Old"));
  EXPECT_EQ(-1, ensureDriverProfile("Base", kPath));
  EXPECT_EQ(0, driver.saves);
}

TEST_F(DriverProfile, TheFirstFreeNameIsCreatedWithTheSettingAndTheLowerCasedPath) {
  driver.saved[u"Base1"];  // taken by something else
  EXPECT_EQ(1, ensureDriverProfile("Base", kPath));
  ASSERT_TRUE(driver.saved.count(u"Base2"));
  const Profile& made = driver.saved[u"Base2"];
  EXPECT_EQ(std::vector<std::u16string>{kStored}, made.applications);
  EXPECT_EQ(0u, made.settings.at(renderer::kOptimusRenderingModeSetting));
  EXPECT_EQ(1, driver.saves);
}

TEST_F(DriverProfile, AProfileThatHoldsTheApplicationIsReusedAtEveryStart) {
  EXPECT_EQ(1, ensureDriverProfile("Base", kPath));
  EXPECT_EQ(0, ensureDriverProfile("Base", kPath));
  EXPECT_EQ(0, ensureDriverProfile("Base", "c:\\PROGRAM FILES\\sentrava\\capture64.EXE"));
  EXPECT_EQ(1, driver.saves) << "nothing is saved once the profile lists the application";
  EXPECT_EQ(1, driver.creates);
  EXPECT_EQ(1u, driver.saved.size()) << "no new numbered profile per start";
}

TEST_F(DriverProfile, AHeldApplicationBehindAGapIsFound) {
  driver.saved[u"Base7"].applications.push_back(kStored);
  EXPECT_EQ(0, ensureDriverProfile("Base", kPath));
  EXPECT_EQ(0, driver.creates);
}

TEST_F(DriverProfile, WithEveryNameTakenTheLastProfileGetsTheApplication) {
  for (int n = 1; n <= 254; ++n) {
    const std::string digits = std::to_string(n);
    driver.saved[u"Base" + std::u16string(digits.begin(), digits.end())];
  }
  EXPECT_EQ(1, ensureDriverProfile("Base", kPath));
  EXPECT_EQ(std::vector<std::u16string>{kStored}, driver.saved[u"Base254"].applications);
  EXPECT_EQ(0, driver.creates);
}

TEST(DriverProfileNames, TheWideFormHoldsEachByteAndZerosAfter) {
  const auto wide = renderer::toNvUnicodeString("Ab\xE9");
  EXPECT_EQ(u'A', wide[0]);
  EXPECT_EQ(u'b', wide[1]);
  EXPECT_EQ(0xE9, wide[2]);
  for (std::size_t i = 3; i < wide.size(); ++i) ASSERT_EQ(0, wide[i]);
}

}  // namespace
