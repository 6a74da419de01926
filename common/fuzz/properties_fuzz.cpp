// Properties text as a store reads it, from a stream and from a file. The first byte cuts
// the rest of the input into two texts A and B. A store read from A must hold exactly the
// entries the text format gives (or refuse A with the parse exception), its getters may
// only throw their own exceptions, and what it saves must read back to the same entries
// (padded, with line feeds after them up to the padded size). A file store of A then
// re-reads one key from B, which must replace that key's values with B's, or leave the
// store as it was when B does not read.

#include "common/PropertiesFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// The entries of a text by the format's rules, or nullopt when a line breaks them.
std::optional<PropertiesFile::Map> entriesOf(const std::string& text) {
  PropertiesFile::Map map;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.size() > PropertiesFile::MAX_LINE) return std::nullopt;
    if (line.empty() || line[0] == '#') continue;
    size_t equals = line.find('=');
    if (equals == std::string::npos) return std::nullopt;
    if (equals == 0) continue;
    map[line.substr(0, equals)].push_back(line.substr(equals + 1));
  }
  return map;
}

PropertiesFile::Map entriesOf(PropertiesFile& store) {
  return PropertiesFile::Map(store.getBeginIterator(), store.getEndIterator());
}

// Reads a store from the text, or nullopt when the store refuses it.
template <class Make>
std::optional<PropertiesFile> read(Make make) {
  try {
    return make();
  } catch (const PropertiesFileParseException&) {
    return std::nullopt;
  }
}

void useGetters(PropertiesFile& store) {
  PropertiesFile::Map map = entriesOf(store);
  for (const auto& [key, values] : map) {
    bool flag = false;
    int number = 0;
    try {
      check(store.optionalBool(key, flag));
    } catch (const BoolFormatException&) {}
    try {
      check(store.optionalInt(key, number, -1000, 1000));
      check(number >= -1000 && number <= 1000 && std::to_string(number) == values.back());
    } catch (const IntFormatException&) {
    } catch (const OutOfRangeException&) {}
    try {
      check(store.allInts(key, INT32_MIN, INT32_MAX)->size() == values.size());
    } catch (const IntFormatException&) {}
  }
  check(store.getNameCount() == map.size());
}

// A private folder for the file store, removed at exit.
class Folder {
 public:
  Folder() {
    // Memory-backed when the system has it: the file is rewritten thousands of times a second.
    path_ = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    path_ += "/properties-fuzz-XXXXXX";
    check(mkdtemp(path_.data()) != nullptr);
  }
  ~Folder() {
    unlink(file().c_str());
    rmdir(path_.c_str());
  }
  std::string file() const { return path_ + "/store.properties"; }

 private:
  std::string path_;
};

void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  check(!out.fail());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string all(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t split = data[0] % (all.size() + 1);
  std::string a = all.substr(0, split), b = all.substr(split);

  std::optional<PropertiesFile::Map> expected = entriesOf(a);
  std::istringstream in(a);
  std::optional<PropertiesFile> store = read([&] { return PropertiesFile(in); });
  check(store.has_value() == expected.has_value());
  if (!store) return 0;
  check(entriesOf(*store) == *expected);
  useGetters(*store);
  std::ostringstream out, padded;
  store->save(out, false);
  std::istringstream back(out.str());
  std::optional<PropertiesFile> again = read([&] { return PropertiesFile(back); });
  check(again && entriesOf(*again) == *expected);
  // Padding is line feeds after the entries, up to the padded size.
  store->save(padded, true);
  size_t fill = out.str().size() < PropertiesFile::kPaddedSize
                    ? PropertiesFile::kPaddedSize - out.str().size()
                    : 0;
  check(padded.str() == out.str() + std::string(fill, '\n'));

  static Folder folder;
  std::string path = folder.file();
  writeText(path, a);
  std::optional<PropertiesFile> file = read([&] { return PropertiesFile(path, false, false); });
  check(file && entriesOf(*file) == *expected);
  std::string key = expected->empty() ? std::string("k") : expected->begin()->first;
  writeText(path, b);
  std::optional<PropertiesFile::Map> later = entriesOf(b);
  PropertiesFile::Map want = *expected;
  if (later) {
    auto found = later->find(key);
    if (found == later->end())
      want.erase(key);
    else
      want[key] = found->second;
  }
  bool refused = false;
  try {
    int number = 0;
    file->optionalInt(key, number, INT32_MIN, INT32_MAX, true);
  } catch (const PropertiesFileParseException&) {
    refused = true;
  } catch (const IntFormatException&) {}
  check(refused == !later);
  check(entriesOf(*file) == want);
  return 0;
}
