#pragma once
// The session's memory of moved addresses: an ordered map from an address to the one that
// replaces it, with the identity rewriting hooks through which every built address passes.

#include <cstdint>
#include <map>
#include <string>

namespace orbel::abr {

class UrlRedirectMap {
 public:
  virtual ~UrlRedirectMap() = default;
  // Copies `in` to `out`; 1 means usable.
  virtual int32_t rewrite(const std::string& in, std::string& out);
  virtual void finalize(const std::string& in, std::string& out);
  virtual void clear();

  // An empty value removes the key.
  void set(const std::string& key, const std::string& value);
  void erase(const std::string& key) { entries_.erase(key); }
  // A relative reference under a known absolute base resolves against the directory of the
  // base's replacement (remembered for the item when asked); otherwise the item itself. The
  // result is then replaced by its own entry, one step.
  std::string resolve(const std::string& itemUrl, const std::string& baseUrl,
                      const std::string& relativeUrl, bool remember);

  const std::map<std::string, std::string>& entries() const { return entries_; }

 private:
  std::map<std::string, std::string> entries_;
};

// Letters followed by "://".
bool isAbsoluteUrl(const std::string& url);

}  // namespace orbel::abr
