#include "monitor/MonitorRecords.h"

#include "rpc/Members.h"

namespace monitor {

void getMember(const json::Object& object, ConfigEntries& field, const char* name) {
  const json::Element* element = object.find(name);
  if (!element) JsonRPC::missingMember(name);
  if (!element->isObject()) JsonRPC::wrongType(name);
  for (const json::Member& member : element->asObject()) {
    std::string value;
    JsonRPC::getMember(element->asObject(), value, member.name.c_str());
    field.entries.emplace_back(member.name, std::move(value));
  }
}

void readRecord(const json::Element& element, ConnectObjectStruct& record) {
  const json::Object& object = element.asObject();
  JsonRPC::getMember(object, record.monitorApiVersion, "monitorApiVersion");
  if (record.monitorApiVersion < 2) JsonRPC::getMember(object, record.initParams, "initParams");
}

SvStatusStruct statusOf(orbel::mox::util::MoxStatusVal word) {
  SvStatusStruct status;
  status.statusType = word.getSeverity();
  double signedWord = static_cast<int32_t>(word.value());
  status.detailedInfo.statusCode = signedWord;
  status.detailedInfo.payload = signedWord;
  return status;
}

SvStatusStruct successStatus() { return statusOf(orbel::mox::util::MoxStatusVal()); }

}  // namespace monitor
