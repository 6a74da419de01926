#pragma once
// Typed readers and writers of record members. Every reading problem (absent when mandatory,
// wrong JSON type, out of range) is a JSONException with code -32602 naming the member.
// Strings travel percent-encoded; writers append members in call order and a repeated name
// throws json::DuplicateName.

#include "json/Element.h"
#include "rpc/JsonException.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace JsonRPC {

[[noreturn]] void missingMember(const char* name);
[[noreturn]] void wrongType(const char* name);
[[noreturn]] void outOfRange(const char* name);

// Mandatory members.
void getMember(const json::Object& object, int32_t& field, const char* name);
void getMember(const json::Object& object, int16_t& field, const char* name);  // low 16 bits
void getMember(const json::Object& object, uint32_t& field, const char* name);
void getMember(const json::Object& object, int64_t& field, const char* name);
void getMember(const json::Object& object, bool& field, const char* name);
void getMember(const json::Object& object, std::string& field, const char* name);
void getMember(const json::Object& object, int32_t& field, const char* name,
               int32_t values);  // enum
// Optional members: absent leaves the field as it was.
void getMember(const json::Object& object, std::optional<int32_t>& field, const char* name);
void getMember(const json::Object& object, std::optional<uint32_t>& field, const char* name);
void getMember(const json::Object& object, std::optional<int64_t>& field, const char* name);
void getMember(const json::Object& object, std::optional<float>& field, const char* name);
void getMember(const json::Object& object, std::optional<double>& field, const char* name);
void getMember(const json::Object& object, std::optional<bool>& field, const char* name);
void getMember(const json::Object& object, std::optional<std::string>& field, const char* name);
void getMember(const json::Object& object, std::optional<int32_t>& field, const char* name,
               int32_t values);

void setMember(json::Object& object, int32_t value, const char* name);
void setMember(json::Object& object, uint32_t value, const char* name);
void setMember(json::Object& object, int64_t value, const char* name);
void setMember(json::Object& object, uint64_t value, const char* name);
void setMember(json::Object& object, float value, const char* name);
void setMember(json::Object& object, double value, const char* name);
void setMember(json::Object& object, bool value, const char* name);
void setMember(json::Object& object, const std::string& value,
               const char* name);  // percent-encoded
void setMember(json::Object& object, const char* value, const char* name);
void setRawMember(json::Object& object, const std::string& value, const char* name);  // as it is
void setMember(json::Object& object, const json::Array& value, const char* name);
void setMember(json::Object& object, const json::Object& value, const char* name);
void setMember(json::Object& object, const std::vector<std::string>& values, const char* name);

void appendElement(json::Array& array, const std::string& value);  // percent-encoded
void appendElement(json::Array& array, const json::Object& value);

}  // namespace JsonRPC
