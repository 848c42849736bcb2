#pragma once

// Small helpers the speaker tests share.

#include <QLoggingCategory>
#include <QString>

#include <cstring>
#include <utility>

namespace mirelune::speakertest {

// The UPnP error codes and their standard texts, as the device architecture lists them.
inline constexpr std::pair<int, const char *> kUpnpErrors[] = {
    {400, "Bad Request"},
    {401, "Invalid Action"},
    {402, "Invalid Args"},
    {404, "Invalid Var"},
    {412, "Precondition Failed"},
    {501, "Action Failed"},
    {600, "Argument Value Invalid"},
    {601, "Argument Value Out of Range"},
    {602, "Optional Action Not Implemented"},
    {603, "Out Of Memory"},
    {604, "Human Intervention Required"},
    {605, "String Argument Too Long"},
    {606, "Action Not Authorized"},
    {607, "Signature Failure"},
    {608, "Signature Missing"},
    {609, "Not Encrypted"},
    {610, "Invalid Sequence"},
    {611, "Invalid Control URL"},
    {612, "No Such Session"},
};

// A SOAP answer to `action` of the service `type` with the output arguments (values escaped).
inline QString soapAnswer(const QString &type, const QString &action,
                          const QList<std::pair<QString, QString>> &arguments = {})
{
    QString args;
    for (const auto &[name, value] : arguments) {
        QString v = value;
        v.replace(u'&', QStringLiteral("&amp;")).replace(u'<', QStringLiteral("&lt;"));
        args += u'<' + name + u'>' + v + QStringLiteral("</") + name + u'>';
    }
    return QStringLiteral("<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                          "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:") +
           action + QStringLiteral("Response xmlns:u=\"urn:schemas-upnp-org:service:") + type +
           QStringLiteral(":1\">") + args + QStringLiteral("</u:") + action +
           QStringLiteral("Response></s:Body></s:Envelope>");
}

inline QLoggingCategory::CategoryFilter &previousLogFilter()
{
    static QLoggingCategory::CategoryFilter filter = nullptr;
    return filter;
}

inline void speakerDebugFilter(QLoggingCategory *category)
{
    if (previousLogFilter())
        previousLogFilter()(category);
    if (std::strncmp(category->categoryName(), "speaker.", 8) == 0)
        category->setEnabled(QtDebugMsg, true);
}

// While it lives, the speaker library's FINE lines are written, whatever QT_LOGGING_RULES says.
class SpeakerDebugLines {
public:
    SpeakerDebugLines() { previousLogFilter() = QLoggingCategory::installFilter(speakerDebugFilter); }
    ~SpeakerDebugLines() { QLoggingCategory::installFilter(previousLogFilter()); }
    SpeakerDebugLines(const SpeakerDebugLines &) = delete;
    SpeakerDebugLines &operator=(const SpeakerDebugLines &) = delete;
};

} // namespace mirelune::speakertest
