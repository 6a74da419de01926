#pragma once
// The main program's command line: "-b" brand, "-p" port, "-sp" secure port and the
// deactivate switch.

#include <string>

struct CommandLine {
  std::string brand;
  int port = 0;
  int securePort = 0;
  bool flag = false;

  // The server needs a brand and both ports.
  bool complete() const { return !brand.empty() && port != 0 && securePort != 0; }
};

// Walks the arguments after the program name. Switches match whole and case-sensitively;
// other arguments are skipped one at a time. A port value must be a whole decimal integer
// (optional sign); one that is not, or a value switch with nothing after it, leaves the
// value as it was. A switch given twice keeps its last good value.
CommandLine parseCommandLine(int argc, const char* const* argv);

// The text printed, with a line feed, when a required value is missing.
inline constexpr const char* kMissingParametersText = "Not all required parameters provided!!!";
