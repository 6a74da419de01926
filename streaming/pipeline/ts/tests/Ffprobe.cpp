#include "Ffprobe.h"

#include <sstream>

#include "enginetest/StreamFixtures.h"

namespace tsreadtest {

const std::string& FfprobeSection::operator[](const std::string& key) const {
  static const std::string none;
  const auto it = fields.find(key);
  return it == fields.end() ? none : it->second;
}

int64_t FfprobeSection::number(const std::string& key) const {
  const std::string& v = (*this)[key];
  if (v.empty() || v == "N/A") return 0;
  return std::stoll(v, nullptr, v.rfind("0x", 0) == 0 ? 16 : 10);
}

std::vector<FfprobeSection> ffprobe(const std::string& path,
                                    const std::vector<std::string>& options) {
  std::vector<std::string> argv = {"ffprobe", "-v", "error"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"-of", "compact", path});
  std::istringstream out(enginetest::runProgram(argv));
  std::vector<FfprobeSection> sections;
  for (std::string line; std::getline(out, line);) {
    const std::vector<std::string> parts = enginetest::splitFields(line, '|');
    if (parts.empty()) continue;
    FfprobeSection s;
    s.name = parts[0];
    for (size_t i = 1; i < parts.size(); ++i) {
      const size_t eq = parts[i].find('=');
      if (eq != std::string::npos) s.fields[parts[i].substr(0, eq)] = parts[i].substr(eq + 1);
    }
    sections.push_back(std::move(s));
  }
  return sections;
}

std::vector<FfprobeSection> sectionsNamed(const std::vector<FfprobeSection>& all,
                                          const std::string& name) {
  std::vector<FfprobeSection> out;
  for (const auto& s : all)
    if (s.name == name) out.push_back(s);
  return out;
}

}  // namespace tsreadtest
