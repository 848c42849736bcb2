// The numbered storage steps of the server's features, against the server library: each step runs once and in
// order, the version reached is recorded per feature, and a database that a newer server wrote is refused before
// anything changes.
#include "server/core/database.h"
#include "server/core/migrations.h"

#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

namespace {

int count(const Database &db, const std::string &sql)
{
    auto statement = db.prepare(sql);
    return statement.step() ? static_cast<int>(statement.int64(0)) : -1;
}

// A feature "notes" in three steps: two of statements, one of code that counts its runs.
FeatureMigrations notes(int *codeRuns, int upTo = 3)
{
    FeatureMigrations feature{"notes", {}};
    feature.steps.push_back({1, "CREATE TABLE IF NOT EXISTS notes (id INTEGER PRIMARY KEY, text TEXT NOT NULL);", {}});
    feature.steps.push_back({2, "ALTER TABLE notes ADD COLUMN pinned INTEGER NOT NULL DEFAULT 0;", {}});
    feature.steps.push_back({3, {}, [codeRuns](const Database &db) {
                                 ++*codeRuns;
                                 db.exec("INSERT INTO notes (text, pinned) VALUES ('welcome', 1)");
                             }});
    feature.steps.resize(static_cast<std::size_t>(upTo));
    return feature;
}

} // namespace

class TestServerMigrations : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_file = 0;

    std::string freshPath()
    {
        return QString(m_dir.path() + QStringLiteral("/db%1.sqlite").arg(++m_file)).toStdString();
    }

private Q_SLOTS:
    void stepsRunOnceInOrder()
    {
        Database db(freshPath());
        int codeRuns = 0;
        migrate(db, {notes(&codeRuns, 2)});
        QCOMPARE(schemaVersion(db, "notes"), 2);
        QCOMPARE(count(db, "SELECT count(*) FROM notes"), 0);
        // A newer server adds the third step; the first two are not run again (the ALTER would fail).
        migrate(db, {notes(&codeRuns)});
        migrate(db, {notes(&codeRuns)});
        QCOMPARE(schemaVersion(db, "notes"), 3);
        QCOMPARE(codeRuns, 1);
        QCOMPARE(count(db, "SELECT count(*) FROM notes WHERE pinned = 1"), 1);
    }

    // The tables an unversioned server made are taken as they are: the first step is written to allow that.
    void aDatabaseWithoutVersionsIsTakenOver()
    {
        Database db(freshPath());
        db.exec("CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT NOT NULL); INSERT INTO notes (text) VALUES "
                "('kept');");
        int codeRuns = 0;
        migrate(db, {notes(&codeRuns)});
        QCOMPARE(schemaVersion(db, "notes"), 3);
        QCOMPARE(count(db, "SELECT count(*) FROM notes WHERE text = 'kept' AND pinned = 0"), 1);
    }

    void aNewerDatabaseIsRefusedUntouched()
    {
        Database db(freshPath());
        int codeRuns = 0;
        FeatureMigrations other{"other", {{1, "CREATE TABLE other (id INTEGER PRIMARY KEY);", {}}}};
        migrate(db, {notes(&codeRuns, 1)});
        db.exec("UPDATE schema_versions SET version = 7 WHERE feature = 'notes'");
        // "other" comes first and would be made, were the check not made for every feature before any step.
        QVERIFY_THROWS_EXCEPTION(SchemaTooNew, migrate(db, {other, notes(&codeRuns)}));
        QCOMPARE(count(db, "SELECT count(*) FROM sqlite_master WHERE name = 'other'"), 0);
        QCOMPARE(schemaVersion(db, "notes"), 7);
        QCOMPARE(schemaVersion(db, "other"), 0);
    }

    // A step that fails leaves its feature at the version before it, so the next start tries it again.
    void aFailingStepIsNotRecorded()
    {
        Database db(freshPath());
        FeatureMigrations broken{"broken",
                                 {{1, "CREATE TABLE a (id INTEGER);", {}},
                                  {2, "CREATE TABLE b (id INTEGER); INSERT INTO nowhere VALUES (1);", {}}}};
        QVERIFY_THROWS_EXCEPTION(DatabaseError, migrate(db, {broken}));
        QCOMPARE(schemaVersion(db, "broken"), 1);
        // The statements of the failed step went with it.
        QCOMPARE(count(db, "SELECT count(*) FROM sqlite_master WHERE name = 'b'"), 0);
    }
};

QTEST_GUILESS_MAIN(TestServerMigrations)
#include "tst_servermigrations.moc"
