#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace mirelune {

struct CrashReporterSettings {
    QUrl endpoint;
    QString environment = QStringLiteral("production");
    // Share of sessions that send performance traces; this program sends none.
    double tracesSampleRate = 0.0;
    // Where reports wait until they have been delivered.
    QString reportDirectory;
    QString release;

    // The build's endpoint and version; reports under "crash-reports" in the application data location, so the
    // application name must be set first.
    static CrashReporterSettings defaults();
};

// Writes a report for every crash (fatal signal, uncaught exception) and every handled error it is given, and
// delivers the reports to the endpoint as JSON, deleting each once accepted. Reports never carry secrets.
class CrashReporter final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CrashReporter)
public:
    explicit CrashReporter(CrashReporterSettings settings, QObject *parent = nullptr);
    ~CrashReporter() override;

    // Installs the crash handlers, arranges the delivery of waiting reports once the application object exists,
    // then runs the application and returns its result.
    static int init(CrashReporterSettings settings, const std::function<int()> &runApp);
    // Reports an error that was handled (written to disk first, then sent in the background). Only logged when no
    // reporter is running.
    static void reportHandledError(const QString &message, const QString &stackTrace);

    // Fatal signals and uncaught exceptions write their report into this reporter's directory from now on.
    void installHandlers();
    // Writes the report and starts sending it; returns the report file.
    QString report(const QString &message, const QString &stackTrace);
    // Sends every waiting report, one after the other; yields how many were accepted.
    QCoro::Task<int> sendPending();
    // Report files waiting to be sent, oldest first.
    QStringList pendingReports() const;

    const CrashReporterSettings &settings() const { return m_settings; }

    // Replaces tokens, authorisation codes and bearer credentials in a text by "[redacted]".
    static QString scrubSecrets(const QString &text);

Q_SIGNALS:
    void reportDelivered(const QString &file);
    void reportKept(const QString &file);

private:
    QCoro::Task<bool> send(QString file);
    QNetworkAccessManager *network();

    CrashReporterSettings m_settings;
    QNetworkAccessManager *m_network = nullptr;
    QSet<QString> m_sending;
};

} // namespace mirelune
