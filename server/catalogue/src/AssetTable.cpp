#include "server/catalogue/AssetTable.h"

#include "common/MoxConfig.h"
#include "server/catalogue/CatalogueNames.h"

#include <cctype>
#include <charconv>
#include <limits>

namespace varn {

using orbel::mox::util::MoxStatus;
using orbel::mox::util::MoxStatusVal;
namespace n = names;

namespace {

struct Column {
  const char* name;
  const char* type;
  bool inserted;
};

// The columns 2 to 24 in the order of the table's definition.
const Column kColumns[] = {
    {n::kAssetId, " TEXT NOT NULL", true},  {n::kTitle, " TEXT", true},
    {n::kExtraText1, " TEXT", true},        {n::kDuration, " TEXT", true},
    {n::kCategory, " TEXT DEFAULT 'movie', ", true},
    {n::kExtraText2, " TEXT", true},        {n::kExtraText3, " TEXT", true},
    {n::kSize, n::kTypeA, true},            {n::kTransferredBytes, n::kTypeA, false},
    {n::kTransferredDuration, n::kTypeA, false},
    {n::kStatus, " TEXT NULL", false},      {n::kSourceUri, " TEXT NULL", false},
    {n::kPriority, n::kTypeA, false},       {n::kStatusDetail, n::kTypeB, false},
    {n::kExpiresAt, " TEXT", false},        {n::kPath, " TEXT", true},
    {n::kExtraText4, " TEXT", true},        {n::kQuality, n::kTypeA, true},
    {n::kUserData, " TEXT NULL", true},     {n::kExtraText5, " TEXT", true},
    {n::kExtraNumber, " TEXT", true},       {n::kExtraText6, " TEXT", true},
    {n::kExtraKind, " TEXT", true},         {n::kOwner, " TEXT", true},
};

// The update columns in the order their statements are prepared at open.
const char* const kUpdateColumns[] = {
    n::kUserData, n::kSourceUri,  n::kStatus,       n::kPriority,     n::kSize,
    n::kTransferredBytes,         n::kDuration,     n::kTransferredDuration,
    n::kExpiresAt, n::kStatusDetail, n::kPath,      n::kExtraText4,   n::kExtraNumber,
    n::kExtraText6, n::kExtraText5, n::kOwner};

bool endsWithSeparator(const std::string& type) {
  return type.size() >= 2 && type.compare(type.size() - 2, 2, ", ") == 0;
}

[[noreturn]] void throwStatusOf(const orbel::sqlite_error& error) {
  throw AssetTableError(sqliteErrorToStatus(error.code()), error.code());
}

template <class Action>
void asStatusException(Action&& action) {
  try {
    action();
  } catch (const orbel::sqlite_error& error) {
    throwStatusOf(error);
  }
}

}  // namespace

AssetTableSql::AssetTableSql() {
  tableDefinition = std::string(n::kTable) + n::kRecordIdDefinition;
  std::string insertNames = n::kRecordId, insertParameters = std::string("@") + n::kRecordId;
  const size_t last = std::size(kColumns) - 1;
  for (size_t index = 0; index <= last; ++index) {
    const Column& column = kColumns[index];
    tableDefinition += std::string(column.name) + column.type;
    if (index != last && !endsWithSeparator(column.type)) tableDefinition += ", ";
    if (column.inserted) {
      insertNames += std::string(",") + column.name;
      insertParameters += std::string(", @") + column.name;
    }
  }
  tableDefinition += " );";
  insert = std::string(n::kInsertHead) + n::kTable + " (" + insertNames + n::kInsertMiddle +
           insertParameters + ");";
  remove = std::string(n::kRemoveHead) + n::kTable + " where " + n::kRecordId + " = @" +
           n::kRecordId + ";";
  selectAll = std::string(n::kSelectAllHead) + n::kTable;
  count = std::string(n::kCountHead) + n::kTable;
  maxRecordId = std::string(n::kMaxRecordIdHead) + n::kTable;
  for (const char* column : kUpdateColumns)
    updates.emplace_back(column, std::string("update ") + n::kTable + " set " + column +
                                     n::kUpdateMiddle + n::kRecordId + " = ?;");
}

const AssetTableSql& AssetTableSql::instance() {
  static const AssetTableSql texts;  // built once, under the compiler's lock
  return texts;
}

MoxStatus sqliteErrorToStatus(int sqliteCode) {
  switch (sqliteCode & 0xFF) {
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_AUTH: return makeComponentStatus(3, 11);
    case SQLITE_FULL: return makeComponentStatus(3, 101);
    default: return makeComponentStatus(3, 12);
  }
}

// --- commands ---------------------------------------------------------------------------------

std::shared_ptr<SqliteQueryResult> ListAssetsCommand::execute(AssetDatabase& database) {
  return std::make_shared<SqliteQueryResult>(database.shared_from_this());
}

std::shared_ptr<SqliteQueryResult> InsertAssetCommand::execute(AssetDatabase& database) {
  SqliteStatement& statement = *database.insertStatement();
  auto bind = [&](const char* column, const std::string& value) {
    statement.bindByName(std::string("@") + column, value);
  };
  bind(n::kRecordId, std::to_string(row_.recordId));
  bind(n::kAssetId, row_.assetId);
  bind(n::kTitle, row_.title);
  bind(n::kExtraText1, row_.extraText1);
  bind(n::kDuration, std::to_string(row_.duration));
  bind(n::kCategory, row_.category);
  bind(n::kExtraText2, row_.extraText2);
  bind(n::kExtraText3, row_.extraText3);
  bind(n::kSize, std::to_string(row_.size));
  bind(n::kPath, row_.path);
  bind(n::kExtraText4, row_.extraText4);
  bind(n::kQuality, row_.quality);
  bind(n::kUserData, row_.userData);
  bind(n::kExtraText5, row_.extraText5);
  bind(n::kExpiresAt, row_.expiresAt);  // not a parameter of the insert: skipped
  bind(n::kExtraNumber, std::to_string(row_.extraNumber));
  bind(n::kExtraText6, row_.extraText6);
  bind(n::kExtraKind, row_.extraKind);
  bind(n::kOwner, row_.owner);
  statement.stepAndReset();
  return nullptr;
}

std::shared_ptr<SqliteQueryResult> RemoveAssetCommand::execute(AssetDatabase& database) {
  SqliteStatement& statement = *database.removeStatement();
  statement.bindByName(std::string("@") + n::kRecordId, std::to_string(recordId_));
  statement.stepAndReset();
  return nullptr;
}

std::shared_ptr<SqliteQueryResult> UpdateAssetFieldCommand::execute(AssetDatabase& database) {
  std::shared_ptr<SqliteStatement> statement = database.updateStatement(column_);
  if (!statement) throw detail::NoSuchFieldException(n::kNoUpdateStatement);
  statement->bind(1, value_);
  statement->bind(2, std::to_string(recordId_));
  statement->stepAndReset();
  return nullptr;
}

int32_t CountAssetsCommand::query(AssetDatabase& database) {
  std::shared_ptr<SqliteStatement> statement = database.prepare(text_);
  statement->step();
  return statement->columnCount() > 0 ? statement->columnInt(0) : 0;
}

// --- operations -------------------------------------------------------------------------------

std::shared_ptr<AssetDatabase> openAssetDatabase(const std::string& name) {
  const AssetTableSql& texts = AssetTableSql::instance();
  std::shared_ptr<AssetDatabase> database;
  asStatusException([&] {
    database = std::make_shared<AssetDatabase>(name + n::kDatabaseSuffix, texts.tableDefinition,
                                               n::kSchemaVersion);
  });
  for (const auto& [column, text] : texts.updates) database->prepareUpdateStatement(column, text);
  database->prepareTableStatements(texts.insert, texts.remove, texts.selectAll);
  return database;
}

int32_t countAssets(AssetDatabase& database) {
  CountAssetsCommand command(AssetTableSql::instance().count);
  return database.query(command);
}

int32_t maxRecordId(AssetDatabase& database) {
  CountAssetsCommand command(AssetTableSql::instance().maxRecordId);
  return database.query(command);
}

std::shared_ptr<SqliteQueryResult> listAssets(AssetDatabase& database) {
  ListAssetsCommand command;
  return database.execute(command);
}

namespace {
// Digits with at most one leading sign: the sign and the magnitude; false for anything else or
// a magnitude beyond `limit`.
bool readMagnitude(const std::string& text, uint64_t limit, bool& negative, uint64_t& magnitude) {
  size_t at = 0;
  negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    at = 1;
  }
  const char* begin = text.data() + at;
  const char* end = text.data() + text.size();
  if (begin == end || *begin < '0' || *begin > '9') return false;
  auto [stop, error] = std::from_chars(begin, end, magnitude);
  return error == std::errc() && stop == end && magnitude <= limit;
}
}  // namespace

