/*
 * Exercises the keychain-backed secure store, and the credentials service on top of it, against a
 * real keyring, and checks what happens when no session bus can be reached. The executable has two
 * roles: main runs the Qt tests, or, given --unreachable-child, a probe that reports through
 * stdout and its exit code. The unreachable test starts this same executable in the second role
 * with a dead bus address and an empty home, then reads the report and searches that home. The
 * other tests need MIRELUNE_KEYRING_AVAILABLE and are skipped without it.
 */
#include "core/apperror.h"
#include "core/clock.h"
#include "platform/keychainsecurestore.h"
#include "quillet/services/sessioncredentialsservice.h"
#include "support/awaittask.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <QCoroTask>

#include <cstdio>
#include <cstring>

using namespace mirelune;

namespace {

// A service name of its own, so a run on a real desktop never touches the program's entries.
const QString kTestService = QStringLiteral("Mirelune-test");
// Parent and child share this text: the child tries to store it, and the parent searches the
// child's stdout and files for the same bytes.
const char kSecret[] = "r-keyring-secret-5f1c";

// Child mode: with no reachable session bus, try to keep a secret and report what happened on stdout.
int runUnreachableChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    auto store = std::make_shared<KeychainSecureStore>(kTestService);
    // Stays 0 when the direct write throws AppError and the service call returns normally; either
    // step going the other way makes it 1.
    int status = 0;
    try {
        awaitTask(store->write(QStringLiteral("quillet-refresh-token"), QString::fromLatin1(kSecret)));
        std::puts("write: stored");
        status = 1;
    } catch (const AppError &error) {
        std::printf("write: failed: %s\n", error.what());
    }
    try {
        // Same store, opposite expectation: the service has to absorb the store's failure, so an
        // exception here counts as a failed run.
        SessionCredentialsService credentials(store, std::make_shared<SystemClock>());
        awaitTask(credentials.storeRefreshToken(QString::fromLatin1(kSecret)));
        std::puts("storeRefreshToken: returned");
    } catch (const std::exception &error) {
        std::printf("storeRefreshToken: threw %s\n", error.what());
        status = 1;
    }
    std::fflush(stdout);
    return status;
}

} // namespace

class TestKeyring : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // Comparing with a QByteArray compares text, not pointers. The exempt test makes its own
        // dead bus; if that slot is renamed, this string must follow or the test is skipped
        // whenever the variable is empty.
        if (QTest::currentTestFunction() != QByteArray("unreachableKeyringFailsCleanlyAndStoresNothing") &&
            qEnvironmentVariableIsEmpty("MIRELUNE_KEYRING_AVAILABLE"))
            QSKIP("MIRELUNE_KEYRING_AVAILABLE is not set: run through scripts/test, which starts a private D-Bus "
                  "session with an unlocked gnome-keyring");
    }

    void writeReadRemoveRoundTrip()
    {
        KeychainSecureStore store(kTestService);
        // A fresh key per run makes the first read find nothing, even if an earlier run stopped
        // before its remove.
        const QString key = QStringLiteral("quillet-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QCOMPARE(awaitTask(store.read(key)), std::optional<QString>());
        const QString value = QStringLiteral(R"({"username":"ann","display_name":"Ånn ✓"})");
        awaitTask(store.write(key, value));
        QCOMPARE(awaitTask(store.read(key)), std::optional<QString>(value));
        awaitTask(store.write(key, QStringLiteral("second")));
        QCOMPARE(awaitTask(store.read(key)), std::optional<QString>(QStringLiteral("second")));
        awaitTask(store.remove(key));
        QCOMPARE(awaitTask(store.read(key)), std::optional<QString>());
        // Removing what is gone is fine.
        awaitTask(store.remove(key));
    }

    void refreshTokenLifecycleThroughTheKeyring()
    {
        auto store = std::make_shared<KeychainSecureStore>(kTestService);
        auto clock = std::make_shared<ManualClock>();
        SessionCredentialsService credentials(store, clock);
        awaitTask(credentials.storeRefreshToken(QStringLiteral("r-1")));
        QCOMPARE(awaitTask(credentials.loadRefreshToken()), std::optional<QString>(QStringLiteral("r-1")));
        const std::optional<QString> raw = awaitTask(store->read(QStringLiteral("quillet-refresh-token")));
        QVERIFY(raw);
        // Matches raw text, so the record has to be compact JSON with storedAt as a plain number
        // taken from the manual clock.
        QVERIFY(raw->contains(QStringLiteral("\"storedAt\":%1").arg(clock->nowMs())));

        awaitTask(store->write(QStringLiteral("quillet-auth-in-progress"), QStringLiteral("1")));
        awaitTask(credentials.clearAll());
        QCOMPARE(awaitTask(credentials.loadRefreshToken()), std::optional<QString>());
        QCOMPARE(awaitTask(store->read(QStringLiteral("quillet-auth-in-progress"))), std::optional<QString>());
    }

    void unreachableKeyringFailsCleanlyAndStoresNothing()
    {
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The socket path lies inside the new temporary directory, where nothing listens, so
        // connecting fails.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + home.filePath(QStringLiteral("no-bus")));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // Anything the child writes to its user directories lands under home, where the scan below
        // can find it.
        for (const char *name :
             {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "XDG_STATE_HOME"})
            env.insert(QString::fromLatin1(name), home.path());
        QProcess child;
        child.setProcessEnvironment(env);
        child.setWorkingDirectory(home.path());
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--unreachable-child")});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray out = child.readAllStandardOutput();
        // The exit code means something only after a normal exit, so a crash is ruled out first.
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 QByteArray(out + child.readAllStandardError()).constData());
        QVERIFY2(out.contains("write: failed: secure store write of \"quillet-refresh-token\" failed"),
                 out.constData());
        QVERIFY2(out.contains("storeRefreshToken: returned"), out.constData());
        QVERIFY(!out.contains(kSecret));

        // Nothing anywhere in the child's home holds the secret.
        QDirIterator files(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        // The Hidden filter also lets the iterator descend into dot directories such as .local.
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(!file.readAll().contains(kSecret), qPrintable(file.fileName()));
        }
    }
};

int main(int argc, char **argv)
{
    // Handled before QTest::qExec, which would reject the unknown option.
    if (argc == 2 && std::strcmp(argv[1], "--unreachable-child") == 0)
        return runUnreachableChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestKeyring test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_keyring.moc"
