// The per-sample common-encryption records of a document, and the trick-play index of its sync
// samples.

#include <algorithm>

#include "parsers/isobmff/BoxHeader.h"
#include "parsers/isobmff/CodecConfigurationBoxes.h"
#include "parsers/isobmff/EncryptionBoxes.h"
#include "parsers/isobmff/FourCc.h"
#include "parsers/isobmff/FragmentBoxes.h"
#include "parsers/isobmff/IsoBmffDocument.h"

namespace orbel::abr {

namespace {

constexpr uint32_t kSchemeCenc = fourCc("cenc");
constexpr uint32_t kGroupSeig = fourCc("seig");

// The windows over the whole pssh boxes at `path`, appended in document order.
void listPssh(const IsoBox& root, std::initializer_list<std::string_view> path,
              std::vector<BufferCursor>& out) {
  BoxList found;
  if (!findBoxByPath(root, path, found)) return;
  for (const IsoBox* box : found) out.push_back(box->window());
}

// The sample's bytes, when they lie wholly in the document's data.
bool presentBytes(const SampleRecord& sample, BufferCursor& bytes) {
  const uint32_t size = sample.size.set ? sample.size.value : 0;
  bytes = BufferCursor::window(sample.data, size);
  return bytes.size() == size;
}

// One clear subsample per 65535 bytes (the clear count has 16 bits).
void addClear(std::vector<SubsampleEntry>& out, uint32_t size) {
  do {
    const uint32_t n = std::min<uint32_t>(size, 0xFFFF);
    out.push_back({uint16_t(n), 0});
    size -= n;
  } while (size != 0);
}

// A sample-encryption entry of `entrySize` bytes of auxiliary information, IV size `ivSize`:
// the subsamples it holds stop at its end.
void readAuxEntry(BufferCursor c, uint32_t ivSize, uint32_t entrySize, uint32_t sampleSize,
                  SampleEncryptionRecord& r) {
  r.iv.clear();
  c.copyTo(std::min(ivSize, entrySize), r.iv);  // advances
  r.iv.resize(std::min(ivSize, entrySize), 0);
  if (entrySize > ivSize) {
    uint16_t count = 0;
    c.readBE16(count, 2);
    const uint32_t held = entrySize >= ivSize + 2 ? (entrySize - ivSize - 2) / 6 : 0;
    r.subsamples.resize(std::min<uint32_t>(count, held));
    r.subsampleTotal = 0;
    for (SubsampleEntry& s : r.subsamples) {
      c.readBE16(s.clearBytes, 2);
      c.readBE32(s.protectedBytes, 4);
      r.subsampleTotal += s.clearBytes + s.protectedBytes;
    }
  } else {
    r.subsampleTotal = sampleSize;
    r.subsamples.assign(1, {0, sampleSize});
  }
}

// The first child of `type` whose grouping type is seig.
template <typename Box>
const Box* seigBox(const IsoBox& traf, std::string_view type) {
  for (const IsoBox* b : traf.childBoxes(type)) {
    const auto* box = static_cast<const Box*>(b);
    if (box->groupingType == kGroupSeig) return box;
  }
  return nullptr;
}

template <typename Box>
const Box* cencAuxBox(const IsoBox& traf, std::string_view type) {
  for (const IsoBox* b : traf.childBoxes(type)) {
    const auto* box = static_cast<const Box*>(b);
    if (!box->auxInfo.present || box->auxInfo.type == kSchemeCenc) return box;
  }
  return nullptr;
}

// The index of a sample among all the samples of the fragment's runs (the sync-only form
// skips entries, so a count of the samples visited is not it).
class FragmentSampleIndex {
 public:
  explicit FragmentSampleIndex(const std::vector<TrunRecord>& records) {
    uint64_t sum = 0;
    for (const TrunRecord& r : records) {
      firsts_.push_back(sum);
      sum += r.trun != nullptr ? r.trun->sampleCount : 1;
    }
  }
  uint64_t of(const SampleIterator& s) const {
    return (s.recordIndex() < firsts_.size() ? firsts_[s.recordIndex()] : 0) + s.entryIndex();
  }