uint64_t readUnsignedText(const std::string& text, uint64_t max) {
  bool negative;
  uint64_t magnitude;
  if (!readMagnitude(text, max, negative, magnitude)) return 0;
  return negative ? (0 - magnitude) & max : magnitude;
}

int64_t readSignedText(const std::string& text, int64_t min, int64_t max) {
  bool negative;
  uint64_t magnitude;
  if (!readMagnitude(text, uint64_t(max) + 1, negative, magnitude)) return 0;
  if (negative) return magnitude > uint64_t(-(min + 1)) + 1 ? 0 : int64_t(0 - magnitude);
  return magnitude > uint64_t(max) ? 0 : int64_t(magnitude);
}

MoxStatus readStatusDetailText(const std::string& text) {
  std::vector<std::string> fields(1);
  for (char c : text) {
    if (std::ispunct(static_cast<unsigned char>(c)))
      fields.emplace_back();
    else
      fields.back() += c;
  }
  while (fields.size() < 2) fields.emplace_back("0");
  auto word = [](const std::string& digits, bool& ok) {
    if (digits.empty()) return (ok = false, 0u);
    for (char c : digits)
      if (!std::isdigit(static_cast<unsigned char>(c))) return (ok = false, 0u);
    uint64_t value = readUnsignedText(digits, 0xFFFFFFFFu);
    if (value == 0 && digits.find_first_not_of('0') != std::string::npos) ok = false;
    return static_cast<uint32_t>(value);
  };
  bool ok = true;
  const uint32_t first = word(fields[0], ok), second = word(fields[1], ok);
  if (!ok) return MoxStatus();
  return MoxStatus(MoxStatusVal(first), MoxStatusVal(second));
}

