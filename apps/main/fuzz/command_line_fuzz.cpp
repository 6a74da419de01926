// The main program's command line: the arguments after the program name are the input cut
// at NUL bytes. Every value read must come from the argument after its switch, and the
// command line written back from what was read must read back the same.

#include "CommandLine.h"

#include "apps/LaunchNames.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

CommandLine parse(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv{launchnames::kProgramName};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

// Whether `text` is an optional sign and decimal digits of the value `value`.
bool spells(const std::string& text, int value) {
  size_t digits = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (text.size() == digits || text.find_first_not_of("0123456789", digits) != std::string::npos)
    return false;
  return std::strtoll(text.c_str(), nullptr, 10) == value;
}

// Whether some switch `name` is followed by an argument that `matches`.
template <class Matches>
bool follows(const std::vector<std::string>& arguments, const char* name, Matches matches) {
  for (size_t i = 0; i + 1 < arguments.size(); ++i)
    if (arguments[i] == name && matches(arguments[i + 1])) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> arguments;
  if (size > 0) {
    arguments.emplace_back();
    for (size_t i = 0; i < size; ++i) {
      if (data[i] == 0)
        arguments.emplace_back();
      else
        arguments.back().push_back(static_cast<char>(data[i]));
    }
  }
  CommandLine line = parse(arguments);
  namespace names = launchnames;
  if (!line.brand.empty())
    check(follows(arguments, names::kBrandSwitch,
                  [&](const std::string& value) { return value == line.brand; }));
  if (line.port != 0)
    check(follows(arguments, names::kPortSwitch,
                  [&](const std::string& value) { return spells(value, line.port); }));
  if (line.securePort != 0)
    check(follows(arguments, names::kSecurePortSwitch,
                  [&](const std::string& value) { return spells(value, line.securePort); }));
  bool flagged = false;
  for (const std::string& argument : arguments) flagged |= argument == names::kDeactivateSwitch;
  check(!line.flag || flagged);

  std::vector<std::string> written;
  if (line.flag) written.push_back(names::kDeactivateSwitch);
  if (!line.brand.empty()) written.insert(written.end(), {names::kBrandSwitch, line.brand});
  if (line.port != 0)
    written.insert(written.end(), {names::kPortSwitch, std::to_string(line.port)});
  if (line.securePort != 0)
    written.insert(written.end(), {names::kSecurePortSwitch, std::to_string(line.securePort)});
  CommandLine again = parse(written);
  check(again.brand == line.brand && again.port == line.port &&
        again.securePort == line.securePort && again.flag == line.flag &&
        again.complete() == line.complete());
  return 0;
}
