/*
 * Serialises speaker items as one DIDL-Lite document and manages the extra fields attached to
 * each. toDidlString opens the root with the four namespaces, then writes each object's ids,
 * title, class and desc ahead of its extra fields. Of those fields, the ones found in a small
 * table become elements; their prefixes are checked through didlNamespace, which raises
 * ArgumentError for an unknown one. Text and attribute values are filtered and then escaped on the
 * way out.
 */
#include "speaker/didl.h"

#include "speaker/speakererrors.h"
#include "speaker/speakerxml.h"

#include <array>

namespace mirelune {

namespace {

struct KnownField {
    const char16_t *key;
    const char16_t *prefix;
    const char16_t *localName;
};

constexpr std::array<KnownField, 2> kKnownFields{{
    {u"creator", u"dc", u"creator"},
    {u"write_status", u"upnp", u"writeStatus"},
}};

// The qualified name of a namespaced DIDL-Lite tag, its prefix checked against the table.
QString didlTag(const QString &prefix, const QString &localName)
{
    // Called only for its ArgumentError on an unknown prefix; the namespace it returns is
    // discarded.
    didlNamespace(prefix);
    return prefix.isEmpty() ? localName : prefix + u':' + localName;
}

QString text(const QString &value)
{
    return escapeXmlText(filterIllegalXmlChars(value));
}

QString attribute(const QString &value)
{
    return escapeXmlAttribute(filterIllegalXmlChars(value));
}

} // namespace

QString didlNamespace(const QString &prefix)
{
    if (prefix.isEmpty())
        return QString::fromUtf16(kDidlLiteNs);
    if (prefix == u"dc")
        return QString::fromUtf16(kDublinCoreNs);
    if (prefix == u"upnp")
        return QString::fromUtf16(kUpnpMetadataNs);
    if (prefix == u"r")
        return QString::fromUtf16(kRinconMetadataNs);
    throw ArgumentError(QStringLiteral("Unknown namespace ID: ") + prefix);
}

DidlObject::DidlObject(QList<DidlResource> resources, QString title)
    : m_title(std::move(title)), m_resources(std::move(resources))
{}

DidlObject::~DidlObject() = default;

QString &DidlObject::operator[](const QString &key)
{
    for (auto &[name, value] : m_extra) {
        if (name == key)
            return value;
    }
    // A missing key is added with an empty value, so even a read through this overload grows the
    // list. The returned reference holds only until a later append, which may move the storage.
    m_extra.append({key, QString()});
    return m_extra.back().second;
}

// Unlike the non-const overload, a missing key leaves the fields unchanged and yields a null
// string.
QString DidlObject::operator[](const QString &key) const
{
    for (const auto &[name, value] : m_extra) {
        if (name == key)
            return value;
    }
    return {};
}

QString DidlObject::toString() const
{
    return u'<' + className() + QStringLiteral(" '") + m_title + QStringLiteral("' at 0x") +
           QString::number(reinterpret_cast<quintptr>(this), 16) + u'>';
}

QString toDidlString(const QList<const DidlObject *> &objects)
{
    QString out = QStringLiteral("<DIDL-Lite xmlns=\"") + QStringView(kDidlLiteNs) + QStringLiteral("\" xmlns:dc=\"") +
                  QStringView(kDublinCoreNs) + QStringLiteral("\" xmlns:upnp=\"") + QStringView(kUpnpMetadataNs) +
                  QStringLiteral("\" xmlns:r=\"") + QStringView(kRinconMetadataNs) + QStringLiteral("\">");
    // Pointers must be non-null; an empty list yields just the root element.
    for (const DidlObject *object : objects) {
        out += u'<' + object->tag() + QStringLiteral(" id=\"") + attribute(object->itemId()) +
               QStringLiteral("\" parentID=\"") + attribute(object->parentId()) + QStringLiteral("\" restricted=\"") +
               (object->restricted() ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral("\">");
        out += QStringLiteral("<dc:title>") + text(object->title()) + QStringLiteral("</dc:title>");
        out += QStringLiteral("<upnp:class>") + text(object->upnpClass()) + QStringLiteral("</upnp:class>");
        out += QStringLiteral("<desc id=\"cdudn\" nameSpace=\"") + QStringView(kRinconMetadataNs) +
               QStringLiteral("\">") + text(object->desc()) + QStringLiteral("</desc>");
        // Walking the object's fields outside and the table inside writes elements in the order
        // their keys were first set, not in table order.
        for (const auto &[key, value] : object->extraFields()) {
            for (const KnownField &known : kKnownFields) {
                if (key != known.key)
                    continue;
                // Key "write_status" finds prefix upnp and local name writeStatus, giving the tag
                // upnp:writeStatus.
                const QString tag = didlTag(QString::fromUtf16(known.prefix), QString::fromUtf16(known.localName));
                out += u'<' + tag + u'>' + text(value) + QStringLiteral("</") + tag + u'>';
            }
        }
        out += QStringLiteral("</") + object->tag() + u'>';
    }
    out += QStringLiteral("</DIDL-Lite>");
    return out;
}

} // namespace mirelune
