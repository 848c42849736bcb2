#pragma once

#include <QList>
#include <QString>

#include <memory>
#include <utility>

namespace mirelune {

// DIDL-Lite, the UPnP ContentDirectory item format, in which the title of what a speaker plays travels.

inline constexpr char16_t kDidlLiteNs[] = u"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/";
inline constexpr char16_t kDublinCoreNs[] = u"http://purl.org/dc/elements/1.1/";
inline constexpr char16_t kUpnpMetadataNs[] = u"urn:schemas-upnp-org:metadata-1-0/upnp/";
inline constexpr char16_t kRinconMetadataNs[] = u"urn:schemas-rinconnetworks-com:metadata-1-0/";

// The namespace of a DIDL-Lite prefix ("" for the default, "dc", "upnp", "r"); ArgumentError
// "Unknown namespace ID: <prefix>" for any other.
QString didlNamespace(const QString &prefix);

struct DidlResource {
    QString uri;
    QString protocolInfo;
};

class DidlObject {
public:
    explicit DidlObject(QList<DidlResource> resources, QString title);
    virtual ~DidlObject();
    DidlObject(const DidlObject &) = default;
    DidlObject &operator=(const DidlObject &) = default;

    virtual QString className() const { return QStringLiteral("DidlObject"); }
    virtual QString upnpClass() const { return QStringLiteral("object"); }

    QString tag() const { return QStringLiteral("item"); }
    const QString &title() const { return m_title; }
    const QString &parentId() const { return m_parentId; }
    const QString &itemId() const { return m_itemId; }
    bool restricted() const { return m_restricted; }
    const QList<DidlResource> &resources() const { return m_resources; }
    const QString &desc() const { return m_desc; }

    // Extra fields by key, in the order they were first set. Known keys ("creator", "write_status") become
    // elements of the serialised item; others are kept but not written.
    QString &operator[](const QString &key);
    QString operator[](const QString &key) const;
    const QList<std::pair<QString, QString>> &extraFields() const { return m_extra; }

    // "<DidlAudioBroadcast 'Title' at 0x...>"
    QString toString() const;

private:
    QString m_title;
    QString m_parentId = QStringLiteral("R:0/0");
    QString m_itemId = QStringLiteral("R:0/0/0");
    bool m_restricted = true;
    QList<DidlResource> m_resources;
    QString m_desc = QStringLiteral("SA_RINCON65031_");
    QList<std::pair<QString, QString>> m_extra;
};

class DidlItem : public DidlObject {
public:
    using DidlObject::DidlObject;
    QString className() const override { return QStringLiteral("DidlItem"); }
    QString upnpClass() const override { return QStringLiteral("object.item"); }
};

class DidlAudioItem : public DidlItem {
public:
    using DidlItem::DidlItem;
    QString className() const override { return QStringLiteral("DidlAudioItem"); }
    QString upnpClass() const override { return QStringLiteral("object.item.audioItem"); }
};

class DidlAudioBroadcast : public DidlAudioItem {
public:
    using DidlAudioItem::DidlAudioItem;
    QString className() const override { return QStringLiteral("DidlAudioBroadcast"); }
    QString upnpClass() const override { return QStringLiteral("object.item.audioItem.audioBroadcast"); }
};

// One DIDL-Lite document holding the objects, without XML declaration or whitespace between elements.
QString toDidlString(const QList<const DidlObject *> &objects);

} // namespace mirelune
