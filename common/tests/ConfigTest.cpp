#include "common/FileUtil.h"
#include "common/MoxConfig.h"
#include "platform/Files.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

using orbel::mox::util::MoxStatus;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

const std::string kBrand = "testbrand";

std::string configFolder() { return getUserDataRoot() + "/" + kBrand + "/"; }
std::string mainFile() { return configFolder() + "sentrava.props"; }
std::string secondFile() { return configFolder() + "user.props"; }
std::string brandFile() { return testsupport::programFolder() + "/brand.props"; }
std::string brandFileAbove() { return testsupport::root() + "/program/brand.props"; }

// Every test starts from no configuration files and a chain that is built anew.
class Config : public ::testing::Test {
 protected:
  void SetUp() override {
    MoxConfig::shutdown();
    MoxConfig::setActiveBrand(kBrand);
    sentrava::platform::removeTree(getUserDataRoot());
    unlink(brandFile().c_str());
    unlink(brandFileAbove().c_str());
  }
  void TearDown() override { MoxConfig::shutdown(); }

  static void writeLayers(const std::string& main, const std::string& second,
                          const std::string& brand) {
    sentrava::platform::createFolders(configFolder());
    writeFile(mainFile(), main);
    writeFile(secondFile(), second);
    writeFile(brandFile(), brand);
  }
};

}  // namespace

TEST_F(Config, FirstUseCreatesTheThreeFiles) {
  MoxConfig::getInstance();
  EXPECT_EQ(kBrand, MoxConfig::getProjectString());
  EXPECT_EQ(8192, testsupport::fileSize(mainFile()));
  EXPECT_EQ(0, testsupport::fileSize(secondFile()));
  EXPECT_EQ("brand.maker=ARVENCO\n", readFile(brandFile()));
  EXPECT_EQ("ARVENCO", *MoxConfig::optionalString("brand.maker", ""));
  EXPECT_EQ(MoxConfig::getInstance(), MoxConfig::getInstance());
  EXPECT_EQ(kBrand, *MoxConfig::getProjectName());
}

TEST_F(Config, GettersFallThroughMainSecondBrandDefault) {
  writeLayers("shared=main\nnum=1\n", "shared=second\nonly2=second\nnum=2\nflag=yes\n",
              "shared=brand\nonlyB=brand\nnum=3\n");
  EXPECT_EQ("main", *MoxConfig::optionalString("shared", "d"));
  EXPECT_EQ("second", *MoxConfig::optionalString("only2", "d"));
  EXPECT_EQ("brand", *MoxConfig::optionalString("onlyB", "d"));
  EXPECT_EQ("d", *MoxConfig::optionalString("none", "d"));
  EXPECT_EQ(1, MoxConfig::optionalInt("num", 9, 0, 10));
  EXPECT_TRUE(MoxConfig::optionalBool("flag", false));
  EXPECT_FALSE(MoxConfig::optionalBool("none", false));
  EXPECT_EQ(7, MoxConfig::optionalInt("none", 7, 0, 10));

  MoxConfig::set("onlyB", std::string("mine"));
  EXPECT_EQ("mine", *MoxConfig::optionalString("onlyB", "d"));
  EXPECT_EQ("shared=brand\nonlyB=brand\nnum=3\n", readFile(brandFile()));
  EXPECT_NE(std::string::npos, readFile(mainFile()).find("onlyB=mine\n"));
  EXPECT_GE(testsupport::fileSize(mainFile()), 8192);
  MoxConfig::add("list", "a");
  MoxConfig::add("list", "b");
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), *MoxConfig::allStrings("list"));
  MoxConfig::removeValue("list", "a");
  EXPECT_EQ((std::vector<std::string>{"b"}), *MoxConfig::allStrings("list"));
  EXPECT_TRUE(MoxConfig::allStrings("only2")->empty());  // the main file only
  EXPECT_THROW(MoxConfig::set("bad", std::string("x\ny=1")),
               orbel::mox::util::MoxUtilExceptionCode<100>);
}

TEST_F(Config, MandatoryGettersReportStatusWords) {
  writeLayers("inMain=50\n", "fifty=50\nword=hello\nb=on\n", "");
  int value = -1;
  MoxStatus status = MoxConfig::mandatoryInt("fifty", value, 0, 10);
  EXPECT_EQ(0x3D000000u, status.first.value());
  EXPECT_EQ(50, value);  // lower layers are read without the bounds
  value = -1;
  EXPECT_EQ(0xFD000064u, MoxConfig::mandatoryInt("inMain", value, 0, 10).first.value());
  EXPECT_EQ(-1, value);
  bool flag = false;
  EXPECT_EQ(0x3D000000u, MoxConfig::mandatoryBool("b", flag).first.value());
  EXPECT_TRUE(flag);
  std::shared_ptr<std::string> text;
  EXPECT_EQ(0x3D000000u, MoxConfig::mandatoryString("word", text).first.value());
  ASSERT_TRUE(text);
  EXPECT_EQ("hello", *text);

  EXPECT_FALSE(AppConfig::getConfigFailed());
  std::shared_ptr<std::string> untouched;
  status = MoxConfig::mandatoryString("nowhere", untouched);
  EXPECT_EQ(0xFD000064u, status.first.value());
  EXPECT_EQ(0xFD000064u, status.second.value());
  EXPECT_FALSE(untouched);
  EXPECT_TRUE(AppConfig::getConfigFailed());  // sticky from here on
}

