/*
 * Reads speaker XML into a tree of XmlElement nodes, searches that tree and writes it back as
 * text. parseSpeakerXml enforces limits on length, element count and depth while it builds the
 * tree, and parseSpeakerXmlFiltered retries a malformed document once without its illegal
 * characters. Each element owns its children, so pointers handed out by the search methods are
 * valid only as long as the root lives. Serialising, pretty printing and text collection walk the
 * tree recursively, which the depth limit keeps bounded for parsed documents.
 */
#include "speaker/speakerxml.h"

#include <QXmlStreamReader>

namespace mirelune {

namespace {

// A node with a null element is text. Joining neighbouring pieces means text split by a comment,
// as in "a<!-- x -->b", becomes the single node "ab".
void appendText(XmlElement &element, QStringView text)
{
    if (!element.children.empty() && !element.children.back().element)
        element.children.back().text += text;
    else
        element.children.push_back({text.toString(), nullptr});
}

// Element and attribute names repeat throughout a document; each distinct one is made once and shared.
class NameTable {
public:
    QString get(QStringView name)
    {
        if (name.isEmpty())
            return {};
        const size_t hash = qHash(name);
        for (const auto &[knownHash, known] : m_names) {
            if (knownHash == hash && known == name)
                return known;
        }
        QString made = name.toString();
        // The cap keeps the linear search short. Names beyond it are still returned, just no
        // longer shared.
        if (m_names.size() < 128)
            m_names.emplace_back(hash, made);
        return made;
    }

private:
    std::vector<std::pair<size_t, QString>> m_names;
};

std::unique_ptr<XmlElement> startElement(const QXmlStreamReader &reader, NameTable &names)
{
    auto element = std::make_unique<XmlElement>();
    element->namespaceUri = names.get(reader.namespaceUri());
    element->qualifiedName = names.get(reader.qualifiedName());
    element->localName = names.get(reader.name());
    const QXmlStreamAttributes attributes = reader.attributes();
    element->attributes.resize(attributes.size());
    for (qsizetype i = 0; i < attributes.size(); ++i) {
        const QXmlStreamAttribute &a = attributes[i];
        XmlAttribute &out = element->attributes[i];
        out.namespaceUri = names.get(a.namespaceUri());
        out.qualifiedName = names.get(a.qualifiedName());
        out.localName = names.get(a.name());
        out.value = a.value().toString();
    }
    // The reader reports xmlns declarations apart from the attributes; they are kept so that
    // writeStartTag can write them back and the prefixes stay bound.
    for (const QXmlStreamNamespaceDeclaration &d : reader.namespaceDeclarations())
        element->namespaceDeclarations.append({d.prefix().toString(), d.namespaceUri().toString()});
    return element;
}

// Joins all text below the element in document order: "<a>x<b>y</b>z</a>" gives "xyz".
void collectText(const XmlElement &element, QString &out)
{
    for (const XmlElement::Node &node : element.children) {
        if (node.element)
            collectText(*node.element, out);
        else
            out += node.text;
    }
}

// Appends the text with markup characters as references, copying the runs between them whole.
void appendEscaped(QString &out, QStringView text, bool attribute)
{
    // Start of the stretch not yet copied. For "a<b", index 1 copies "a", adds "&lt;" and sets run
    // to 2; the line after the loop copies "b".
    qsizetype run = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        QStringView reference;
        switch (text[i].unicode()) {
        case '&':
            reference = u"&amp;";
            break;
        case '<':
            reference = u"&lt;";
            break;
        case '>':
            reference = u"&gt;";
            break;
        // A literal carriage return would be read back as a line feed, in text as well as in
        // attributes, so it is always written as a reference.
        case '\r':
            reference = u"&#13;";
            break;
        // Attribute values turn literal line breaks and tabs into blanks when read; references keep them.
        case '"':
            reference = attribute ? QStringView(u"&quot;") : QStringView();
            break;
        case '\n':
            reference = attribute ? QStringView(u"&#10;") : QStringView();
            break;
        case '\t':
            reference = attribute ? QStringView(u"&#9;") : QStringView();
            break;
        default:
            break;
        }
        // An empty reference means the character stays in the current run and is copied with it.
        if (reference.isEmpty())
            continue;
        out += text.sliced(run, i - run);
        out += reference;
        run = i + 1;
    }
    out += text.sliced(run);
}

void writeStartTag(const XmlElement &element, QString &out, bool selfClosing)
{
    out += u'<';
    out += element.qualifiedName;
    for (const auto &[prefix, uri] : element.namespaceDeclarations) {
        // An empty prefix is the default namespace and is written as xmlns="..." without a colon.
        out += prefix.isEmpty() ? QStringView(u" xmlns=\"") : QStringView(u" xmlns:");
        if (!prefix.isEmpty()) {
            out += prefix;
            out += u"=\"";
        }
        appendEscaped(out, uri, true);
        out += u'"';
    }
    for (const XmlAttribute &a : element.attributes) {
        out += u' ';
        out += a.qualifiedName;
        out += u"=\"";
        appendEscaped(out, a.value, true);
        out += u'"';
    }
    out += selfClosing ? QStringView(u"/>") : QStringView(u">");
}

void serializeInto(const XmlElement &element, QString &out)
{
    // An element without children is written in the short form, so "<a></a>" comes back as "<a/>".
    if (element.children.empty()) {
        writeStartTag(element, out, true);
        return;
    }
    writeStartTag(element, out, false);
    for (const XmlElement::Node &node : element.children) {
        if (node.element)
            serializeInto(*node.element, out);
        else
            appendEscaped(out, node.text, false);
    }
    out += u"</";
    out += element.qualifiedName;
    out += u'>';
}

void prettyInto(const XmlElement &element, int depth, QString &out)
{
    const QString indent(depth * 2, u' ');
    bool hasElements = false;
    for (const XmlElement::Node &node : element.children)
        hasElements = hasElements || node.element;
    out += indent;
    // An element holding only text stays on one line with its blanks untouched, since a line break
    // added there would change its value. Only text between child elements is trimmed and
    // indented.
    if (!hasElements) {
        serializeInto(element, out);
        out += u'\n';
        return;
    }
    writeStartTag(element, out, false);
    out += u'\n';
    for (const XmlElement::Node &node : element.children) {
        if (node.element) {
            prettyInto(*node.element, depth + 1, out);
        } else if (!node.text.trimmed().isEmpty()) {
            out += QString((depth + 1) * 2, u' ');
            appendEscaped(out, node.text.trimmed(), false);
            out += u'\n';
        }
    }
    out += indent;
    out += u"</";
    out += element.qualifiedName;
    out += u">\n";
}

// Tests a single UTF-16 unit; surrogates are left to the caller. Tab, line feed, carriage return
// and 0x85 lie outside the ranges and are kept.
bool forbidden(char16_t c)
{
    return c <= 0x08 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F) || (c >= 0x7F && c <= 0x84) ||
           (c >= 0x86 && c <= 0x9F) || (c >= 0xFDD0 && c <= 0xFDDF) || c == 0xFFFE || c == 0xFFFF;
}

} // namespace

