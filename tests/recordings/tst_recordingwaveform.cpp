// The server's waveform as a record: what survives an odd reply, since a picture is worth showing anyway.
#include "models/recordingwaveform.h"

#include <QJsonDocument>
#include <QTest>

using namespace mirelune;

using Peaks = std::vector<float>;
// QTest keeps its data columns by meta-type, so both column types are declared here, outside the
// class, where the macro has to stand.
Q_DECLARE_METATYPE(Peaks)
Q_DECLARE_METATYPE(std::optional<double>)

class TestRecordingWaveform : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void decodesLeniently_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<Peaks>("peaks");
        QTest::addColumn<std::optional<double>>("duration");
        QTest::newRow("as sent") << QByteArray(R"({"peaks":[0,0.25,1],"durationSec":12.5})") << Peaks{0, 0.25f, 1}
                                 << std::optional<double>(12.5);
        QTest::newRow("no peaks") << QByteArray(R"({"durationSec":3})") << Peaks{} << std::optional<double>(3);
        QTest::newRow("null peaks") << QByteArray(R"({"peaks":null})") << Peaks{} << std::optional<double>();
        QTest::newRow("peaks not a list") << QByteArray(R"({"peaks":{"0":1}})") << Peaks{} << std::optional<double>();
        // An unreadable element becomes 0 instead of being dropped, so the list keeps its length
        // and later peaks stay in place: six elements in, six out. Text that holds a number still
        // counts, "0.75" giving 0.75.
        QTest::newRow("odd elements are silence") << QByteArray(R"({"peaks":[0.5,"x",null,true,{},"0.75"]})")
                                                  << Peaks{0.5f, 0, 0, 0, 0, 0.75f} << std::optional<double>();
        // 1e300 is far beyond what a float can hold, yet it has to come out as 1, just as 1.5
        // does.
        QTest::newRow("values outside 0..1 are clamped")
            << QByteArray(R"({"peaks":[-0.5,1.5,1e300]})") << Peaks{0, 1, 1} << std::optional<double>();
        // The server sends 0 for a recording whose length it does not know.
        QTest::newRow("zero length is unknown")
            << QByteArray(R"({"peaks":[],"durationSec":0})") << Peaks{} << std::optional<double>();
        QTest::newRow("negative length") << QByteArray(R"({"durationSec":-4})") << Peaks{} << std::optional<double>();
        QTest::newRow("length as text") << QByteArray(R"({"durationSec":"61.5"})") << Peaks{}
                                        << std::optional<double>(61.5);
        QTest::newRow("length not a number")
            << QByteArray(R"({"durationSec":"long"})") << Peaks{} << std::optional<double>();
    }
    void decodesLeniently()
    {
        QFETCH(QByteArray, json);
        QFETCH(Peaks, peaks);
        QFETCH(std::optional<double>, duration);
        const RecordingWaveform waveform = RecordingWaveform::fromJson(QJsonDocument::fromJson(json).object());
        // The vectors are compared without a tolerance, which works because the fractions used,
        // 0.25, 0.5 and 0.75, are exact in binary.
        QCOMPARE(waveform.peaks, peaks);
        QCOMPARE(waveform.durationSeconds, duration);
        // Emptiness depends on the peaks alone: the "no peaks" row has a duration of 3 and must
        // still count as empty.
        QCOMPARE(waveform.isEmpty(), peaks.empty());
    }
};

QTEST_GUILESS_MAIN(TestRecordingWaveform)
#include "tst_recordingwaveform.moc"
