// One prepared SQL statement, finalized when it goes out of scope, with its
// values bound by position: the only way a value reaches SQLite here.
#pragma once

#include "util/utf8.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <string>

class statement {
public:
    statement(sqlite3 *db, const char *sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~statement() { sqlite3_finalize(stmt_); }
    statement(const statement &) = delete;
    statement &operator=(const statement &) = delete;

    // SQLITE_OK once prepared and every bind succeeded, else the first error.
    int status() const { return rc_; }

    // A user's text: TEXT when it is UTF-8, else a BLOB of the same bytes.
    statement &text(const std::string &value)
    {
        if (rc_ != SQLITE_OK)
            return *this;
        int n = ++bound_;
        rc_ = is_utf8(value) ? sqlite3_bind_text(stmt_, n, value.data(), int(value.size()), SQLITE_TRANSIENT)
                             : sqlite3_bind_blob(stmt_, n, value.data(), int(value.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // Empty text as NULL.
    statement &text_or_null(const std::string &value) { return value.empty() ? null() : text(value); }
    statement &blob(const std::string &value)
    {
        if (rc_ == SQLITE_OK)
            rc_ = sqlite3_bind_blob(stmt_, ++bound_, value.data(), int(value.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // NaN as NULL.
    statement &real(double value)
    {
        if (std::isnan(value))
            return null();
        if (rc_ == SQLITE_OK)
            rc_ = sqlite3_bind_double(stmt_, ++bound_, value);
        return *this;
    }
    statement &integer(int64_t value)
    {
        if (rc_ == SQLITE_OK)
            rc_ = sqlite3_bind_int64(stmt_, ++bound_, value);
        return *this;
    }
    // 0 as NULL (a reference to no row).
    statement &id_or_null(int64_t value) { return value == 0 ? null() : integer(value); }
    statement &null()
    {
        if (rc_ == SQLITE_OK)
            rc_ = sqlite3_bind_null(stmt_, ++bound_);
        return *this;
    }

    // A column of another statement's row, its type and bytes as they are.
    statement &value(const statement &row, int column)
    {
        if (rc_ == SQLITE_OK)
            rc_ = sqlite3_bind_value(stmt_, ++bound_, sqlite3_column_value(row.stmt_, column));
        return *this;
    }

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step()
    {
        if (rc_ != SQLITE_OK)
            return rc_;
        int rc = sqlite3_step(stmt_);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            rc_ = rc;
        return rc;
    }

    // Columns of the current row: text and blobs alike as their bytes, NULL
    // as empty text, NaN or 0.
    std::string bytes(int column) const
    {
        const void *data = sqlite3_column_blob(stmt_, column);
        return data == nullptr ? std::string() : std::string(static_cast<const char *>(data),
                                                             size_t(sqlite3_column_bytes(stmt_, column)));
    }
    double real_at(int column) const
    {
        return sqlite3_column_type(stmt_, column) == SQLITE_NULL ? NAN : sqlite3_column_double(stmt_, column);
    }
    int64_t integer_at(int column) const { return sqlite3_column_int64(stmt_, column); }

private:
    sqlite3_stmt *stmt_ = nullptr;
    int rc_;
    int bound_ = 0;
};
