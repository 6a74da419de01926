// kestrix-install-helper [NAME=VALUE ...] <action> [arguments ...]
//
// Runs one custom action of libKestrixInstallHelper.so (from this program's own folder) the
// way the installation package calls it, with an installation of its own that starts with
// the NAME=VALUE properties. Prints each message posted ("message: <text>"), each property
// set ("WIN64BIT=FALSE") and the action's answer ("result: <n>"). Exit status 0 when the
// action ran, 1 when the library or its export cannot be found, 2 for a wrong command line.

#include "installer/InstallHelper.h"

#include "platform/InstallerSession.h"
#include "platform/Module.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

namespace ki = kestrixinstall;

int usage() {
  std::fprintf(stderr,
               "usage: kestrix-install-helper [NAME=VALUE ...] <action> [arguments ...]\n"
               "  Is64BitOS <quiet>\n"
               "  RegisterServer | UnregisterServer <folder> <file> <perUser>\n"
               "  Register | Unregister <folder> <file> <silent>\n"
               "  isProcessRunning | killProcess <program file name>\n");
  return 2;
}

// A whole decimal number of at most nine digits, with an optional minus sign.
bool readFlag(const std::string& text, int& value) {
  size_t at = text.size() > 1 && text[0] == '-' ? 1 : 0;
  if (text.size() == at || text.size() - at > 9) return false;
  int magnitude = 0;
  for (size_t i = at; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    magnitude = magnitude * 10 + (text[i] - '0');
  }
  value = at ? -magnitude : magnitude;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> given;
  int next = 1;
  for (; next < argc && std::strchr(argv[next], '=') != nullptr; ++next) {
    std::string word = argv[next];
    size_t equals = word.find('=');
    if (equals == 0) return usage();
    given[word.substr(0, equals)] = word.substr(equals + 1);
  }
  if (next >= argc) return usage();
  const std::string action = argv[next++];
  const std::vector<std::string> args(argv + next, argv + argc);
  const char* const actions[] = {ki::kIs64BitOS,        ki::kRegister,  ki::kRegisterServer,
                                 ki::kUnregister,       ki::kUnregisterServer,
                                 ki::kIsProcessRunning, ki::kKillProcess};
  bool known = false;
  for (const char* name : actions) known = known || action == name;
  if (!known) {
    std::fprintf(stderr, "kestrix-install-helper: %s is no custom action\n", action.c_str());
    return 2;
  }

  const std::string folder = sentrava::platform::moduleFolderOf(reinterpret_cast<const void*>(&usage));
  const std::string libraryPath = folder + "/" + ki::kLibraryFileName;
  void* library = sentrava::platform::openLibrary(libraryPath);
  if (library == nullptr) {
    std::fprintf(stderr, "kestrix-install-helper: cannot load %s: %s\n", libraryPath.c_str(),
                 sentrava::platform::lastLibraryError().c_str());
    return 1;
  }
  void* entry = sentrava::platform::findSymbol(library, action);
  if (entry == nullptr) {
    std::fprintf(stderr, "kestrix-install-helper: %s has no action %s\n", libraryPath.c_str(),
                 action.c_str());
    return 1;
  }

  sentrava::platform::InstallerSession install(given);
  long result = 0;
  int flag = 0;
  if (action == ki::kIs64BitOS) {
    if (args.size() != 1 || !readFlag(args[0], flag)) return usage();
    result = reinterpret_cast<ki::Is64BitOSFunction>(entry)(&install, flag);
  } else if (action == ki::kRegisterServer || action == ki::kUnregisterServer ||
             action == ki::kRegister || action == ki::kUnregister) {
    if (args.size() != 3 || !readFlag(args[2], flag)) return usage();
    result = reinterpret_cast<ki::RegistrationFunction>(entry)(&install, args[0].c_str(),
                                                               args[1].c_str(), flag);
  } else {
    if (args.size() != 1) return usage();
    result = reinterpret_cast<ki::ProcessFunction>(entry)(args[0].c_str());
  }

  for (const std::string& text : install.messages()) std::printf("message: %s\n", text.c_str());
  for (const auto& [name, value] : install.propertiesSet())
    std::printf("%s=%s\n", name.c_str(), value.c_str());
  std::printf("result: %ld\n", result);
  std::fflush(stdout);
  // The library stays loaded: a process it left (a registration program past its wait) is
  // reaped by its watch thread until we exit.
  return 0;
}
