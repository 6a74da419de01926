#pragma once
// The API's description of one asset: a flat record of texts and numbers that the
// content-directory service fills from an asset and the API object fills from page requests.
// It derives four values from what it holds: the record id as a number, base64-unwrapped
// copies of four texts, the expiry in local time, and members of a JSON object text.
//
// The API object knows it as ContentRecord (kestrix/ContentDirectory.h).

#include "common/MoxStatus.h"
#include "common/Uri.h"  // unwrapPrefixedBase64

#include <cstdint>
#include <map>
#include <string>

namespace varn {

class AssetInfo {
 public:
  using MoxStatusVal = orbel::mox::util::MoxStatusVal;
  virtual ~AssetInfo() = default;
  virtual int32_t getRecordId() const = 0;
  virtual const std::string& getAssetId() const = 0;
  virtual const std::string& getExtraText6() const = 0;
  virtual const std::string& getPath() const = 0;
  virtual const std::string& getPlaybackUri() const = 0;
  virtual const std::string& getTitle() const = 0;
  virtual const std::string& getDecodedTitle() const = 0;
  virtual const std::string& getExtraText2() const = 0;
  virtual const std::string& getDecodedExtraText2() const = 0;
  virtual const std::string& getExtraText3() const = 0;
  virtual const std::string& getCategory() const = 0;
  virtual const std::string& getDecodedCategory() const = 0;
  virtual int32_t getDuration() const = 0;
  virtual const std::string& getStatus() const = 0;
  virtual uint64_t getSizeKiB() const = 0;
  virtual uint64_t getTransferredKiB() const = 0;
  virtual int32_t getTransferredDuration() const = 0;
  virtual const std::string& getLocalExpiry() = 0;
  virtual const std::string& getExpiresAt() const = 0;
  virtual const std::string& getReservedText() const = 0;
  virtual MoxStatusVal getStatusDetailFirst() const = 0;
  virtual MoxStatusVal getStatusDetailSecond() const = 0;
  virtual const std::string& getDecodedExtraText5() const = 0;
  virtual std::string getExtraText5Member(const std::string& name) = 0;
  virtual const std::string& getExtraText5() const = 0;
  virtual void setExtraText5(const std::string& text) = 0;
  virtual void setExtraText5Base64(const char* bytes) = 0;
  virtual const std::string& getSecondLocation() const = 0;
  virtual const std::string& getQuality() const = 0;
  virtual int32_t getExtraKind() const = 0;
};

class AssetInfoRecord : public AssetInfo {
 public:
  using MoxStatus = orbel::mox::util::MoxStatus;
  AssetInfoRecord() = default;
  AssetInfoRecord(const AssetInfoRecord&) = default;
  AssetInfoRecord& operator=(const AssetInfoRecord&) = default;

  int32_t getRecordId() const override;
  const std::string& getAssetId() const override { return assetId_; }
  const std::string& getExtraText6() const override { return extraText6_; }
  const std::string& getPath() const override { return path_; }
  const std::string& getPlaybackUri() const override { return playbackUri_; }
  const std::string& getTitle() const override { return title_; }
  const std::string& getDecodedTitle() const override { return decodedTitle_; }
  const std::string& getExtraText2() const override { return extraText2_; }
  const std::string& getDecodedExtraText2() const override { return decodedExtraText2_; }
  const std::string& getExtraText3() const override { return extraText3_; }
  const std::string& getCategory() const override { return category_; }
  const std::string& getDecodedCategory() const override { return decodedCategory_; }
  int32_t getDuration() const override { return duration_; }
  const std::string& getStatus() const override { return status_; }
  uint64_t getSizeKiB() const override { return sizeKiB_; }
  uint64_t getTransferredKiB() const override { return transferredKiB_; }
  int32_t getTransferredDuration() const override { return transferredDuration_; }
  const std::string& getLocalExpiry() override;
  const std::string& getExpiresAt() const override { return expiresAt_; }
  const std::string& getReservedText() const override { return reservedText_; }
  MoxStatusVal getStatusDetailFirst() const override { return statusDetail_.first; }
  MoxStatusVal getStatusDetailSecond() const override { return statusDetail_.second; }
  const std::string& getDecodedExtraText5() const override { return decodedExtraText5_; }
  std::string getExtraText5Member(const std::string& name) override;
  const std::string& getExtraText5() const override { return extraText5_; }
  void setExtraText5(const std::string& text) override;
  void setExtraText5Base64(const char* bytes) override;
  const std::string& getSecondLocation() const override { return secondLocation_; }
  const std::string& getQuality() const override { return quality_; }
  int32_t getExtraKind() const override { return extraKind_; }

  const std::string& getObjectId() const { return objectId_; }
  const std::string& getImportUrl() const { return importUrl_; }
  const std::string& getListName() const { return listName_; }
  int32_t getQualityUnit() const { return qualityUnit_; }
  const MoxStatus& getStatusDetail() const { return statusDetail_; }
  bool hasObjectId() const { return !objectId_.empty() && objectId_ != "0"; }
  void clearObjectId() { objectId_.clear(); }
  void setObjectId(std::string text) { objectId_ = std::move(text); }
  void setRecordId(uint32_t id) { objectId_ = std::to_string(id); }
  void setTitle(const std::string& text);
  void setExtraText2(const std::string& text);
  void setCategory(const std::string& text);
  void setAssetId(std::string text) { assetId_ = std::move(text); }
  void setExtraText3(std::string text) { extraText3_ = std::move(text); }
  void setExtraText6(std::string text) { extraText6_ = std::move(text); }
  void setQuality(std::string text) { quality_ = std::move(text); }
  void setImportUrl(std::string text) { importUrl_ = std::move(text); }
  void setPlaybackUri(std::string text) { playbackUri_ = std::move(text); }
  void setSecondLocation(std::string text) { secondLocation_ = std::move(text); }
  void setStatus(std::string text) { status_ = std::move(text); }
  void setPath(std::string text) { path_ = std::move(text); }
  void setExpiresAt(std::string text) { expiresAt_ = std::move(text); }
  void setListName(std::string text) { listName_ = std::move(text); }
  void setQualityUnit(int32_t unit) { qualityUnit_ = unit; }
  void setDuration(int32_t duration) { duration_ = duration; }
  void setTransferredDuration(int32_t duration) { transferredDuration_ = duration; }
  void setExtraKind(int32_t kind) { extraKind_ = kind; }
  void setSizeKiB(uint64_t size) { sizeKiB_ = size; }
  void setTransferredKiB(uint64_t size) { transferredKiB_ = size; }
  void setStatusDetail(const MoxStatus& status) {
    statusDetail_.first = status.first;
    statusDetail_.second = status.second;
  }

 private:
  std::string objectId_ = "0";
  std::string title_, decodedTitle_, extraText2_, decodedExtraText2_, extraText3_, category_,
      decodedCategory_, assetId_, extraText6_, quality_;
  int32_t qualityUnit_ = 0;
  std::string reservedText_, importUrl_, playbackUri_, secondLocation_;
  int32_t duration_ = 0;
  uint64_t sizeKiB_ = 0, transferredKiB_ = 0;
  int32_t transferredDuration_ = 0;
  std::string status_, path_, expiresAt_, localExpiry_;
  MoxStatus statusDetail_;
  std::string extraText5_, decodedExtraText5_, listName_;
  int32_t reservedNumber_ = 0;
  std::map<std::string, std::string> extraText5Members_;
  int32_t extraKind_ = 0;
};

}  // namespace varn
