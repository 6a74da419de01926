#pragma once
// The object layer over SQLite through which the asset database is opened, versioned, read
// and written: connection, statements, transactions, rows read by column name, commands and
// the database object that runs them. Nothing else touches the asset database file.
//
// Every value is bound as text (an empty text binds NULL); failures are orbel::sqlite_error
// with the SQLite result code. Open, prepare and step run under one process-wide recursive
// lock. A statement is used by one thread at a time.

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace orbel {

class sqlite_error : public std::exception {
 public:
  // The message of the connection's last error, then " sqlite_code=" and the code when not 0.
  sqlite_error(sqlite3* connection, int code);
  sqlite_error(std::string message, int code);
  const char* what() const noexcept override { return message_.c_str(); }
  int code() const noexcept { return code_; }

 private:
  std::string message_;
  int code_;
};

}  // namespace orbel

namespace orbel::util {

template <class Record>
class ForwardIterator {
 public:
  class AtEndException : public std::runtime_error {
   public:
    AtEndException() : std::runtime_error("") {}
  };
  virtual ~ForwardIterator() = default;
  virtual bool hasCurrent() const = 0;
  virtual std::shared_ptr<Record> currentEntry() { return current(); }
  virtual std::shared_ptr<Record> current() = 0;
  virtual void advance() = 0;
  virtual void rewind() = 0;  // not supported by the row iterator
};

}  // namespace orbel::util

namespace varn::detail {

class NoSuchFieldException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One result row, read by column name.
class IRecord {
 public:
  virtual uint32_t fieldCount() const = 0;
  virtual std::string fieldName(uint32_t index) const = 0;
  virtual std::string value(uint32_t index) const = 0;
  virtual std::string value(const std::string& name) const = 0;
  virtual ~IRecord() = default;
};

}  // namespace varn::detail

namespace varn {

// How long the busy handler waits before each retry of one lock attempt: 100 * 2^n ms for
// n = 0 to 6 (12.7 s in all), then the operation fails with SQLITE_BUSY. Tests shorten it.
std::vector<std::chrono::milliseconds> defaultBusySchedule();
void setBusySchedule(std::vector<std::chrono::milliseconds> schedule);
std::vector<std::chrono::milliseconds> busySchedule();

std::recursive_mutex& sqliteGlobalLock();

class SqliteConnection {
 public:
  explicit SqliteConnection(const std::string& path);  // read-write, created when missing
  ~SqliteConnection();
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;
  sqlite3* handle() const { return handle_; }
  // sqlite3_exec of a statement without callback; a non-zero result throws.
  void exec(const std::string& text);

 private:
  sqlite3* handle_ = nullptr;
};

class SqliteStatement {
 public:
  SqliteStatement(std::shared_ptr<SqliteConnection> connection, const std::string& text);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  void bind(int index, const std::string& value);
  // A name the statement does not hold is skipped without a word.
  void bindByName(const std::string& name, const std::string& value);
  bool step();  // true on a row
  void reset();
  void stepAndReset();

  int columnCount() const;
  std::string columnName(int column) const;  // the table column it comes from, or ""
  std::string columnText(int column) const;  // NULL reads as ""
  int columnInt(int column) const;
  const std::shared_ptr<SqliteConnection>& connection() const { return connection_; }

 private:
  [[noreturn]] void fail(int code) const;
  std::shared_ptr<SqliteConnection> connection_;
  sqlite3_stmt* statement_ = nullptr;
};

class SqliteTransaction {
 public:
  SqliteTransaction(std::shared_ptr<SqliteConnection> connection, int mode);
  ~SqliteTransaction();
  void commit();

 private:
  std::shared_ptr<SqliteConnection> connection_;
  bool committed_ = false;
};

class SqliteRow : public detail::IRecord {
 public:
  explicit SqliteRow(const SqliteStatement& statement);
  uint32_t fieldCount() const override;
  std::string fieldName(uint32_t index) const override;
  std::string value(uint32_t index) const override;
  std::string value(const std::string& name) const override;

 private:
  std::map<std::string, std::string> values_;
};

class AssetDatabase;

class SqliteRowIterator : public orbel::util::ForwardIterator<detail::IRecord> {
 public:
  explicit SqliteRowIterator(const AssetDatabase& database);
  bool hasCurrent() const override { return hasRow_; }
  std::shared_ptr<detail::IRecord> current() override;
  void advance() override;
  void rewind() override;

 private:
  std::shared_ptr<SqliteStatement> statement_;
  bool hasRow_ = true;
  std::shared_ptr<SqliteRow> row_;
};

class SqliteQueryResult {
 public:
  explicit SqliteQueryResult(std::shared_ptr<const AssetDatabase> database)
      : database_(std::move(database)) {}
  virtual ~SqliteQueryResult() = default;
  virtual std::shared_ptr<SqliteRowIterator> openIterator() const;

 private:
  std::shared_ptr<const AssetDatabase> database_;
};

class AssetCommand {
 public:
  virtual std::shared_ptr<SqliteQueryResult> execute(AssetDatabase& database) = 0;
  virtual int32_t query(AssetDatabase&) { return 0; }
  virtual ~AssetCommand() = default;
};

// The opened database. Its insert, remove and column-update statements are its own: two
// databases open in one process never share one.
class AssetDatabase : public std::enable_shared_from_this<AssetDatabase> {
 public:
  // Opens the file, then checks the stored schema version in one transaction of mode 0:
  // version 0 creates the table, 1 migrates it, a version below `version` only stores
  // `version`, a newer one is refused (SQLITE_ABORT) and the file is left as it was.
  AssetDatabase(const std::string& path, std::string tableDefinition, int32_t version);
  virtual ~AssetDatabase() = default;

  virtual std::shared_ptr<SqliteQueryResult> execute(AssetCommand& command);
  virtual int32_t query(AssetCommand& command);

  std::shared_ptr<SqliteStatement> prepare(const std::string& text) const;
  void prepareTableStatements(const std::string& insertText, const std::string& removeText,
                              const std::string& selectAllText);
  // Replaces the update statement of a column.
  void prepareUpdateStatement(const std::string& column, const std::string& text);
  // The update statement of a column; empty when none is prepared.
  std::shared_ptr<SqliteStatement> updateStatement(const std::string& column) const;

  const std::shared_ptr<SqliteConnection>& connection() const { return connection_; }
  const std::shared_ptr<SqliteStatement>& insertStatement() const { return insert_; }
  const std::shared_ptr<SqliteStatement>& removeStatement() const { return remove_; }
  const std::string& selectAllText() const { return selectAll_; }
  int32_t schemaVersion() const { return version_; }

 private:
  static int schemaVersionCallback(void* database, int columns, char** values, char** names);
  int checkSchema(int columns, char** values);

  std::shared_ptr<SqliteConnection> connection_;
  std::shared_ptr<SqliteStatement> insert_;
  std::shared_ptr<SqliteStatement> remove_;
  std::string selectAll_;
  std::string tableDefinition_;
  int32_t version_;
  std::map<std::string, std::shared_ptr<SqliteStatement>> updates_;
};

}  // namespace varn