// Matches only attributes without a namespace. An absent attribute gives nullopt, an empty one an
// empty string.
std::optional<QString> XmlElement::attribute(QStringView name) const
{
    for (const XmlAttribute &a : attributes) {
        if (a.namespaceUri.isEmpty() && a.localName == name)
            return a.value;
    }
    return std::nullopt;
}

const XmlElement *XmlElement::firstChild(QStringView ns, QStringView local) const
{
    for (const Node &node : children) {
        if (node.element && node.element->is(ns, local))
            return node.element.get();
    }
    return nullptr;
}

const XmlElement *XmlElement::firstChildNamed(QStringView local) const
{
    for (const Node &node : children) {
        if (node.element && node.element->localName == local)
            return node.element.get();
    }
    return nullptr;
}

const XmlElement *XmlElement::firstChildElement() const
{
    for (const Node &node : children) {
        if (node.element)
            return node.element.get();
    }
    return nullptr;
}

// Searches depth first, starting with the element itself, and ignores namespaces, so a caller that
// cares must check the namespace of the result.
const XmlElement *XmlElement::findFirstNamed(QStringView local) const
{
    if (localName == local)
        return this;
    for (const Node &node : children) {
        if (!node.element)
            continue;
        if (const XmlElement *found = node.element->findFirstNamed(local))
            return found;
    }
    return nullptr;
}

QString XmlElement::text() const
{
    QString out;
    collectText(*this, out);
    return out;
}

std::vector<const XmlElement *> XmlElement::childElements() const
{
    std::vector<const XmlElement *> out;
    for (const Node &node : children) {
        if (node.element)
            out.push_back(node.element.get());
    }
    return out;
}

