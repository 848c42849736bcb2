// The server's one way of reading a file: exact bytes, and an absent result rather than empty content on failure.
#include "server/core/files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestServerFileUtil : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsTheWholeFileByteForByte_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        // Segments and programmes are binary: NUL, CR and a byte that looks like EOF must all survive.
        QTest::newRow("binary") << QByteArray("\x47\x00\x1f\r\n\x1a\xff\r", 8);
        QByteArray large;
        for (int i = 0; i < 200 * 1024 + 7; ++i)
            large.append(char(i * 31 % 251));
        // Longer than any single read, with a tail that does not fill one.
        QTest::newRow("several reads") << large;
    }

    void readsTheWholeFileByteForByte()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile file(dir.filePath(QStringLiteral("data")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
        file.close();

        const auto read = readFile(file.fileName().toStdString());
        QVERIFY(read.has_value());
        QCOMPARE(QByteArray::fromStdString(*read), content);
    }

    void failsRatherThanAnsweringEmpty_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing") << QStringLiteral("nothing-here");
        // A directory opens like a file and only fails on read.
        QTest::newRow("directory") << QStringLiteral("folder");
        QTest::newRow("under a file") << QStringLiteral("plain/inside");
    }

    void failsRatherThanAnsweringEmpty()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
        QFile plain(dir.filePath(QStringLiteral("plain")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();

        QVERIFY(!readFile(dir.filePath(name).toStdString()).has_value());
    }
};

QTEST_GUILESS_MAIN(TestServerFileUtil)
#include "tst_serverfileutil.moc"
