#include "common/PropertiesFile.h"

#include "common/ConfigNames.h"
#include "platform/Files.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <istream>
#include <mutex>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

const unsigned int PropertiesFile::MAX_LINE = 255;

namespace {

std::recursive_mutex& propertiesLock() {
  static std::recursive_mutex lock;
  return lock;
}

using Lock = std::lock_guard<std::recursive_mutex>;

std::string withLocation(const std::string& location, const std::string& key) {
  return location.empty() ? key : location + ": " + key;
}

std::string errnoText(const std::string& path, int error) {
  return path + ": " + std::strerror(error);
}

std::string boolText(bool value) {
  return value ? sentrava::names::kTrueWords[0] : sentrava::names::kFalseWords[0];
}

// Splits one line into key and value. An empty key means "no entry"; nullopt means the
// line has no entry form at all.
std::optional<std::pair<std::string, std::string>> matchLine(const std::string& line) {
  if (line.empty() || line[0] == sentrava::names::kCommentMark)
    return std::pair{std::string(), std::string()};
  size_t equals = line.find('=');
  if (equals == std::string::npos) return std::nullopt;
  return std::pair{line.substr(0, equals), line.substr(equals + 1)};
}

}  // namespace

class PropertiesImpl {
 public:
  virtual ~PropertiesImpl() = default;
  virtual std::istream* openSource(std::unique_ptr<std::istream>& holder) = 0;
  virtual void save() = 0;
  virtual std::string location() const = 0;
  virtual bool canReload() const = 0;

  // Reads every entry of `in`. Without a filter the map is replaced as a whole (and left
  // empty when a line fails); with a filter, the values of that key only are collected and
  // replace the key's values, and the map is untouched when a line fails.
  void readLines(std::istream& in, const std::string* filter) {
    Lock lock(propertiesLock());
    PropertiesFile::Map read;
    PropertiesFile::Values filtered;
    std::string line;
    for (unsigned lineNumber = 1; std::getline(in, line); ++lineNumber) {
      std::optional<std::pair<std::string, std::string>> entry;
      if (line.size() <= PropertiesFile::MAX_LINE) entry = matchLine(line);
      if (!entry) {
        if (!filter) map.clear();
        throw PropertiesFileParseException(location() + "(" + std::to_string(lineNumber) + "): ");
      }
      if (entry->first.empty()) continue;
      if (!filter)
        read[entry->first].push_back(std::move(entry->second));
      else if (entry->first == *filter)
        filtered.push_back(std::move(entry->second));
    }
    if (!filter) {
      map = std::move(read);
    } else if (filtered.empty()) {
      map.erase(*filter);
    } else {
      map[*filter] = std::move(filtered);
    }
  }

  void readAll() {
    std::unique_ptr<std::istream> holder;
    readLines(*openSource(holder), nullptr);
  }

  const std::string* lookup(const std::string& key, bool reload) {
    Lock lock(propertiesLock());
    if (reload && canReload()) {
      std::unique_ptr<std::istream> holder;
      readLines(*openSource(holder), &key);
    }
    auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second.back();
  }

  void writeLines(std::ostream& out, bool pad) {
    Lock lock(propertiesLock());
    for (const auto& [key, values] : map)
      for (const auto& value : values) out << key << '=' << value << '\n';
    if (pad) {
      std::streamoff position = out.tellp();
      if (position >= 0 && position < static_cast<std::streamoff>(PropertiesFile::kPaddedSize))
        out << std::string(PropertiesFile::kPaddedSize - static_cast<size_t>(position), '\n');
    }
    out.flush();
  }

  PropertiesFile::Map map;
};

namespace {

class StreamImpl : public PropertiesImpl {
 public:
  explicit StreamImpl(std::istream& in) : in_(in) {}
  std::istream* openSource(std::unique_ptr<std::istream>&) override { return &in_; }
  void save() override {}
  std::string location() const override { return {}; }
  bool canReload() const override { return false; }

 private:
  std::istream& in_;
};

class FileImpl : public PropertiesImpl {
 public:
  FileImpl(std::string path, bool pad) : path_(std::move(path)), pad_(pad) {}

  std::istream* openSource(std::unique_ptr<std::istream>& holder) override {
    auto file = std::make_unique<std::ifstream>(path_, std::ios::binary);
    if (!*file) throw PropertiesFileFileException(errnoText(path_, errno));
    holder = std::move(file);
    return holder.get();
  }

