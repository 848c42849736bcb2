#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

class Database;

// One numbered step of a feature's storage. A data folder goes through each step once, in order, and the version it
// has reached is recorded per feature in the table "schema_versions". Every feature's first step is the schema that
// servers before the versions wrote with "CREATE ... IF NOT EXISTS", so a data folder of theirs takes it as a
// no-op and continues from there.
struct Migration {
    int version = 0;
    // Statements run in one transaction together with the version record...
    std::string sql;
    // ...or a step that manages its own transactions (a bulk seed that changes the journal mode). It must be safe to
    // run again after a crash that lost its version record.
    std::function<void(const Database &)> run;
};

struct FeatureMigrations {
    std::string feature;
    std::vector<Migration> steps; // versions 1, 2, 3, ... in order
};

// A data folder written by a newer server: its tables may mean what this server does not know.
class SchemaTooNew : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Brings the storage of every feature to its newest version. Before anything changes, every feature's recorded
// version is compared with the newest this server knows: a newer one throws SchemaTooNew and leaves the data
// untouched.
void migrate(const Database &db, const std::vector<FeatureMigrations> &features);

// The version a feature's storage is at; 0 when none is recorded.
int schemaVersion(const Database &db, const std::string &feature);
