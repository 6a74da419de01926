#include "server/catalogue/AssetInfoRecord.h"

#include "common/Uri.h"
#include "json/Exception.h"
#include "json/Reader.h"
#include "server/catalogue/CatalogueNames.h"

#include <charconv>
#include <cctype>
#include <ctime>

namespace varn {

namespace {
std::string isoBasic(const std::tm& time) {
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &time);
  return text;
}

// "YYYYMMDDTHHMMSS" (a fraction of a second may follow) as UTC seconds; false when it is no
// such text, names no real date or lies before 1970.
bool readIsoBasic(const std::string& text, std::tm& fields) {
  auto digits = [&](size_t at, size_t count, int& out) {
    if (at + count > text.size()) return false;
    for (size_t i = at; i < at + count; ++i)
      if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    out = std::stoi(text.substr(at, count));
    return true;
  };
  int year, month, day, hour, minute, second;
  if (!digits(0, 4, year) || !digits(4, 2, month) || !digits(6, 2, day) || text.size() < 15 ||
      text[8] != 'T' || !digits(9, 2, hour) || !digits(11, 2, minute) || !digits(13, 2, second))
    return false;
  if (text.size() > 15) {
    if (text[15] != '.' || text.size() == 16) return false;
    for (size_t i = 16; i < text.size(); ++i)
      if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return false;
  fields = std::tm{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  std::tm check = fields;
  const time_t seconds = timegm(&check);
  return check.tm_mday == day && check.tm_mon == month - 1 && year >= 1970 && seconds >= 0;
}
}  // namespace

int32_t AssetInfoRecord::getRecordId() const {
  if (!hasObjectId()) return 0;
  size_t at = 0;
  bool negative = false;
  if (objectId_[0] == '+' || objectId_[0] == '-') {
    negative = objectId_[0] == '-';
    at = 1;
  }
  const char* begin = objectId_.data() + at;
  const char* end = objectId_.data() + objectId_.size();
  if (begin == end || !std::isdigit(static_cast<unsigned char>(*begin))) return 0;
  uint32_t value = 0;
  auto [stop, error] = std::from_chars(begin, end, value);
  if (error != std::errc() || stop != end) return 0;
  return static_cast<int32_t>(negative ? 0u - value : value);
}

void AssetInfoRecord::setTitle(const std::string& text) {
  title_ = text;
  decodedTitle_ = unwrapPrefixedBase64(text);
}

void AssetInfoRecord::setExtraText2(const std::string& text) {
  extraText2_ = text;
  decodedExtraText2_ = unwrapPrefixedBase64(text);
}

void AssetInfoRecord::setCategory(const std::string& text) {
  category_ = text;
  decodedCategory_ = unwrapPrefixedBase64(text);
}

void AssetInfoRecord::setExtraText5(const std::string& text) {
  std::string work = text;
  if (!work.empty() && work[0] == ' ') work = work.size() >= 2 ? work.substr(1, work.size() - 2) : "";
  extraText5_ = text;
  decodedExtraText5_ = unwrapPrefixedBase64(work);
}

void AssetInfoRecord::setExtraText5Base64(const char* bytes) {
  setExtraText5(base64Encode(bytes ? std::string(bytes) : std::string()));
}

std::string AssetInfoRecord::getExtraText5Member(const std::string& name) {
  if (auto found = extraText5Members_.find(name); found != extraText5Members_.end())
    return found->second;
  std::string value;
  try {
    const json::Element document = json::read(decodedExtraText5_);
    value = document.asObject().at(name).asString();
  } catch (const json::Exception&) {
    value.clear();
  }
  extraText5Members_[name] = value;
  return value;
}

const std::string& AssetInfoRecord::getLocalExpiry() {
  if (expiresAt_.empty() || !localExpiry_.empty()) return localExpiry_;
  const time_t latest = 2147471947;  // the last instant every 32-bit clock can show
  std::tm fields{};
  gmtime_r(&latest, &fields);
  localExpiry_ = isoBasic(fields);
  std::string compact;
  for (char c : expiresAt_)
    if (c != '-' && c != ':') compact += c;
  if (!readIsoBasic(compact, fields) || fields.tm_year + 1900 > 2037) return localExpiry_;
  const time_t utc = timegm(&fields);
  std::tm local{};
  if (localtime_r(&utc, &local)) localExpiry_ = isoBasic(local);
  return localExpiry_;
}

}  // namespace varn
