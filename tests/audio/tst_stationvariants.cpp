// Station variants played directly, through the real engine (libmpv on the null output) and through the title
// reader of the program's own stream connection, against the reference backend's test stations: the legacy
// "ICY 200 OK" status line, chunked bodies, redirect chains through http and https, empty ICY blocks between
// titles, titles in Latin-1, and ICY intervals beyond 64 KiB.
#include "platform/audioenginempv.h"
#include "services/icymetadatareader.h"
#include "support/enginetest.h"
#include "support/serverlauncher.h"
#include "support/tlsredirectpeer.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTest>

#include <algorithm>

using namespace mirelune;
using namespace mirelune::enginetest;
using namespace std::chrono_literals;

namespace {

const QString kTitle = u"Café Naïve – Sørensen"_qs;

} // namespace

class TestStationVariants : public QObject {
    Q_OBJECT

    TlsRedirectPeer m_tls;
    ServerLauncher m_server;

    QUrl variantUrl(QString path) const { return m_server.url(path.replace(u"TLS"_qs, QString::number(m_tls.port()))); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_tls.start(freePort()), qPrintable(m_tls.error()));
        QVERIFY2(m_server.start({u"--port"_qs, QString::number(freePort()), u"--title-interval"_qs, u"2"_qs}),
                 qPrintable(m_server.output()));
        m_tls.setHttpPort(static_cast<quint16>(m_server.baseUrl().port()));
        // The title reader's TLS trusts the test's peer explicitly; nothing turns verification off.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificate(m_tls.certificate());
        QSslConfiguration::setDefaultConfiguration(tls);
    }

    void variants_data()
    {
        QTest::addColumn<QString>("path");  // TLS stands for the TLS peer's port
        QTest::addColumn<QString>("title"); // empty: two different programme titles, one after the other
        const QString title = QString::fromUtf8(QUrl::toPercentEncoding(kTitle));
        QTest::newRow("ICY status line") << u"/stream/mp3?icy_status=1"_qs << QString();
        QTest::newRow("chunked") << u"/stream/mp3?chunked=1"_qs << QString();
        QTest::newRow("ICY status line, chunked") << u"/stream/aac?icy_status=1&chunked=1"_qs << QString();
        QTest::newRow("http, http, http") << u"/stream/mp3?redirect=http,http"_qs << QString();
        QTest::newRow("http, https, http") << u"/stream/mp3?redirect=https&tls_port=TLS"_qs << QString();
        // Between title changes every block is empty (a zero length byte).
        QTest::newRow("empty blocks between titles") << u"/stream/aac"_qs << QString();
        QTest::newRow("latin-1 title") << u"/stream/mp3?title_charset=latin1&title="_qs + title << kTitle;
        QTest::newRow("latin-1 title, ICY status line")
            << u"/stream/aac?icy_status=1&title_charset=latin1&title="_qs + title << kTitle;
        QTest::newRow("utf-8 title") << u"/stream/mp3?title="_qs + title << kTitle;
        QTest::newRow("metaint 100000") << u"/stream/mp3?metaint=100000&title="_qs + title << kTitle;
        QTest::newRow("metaint 200000") << u"/stream/mp3?metaint=200000&title_charset=latin1&title="_qs + title
                                        << kTitle;
    }

    void variants()
    {
        QFETCH(QString, path);
        QFETCH(QString, title);
        const QUrl url = variantUrl(path);

        MpvAudioEngine engine(nullOutput());
        QVERIFY(engine.isValid());
        QSignalSpy engineTitles(&engine, &AudioEngine::icyMetadataChanged);
        const auto opened = launch(engine.setUrl(url));
        QTRY_VERIFY_WITH_TIMEOUT(opened->done, 20000);
        QVERIFY(!opened->error);
        engine.play();

        IcyMetadataReader reader;
        QSignalSpy readerTitles(&reader, &IcyMetadataReader::titleReceived);
        QSignalSpy readerClosed(&reader, &IcyMetadataReader::streamClosed);
        reader.titleStream(url);

        QTRY_VERIFY_WITH_TIMEOUT(engine.playerState() == (EnginePlayerState{true, ProcessingState::ready}), 20000);
        // The titles so far, without empty ones.
        const auto seen = [](const QSignalSpy &spy) {
            QStringList titles;
            for (const QList<QVariant> &signal : spy) {
                const QVariant value = signal.at(0);
                const QString text = value.metaType() == QMetaType::fromType<QString>()
                                         ? value.toString()
                                         : value.value<std::optional<QString>>().value_or(QString());
                if (!text.isEmpty())
                    titles << text;
            }
            return titles;
        };
        // With an interval of 200000 bytes the first block comes after 12 s of audio.
        if (title.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(seen(engineTitles).size() >= 2 && seen(readerTitles).size() >= 2, 30000);
            for (const auto &[who, titles] :
                 {std::pair(u"engine"_qs, seen(engineTitles)), std::pair(u"reader"_qs, seen(readerTitles))}) {
                const QString shown = who + u": "_qs + titles.join(u" | "_qs);
                QVERIFY2(titles[0] != titles[1], qPrintable(shown));
                for (const QString &t : titles)
                    QVERIFY2(t.contains(u" – "_qs) && !t.contains(QChar::ReplacementCharacter), qPrintable(shown));
            }
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!seen(engineTitles).isEmpty() && !seen(readerTitles).isEmpty(), 30000);
            QCOMPARE(seen(engineTitles).first(), title);
            QCOMPARE(seen(readerTitles).first(), title);
            QCOMPARE(engine.icyTitle(), std::optional<QString>(title));
        }
        QCOMPARE(readerClosed.count(), 0);
        if (path.contains(u"tls_port"_qs))
            QVERIFY(m_tls.targets().size() >= 2); // the engine and the reader both passed through it
        engine.stop();
    }

    // The service's own addresses carry the user's session: the engine sends them only to a server whose certificate
    // it can check. Nothing here trusts the peer's certificate, so only the station address gets through it.
    void sessionAddressesGoOnlyToVerifiedServers_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("plays");
        QTest::newRow("station stream") << QString() << true;
        QTest::newRow("with a session") << u"?session=secret-session-value"_qs << false;
    }
    void sessionAddressesGoOnlyToVerifiedServers()
    {
        QFETCH(QString, query);
        QFETCH(bool, plays);
        const QUrl url(u"https://127.0.0.1:%1/stream/mp3"_qs.arg(m_tls.port()) + query);
        MpvAudioEngine engine(nullOutput());
        QVERIFY(engine.isValid());
        const auto opened = launch(engine.setUrl(url));
        QTRY_VERIFY_WITH_TIMEOUT(opened->done, 20000);
        QCOMPARE(!opened->error, plays);
        const QList<QByteArray> targets = m_tls.targets();
        QVERIFY(std::none_of(targets.begin(), targets.end(),
                             [](const QByteArray &target) { return target.contains("secret"); }));
        engine.stop();
    }

    void cleanupTestCase() { QCOMPARE(m_server.stop(), 0); }
};

QTEST_GUILESS_MAIN(TestStationVariants)
#include "tst_stationvariants.moc"
