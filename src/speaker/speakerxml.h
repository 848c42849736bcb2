#pragma once

#include "speaker/speakererrors.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace mirelune {

// Every XML document a speaker sends is read through parseSpeakerXml: namespaces resolved, no document type
// declaration (so no entities but the predefined ones and no external entities), at most kMaxXmlChars characters,
// kMaxXmlDepth levels and kMaxXmlElements elements. Within those bounds reading takes a few milliseconds at most,
// and the answer itself arrives within the call's time limit.
inline constexpr qsizetype kMaxXmlChars = 1 << 20;
inline constexpr int kMaxXmlDepth = 64;
inline constexpr int kMaxXmlElements = 20000;

// The document is not well-formed XML (after filtering, when the caller filters).
class XmlSyntaxError : public ZonePlayerException {
public:
    using ZonePlayerException::ZonePlayerException;
};

// The document is well-formed so far but breaks a limit or carries a document type declaration.
class XmlRefusedError : public ZonePlayerException {
public:
    using ZonePlayerException::ZonePlayerException;
};

struct XmlAttribute {
    QString namespaceUri;
    QString qualifiedName;
    QString localName;
    QString value;
};

// One element of a parsed document, with its children in document order. Text nodes hold character data and
// CDATA, entities decoded; comments and processing instructions are not kept.
class XmlElement {
public:
    struct Node {
        QString text;
        std::unique_ptr<XmlElement> element;
    };

    QString namespaceUri;
    QString qualifiedName;
    QString localName;
    QList<XmlAttribute> attributes;
    // (prefix, namespace) as declared on this element; an empty prefix is the default namespace.
    QList<std::pair<QString, QString>> namespaceDeclarations;
    std::vector<Node> children;

    bool is(QStringView ns, QStringView local) const { return localName == local && namespaceUri == ns; }
    // The value of an attribute without a namespace, none when absent.
    std::optional<QString> attribute(QStringView name) const;
    // First child element with that namespace and local name, or with that local name in any namespace.
    const XmlElement *firstChild(QStringView ns, QStringView local) const;
    const XmlElement *firstChildNamed(QStringView local) const;
    const XmlElement *firstChildElement() const;
    // First element of this subtree (this one included) with that local name, in document order.
    const XmlElement *findFirstNamed(QStringView local) const;
    // All text below this element, concatenated in document order.
    QString text() const;
    // The child elements, in order.
    std::vector<const XmlElement *> childElements() const;
};

// Reads one document; throws XmlSyntaxError or XmlRefusedError.
std::unique_ptr<XmlElement> parseSpeakerXml(const QString &text);
// parseSpeakerXml, and on a syntax error once more after filterIllegalXmlChars; a second syntax error is thrown.
std::unique_ptr<XmlElement> parseSpeakerXmlFiltered(const QString &text);

// The characters XML 1.0 forbids removed (and a few it discourages): U+0000-U+0008, U+000B, U+000C,
// U+000E-U+001F, U+007F-U+0084, U+0086-U+009F, unpaired surrogates, U+FDD0-U+FDDF, U+FFFE, U+FFFF.
QString filterIllegalXmlChars(const QString &text);

// "&", "<" and ">" as entities; for attributes also the double quote.
QString escapeXmlText(QStringView text);
QString escapeXmlAttribute(QStringView text);

// The element and its subtree as one line of XML, prefixes and declarations as read.
QString serializeXml(const XmlElement &element);
// Line breaks and two-space indentation, for logs; the text unchanged when it does not parse.
QString prettify(const QString &xml);

} // namespace mirelune
