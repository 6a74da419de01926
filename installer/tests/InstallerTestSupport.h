#pragma once
// Install folders made of copies for the installer's tests, and a log that keeps its lines.

#include "common/Log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace installertest {

namespace fs = std::filesystem;

inline std::string fixture(const char* variable) {
  const char* path = std::getenv(variable);
  EXPECT_NE(path, nullptr) << variable << " is not set";
  return path ? path : "";
}

// A fresh folder below the test's temporary folder, named after the running test, mode 0755.
inline std::string freshFolder(const std::string& leaf) {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  fs::path folder = fs::path(testing::TempDir()) / (std::string(info->test_suite_name()) + "." +
                                                    info->name()) / leaf;
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms(0755));
  return fs::canonical(folder).string();
}

// Copies `from` to folder/name with mode `mode`; returns the copy's path.
inline std::string copyAs(const std::string& from, const std::string& folder, const std::string& name,
                          fs::perms mode = fs::perms(0755)) {
  fs::path to = fs::path(folder) / name;
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, mode);
  return to.string();
}

inline std::string readText(const std::string& path) {
  std::string text;
  if (FILE* in = std::fopen(path.c_str(), "r")) {
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, got);
    std::fclose(in);
  }
  return text;
}

// The default logger of this program while it lives, keeping every line.
class LogCapture : public Logger {
 public:
  static std::shared_ptr<LogCapture> install() {
    auto capture = std::make_shared<LogCapture>();
    setDefaultLogger(capture);
    return capture;
  }
  void write(const char* line) override {
    std::lock_guard lock(mutex_);
    all_ += line;
  }
  bool has(const std::string& text) {
    std::lock_guard lock(mutex_);
    return all_.find(text) != std::string::npos;
  }
  std::string all() {
    std::lock_guard lock(mutex_);
    return all_;
  }

 private:
  std::mutex mutex_;
  std::string all_;
};

}  // namespace installertest
