#pragma once
// A marker file "<flag>.flag" in a folder below the user data root: a fact that several
// processes of one user share by its existence (downloads running, server stopped on
// purpose, ...).

#include <string>

class FlagFile {
 public:
  // Creates the folder when missing; when that fails, set() fails and exists() is false.
  FlagFile(const std::string& folder, const std::string& flag);

  bool set();  // true when the file exists or was created
  bool exists() const;
  bool remove();  // true when the file no longer exists
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
