#pragma once
// A store of keys, each with a list of string values, read from a text file (or a stream)
// of "key=value" lines and, for a file, written back after every change.
//
// Text format: one entry per line, the key, "=", the value and a line feed. Empty lines
// (the padding of configuration files) and lines starting with "#" carry no entry. A line
// holds at most MAX_LINE characters without its line feed. Keys are sorted byte-wise; the
// values of one key keep their order and the single-value getters use the last one.
//
// Keys may not be empty, start with "#", or contain "=", CR, LF or NUL; values may not
// contain CR, LF or NUL; and a line may not grow beyond MAX_LINE. Changes that break these
// rules throw PropertiesFileWriteException and leave the store as it was, so a saved file
// always reads back to the same entries.

#include "common/Exceptions.h"

#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class AppConfig;
class MoxConfig;
class PropertiesImpl;

class PropertiesFile {
 public:
  static const unsigned int MAX_LINE;  // 255
  static constexpr size_t kPaddedSize = 8192;

  using Values = std::vector<std::string>;
  using Map = std::map<std::string, Values>;
  using ConstIterator = Map::const_iterator;
  using Batch = std::vector<std::pair<std::string, std::string>>;

  // A store read at once from `in`; it is never saved. The stream must outlive the store.
  explicit PropertiesFile(std::istream& in);
  // A store backed by the file at `path`. With `create`, a missing file is created (with its
  // folders); with `pad`, the file always holds at least kPaddedSize bytes.
  PropertiesFile(const std::string& path, bool create, bool pad);
  ~PropertiesFile();
  PropertiesFile(const PropertiesFile&) = default;  // copies share one store
  PropertiesFile& operator=(const PropertiesFile&) = default;

  // `reload` re-reads the key from the file first (a stream store has nothing to re-read).
  bool optionalBool(const std::string& key, bool& out, bool reload = false);
  bool optionalInt(const std::string& key, int& out, int min, int max, bool reload = false);
  bool mandatoryBool(const std::string& key);
  int mandatoryInt(const std::string& key, int min, int max, bool reload = false);
  std::shared_ptr<std::vector<int>> allInts(const std::string& key, int min, int max);
  unsigned int getNameCount();
  // Not locked: the caller must not change the store while it iterates.
  ConstIterator getBeginIterator();
  ConstIterator getEndIterator();

  void set(const std::string& key, const std::string& value);
  void set(const std::string& key, int value);
  void set(const std::string& key, const char* value);
  void set(const std::string& key, bool value);
  void add(const std::string& key, const std::string& value);
  void add(const std::string& key, int value);
  void add(const std::string& key, const char* value);
  void add(const std::string& key, bool value);
  void setBatch(const Batch& entries);
  void remove(const std::string& key);
  void removeValue(const std::string& key, const std::string& value);

  void save();
  void save(std::ostream& out, bool pad);

 private:
  friend class AppConfig;
  friend class MoxConfig;

  bool optionalString(const std::string& key, std::string& out, bool reload = false);
  std::string mandatoryString(const std::string& key, bool reload = false);
  std::vector<std::string> allStrings(const std::string& key);
  std::string getLocation();

  std::shared_ptr<PropertiesImpl> impl_;
};
