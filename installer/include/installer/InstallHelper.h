#pragma once
// The custom actions of the installation package, exported by name from
// libKestrixInstallHelper.so as plain C functions. The first argument of five of them is the
// running installation (our stand-in for the installer's handle); texts are zero-terminated.
// None of them reports a failure to the installer: failures are logged (standard error).

#include "platform/InstallerSession.h"

namespace kestrixinstall {

using Session = sentrava::platform::InstallerSession;

// The library's file name, and the driver program that runs one action of it.
inline constexpr const char* kLibraryFileName = "libKestrixInstallHelper.so";

// The property the 64-bit check sets ("TRUE" or "FALSE").
inline constexpr const char* kWin64BitProperty = "WIN64BIT";
// How long a registration waits for the program it started, in milliseconds (a whole
// decimal number from 1 to 3600000; 60000 when unset or not one). The installation's own
// setting, given like any other property on its command line.
inline constexpr const char* kRegistrationWaitProperty = "KESTRIXREGISTRATIONWAIT";
inline constexpr unsigned kDefaultRegistrationWaitMs = 60000;

// The export names, in the order of the export table.
inline constexpr const char* kIs64BitOS = "Is64BitOS";
inline constexpr const char* kRegister = "Register";
inline constexpr const char* kRegisterServer = "RegisterServer";
inline constexpr const char* kUnregister = "Unregister";
inline constexpr const char* kUnregisterServer = "UnregisterServer";
inline constexpr const char* kIsProcessRunning = "isProcessRunning";
inline constexpr const char* kKillProcess = "killProcess";

// (installation, quiet): 1 on a 64-bit system, else 0; sets WIN64BIT. Quiet 0 posts
// "Is64BitOS" and then "TRUE" or "FALSE".
using Is64BitOSFunction = unsigned (*)(Session* install, int quiet);
// (installation, folder, file, perUser or silent): 0.
using RegistrationFunction = unsigned (*)(Session* install, const char* folder, const char* file,
                                          int flag);
// (program file name): 1 when a process runs that program, else 0 (isProcessRunning); 1
// (killProcess).
using ProcessFunction = int (*)(const char* name);

}  // namespace kestrixinstall

extern "C" {
unsigned Is64BitOS(kestrixinstall::Session* install, int quiet);
unsigned RegisterServer(kestrixinstall::Session* install, const char* folder, const char* file,
                        int perUser);
unsigned UnregisterServer(kestrixinstall::Session* install, const char* folder, const char* file,
                          int perUser);
unsigned Register(kestrixinstall::Session* install, const char* folder, const char* file,
                  int silent);
unsigned Unregister(kestrixinstall::Session* install, const char* folder, const char* file,
                    int silent);
int isProcessRunning(const char* name);
int killProcess(const char* name);
}
