#include "server/catalogue/Sqlite.h"

#include "server/catalogue/CatalogueNames.h"

#include <cstdlib>
#include <cstdio>

namespace orbel {

namespace {
std::string errorText(sqlite3* connection, int code) {
  std::string text = connection ? sqlite3_errmsg(connection) : sqlite3_errstr(code);
  if (code != 0) text += std::string(" ") + varn::names::kSqliteErrorWord + "=" + std::to_string(code);
  return text;
}
}  // namespace

sqlite_error::sqlite_error(sqlite3* connection, int code)
    : message_(errorText(connection, code)), code_(code) {}
sqlite_error::sqlite_error(std::string message, int code)
    : message_(std::move(message)), code_(code) {}

}  // namespace orbel

namespace varn {

namespace {
std::mutex scheduleMutex;
std::vector<std::chrono::milliseconds>& scheduleSlot() {
  static std::vector<std::chrono::milliseconds> schedule = defaultBusySchedule();
  return schedule;
}

// SQLite's busy handler: `attempt` counts the earlier calls for the same lock.
int sqliteBusyWait(void*, int attempt) {
  std::chrono::milliseconds wait;
  {
    std::lock_guard lock(scheduleMutex);
    const auto& schedule = scheduleSlot();
    if (attempt < 0 || static_cast<size_t>(attempt) >= schedule.size()) return 0;
    wait = schedule[static_cast<size_t>(attempt)];
  }
  sqlite3_sleep(static_cast<int>(wait.count()));
  return 1;
}
}  // namespace

std::vector<std::chrono::milliseconds> defaultBusySchedule() {
  std::vector<std::chrono::milliseconds> schedule;
  for (int n = 0; n <= 6; ++n) schedule.emplace_back(100 << n);
  return schedule;
}

void setBusySchedule(std::vector<std::chrono::milliseconds> schedule) {
  std::lock_guard lock(scheduleMutex);
  scheduleSlot() = std::move(schedule);
}

std::vector<std::chrono::milliseconds> busySchedule() {
  std::lock_guard lock(scheduleMutex);
  return scheduleSlot();
}

std::recursive_mutex& sqliteGlobalLock() {
  static std::recursive_mutex lock;
  return lock;
}

// --- connection -------------------------------------------------------------------------------

SqliteConnection::SqliteConnection(const std::string& path) {
  int result;
  {
    std::lock_guard lock(sqliteGlobalLock());
    result = sqlite3_open_v2(path.c_str(), &handle_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                             nullptr);
  }
  if (result != SQLITE_OK) {
    // A failed open still hands out a handle (for its error text); it is closed here.
    orbel::sqlite_error error(handle_, result);
    sqlite3_close(handle_);
    handle_ = nullptr;
    throw error;
  }
  sqlite3_extended_result_codes(handle_, 0);
  sqlite3_busy_handler(handle_, sqliteBusyWait, nullptr);
}

SqliteConnection::~SqliteConnection() { sqlite3_close(handle_); }

void SqliteConnection::exec(const std::string& text) {
  int result = sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, nullptr);
  if (result != SQLITE_OK) throw orbel::sqlite_error(handle_, result);
}

// --- statement --------------------------------------------------------------------------------

SqliteStatement::SqliteStatement(std::shared_ptr<SqliteConnection> connection,
                                 const std::string& text)
    : connection_(std::move(connection)) {
  int result;
  {
    std::lock_guard lock(sqliteGlobalLock());
    result = sqlite3_prepare_v2(connection_->handle(), text.c_str(), -1, &statement_, nullptr);
  }
  if (result != SQLITE_OK) fail(result);
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

void SqliteStatement::fail(int code) const {
  throw orbel::sqlite_error(connection_->handle(), code);
}

void SqliteStatement::bind(int index, const std::string& value) {
  int result = value.empty() ? sqlite3_bind_null(statement_, index)
                             : sqlite3_bind_text(statement_, index, value.data(),
                                                 static_cast<int>(value.size()), SQLITE_TRANSIENT);
  if (result != SQLITE_OK) fail(result);
}

void SqliteStatement::bindByName(const std::string& name, const std::string& value) {
  int index = sqlite3_bind_parameter_index(statement_, name.c_str());
  if (index != 0) bind(index, value);
}

bool SqliteStatement::step() {
  int result;
  {
    std::lock_guard lock(sqliteGlobalLock());
    result = sqlite3_step(statement_);
  }
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE || result == SQLITE_OK) return false;
  // The statement's error is the connection's; reset so it can be used again.
  orbel::sqlite_error error(connection_->handle(), result);
  sqlite3_reset(statement_);
  throw error;
}

void SqliteStatement::reset() {
  int result = sqlite3_reset(statement_);
  if (result != SQLITE_OK) fail(result);
}

void SqliteStatement::stepAndReset() {
  step();
  reset();
}

int SqliteStatement::columnCount() const { return sqlite3_column_count(statement_); }

std::string SqliteStatement::columnName(int column) const {
  const char* name = sqlite3_column_origin_name(statement_, column);
  return name ? name : "";
}

std::string SqliteStatement::columnText(int column) const {
  const unsigned char* text = sqlite3_column_text(statement_, column);
  if (!text) return {};
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
}

int SqliteStatement::columnInt(int column) const { return sqlite3_column_int(statement_, column); }

