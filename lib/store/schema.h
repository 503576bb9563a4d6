// The record store's schema, as the migrations that build it in order.
// A file's PRAGMA user_version is the number of migrations applied to it;
// its PRAGMA application_id marks it as a record store of vantrel. A file of
// an older version gets the missing migrations, in one transaction; a file
// of a newer version is refused, never written.
#pragma once

// "VTRL": the application_id of a record store.
constexpr int STORE_APPLICATION_ID = 0x5654524c;

struct migration {
    int version;        // user_version once it is applied
    const char *what;   // in a word, for the README and the tests
    const char *sql;
};

extern const migration MIGRATIONS[];
extern const int MIGRATION_COUNT;

// The version this program writes: that of the last migration.
int store_schema_version();
