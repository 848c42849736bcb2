/*
 * Checks how OrvaneBootstrap brings the application up: which providers its start-up steps create,
 * that these do not wait for one another, and that a failing step is logged and passed over. The
 * steps run inside the constructor, so their effects are checked right after it. Platform services
 * are replaced through registry overrides, which have to be given when the registry is built,
 * before a step can ask for one.
 */
#include "app/orvaneapp.h"
#include "app/orvanebootstrap.h"
#include "core/serviceregistry.h"
#include "platform/memorypreferences.h"
#include "platform/memorysecurestore.h"
#include "platform/preferencesstoreprovider.h"
#include "platform/securestoreprovider.h"
#include "providers/radioproviders.h"
#include "providers/remoteconfigproviders.h"
#include "quillet/providers/quilletproviders.h"
#include "services/configapi.h"
#include "support/scriptedhttppeer.h"
#include "support/testplatform.h"

#include <QDir>
#include <QTest>

using namespace mirelune;

class TestStartup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void firstLoadsStartWithoutWaitingForOneAnother()
    {
        ScriptedHttpPeer peer;
        peer.route(QByteArrayLiteral("GET"), QStringLiteral("/api/config"),
                   ScriptedReply::json(200, R"({"schemaVersion":1})"));
        auto secure = std::make_shared<MemorySecureStore>();
        // The stored user never arrives while we look: hydration must not hold back the configuration fetch.
        secure->setDeferred(true);
        auto prefs = std::make_shared<MemoryPreferences>();
        TestPlatform platform;
        // Both stores live in memory and the configuration service points at the scripted peer, so
        // the steps run unchanged but touch nothing outside the test.
        ServiceRegistry registry(platform.overrides({
            overrideWithValue(secureStoreProvider, std::shared_ptr<SecureStore>(secure)),
            overrideWithValue(preferencesStoreProvider, std::shared_ptr<PreferencesStore>(prefs)),
            overrideWithValue(configApiProvider, std::make_shared<ConfigApi>(peer.baseUrl())),
        }));

        // The application's real steps, unlike the hand-made ones of the next test.
        OrvaneBootstrap root(registry, OrvaneBootstrap::defaultStartupSteps());
        QVERIFY(root.app() != nullptr);
        QVERIFY(registry.exists(storeProvider));
        QVERIFY(registry.exists(remoteConfigProvider));
        // Lists are created by the screens that show them: the first screen shows the top-voted stations only.
        QVERIFY(registry.exists(topVotedProvider));
        QVERIFY(!registry.exists(countriesProvider));
        QVERIFY(!registry.exists(tagsProvider));
        // Read before the test first waits, so the deferred store has had no chance to answer.
        QVERIFY(!registry.read(storeProvider).hydrated);
        // The request has to arrive although nothing above waited for hydration; a fetch chained
        // behind it would break the order checked here.
        QVERIFY(peer.waitForRequests(1));
        QCOMPARE(peer.requests().at(0).path, QStringLiteral("/api/config"));
        QTRY_VERIFY(registry.read(storeProvider).hydrated);

        // A picture of the shell for people to look at.
        root.resize(480, 360);
        QDir().mkpath(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/app"));
        QVERIFY(root.grab().save(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/app/shell.png")));
    }

    void stepsRunInOrderAndAFailingStepDoesNotStopTheOthers()
    {
        TestPlatform platform;
        ServiceRegistry registry(platform.overrides());
        // The steps hold this list by reference, so it is declared before them and before the root
        // that runs them.
        QStringList ran;
        std::vector<OrvaneBootstrap::StartupStep> steps{
            [&ran](ServiceRegistry &) { ran << QStringLiteral("a"); },
            [&ran](ServiceRegistry &) {
                ran << QStringLiteral("b");
                throw AppError(QStringLiteral("broken"));
            },
            [&ran](ServiceRegistry &) { ran << QStringLiteral("c"); },
        };
        // Registered before the constructor, because that is where the steps run and the warning
        // is logged.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("start-up step failed")));
        OrvaneBootstrap root(registry, steps);
        // The exact list shows the order, that each step ran once, and that "c" still ran after
        // "b" had thrown.
        QCOMPARE(ran, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
        QVERIFY(root.app() != nullptr);
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