std::shared_ptr<AssetRow> readAssetRow(const detail::IRecord& record) {
  auto row = std::make_shared<AssetRow>();
  auto text = [&](const char* column) { return record.value(std::string(column)); };
  auto u32 = [&](const char* column) {
    return static_cast<uint32_t>(readUnsignedText(text(column), 0xFFFFFFFFu));
  };
  row->recordId = u32(n::kRecordId);
  row->assetId = text(n::kAssetId);
  row->title = text(n::kTitle);
  row->duration = u32(n::kDuration);
  row->category = text(n::kCategory);
  row->extraText2 = text(n::kExtraText2);
  row->extraText3 = text(n::kExtraText3);
  row->size = readUnsignedText(text(n::kSize), std::numeric_limits<uint64_t>::max());
  row->userData = text(n::kUserData);
  row->extraText5 = text(n::kExtraText5);
  row->extraText1 = text(n::kExtraText1);
  row->sourceUri = text(n::kSourceUri);
  row->status = text(n::kStatus);
  row->transferredBytes =
      readUnsignedText(text(n::kTransferredBytes), std::numeric_limits<uint64_t>::max());
  row->transferredDuration = u32(n::kTransferredDuration);
  row->expiresAt = text(n::kExpiresAt);
  row->priority = static_cast<int32_t>(readSignedText(text(n::kPriority), INT32_MIN, INT32_MAX));
  row->statusDetail = readStatusDetailText(text(n::kStatusDetail));
  row->path = text(n::kPath);
  row->extraText4 = text(n::kExtraText4);
  row->quality = text(n::kQuality);
  row->extraNumber = u32(n::kExtraNumber);
  row->extraText6 = text(n::kExtraText6);
  row->extraKind = text(n::kExtraKind);
  row->owner = text(n::kOwner);
  return row;
}

void insertAssetRow(AssetDatabase& database, const AssetRow& row) {
  InsertAssetCommand command(row);
  asStatusException([&] { database.execute(command); });
}

void removeAssetRow(AssetDatabase& database, const std::string& recordId) {
  bool digits = !recordId.empty() && recordId.find_first_not_of("0123456789") == std::string::npos;
  if (!digits || recordId.size() > 10 || std::stoull(recordId) > 0xFFFFFFFFull) return;
  RemoveAssetCommand command(static_cast<uint32_t>(std::stoull(recordId)));
  asStatusException([&] { database.execute(command); });
}

namespace {
void updateColumn(const AssetDatabasePtr& database, uint32_t recordId, const char* column,
                  const std::string& value) {
  UpdateAssetFieldCommand command(recordId, column, value);
  if (database) database->execute(command);
}
void updateColumnOrThrowStatus(const AssetDatabasePtr& database, uint32_t recordId,
                               const char* column, const std::string& value) {
  asStatusException([&] { updateColumn(database, recordId, column, value); });
}
}  // namespace

#define SV_ASSET_UPDATE(name, column, how)                                                  \
  void name(const AssetDatabasePtr& database, uint32_t recordId, const std::string& value) { \
    how(database, recordId, column, value);                                                  \
  }
SV_ASSET_UPDATE(setAssetStatus, n::kStatus, updateColumnOrThrowStatus)
SV_ASSET_UPDATE(setAssetPriority, n::kPriority, updateColumnOrThrowStatus)
SV_ASSET_UPDATE(setAssetExtraNumber, n::kExtraNumber, updateColumn)
SV_ASSET_UPDATE(setAssetExtraText4, n::kExtraText4, updateColumn)
SV_ASSET_UPDATE(setAssetExtraText5, n::kExtraText5, updateColumn)
SV_ASSET_UPDATE(setAssetStatusDetail, n::kStatusDetail, updateColumn)
SV_ASSET_UPDATE(setAssetDuration, n::kDuration, updateColumn)
SV_ASSET_UPDATE(setAssetTransferredDuration, n::kTransferredDuration, updateColumn)
SV_ASSET_UPDATE(setAssetExpiresAt, n::kExpiresAt, updateColumn)
SV_ASSET_UPDATE(setAssetExtraText6, n::kExtraText6, updateColumn)
SV_ASSET_UPDATE(setAssetPath, n::kPath, updateColumn)
SV_ASSET_UPDATE(setAssetSize, n::kSize, updateColumn)
SV_ASSET_UPDATE(setAssetTransferredBytes, n::kTransferredBytes, updateColumn)
SV_ASSET_UPDATE(setAssetSourceUri, n::kSourceUri, updateColumn)
SV_ASSET_UPDATE(setAssetUserData, n::kUserData, updateColumn)
SV_ASSET_UPDATE(setAssetOwner, n::kOwner, updateColumn)
#undef SV_ASSET_UPDATE

}  // namespace varn