 private:
  std::vector<uint64_t> firsts_;
};

}  // namespace

std::shared_ptr<SubsampleMap> makeSubsampleMap(const SampleEncryptionRecord& record) {
  std::vector<SubsampleRange> ranges;
  ranges.reserve(record.subsamples.size());
  for (const SubsampleEntry& s : record.subsamples) {
    SubsampleRange r;
    r.clearBytes = s.clearBytes;
    r.protectedBytes = s.protectedBytes;
    ranges.push_back(r);
  }
  auto map = std::make_shared<SubsampleMap>(std::move(ranges));
  SampleProtection& p = map->protection;
  p.marker = record.marker;
  p.kid = record.kid;
  p.isProtected = record.isProtected;
  p.cryptSkip = record.cryptSkip;
  p.ivLength = uint32_t(std::min<size_t>(record.iv.size(), 16));
  std::copy_n(record.iv.begin(), p.ivLength, p.iv.begin());
  return map;
}

uint32_t IsoBmffDocument::buildEncryptionRecords(bool syncOnly) {
  encryptionRecords_.clear();
  previousSamplesCounted_ = samplesCounted_;
  samplesCounted_ = 0;
  std::vector<BufferCursor> pssh;
  listPssh(*root_, {"moof", "pssh"}, pssh);
  listPssh(*root_, {"moov", "pssh"}, pssh);
  if (tencBox_ != nullptr && schmBox_ != nullptr && schmBox_->schemeType == kSchemeCenc &&
      schmBox_->schemeVersion == 0x10000) {
    buildAuxInfoRecords(syncOnly, pssh);
  } else {
    buildSencRecords(syncOnly, pssh);
  }
  return uint32_t(encryptionRecords_.size());
}

uint32_t IsoBmffDocument::copyEncryptionRecords(std::vector<SampleEncryptionRecord>& out) const {
  out = encryptionRecords_;
  return previousSamplesCounted_;
}

void IsoBmffDocument::buildAuxInfoRecords(bool syncOnly, const std::vector<BufferCursor>& pssh) {
  const TrackEncryptionBox& tenc = *tencBox_;
  BufferCursor all = data_;
  all.rewind();
  for (const IsoBox* moof : root_->childBoxes("moof")) {
    const IsoBox* traf = moof->firstChild("traf");
    if (traf == nullptr) continue;
    const auto* tfhd = static_cast<const TrackFragmentHeaderBox*>(traf->firstChild("tfhd"));
    const auto* saio = cencAuxBox<AuxInfoOffsetsBox>(*traf, "saio");
    const auto* saiz = cencAuxBox<AuxInfoSizesBox>(*traf, "saiz");
    // An empty saio gives no place: as if there were none.
    if (tfhd == nullptr || saio == nullptr || saiz == nullptr || saio->offsets.empty()) continue;
    const auto* sbgp = seigBox<SampleToGroupBox>(*traf, "sbgp");
    const auto* sgpd = seigBox<SampleGroupDescriptionBox>(*traf, "sgpd");
    // Offsets per sample stop at the last one given.
    const uint64_t sampleLimit = saio->offsets.size() > 1
                                     ? std::min<uint64_t>(saiz->sampleCount, saio->offsets.size())
                                     : saiz->sampleCount;
    // The auxiliary information is read from a cursor placed at the moof once (the data may
    // be thousands of pieces; the entries lie just after).
    BufferCursor atMoof = all;
    const bool placed = atMoof.advance(int64_t(moof->absoluteOffset()));
    const uint64_t base = uint32_t(tfhd->baseDataOffset);
    const FragmentSampleIndex index(trunRecords_);
    uint64_t cumulative = 0;  // the sizes of the samples before `cumulativeTo`
    uint64_t cumulativeTo = 0;
    size_t groupEntry = 0;  // the sbgp entry that holds sample i
    uint64_t groupEnd =     // the first sample after it
        sbgp != nullptr && !sbgp->entries.empty() ? sbgp->entries[0].sampleCount : 0;
    for (SampleIterator s = beginSamples(), end = endSamples(); s != end; ++s) {
      const uint64_t i = index.of(s);
      if (i >= sampleLimit) break;
      for (; cumulativeTo < i; ++cumulativeTo) cumulative += saiz->sizeAt(uint32_t(cumulativeTo));
      const uint32_t auxSize = saiz->sizeAt(uint32_t(i));
      const uint64_t at =
          base + (saio->offsets.size() > 1 ? saio->offsets[i] : saio->offsets[0] + cumulative);
      uint8_t isProtected = tenc.defaultIsProtected;
      uint32_t ivSize = tenc.defaultPerSampleIvSize;
      KeyId kid = tenc.defaultKid;
      uint32_t protection = ivSize;
      uint8_t cryptSkip = 0;
      const std::vector<uint8_t>* constantIv = nullptr;
      CencGroupEntry group;
      if (sbgp != nullptr && sgpd != nullptr) {
        // The samples only move forwards: the entry walk goes on from the last one.
        while (groupEntry < sbgp->entries.size() && groupEnd <= i) {
          if (++groupEntry < sbgp->entries.size())
            groupEnd += sbgp->entries[groupEntry].sampleCount;
        }
        if (groupEntry < sbgp->entries.size() && i < groupEnd) {
          const uint32_t g = sbgp->entries[groupEntry].groupDescriptionIndex;
          if (g != 0 && g <= sgpd->descriptions.size()) {
            group = readCencGroupEntry(sgpd->descriptions[g - 1]);
            isProtected = group.isProtected;
            ivSize = group.perSampleIvSize;
            kid = group.kid;
            cryptSkip = uint8_t(group.cryptByteBlock << 4 | group.skipByteBlock);
            protection = uint32_t(isProtected) << 8 | ivSize;
            if (group.constantIvSize != 0) constantIv = &group.constantIv;
          }
        }
      }
      BufferCursor bytes;
      if (!presentBytes(*s, bytes)) continue;
      ++samplesCounted_;
      const bool wanted = !syncOnly || encryptionRecords_.empty() || s->isSync();
      if (isProtected == 0 || !wanted) continue;
      SampleEncryptionRecord r;
      BufferCursor aux = atMoof;
      if (!placed || !aux.advance(int64_t(at))) aux = BufferCursor{};
      readAuxEntry(aux, ivSize, auxSize, bytes.size() > 0 ? uint32_t(bytes.size()) : 0, r);
      r.protection = protection;
      r.kid = kid;
      r.sampleData = bytes;
      r.isProtected = isProtected;
      r.cryptSkip = cryptSkip;
      if (constantIv != nullptr) r.iv = *constantIv;
      r.psshBoxes = pssh;
      encryptionRecords_.push_back(std::move(r));
    }
  }
}

void IsoBmffDocument::buildSencRecords(bool syncOnly, const std::vector<BufferCursor>& pssh) {
  BoxList found;
  const SampleEncryptionBox* senc = nullptr;
  if (findBoxByPath(*root_, {"moof", "traf", "senc"}, found) && !found.empty()) {
    senc = static_cast<const SampleEncryptionBox*>(found.front());
  }
  const SencEntry empty;
  const FragmentSampleIndex index(trunRecords_);
  for (SampleIterator s = beginSamples(), end = endSamples(); s != end; ++s) {
    BufferCursor bytes;
    if (!presentBytes(*s, bytes)) continue;
    const bool wanted = !syncOnly || encryptionRecords_.empty() || s->isSync();
    if (!wanted) continue;
    const uint32_t size = uint32_t(bytes.size());
    SampleEncryptionRecord r;
    if (senc != nullptr) {
      // The sample's own entry: in sync-only builds and documents the samples before it
      // were skipped, so the count of records is not its place.
      const uint64_t i = index.of(s);
      const SencEntry& e = i < senc->entries.size() ? senc->entries[size_t(i)] : empty;
      r.iv = e.iv;
      r.subsampleTotal = e.subsampleTotal;
      r.subsamples = e.subsamples;
      if (!senc->usesSubsamples) {
        r.subsampleTotal = size;
        r.subsamples.assign(1, {0, size});
      }
      r.protection = senc->ivSize;
      r.kid = senc->kid;
      // Without its own parameters the senc takes the key, the protection and the pattern of
      // the track (a cbcs track signals its pattern and constant IV only there).
      if ((senc->flags() & 1) == 0 && tencBox_ != nullptr) {
        r.kid = tencBox_->defaultKid;
        r.isProtected = tencBox_->defaultIsProtected;
        r.cryptSkip =
            uint8_t(tencBox_->defaultCryptByteBlock << 4 | tencBox_->defaultSkipByteBlock);
        if (r.iv.empty() && tencBox_->defaultPerSampleIvSize == 0) {
          r.iv = tencBox_->defaultConstantIv;
        }
      }
    } else {
      r.subsampleTotal = size;
      addClear(r.subsamples, size);
    }
    r.sampleData = bytes;
    r.psshBoxes = pssh;
    encryptionRecords_.push_back(std::move(r));
    ++samplesCounted_;
  }
}

uint32_t IsoBmffDocument::buildIFrameIndex(uint32_t base) {
  iframeIndex_.clear();
  const uint64_t timescale = std::max<uint32_t>(documentTimescale(), 1);
  for (const IsoBox* moof : root_->childBoxes("moof")) {
    // The payload of an mdat right after the moof, with an 8-byte header.
    uint64_t position = moof->absoluteOffset() - base + moof->window().size() + 8;
    const IsoBox* traf = moof->firstChild("traf");
    const auto* trun = traf ? static_cast<const TrackRunBox*>(traf->firstChild("trun")) : nullptr;
    if (trun == nullptr) continue;
    const auto* sdtp = static_cast<const SampleDependencyTypeBox*>(traf->firstChild("sdtp"));
    TrunEntryIterator entries;
    // A run without columns has no sync marks: only its first entry can be indexed.
    entries.attach(trun, false, 1);
    SdtpEntryIterator deps;
    deps.attach(sdtp);
    for (uint32_t i = 0; !entries.atEnd(); ++i) {
      SampleValues r;
      r.completeFrom(entries);
      if (sdtp != nullptr) r.completeFrom(deps);
      const uint32_t size = r.size.set ? r.size.value : 0;
      if (i == 0 || r.isSync()) iframeIndex_.push_back({position, size, i, 0, 0});
      position += size;
      entries.next();
      if (sdtp != nullptr) deps.next();
    }
    if (iframeIndex_.empty()) continue;
    const uint64_t ms = uint64_t(trun->totals.duration.value) * 1000 / timescale;
    const uint64_t share = ms / iframeIndex_.size();
    for (IFrameEntry& e : iframeIndex_) e.durationMs = uint32_t(share);
    iframeIndex_.back().durationMs += uint32_t(ms - share * iframeIndex_.size());
  }
  return uint32_t(iframeIndex_.size());
}

uint32_t IsoBmffDocument::copyIFrameIndex(std::vector<IFrameEntry>& out) const {
  out = iframeIndex_;
  return uint32_t(out.size());
}

int32_t IsoBmffDocument::stepIFrameIndex(uint64_t& position, int32_t timeMs,
                                         StepDirection direction) const {
  const int32_t n = int32_t(iframeIndex_.size());
  if (n == 0) return direction == StepDirection::kForwards ? 0 : -1;
  const bool startZero = position == 0;
  int64_t left = timeMs;
  if (direction == StepDirection::kForwards) {
    int32_t i = 0;
    for (const IFrameEntry& e : iframeIndex_) {
      if (e.position >= position) {
        position = e.position;
        if (left < int64_t{e.durationMs}) return i;
        left -= e.durationMs;
      }
      if (!(i == n - 1 && startZero)) ++i;
    }
    return i;
  }
  int32_t i = n - 1;
  for (auto e = iframeIndex_.rbegin(); e != iframeIndex_.rend(); ++e) {
    if (e->position <= position || position == 0) {
      position = e->position;
      if (left < int64_t{e->durationMs}) return i;
      left -= e->durationMs;
    }
    if (!(i == 0 && startZero)) --i;
  }
  return i;
}

}  // namespace orbel::abr