std::unique_ptr<XmlElement> parseSpeakerXml(const QString &text)
{
    // Checked before the reader starts, so an overlong text costs no parsing.
    if (text.size() > kMaxXmlChars)
        throw XmlRefusedError(QStringLiteral("XML document longer than %1 characters refused").arg(kMaxXmlChars));
    QXmlStreamReader reader(text);
    NameTable names;
    std::unique_ptr<XmlElement> root;
    // The path from the root to the innermost open element. These raw pointers stay valid while
    // child lists grow, because growing moves the owning pointers and not the elements.
    std::vector<XmlElement *> open;
    int elements = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            throw XmlRefusedError(QStringLiteral("XML with a document type declaration refused"));
        case QXmlStreamReader::EntityReference:
            throw XmlRefusedError(QStringLiteral("XML entity reference refused: ") + reader.name());
        case QXmlStreamReader::StartElement: {
            // Counted before the comparison, so exactly kMaxXmlElements elements pass. The depth
            // test looks at the ancestors only, so kMaxXmlDepth levels pass and the next one is
            // refused.
            if (++elements > kMaxXmlElements)
                throw XmlRefusedError(QStringLiteral("XML with more than %1 elements refused").arg(kMaxXmlElements));
            if (open.size() >= static_cast<size_t>(kMaxXmlDepth))
                throw XmlRefusedError(QStringLiteral("XML nested deeper than %1 levels refused").arg(kMaxXmlDepth));
            auto element = startElement(reader, names);
            XmlElement *raw = element.get();
            if (open.empty())
                root = std::move(element);
            else
                open.back()->children.push_back({QString(), std::move(element)});
            open.push_back(raw);
            break;
        }
        case QXmlStreamReader::EndElement:
            open.pop_back();
            break;
        case QXmlStreamReader::Characters:
            // Text outside the root element has no node to go to and is dropped.
            if (!open.empty())
                appendText(*open.back(), reader.text());
            break;
        default:
            break;
        }
    }
    // atEnd() is also true after an error, so leaving the loop doesn't yet mean the document was
    // complete.
    if (reader.hasError())
        throw XmlSyntaxError(QStringLiteral("XML syntax error at line %1, column %2: %3")
                                 .arg(reader.lineNumber())
                                 .arg(reader.columnNumber())
                                 .arg(reader.errorString()));
    if (!root)
        throw XmlSyntaxError(QStringLiteral("XML syntax error: no element"));
    return root;
}

// The strict attempt comes first, so a well-formed document keeps its characters unchanged. Only
// syntax errors lead to the second attempt; a refusal for size, depth or a document type
// declaration passes straight through.
std::unique_ptr<XmlElement> parseSpeakerXmlFiltered(const QString &text)
{
    try {
        return parseSpeakerXml(text);
    } catch (const XmlSyntaxError &) {
        return parseSpeakerXml(filterIllegalXmlChars(text));
    }
}

QString filterIllegalXmlChars(const QString &text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        // A surrogate pair is copied whole and the extra ++i skips its second half; a half without
        // its partner is dropped.
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 < n && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
                out += text.at(i);
                out += text.at(i + 1);
                ++i;
            }
            continue;
        }
        if (QChar::isLowSurrogate(c) || forbidden(c))
            continue;
        out += text.at(i);
    }
    return out;
}

// Works character by character, so references it has written are not escaped again: "a&b<c" gives
// "a&amp;b&lt;c". Quotes are left alone.
QString escapeXmlText(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&')
            out += u"&amp;";
        else if (c == u'<')
            out += u"&lt;";
        else if (c == u'>')
            out += u"&gt;";
        else
            out += c;
    }
    return out;
}

// The quote is replaced after the ampersands, so its reference stays intact. Apostrophes are not
// escaped, so the result belongs between double quotes.
QString escapeXmlAttribute(QStringView text)
{
    QString out = escapeXmlText(text);
    out.replace(u'"', QStringLiteral("&quot;"));
    return out;
}

QString serializeXml(const XmlElement &element)
{
    QString out;
    serializeInto(element, out);
    return out;
}

// Text that can't be parsed comes back unchanged. Otherwise the output is rebuilt from the tree,
// which holds no comments and no XML declaration, so these are lost.
QString prettify(const QString &xml)
{
    try {
        const auto root = parseSpeakerXml(xml);
        QString out;
        prettyInto(*root, 0, out);
        return out;
    } catch (const ZonePlayerException &) {
        return xml;
    }
}

} // namespace mirelune
