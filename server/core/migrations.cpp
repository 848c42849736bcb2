/*
 * Brings each feature's tables up to its newest schema version and records that version per
 * feature in schema_versions. migrate first compares all features with what is stored and throws
 * before any step has run if one is too new; then it applies the outstanding steps in order,
 * recording each as it goes, so an interrupted upgrade resumes after the last recorded step.
 */
#include "server/core/migrations.h"

#include "server/core/database.h"
#include "server/core/log.h"

namespace {

void ensureVersionTable(const Database &db)
{
    db.exec("CREATE TABLE IF NOT EXISTS schema_versions (feature TEXT PRIMARY KEY, version INTEGER NOT NULL)");
}

void record(const Database &db, const std::string &feature, int version)
{
    db.prepare("INSERT INTO schema_versions (feature, version) VALUES (?, ?) "
               "ON CONFLICT (feature) DO UPDATE SET version = excluded.version")
        .bind(1, feature)
        .bind(2, version)
        .run();
}

int newest(const FeatureMigrations &feature)
{
    // Relies on the steps being listed in ascending order; a feature without steps counts as
    // version 0.
    return feature.steps.empty() ? 0 : feature.steps.back().version;
}

} // namespace

int schemaVersion(const Database &db, const std::string &feature)
{
    ensureVersionTable(db);
    auto select = db.prepare("SELECT version FROM schema_versions WHERE feature = ?");
    select.bind(1, feature);
    // A feature with no row yet is at version 0, so its first step must be number 1.
    return select.firstRow([](const Statement &row) { return static_cast<int>(row.int64(0)); }).value_or(0);
}

void migrate(const Database &db, const std::vector<FeatureMigrations> &features)
{
    ensureVersionTable(db);
    for (const FeatureMigrations &feature : features) {
        const int stored = schemaVersion(db, feature.feature);
        if (stored > newest(feature))
            throw SchemaTooNew(db.path() + " was written by a newer mirelune-server: its " + feature.feature +
                               " storage is at version " + std::to_string(stored) +
                               ", and this server knows versions "
                               "up to " +
                               std::to_string(newest(feature)) +
                               ". Start the newer server, or give this one another --data folder.");
    }
    for (const FeatureMigrations &feature : features) {
        const int before = schemaVersion(db, feature.feature);
        int at = before;
        for (const Migration &step : feature.steps) {
            if (step.version <= at)
                continue;
            // With version 1 stored and steps 1 and 3 listed, step 1 is skipped and step 3 throws,
            // since 2 was expected.
            if (step.version != at + 1)
                throw std::logic_error(feature.feature + " migrations must be numbered 1, 2, 3, ...");
            if (step.run) {
                // Runs before the transaction opens, so the function may begin its own; SQLite
                // does not nest them. If recording then fails, the step runs again next time and
                // must be able to bear that.
                step.run(db);
                Transaction tx(db);
                record(db, feature.feature, step.version);
                tx.commit();
            } else {
                // The SQL and its version number commit together, so a failing step leaves neither
                // behind.
                Transaction tx(db);
                db.exec(step.sql);
                record(db, feature.feature, step.version);
                tx.commit();
            }
            at = step.version;
        }
        // Setting up a new feature from version 0 is not reported as an upgrade.
        if (before > 0 && at > before)
            logLine(feature.feature + " storage upgraded from version " + std::to_string(before) + " to " +
                    std::to_string(at));
    }
}
