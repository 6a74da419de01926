#include "platform/InstallerSession.h"

#include <algorithm>

namespace sentrava::platform {

InstallerSession::InstallerSession(std::map<std::string, std::string> initial)
    : properties_(std::move(initial)) {}

InstallerSession::~InstallerSession() = default;

void InstallerSession::setProperty(const std::string& name, const std::string& value) {
  if (std::find(setOrder_.begin(), setOrder_.end(), name) == setOrder_.end())
    setOrder_.push_back(name);
  if (value.empty())
    properties_.erase(name);
  else
    properties_[name] = value;
}

std::string InstallerSession::getProperty(const std::string& name) const {
  auto found = properties_.find(name);
  return found == properties_.end() ? std::string() : found->second;
}

void InstallerSession::message(const std::string& text) { messages_.push_back(text); }

std::vector<std::pair<std::string, std::string>> InstallerSession::propertiesSet() const {
  std::vector<std::pair<std::string, std::string>> set;
  for (const std::string& name : setOrder_) set.emplace_back(name, getProperty(name));
  return set;
}

}  // namespace sentrava::platform
