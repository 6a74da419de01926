#include "server/api/ResponseFlattener.h"

#include "common/Exceptions.h"
#include "common/Uri.h"
#include "json/Reader.h"
#include "json/Writer.h"
#include "server/api/ResultStatus.h"

namespace quorvinapi {

namespace {

constexpr const char* kEmptyObject = "{}";

// The JSON text of the named member of the whole response read again: the member as an
// object ({} when it is not one), or {} when the response does not read.
std::string memberText(const std::string& response, const char* name) {
  try {
    json::Object whole;
    json::read(response, whole);
    const json::Element* member = whole.find(name);
    return member && member->isObject() ? json::write(member->asObject())
                                        : std::string(kEmptyObject);
  } catch (const json::Exception&) {
    return kEmptyObject;
  }
}

json::Object readFields(const std::string& text) {
  json::Object fields;
  try {
    json::read(text, fields);
  } catch (const json::StructureError&) {
    throw ALExceptionCantParseUpnpResponse();
  } catch (...) {
    throw ALExceptionCode<alcode::kResponseProcessingFailed>();
  }
  return fields;
}

}  // namespace

void parseUpnpResponse(const std::string& response, AttributeMap& map) {
  // The probe keeps the members read before a failure; the failure itself is not ours to
  // report here.
  json::Object probe;
  try {
    json::read(response, probe);
  } catch (const json::Exception&) {}
  const bool hasFields = probe.contains(kResponseFieldsMember);
  const bool hasKept = probe.contains(kResponseKeptMember);

  const std::string fieldsText = hasFields ? memberText(response, kResponseFieldsMember) : response;
  std::string keptText = kEmptyObject;
  if (hasKept)
    keptText = memberText(response, kResponseKeptMember);
  else if (!hasFields)
    keptText = response;
  map[kResponseKeptMember] = keptText;

  // When the whole response is flattened, its kept member is already stored whole: flattening
  // it too would put the empty text of an object over it.
  const bool skipKept = !hasFields;
  const json::Object fields = readFields(fieldsText);
  for (const json::Member& member : fields) {
    if (skipKept && member.name == kResponseKeptMember) continue;
    map[member.name] = member.value.isString() ? member.value.asString() : std::string();
  }
  for (const json::Member& member : fields) {
    if (!member.value.isArray() || (skipKept && member.name == kResponseKeptMember)) continue;
    std::string& entry = map[member.name];
    bool first = true;
    for (const json::Element& element : member.value.asArray()) {
      if (!first) entry += ';';
      first = false;
      if (element.isString()) entry += element.asString();
    }
  }
}

void base64EncodeValues(AttributeMap& map) {
  for (auto& [key, value] : map) value = base64Encode(value);
}

}  // namespace quorvinapi
