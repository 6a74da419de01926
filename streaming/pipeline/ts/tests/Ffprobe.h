// ffprobe as the oracle of the transport-stream, ADTS and PSI readers' tests: its sections
// ("packet", "stream", "program", ...) of one file, each as its keys and values.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tsreadtest {

struct FfprobeSection {
  std::string name;
  std::map<std::string, std::string> fields;  // "tag:language" for tags

  const std::string& operator[](const std::string& key) const;
  bool has(const std::string& key) const { return fields.count(key) != 0; }
  int64_t number(const std::string& key) const;  // decimal or 0x hexadecimal
};

// ffprobe -v error <options...> -of compact <path>.
std::vector<FfprobeSection> ffprobe(const std::string& path,
                                    const std::vector<std::string>& options);
std::vector<FfprobeSection> sectionsNamed(const std::vector<FfprobeSection>& all,
                                          const std::string& name);

}  // namespace tsreadtest
