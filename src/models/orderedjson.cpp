#include "models/orderedjson.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace mirelune {

QByteArray orderedJsonText(const JsonFields &fields)
{
    QByteArray out("{");
    bool first = true;
    for (const auto &[key, value] : fields) {
        if (!first)
            out += ',';
        first = false;
        // Each member written as the two-element array [key,value], then the brackets and comma replaced.
        const QByteArray keyText = QJsonDocument(QJsonArray{key}).toJson(QJsonDocument::Compact);
        const QByteArray valueText = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        out += keyText.mid(1, keyText.size() - 2);
        out += ':';
        out += valueText.mid(1, valueText.size() - 2);
    }
    out += '}';
    return out;
}

} // namespace mirelune