  void save() override {
    std::ostringstream text;
    writeLines(text, pad_);
    std::string bytes = text.str();
    if (int error =
            sentrava::platform::replaceFileContents(path_, bytes.data(), bytes.size(), 0600))
      throw PropertiesFileFileException(errnoText(path_, error));
  }

  std::string location() const override { return path_; }
  bool canReload() const override { return true; }

  // Creates a missing file (create) and pads a short one (pad), as construction asks.
  void prepare(bool create) {
    struct stat status {};
    if (create && stat(path_.c_str(), &status) != 0) {
      size_t slash = path_.rfind('/');
      if (slash != std::string::npos && slash > 0) {
        if (int error = sentrava::platform::createFolders(path_.substr(0, slash)))
          throw PropertiesFileFileException(errnoText(path_.substr(0, slash), error));
      }
      padFile(false);
    } else if (pad_) {
      padFile(true);
    }
  }

  // Moves an unreadable file aside so the next construction starts with a fresh one.
  void setAside() {
    std::string aside = path_ + sentrava::names::kBrokenFileSuffix;
    std::rename(path_.c_str(), aside.c_str());
  }

 private:
  void padFile(bool append) {
    int fd =
        open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0600);
    if (fd < 0) throw PropertiesFileFileException(errnoText(path_, errno));
    size_t missing = PropertiesFile::kPaddedSize;
    if (append) {
      struct stat status {};
      off_t size = fstat(fd, &status) == 0 ? status.st_size : 0;
      missing = size >= static_cast<off_t>(missing) ? 0 : missing - static_cast<size_t>(size);
    }
    if (!pad_ && !append) missing = 0;
    std::string padding(missing, '\n');
    int error = sentrava::platform::writeAll(fd, padding.data(), padding.size());
    close(fd);
    if (error) throw PropertiesFileWriteException(path_ + ": ");
  }

  std::string path_;
  bool pad_;
};

void checkEntry(PropertiesImpl& impl, const std::string& key, const std::string& value) {
  auto refuse = [&](const char* why) {
    throw PropertiesFileWriteException(withLocation(impl.location(), key) + ": " + why);
  };
  if (key.empty()) refuse("empty key");
  if (key[0] == sentrava::names::kCommentMark) refuse("key starts a comment");
  if (key.find_first_of(std::string("=\r\n\0", 4)) != std::string::npos)
    refuse("bad character in key");
  if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    refuse("bad character in value");
  if (key.size() + 1 + value.size() > PropertiesFile::MAX_LINE) refuse("line too long");
}

int parseInt(const std::string& location, const std::string& key, int min, int max,
             const std::string& text) {
  // Only the canonical form: "0", or an optional '-' and digits without a leading zero.
  size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
  bool canonical = text.size() > digits && (text[digits] != '0' || text == "0");
  int value = 0;
  if (canonical) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    canonical = error == std::errc() && end == text.data() + text.size();
  }
  if (!canonical) throw IntFormatException(withLocation(location, key));
  if (value < min || value > max)
    throw OutOfRangeException(withLocation(location, key) + ": [" + std::to_string(min) + "," +
                              std::to_string(max) + "]");
  return value;
}

bool parseBool(const std::string& location, const std::string& key, const std::string& text) {
  std::string lower = text;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "1") return true;
  if (lower == "0") return false;
  for (const char* word : sentrava::names::kTrueWords)
    if (lower == word) return true;
  for (const char* word : sentrava::names::kFalseWords)
    if (lower == word) return false;
  throw BoolFormatException(withLocation(location, key));
}

}  // namespace

PropertiesFile::PropertiesFile(std::istream& in) {
  auto impl = std::make_shared<StreamImpl>(in);
  impl->readAll();
  impl_ = std::move(impl);
}

PropertiesFile::PropertiesFile(const std::string& path, bool create, bool pad) {
  Lock lock(propertiesLock());
  auto impl = std::make_shared<FileImpl>(path, pad);
  impl->prepare(create);
  try {
    impl->readAll();
  } catch (const PropertiesFileParseException&) {
    if (create) impl->setAside();
    throw;
  }
  impl_ = std::move(impl);
}

PropertiesFile::~PropertiesFile() = default;

bool PropertiesFile::optionalString(const std::string& key, std::string& out, bool reload) {
  Lock lock(propertiesLock());
  const std::string* value = impl_->lookup(key, reload);
  if (!value) return false;
  out = *value;
  return true;
}