// --- transaction ------------------------------------------------------------------------------

SqliteTransaction::SqliteTransaction(std::shared_ptr<SqliteConnection> connection, int mode)
    : connection_(std::move(connection)) {
  const char* begin = mode >= 0 && mode < 3 ? names::kBeginStatements[static_cast<size_t>(mode)]
                                            : "";
  connection_->exec(begin);
}

SqliteTransaction::~SqliteTransaction() {
  if (!committed_) sqlite3_exec(connection_->handle(), "rollback;", nullptr, nullptr, nullptr);
}

void SqliteTransaction::commit() {
  connection_->exec("commit;");
  committed_ = true;
}

// --- rows -------------------------------------------------------------------------------------

namespace {
// The column names of the first row ever built; they name the fields by index.
std::vector<std::string>& rowColumnNames() {
  static std::vector<std::string> names;
  return names;
}
std::once_flag rowColumnNamesOnce;
}  // namespace

SqliteRow::SqliteRow(const SqliteStatement& statement) {
  std::vector<std::string> order;
  for (int column = 0; column < statement.columnCount(); ++column) {
    std::string name = statement.columnName(column);
    values_.emplace(name, statement.columnText(column));  // the first column of a name wins
    order.push_back(std::move(name));
  }
  std::call_once(rowColumnNamesOnce, [&] { rowColumnNames() = std::move(order); });
}

uint32_t SqliteRow::fieldCount() const { return static_cast<uint32_t>(values_.size()); }

std::string SqliteRow::fieldName(uint32_t index) const {
  const auto& names = rowColumnNames();
  if (index >= names.size()) throw detail::NoSuchFieldException(std::to_string(index));
  return names[index];
}

std::string SqliteRow::value(uint32_t) const {
  throw detail::NoSuchFieldException(names::kNoFieldByIndex);
}

std::string SqliteRow::value(const std::string& name) const {
  auto found = values_.find(name);
  if (found == values_.end()) throw detail::NoSuchFieldException(name);
  return found->second;
}

SqliteRowIterator::SqliteRowIterator(const AssetDatabase& database)
    : statement_(database.prepare(database.selectAllText())) {
  advance();
}

std::shared_ptr<detail::IRecord> SqliteRowIterator::current() {
  if (!row_) advance();
  return row_;
}

void SqliteRowIterator::advance() {
  hasRow_ = statement_->step();
  if (hasRow_) row_ = std::make_shared<SqliteRow>(*statement_);
}

void SqliteRowIterator::rewind() { throw detail::NoSuchFieldException(names::kIteratorSixthSlot); }

std::shared_ptr<SqliteRowIterator> SqliteQueryResult::openIterator() const {
  return std::make_shared<SqliteRowIterator>(*database_);
}

// --- database ---------------------------------------------------------------------------------

AssetDatabase::AssetDatabase(const std::string& path, std::string tableDefinition,
                             int32_t version)
    : connection_(std::make_shared<SqliteConnection>(path)),
      tableDefinition_(std::move(tableDefinition)),
      version_(version) {
  SqliteTransaction transaction(connection_, 0);
  int result = sqlite3_exec(connection_->handle(), names::kSchemaVersionQuery,
                            &AssetDatabase::schemaVersionCallback, this, nullptr);
  if (result != SQLITE_OK) throw orbel::sqlite_error(connection_->handle(), result);
  transaction.commit();
}

int AssetDatabase::schemaVersionCallback(void* database, int columns, char** values, char**) {
  return static_cast<AssetDatabase*>(database)->checkSchema(columns, values);
}

int AssetDatabase::checkSchema(int columns, char** values) {
  if (columns != 1) return -1;
  const int stored = values[0] ? std::atoi(values[0]) : 0;
  if (stored > version_) return -1;  // written by a newer schema: refused
  sqlite3* handle = connection_->handle();
  auto run = [&](const std::string& text) {
    return sqlite3_exec(handle, text.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  };
  if (stored == 0 && !run(names::kCreateHead + tableDefinition_)) return -1;
  if (stored == 1 && !run(names::kMigrationFromVersion1)) return -1;
  if ((stored == 1 || stored == 2) && !run(names::kMigrationFromVersion2)) return -1;
  if (stored == version_) return 0;
  return run(names::kSchemaVersionStoreHead + std::to_string(version_) + ";") ? 0 : -1;
}

std::shared_ptr<SqliteQueryResult> AssetDatabase::execute(AssetCommand& command) {
  return command.execute(*this);
}

int32_t AssetDatabase::query(AssetCommand& command) { return command.query(*this); }

std::shared_ptr<SqliteStatement> AssetDatabase::prepare(const std::string& text) const {
  return std::make_shared<SqliteStatement>(connection_, text);
}

void AssetDatabase::prepareTableStatements(const std::string& insertText,
                                           const std::string& removeText,
                                           const std::string& selectAllText) {
  insert_ = prepare(insertText);
  remove_ = prepare(removeText);
  selectAll_ = selectAllText;
}

void AssetDatabase::prepareUpdateStatement(const std::string& column, const std::string& text) {
  updates_[column] = prepare(text);
}

std::shared_ptr<SqliteStatement> AssetDatabase::updateStatement(const std::string& column) const {
  auto found = updates_.find(column);
  return found == updates_.end() ? nullptr : found->second;
}

}  // namespace varn
