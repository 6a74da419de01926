// The handlers of the HLS tags: each validates its tag's value, reports to the parse's
// diagnostics and stores what it accepts in the parser or in the playlist builder.

#include <string>
#include <vector>

#include "parsers/hls/AttributeList.h"
#include "parsers/hls/M3u8Parser.h"

namespace orbel::abr {

namespace {

template <size_t N>
constexpr TextSpan lit(const char (&text)[N]) {
  return TextSpan(text, N - 1);
}

constexpr int32_t kMaxVersion = 6;
// Whole seconds that still fit a signed 32-bit count of milliseconds.
constexpr int32_t kMaxTargetDurationSeconds = 2147483;

constexpr TextSpan kMethod = lit("METHOD");
constexpr TextSpan kUri = lit("URI");
constexpr TextSpan kIv = lit("IV");
constexpr TextSpan kKeyFormat = lit("KEYFORMAT");
constexpr TextSpan kByteRange = lit("BYTERANGE");
constexpr TextSpan kId = lit("ID");
constexpr TextSpan kClass = lit("CLASS");
constexpr TextSpan kStartDate = lit("START-DATE");
constexpr TextSpan kEndDate = lit("END-DATE");
constexpr TextSpan kDuration = lit("DURATION");
constexpr TextSpan kEndOnNext = lit("END-ON-NEXT");
constexpr TextSpan kBandwidth = lit("BANDWIDTH");
constexpr TextSpan kCodecs = lit("CODECS");
constexpr TextSpan kResolution = lit("RESOLUTION");
constexpr TextSpan kAudio = lit("AUDIO");
constexpr TextSpan kVideo = lit("VIDEO");
constexpr TextSpan kSubtitles = lit("SUBTITLES");
constexpr TextSpan kName = lit("NAME");
constexpr TextSpan kGroupId = lit("GROUP-ID");
constexpr TextSpan kType = lit("TYPE");
constexpr TextSpan kAutoselect = lit("AUTOSELECT");
constexpr TextSpan kForced = lit("FORCED");
constexpr TextSpan kDefault = lit("DEFAULT");
constexpr TextSpan kLanguage = lit("LANGUAGE");
constexpr TextSpan kTimeOffset = lit("TIME-OFFSET");
constexpr TextSpan kPrecise = lit("PRECISE");
constexpr TextSpan kTargetTuningTime = lit("ARVENCO-TARGET-TUNING-TIME");

enum class IvResult { Conformant = 0, NonConformant = 1, Invalid = 2 };

int hexNibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "0x" or "0X" and 32 hexadecimal digits is conformant; other texts are read as far as they
// go, a non-digit reading as a zero nibble.
IvResult parseIv(TextSpan text, std::vector<uint8_t>& bytes) {
  const uint32_t n = text.length();
  bytes.assign((n + 1) / 2, 0);
  IvResult result = IvResult::Conformant;
  uint32_t from = 0;
  if (n < 2 || text.data()[0] != '0' || (text.data()[1] != 'x' && text.data()[1] != 'X')) {
    result = IvResult::NonConformant;
  } else {
    from = 2;
    bytes.pop_back();
  }
  if (bytes.size() != 16) result = IvResult::NonConformant;
  size_t out = 0;
  uint32_t digits = 0;
  uint8_t reg = 0;
  const bool odd = (n - from) % 2 != 0;
  for (uint32_t i = from; i < n; ++i) {
    int nibble = hexNibble(text.data()[i]);
    if (nibble < 0) {
      result = IvResult::Invalid;
      nibble = 0;
    }
    reg = static_cast<uint8_t>(reg << 4 | nibble);
    ++digits;
    if (digits % 2 == (odd ? 1u : 0u)) {  // an odd count's first digit is a byte alone
      bytes[out++] = reg;
      reg = 0;
    }
  }
  return result;
}

TextSpan unquoted(TextSpan value) {
  value.unquote('"');
  return value;
}

// BANDWIDTH, CODECS and RESOLUTION, shared by both stream tags.
void readVariantAttributes(const AttributeMap& attributes, int32_t bandwidth,
                           HlsRepresentationBuilder& master, ParseDiagnostics& report,
                           const char* unparsedResolution) {
  master.setBandwidth(bandwidth);
  master.setCodecs(unquoted(attributeValue(attributes, kCodecs)).toString());
  if (!hasAttribute(attributes, kResolution)) return;
  Resolution resolution;
  if (!parseResolution(attributeValue(attributes, kResolution), resolution)) {
    report.reportIgnored(unparsedResolution);
  } else if (resolution.width <= 0 || resolution.height <= 0) {
    report.reportIgnored("RESOLUTION parameter must contain positive integer values only.");
  } else {
    master.setResolution(resolution.width, resolution.height);
  }
}

}  // namespace

void M3u8Parser::onUnrecognisedTag(const TagLine&) {
  report_.reportWarning(
      "Found an unrecognised tag.  Tag will be ignored as per M3U8 specification.");
}

void M3u8Parser::onExtM3u(const TagLine&) {
  if (report_.lineNumber != 1) {
    report_.reportIgnored("Found tag EXTM3U, but tag expected at beginning of file.");
  }
  extM3uSeen_ = true;
}

void M3u8Parser::onVersion(const TagLine& tag) {
  if (tag.value.toInt(version_)) {
    if (version_ <= 0) {
      report_.reportError("Version number value is invalid in EXT-X-VERSION tag.");
    } else if (version_ > kMaxVersion) {
      report_.reportIgnored(
          "Version number in EXT-X-VERSION is greater than maximum supported version.  Some "
          "features may not be supported.");
    }
    return;
  }
  report_.reportIgnored(
      "Couldn't parse version number from EXT-X-VERSION tag. Will assume version " +
      std::to_string(kMaxVersion));
  version_ = kMaxVersion;
}

void M3u8Parser::onTargetDuration(const TagLine& tag) {
  int32_t seconds = 0;
  if (!tag.value.toInt(seconds) || seconds > kMaxTargetDurationSeconds) {
    report_.reportError("Could not parse value from EXT-X-TARGETDURATION.");
  } else if (seconds < 0) {
    report_.reportError("Parameter for EXT-X-TARGETDURATION is negative.");
  } else {
    targetDurationMs_ = seconds * 1000;
  }
}

void M3u8Parser::onMediaSequence(const TagLine& tag) {
  if (!tag.value.toInt(mediaSequence_)) {
    report_.reportError("EXT-X-MEDIA-SEQUENCE tag value could not be interpreted.");
  }
}

void M3u8Parser::onDiscontinuitySequence(const TagLine& tag) {
  if (!tag.value.toInt(discontinuitySequence_)) {
    report_.reportError("EXT-X-DISCONTINUITY-SEQUENCE tag value could not be interpreted.");
  }
}

void M3u8Parser::onEndList(const TagLine&) {
  endListSeen_ = true;
  playlistMode_ = PlaylistMode::Complete;
}

void M3u8Parser::onPlaylistType(const TagLine& tag) {
  if (tag.value.equals("EVENT")) {
    playlistType_ = PlaylistType::Event;
    playlistMode_ = endListSeen_ ? PlaylistMode::Complete : PlaylistMode::Growing;
  } else if (tag.value.equals("VOD")) {
    playlistType_ = PlaylistType::Vod;
    playlistMode_ = PlaylistMode::Complete;
  } else {
    std::string message =
        "Expected EXT-X-PLAYLIST-TYPE value to be either EVENT or VOD.  Event type is marked as '";
    message.append(tag.value.view());
    message += "'.";
    report_.reportError(message);
  }
}

void M3u8Parser::onIFramesOnly(const TagLine&) { iFramesOnly_ = true; }

void M3u8Parser::onExtInf(const TagLine& tag) {
  // The first of the comma-separated parts; the title after it is not read.
  if (tag.value.empty()) {
    report_.reportError("EXTINF tag must have a minimum of 1 comma-separated parameter values.");
    return;
  }
  const TextSpan duration = tag.value.sub(nullptr, tag.value.findUnquoted(','));
  int32_t durationMs = 0;
  if (!parseMilliseconds(duration, durationMs, version_ > 2, false)) {
    report_.reportError("Duration in EXTINF tag is invalid.");
    return;
  }
  if (targetDurationMs_ > 0 && durationMs > targetDurationMs_) {
    report_.reportIgnored(
        "Duration in EXTINF tag exceeds value specified in EXT-X-TARGETDURATION.");
  }
  HlsSegmentBuilder& segment = builder_.mediaSegments();
  segment.setDuration(durationMs);
  segment.setStartTime(programDateTime_);
  if (programDateTime_.isValid()) programDateTime_ = programDateTime_.plus(durationMs);
  extInfPending_ = true;
  extInfDurationMs_ = durationMs;
}

void M3u8Parser::onByteRange(const TagLine& tag) {
  ByteRangeValue range;
  if (!parseByteRangeValue(tag.value, range)) {
    report_.reportError("Error parsing EXT-X-BYTERANGE parameters.");
    return;
  }
  HlsSegmentBuilder& segment = builder_.mediaSegments();
  if (range.hasOffset) {
    segment.setByteRange(range.length, range.offset);
  } else {
    segment.continueByteRange(range.length);
  }
}

void M3u8Parser::onDiscontinuity(const TagLine&) {
  discontinuityPending_ = true;
  discontinuitySequence_ = static_cast<int32_t>(static_cast<uint32_t>(discontinuitySequence_) + 1);
}

void M3u8Parser::onProgramDateTime(const TagLine& tag) {
  programDateTimeSeen_ = true;
  const EpochTime time = EpochTime::fromDateText(tag.value.toString());
  if (time.isValid()) {
    // The date-time is that of the segment it precedes, also when it follows the segment's
    // EXTINF (as ffmpeg writes it): then that segment starts at it and the next one after it.
    if (extInfPending_) {
      builder_.mediaSegments().setStartTime(time);
      programDateTime_ = time.plus(extInfDurationMs_);
    } else {
      programDateTime_ = time;
    }
    return;
  }
  std::string message = "EXT-X-PROGRAM-DATE-TIME value doesn't have the proper format ";
  message.append(tag.value.view());
  message += ".";
  report_.reportError(message);
}

void M3u8Parser::onKey(const TagLine& tag) {
  AttributeMap attributes;
  if (!parseAttributeList(tag.value, attributes)) {
    report_.reportError("METHOD missing from EXT-X-KEY parameter list.");
    return;
  }
  const TextSpan method = attributeValue(attributes, kMethod);
  const bool aes = method.equals("AES-128");
  if (aes || method.equals("SAMPLE-AES")) {
    std::vector<uint8_t> iv;
    if (hasAttribute(attributes, kIv)) {
      const IvResult result = parseIv(attributeValue(attributes, kIv), iv);
      if (result == IvResult::Invalid) report_.reportError("Error parsing IV from EXT-X-KEY tag.");
      if (result != IvResult::Conformant) {
        report_.reportIgnored("Non-conformant IV parameter whilst parsing EXT-X-KEY tag.");
      }
    }
    TextSpan keyFormat = lit("identity");
    if (hasAttribute(attributes, kKeyFormat)) {
      keyFormat = attributeValue(attributes, kKeyFormat);
      if (!keyFormat.unquote('"')) {
        report_.reportIgnored(
            "EXT-X-KEY parameter KEYFORMAT should be quoted string, but contained no quotation.");
      }
    }
    if (!keyFormat.equals("identity")) return;
    if (!hasAttribute(attributes, kUri)) {
      report_.reportError("Missing required URI parameter for tag EXT-X-KEY for method AES-128.");
      return;
    }
    TextSpan uri = attributeValue(attributes, kUri);
    if (!uri.unquote('"')) {
      report_.reportIgnored(
          "EXT-X-KEY parameter URI should be quoted string, but contained no quotation.");
    }
    builder_.addKey(aes ? HlsKeyMethod::Aes128 : HlsKeyMethod::SampleAes, resolve(uri),
                    std::move(iv));
    builder_.recordKeyLine(tag.value);
  } else if (method.equals("NONE")) {
    if (attributes.size() > 1) {
      report_.reportIgnored(
          "Expected no additional parameters for METHOD NONE in EXT-X-KEY parameter list.  Extra "
          "parameters will be ignored");
      for (const auto& [name, value] : attributes) {
        if (name.equals("METHOD")) continue;
        std::string message = "Extra parameter ";
        message.append(name.view());
        message += " will be ignored.";
        report_.reportIgnored(message);
      }
    }
    builder_.addKey(HlsKeyMethod::None, std::string(), {});
  } else {
    report_.reportError("METHOD contains unrecognised value for tag EXT-X-KEY.");
  }
}

void M3u8Parser::onMap(const TagLine& tag) {
  AttributeMap attributes;
  if (!parseAttributeList(tag.value, attributes)) return;
  if ((iFramesOnly_ && version_ < 5) || (!iFramesOnly_ && version_ < 6)) {
    report_.reportError("Tag EXT-X-MAP is present but version(" + std::to_string(version_) +
                        ") is wrong");
    return;
  }
  pendingInitSection_ = std::make_shared<UriEntry>();
  if (!hasAttribute(attributes, kUri)) {
    report_.reportError("Missing required URI parameter for tag EXT-X-MAP");
  } else {
    TextSpan uri = attributeValue(attributes, kUri);
    if (uri.unquote('"')) {
      pendingInitSection_->uri = UriPair{resolve(uri), uri.toString()};
    } else {
      report_.reportIgnored(
          "EXT-X-MAP parameter URI should be quoted string, but contained no quotation.");
    }
  }
  if (hasAttribute(attributes, kByteRange)) {
    const TextSpan range = unquoted(attributeValue(attributes, kByteRange));
    const char* at = range.find('@');
    uint64_t length = 0;
    if (parseDecimalInteger(range.sub(nullptr, at), length)) {
      uint64_t offset = 0;
      if (at == range.end() || !parseDecimalInteger(range.sub(at + 1, nullptr), offset)) offset = 0;
      pendingInitSection_->rangeLength = length;
      pendingInitSection_->rangeStart = offset;
      if (length != 0) pendingInitSection_->flags |= kUriByteRange;
    }
  }
}

void M3u8Parser::onDateRange(const TagLine& tag) {
  dateRangeSeen_ = true;
  AttributeMap attributes;
  if (!parseAttributeList(tag.value, attributes)) return;
  DateRangeRecord record;
  bool rejected = false;
  auto reject = [this, &rejected](const char* message) {
    report_.reportError(message);
    rejected = true;
  };
  if (attributeValue(attributes, kId).empty()) reject("There is no ID in the EXT-X-DATERANGE tag.");
  const TextSpan startText = attributeValue(attributes, kStartDate);
  if (startText.empty()) reject("There is no START-DATE in the EXT-X-DATERANGE tag.");
  const EpochTime start = EpochTime::fromDateText(unquoted(startText).toString());
  if (start.isValid()) {
    record.start = start;
  } else {
    reject("START-DATE attribute value is in incorrect format.");
  }
  const bool hasEnd = hasAttribute(attributes, kEndDate);
  EpochTime end;
  if (hasEnd) {
    end = EpochTime::fromDateText(unquoted(attributeValue(attributes, kEndDate)).toString());
    if (!end.isValid()) {
      reject("END-DATE attribute value is in incorrect format.");
    } else if (end < record.start) {
      reject(
          "The value ot END-DATE attribute must be equal to or later than the value of the "
          "START-DATE attribute.");
    } else {
      record.end = end;
    }
  }
  const bool hasDuration = hasAttribute(attributes, kDuration);
  if (hasDuration) {
    if (!parseMilliseconds(attributeValue(attributes, kDuration), record.durationMs, true, false)) {
      record.durationMs = 0;
    }
    if (hasEnd && hasAttribute(attributes, kStartDate) &&
        !(record.start.plus(record.durationMs) == end)) {
      reject(
          "the value of the END-DATE attribute MUST be equal to the value of the START-DATE "
          "attribute plus the value of the DURATION attribute.");
    }
  }
  const bool hasClass = hasAttribute(attributes, kClass);
  if (hasClass) record.cls = attributeValue(attributes, kClass);
  if (hasAttribute(attributes, kEndOnNext)) {
    if (!hasClass) {
      reject(
          "There is an END-ON-NEXT attribute in the EXT-X-DATERANGE tag, but no CLASS attribute.");
    }
    if (attributeValue(attributes, kEndOnNext).equals("YES")) {
      if (hasDuration) {
        report_.reportError(
            "An EXT-X-DATERANGE tag with an END-ON-NEXT=YES attribute MUST NOT contain DURATION "
            "attribute.");
        return;
      }
      if (hasEnd) {
        report_.reportError(
            "An EXT-X-DATERANGE tag with an END-ON-NEXT=YES attribute MUST NOT contain END-DATE "
            "attribute.");
        return;
      }
      endOnNextClasses_.push_back(record.cls);
      record.endOnNext = true;
    } else {
      report_.reportError(
          "There is an END-ON-NEXT attribute in the EXT-X-DATERANGE tag, but the value is not "
          "YES.");
      return;
    }
  }
  if (rejected) return;
  dateRanges_.push_back(record);
  if (dateRangeSink_ != nullptr) {
    auto map = std::make_shared<DateRangeAttributes>();
    for (const auto& [name, value] : attributes) {
      if (!value.empty()) map->emplace(name.toString(), unquoted(value).toString());
    }
    dateRangeSink_->push_back(std::move(map));
  }
}

void M3u8Parser::onStreamInf(const TagLine& tag) {
  AttributeMap attributes;
  if (!parseAttributeList(tag.value, attributes)) {
    report_.reportError("Error parsing EXT-X-STREAM-INF parameters.");
    return;
  }
  if (!hasAttribute(attributes, kBandwidth)) {
    report_.reportError("BANDWIDTH missing from EXT-X-STREAM-INF parameter list.");
    return;
  }
  HlsRepresentationBuilder& master = builder_.representations();
  int32_t bandwidth = 0;
  if (!attributeValue(attributes, kBandwidth).toInt(bandwidth)) {
    report_.reportError("Expected integer BANDWIDTH parameter in EXT-X-STREAM-INF.");
    return;
  }
  readVariantAttributes(attributes, bandwidth, master, report_,
                        "RESOLUTION parameter could not be parsed in EXT-X-STREAM-INF parameter "
                        "list.");
  if (hasAttribute(attributes, kAudio)) {
    master.setAudioGroup(unquoted(attributeValue(attributes, kAudio)).toString());
  }
  if (hasAttribute(attributes, kVideo)) {
    master.setVideoGroup(unquoted(attributeValue(attributes, kVideo)).toString());
  }
  if (hasAttribute(attributes, kSubtitles)) {
    master.setSubtitlesGroup(unquoted(attributeValue(attributes, kSubtitles)).toString());
  }
  master.setName(attributeValue(attributes, kName).toString());
}

void M3u8Parser::onIFrameStreamInf(const TagLine& tag) {
  AttributeMap attributes;
  if (!parseAttributeList(tag.value, attributes)) {
    report_.reportError("Error parsing EXT-X-I-FRAME-STREAM-INF parameters.");
    return;
  }
  if (!hasAttribute(attributes, kUri)) {
    report_.reportError("URI missing from EXT-X-I-FRAME-STREAM-INF parameter list.");
    return;
  }
  if (!hasAttribute(attributes, kBandwidth)) {
    report_.reportError("BANDWIDTH missing from EXT-X-I-FRAME-STREAM-INF parameter list.");
    return;
  }
  const TextSpan uri = unquoted(attributeValue(attributes, kUri));
  HlsRepresentationBuilder& master = builder_.representations();
  master.setIFrameUri(UriPair{resolve(uri), uri.toString()});
  int32_t bandwidth = 0;
  if (!attributeValue(attributes, kBandwidth).toInt(bandwidth)) {
    report_.reportError("Expected integer BANDWIDTH parameter in EXT-X-I-FRAME-STREAM-INF.");
    return;
  }
  readVariantAttributes(attributes, bandwidth, master, report_,
                        "RESOLUTION parameter could not be parsed in EXT-X-I-FRAME-STREAM-INF "
                        "parameter list.");
  if (hasAttribute(attributes, kVideo)) {
    master.setVideoGroup(unquoted(attributeValue(attributes, kVideo)).toString());
  }
  master.setName(attributeValue(attributes, kName).toString());
}

void M3u8Parser::onMedia(const TagLine& tag) {
  AttributeMap attributes;
  if (!parseAttributeList(tag.value, attributes)) return;
  const bool hasGroup = hasAttribute(attributes, kGroupId);
  const bool hasType = hasAttribute(attributes, kType);
  if (!hasGroup) report_.reportError("GROUP-ID missing from EXT-X-MEDIA parameter list.");
  if (!hasType) report_.reportError("TYPE missing from EXT-X-MEDIA parameter list.");
  const TextSpan type = attributeValue(attributes, kType);
  RenditionKind kind;
  if (type.equals("SUBTITLES")) {
    kind = RenditionKind::Subtitles;
    if (!hasAttribute(attributes, kUri)) {
      report_.reportError("URI missing from EXT-X-MEDIA parameter list.");
      return;
    }
  } else if (type.equals("AUDIO")) {
    kind = RenditionKind::Audio;
  } else if (type.equals("CLOSED-CAPTIONS")) {
    kind = RenditionKind::Other;
  } else {
    return;
  }
  if (!hasGroup) return;
  Rendition rendition(static_cast<int32_t>(kind),
                      unquoted(attributeValue(attributes, kName)).toString(),
                      unquoted(attributeValue(attributes, kGroupId)).toString());
  if (hasAttribute(attributes, kUri)) {
    const TextSpan uri = unquoted(attributeValue(attributes, kUri));
    rendition.setUri(UriPair{resolve(uri), uri.toString()});
  }
  if (!hasAttribute(attributes, kLanguage)) {
    report_.reportIgnored("LANGUAGE missing from EXT-X-MEDIA parameter list.");
  } else {
    rendition.setLanguage(unquoted(attributeValue(attributes, kLanguage)).toString());
  }
  uint32_t flags = 0;
  bool yes = false;
  if (readYesNo(kForced, attributes, yes) && yes) {
    if (kind == RenditionKind::Subtitles) {
      rendition.setForced(true);
      flags |= kRenditionForced;
    } else {
      report_.reportIgnored("FORCED flag was set for non subtitles stream, ignored.");
    }
  }
  yes = false;
  if (readYesNo(kDefault, attributes, yes) && yes) flags |= kRenditionDefault;
  yes = false;
  if (readYesNo(kAutoselect, attributes, yes) && yes) flags |= kRenditionAutoselect;
  rendition.setFlags(flags);
  builder_.representations().setMedia(rendition);
}

void M3u8Parser::onStart(const TagLine& tag) {
  AttributeMap attributes;
  if (!parseAttributeList(tag.value, attributes)) return;
  if (!hasAttribute(attributes, kTimeOffset)) {
    report_.reportError("TIME-OFFSET missing from EXT-X-START parameter list.");
  } else {
    int32_t offset = 0;
    if (parseMilliseconds(attributeValue(attributes, kTimeOffset), offset, true, true)) {
      startOffsetSet_ = true;
      startOffsetMs_ = offset;
    } else {
      report_.reportError("Time Offset in EXT-X-START tag is invalid.");
    }
  }
  if (attributeValue(attributes, kPrecise).findText("YES") !=
      attributeValue(attributes, kPrecise).end()) {
    report_.reportWarning("ignoring PRECISE=YES in EXT-X-START parameter list.");
  }
  if (hasAttribute(attributes, kTargetTuningTime)) {
    int32_t tuning = 0;
    if (parseMilliseconds(attributeValue(attributes, kTargetTuningTime), tuning, true, false)) {
      targetTuningTimeSet_ = true;
      targetTuningTimeMs_ = tuning;
    } else {
      report_.reportError("Target Tuning Time in EXT-x-START tag is invalid.");
    }
  }
}

}  // namespace orbel::abr
