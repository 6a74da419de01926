#pragma once
// Helpers of the catalogue's tests: fresh folders, the sqlite3 command-line tool as the oracle
// of what a database file holds, and a short busy schedule.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace cataloguetest {

// A folder of the test root that an unprivileged child can reach too.
inline std::string folder(const std::string& name) {
  chmod(testsupport::root().c_str(), 0755);
  const std::string made = testsupport::freshFolder(name);
  chmod((testsupport::root() + "/scratch").c_str(), 0755);
  chmod(made.c_str(), 0755);
  return made;
}

inline std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// What `sqlite3 -batch <file> <sql>` prints (standard output), with its exit status.
inline std::string sqliteShell(const std::string& file, const std::string& sql, int* exitStatus = nullptr) {
  const std::string command = "sqlite3 -batch " + quoted(file) + " " + quoted(sql) + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(nullptr, pipe) << command;
  std::string out;
  std::array<char, 4096> buffer;
  while (pipe && std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe)) out += buffer.data();
  const int status = pipe ? pclose(pipe) : -1;
  if (exitStatus) *exitStatus = status;
  else EXPECT_EQ(0, status) << command << "\n" << out;
  return out;
}

}  // namespace cataloguetest