TEST_F(Config, UnreadableMainFileGetsASecondAttempt) {
  writeLayers(std::string(400, 'x') + "\n", "k=second\n", "");
  EXPECT_EQ("second", *MoxConfig::optionalString("k", "d"));
  EXPECT_TRUE(AppConfig::getConfigFailed());
  EXPECT_TRUE(testsupport::exists(mainFile() + ".broken"));
  EXPECT_EQ(8192, testsupport::fileSize(mainFile()));
}

TEST_F(Config, BrandFileAboveTheProgramFolderIsUsed) {
  writeFile(brandFileAbove(), "where=above\n");
  EXPECT_EQ("above", *MoxConfig::optionalString("where", "d"));
  EXPECT_FALSE(testsupport::exists(brandFile()));
}

TEST_F(Config, WithoutABrandFileTheChainHasTwoLayers) {
  // The program folder cannot take a new brand file while it is gone.
  ASSERT_EQ(0, rmdir(testsupport::programFolder().c_str()));
  EXPECT_EQ("d", *MoxConfig::optionalString("brand.maker", "d"));
  MoxConfig::set("still", 1);
  EXPECT_EQ(1, MoxConfig::optionalInt("still", 0, 0, 1));
  ASSERT_EQ(0, mkdir(testsupport::programFolder().c_str(), 0700));
}

TEST_F(Config, IdentityValuesAndProcessType) {
  MoxConfig::setActiveBrand("");
  EXPECT_EQ(kBrand, MoxConfig::getActiveBrand());
  MoxConfig::setAppRefId("app-1");
  MoxConfig::setAppRefId("");
  EXPECT_EQ("app-1", MoxConfig::getAppRefId());

  MoxConfig::setProcessType(MoxConfig::PlayerManagerProcess);
  MoxConfig::getInstance();
  EXPECT_TRUE(testsupport::exists(getUserDataRoot() + "/PlayerManager/sentrava.props"));
  EXPECT_EQ(getUserDataRoot() + "/PlayerManager", *MoxConfig::getBaseDirectory());
  MoxConfig::setProcessType(MoxConfig::DefaultProcess);
  MoxConfig::shutdown();
  EXPECT_EQ(getUserDataRoot() + "/" + kBrand, *MoxConfig::getBaseDirectory());
  std::string path = "x";
  MoxConfig::appendPMWrapperDir(path);
  EXPECT_EQ("x/PlayerManager", path);
}

TEST_F(Config, StringToBoolReadsAsALexicalConversion) {
  writeLayers("", "", "");
  struct Case {
    const char* text;
    bool whenDefaultFalse, whenDefaultTrue;
  } cases[] = {
      {"1", true, true},    {"0", false, false},   {"001", true, true}, {"+1", true, true},
      {"-0", false, false}, {"000", false, false}, {"-1", false, true}, {"true", false, true},
      {"2", false, true},   {"", false, true},     {" 1", false, true},
  };
  for (const auto& c : cases) {
    MoxConfig::set("b", std::string(c.text));
    EXPECT_EQ(c.whenDefaultFalse, MoxConfig::optionalString2Bool("b", false)) << c.text;
    EXPECT_EQ(c.whenDefaultTrue, MoxConfig::optionalString2Bool("b", true)) << c.text;
  }
  EXPECT_TRUE(MoxConfig::optionalString2Bool("absent", true));
  EXPECT_FALSE(MoxConfig::optionalString2Bool("absent", false));
}

TEST_F(Config, HelpersOverTheConfiguration) {
  MoxConfig::getInstance();
  char buffer[16] = "unchanged";
  copyProjectString(buffer, kBrand.size());  // no room for the terminator
  EXPECT_STREQ("unchanged", buffer);
  copyProjectString(buffer, kBrand.size() + 1);
  EXPECT_EQ(kBrand, buffer);
  EXPECT_EQ(getUserDataRoot() + "/" + kBrand + "/Content", getUserDataFile());
  EXPECT_TRUE(testsupport::exists(getUserDataRoot() + "/" + kBrand));
  EXPECT_EQ(0x3DC00000u, componentSuccessStatus().first.value());
  MoxStatus failure = makeComponentStatus(3, 101);
  EXPECT_EQ(orbel::mox::util::MoxStatusVal(3, 14, 101).value(), failure.first.value());
  EXPECT_EQ(failure.first.value(), failure.second.value());
}

TEST(AppConfigLayer, StreamLayerAndCache) {
  std::istringstream text("a=1\nb=x\n");
  auto layer = AppConfig::createInstance(text);
  EXPECT_EQ(1, layer->mandatoryInt("a", 0, 1));
  EXPECT_THROW(layer->mandatoryBool("b"), BoolFormatException);
  EXPECT_THROW(layer->mandatoryInt("none", 0, 1), MandatoryValueNotFoundException);
  EXPECT_EQ(layer, AppConfig::createInstance("", false, false));  // an empty path: the cached one
  std::string path = testsupport::freshFolder("layer") + "/a.props";
  auto file = AppConfig::createInstance(path, true, false);
  ASSERT_TRUE(file);
  EXPECT_EQ(file, AppConfig::createInstance(path, true, false));
  EXPECT_FALSE(AppConfig::createInstance(path + "/not/a/folder", true, false));
  EXPECT_FALSE(AppConfig::isExiting());
  AppConfig::shutdown();
}