bool PropertiesFile::optionalBool(const std::string& key, bool& out, bool reload) {
  Lock lock(propertiesLock());
  const std::string* value = impl_->lookup(key, reload);
  if (!value) return false;
  out = parseBool(impl_->location(), key, *value);
  return true;
}

bool PropertiesFile::optionalInt(const std::string& key, int& out, int min, int max, bool reload) {
  Lock lock(propertiesLock());
  const std::string* value = impl_->lookup(key, reload);
  if (!value) return false;
  out = parseInt(impl_->location(), key, min, max, *value);
  return true;
}

std::string PropertiesFile::mandatoryString(const std::string& key, bool reload) {
  Lock lock(propertiesLock());
  const std::string* value = impl_->lookup(key, reload);
  if (!value) throw MandatoryValueNotFoundException(withLocation(impl_->location(), key));
  return *value;
}

bool PropertiesFile::mandatoryBool(const std::string& key) {
  Lock lock(propertiesLock());
  return parseBool(impl_->location(), key, mandatoryString(key, false));
}

int PropertiesFile::mandatoryInt(const std::string& key, int min, int max, bool reload) {
  Lock lock(propertiesLock());
  return parseInt(impl_->location(), key, min, max, mandatoryString(key, reload));
}

std::shared_ptr<std::vector<int>> PropertiesFile::allInts(const std::string& key, int min,
                                                          int max) {
  Lock lock(propertiesLock());
  auto result = std::make_shared<std::vector<int>>();
  auto found = impl_->map.find(key);
  if (found != impl_->map.end())
    for (const auto& value : found->second)
      result->push_back(parseInt(impl_->location(), key, min, max, value));
  return result;
}

std::vector<std::string> PropertiesFile::allStrings(const std::string& key) {
  auto found = impl_->map.find(key);
  return found == impl_->map.end() ? std::vector<std::string>() : found->second;
}

unsigned int PropertiesFile::getNameCount() {
  Lock lock(propertiesLock());
  return static_cast<unsigned int>(impl_->map.size());
}

PropertiesFile::ConstIterator PropertiesFile::getBeginIterator() { return impl_->map.cbegin(); }
PropertiesFile::ConstIterator PropertiesFile::getEndIterator() { return impl_->map.cend(); }
std::string PropertiesFile::getLocation() { return impl_->location(); }

void PropertiesFile::set(const std::string& key, const std::string& value) {
  Lock lock(propertiesLock());
  checkEntry(*impl_, key, value);
  impl_->map[key] = {value};
  save();
}
void PropertiesFile::set(const std::string& key, int value) { set(key, std::to_string(value)); }
void PropertiesFile::set(const std::string& key, const char* value) {
  set(key, std::string(value ? value : ""));
}
void PropertiesFile::set(const std::string& key, bool value) { set(key, boolText(value)); }

void PropertiesFile::add(const std::string& key, const std::string& value) {
  Lock lock(propertiesLock());
  checkEntry(*impl_, key, value);
  impl_->map[key].push_back(value);
  save();
}
void PropertiesFile::add(const std::string& key, int value) { add(key, std::to_string(value)); }
void PropertiesFile::add(const std::string& key, const char* value) {
  add(key, std::string(value ? value : ""));
}
void PropertiesFile::add(const std::string& key, bool value) { add(key, boolText(value)); }

void PropertiesFile::setBatch(const Batch& entries) {
  Lock lock(propertiesLock());
  for (const auto& [key, value] : entries) checkEntry(*impl_, key, value);
  for (const auto& [key, value] : entries) impl_->map[key] = {value};
  save();
}

void PropertiesFile::remove(const std::string& key) {
  Lock lock(propertiesLock());
  impl_->map.erase(key);
  save();
}

void PropertiesFile::removeValue(const std::string& key, const std::string& value) {
  Lock lock(propertiesLock());
  auto found = impl_->map.find(key);
  if (found != impl_->map.end()) {
    auto& values = found->second;
    for (auto it = values.begin(); it != values.end(); ++it) {
      if (*it == value) {
        values.erase(it);
        break;
      }
    }
    if (values.empty()) impl_->map.erase(found);
  }
  save();
}

void PropertiesFile::save() {
  Lock lock(propertiesLock());
  impl_->save();
}

void PropertiesFile::save(std::ostream& out, bool pad) { impl_->writeLines(out, pad); }
