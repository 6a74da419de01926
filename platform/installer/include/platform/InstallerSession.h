#pragma once
// The running installation as a custom action sees it, in place of the installer's handle and
// its calls: a bag of named properties (text values), and messages posted to the person who
// installs (an information box with an OK button, on a system that shows them).
//
// The members are virtual: a custom-action library loaded into the installer's process calls
// them through the installer's own object, so one implementation serves both sides.

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sentrava::platform {

class InstallerSession {
 public:
  // The properties the installation starts with (its command line's NAME=VALUE words); they
  // count as given, not as set.
  explicit InstallerSession(std::map<std::string, std::string> initial = {});
  virtual ~InstallerSession();

  // Sets (or replaces) a property; an empty value removes it, as the installer does.
  virtual void setProperty(const std::string& name, const std::string& value);
  // The value, or empty when the property is unset.
  virtual std::string getProperty(const std::string& name) const;
  virtual void message(const std::string& text);

  // The properties set through setProperty, each once in the order first set, with its last
  // value; and the messages in the order posted.
  std::vector<std::pair<std::string, std::string>> propertiesSet() const;
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  std::map<std::string, std::string> properties_;
  std::vector<std::string> setOrder_;
  std::vector<std::string> messages_;
};

}  // namespace sentrava::platform
