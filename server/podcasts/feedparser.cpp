/*
 * Reads RSS, Atom and OPML text into plain structs. parseFeed and parseOpml both start in
 * loadDocument, which checks size, entity declarations and nesting on the raw bytes before pugixml
 * builds a tree. parseFeed then makes a prefix table from the root and picks the RSS or Atom
 * reader by the root's local name; both readers share the helpers for lookup, text, links and
 * dates. When either entry point returns nothing it has set a message in error, while a missing
 * field in an accepted feed just stays empty. The nodes passed around are handles into the tree
 * that Loaded owns, so it has to outlive them.
 */
#include "server/podcasts/feedparser.h"

#include "server/core/text.h"
#include "server/core/textcodec.h"
#include "server/net/outboundfetcher.h"

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace {

// Leading blanks (a newline before the XML declaration is common in real feeds) keep pugixml from seeing the
// declaration and its encoding; a UTF-8 byte order mark is kept in front.
std::string withoutLeadingBlanks(const std::string &bytes)
{
    std::size_t start = 0;
    std::string bom;
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
        static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF) {
        bom = bytes.substr(0, 3);
        start = 3;
    }
    while (start < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[start])))
        ++start;
    // The mark goes back in front: EF BB BF, newline, "<?xml" becomes EF BB BF, "<?xml".
    return bom + bytes.substr(start);
}

// A document type declaration with an internal subset that declares entities is how entity bombs and external
// entity reads start. pugixml would not expand them, but a feed never needs them: refuse.
bool declaresEntities(const std::string &bytes)
{
    std::size_t pos = 0;
    while (true) {
        pos = bytes.find("<!", pos);
        if (pos == std::string::npos)
            return false;
        // Comments and CDATA are jumped over whole, so show notes that merely quote a declaration
        // do not get the feed refused. If one is not closed, it swallows the rest of the text and
        // the search ends.
        if (bytes.compare(pos, 4, "<!--") == 0) {
            const auto end = bytes.find("-->", pos + 4);
            if (end == std::string::npos)
                return false;
            pos = end + 3;
            continue;
        }
        if (bytes.compare(pos, 9, "<![CDATA[") == 0) {
            const auto end = bytes.find("]]>", pos + 9);
            if (end == std::string::npos)
                return false;
            pos = end + 3;
            continue;
        }
        std::string word = bytes.substr(pos + 2, 7);
        word = lowerAscii(word);
        if (word == "doctype") {
            // The subset ends at "]" followed by ">" (blanks between); without a subset at the first ">".
            const auto open = bytes.find_first_of("[>", pos);
            if (open == std::string::npos || bytes[open] == '>')
                return false;
            const auto close = bytes.find(']', open);
            const std::string subset =
                bytes.substr(open, close == std::string::npos ? std::string::npos : close - open);
            return subset.find("<!ENTITY") != std::string::npos || subset.find("<!entity") != std::string::npos;
        }
        // The word is cut at seven characters, so "<!ENTITY x" yields "entity " with a blank at
        // the end; hence the prefix test. It catches a declaration that stands outside a doctype.
        if (word.rfind("entity", 0) == 0)
            return true;
        // Steps past this "<!", or find would return the same place for ever.
        pos += 2;
    }
}

// Element nesting measured on the raw text before anything is built, so that a deep document costs no memory:
// comments, CDATA, declarations and quoted attribute values are skipped; the document's validity is pugixml's affair.
bool nestsDeeperThan(const std::string &text, int maxDepth)
{
    int depth = 0;
    const std::size_t n = text.size();
    std::size_t i = 0;
    // Moves i behind the next `end`, or to the end of the text when there is none, which also
    // stops the main loop.
    const auto skipPast = [&](const char *end) {
        const auto at = text.find(end, i);
        i = at == std::string::npos ? n : at + std::strlen(end);
    };
    while (i < n) {
        i = text.find('<', i);
        if (i == std::string::npos)
            break;
        if (text.compare(i, 4, "<!--") == 0) {
            skipPast("-->");
        } else if (text.compare(i, 9, "<![CDATA[") == 0) {
            skipPast("]]>");
        } else if (i + 1 < n && (text[i + 1] == '!' || text[i + 1] == '?')) {
            skipPast(">");
        } else if (i + 1 < n && text[i + 1] == '/') {
            --depth;
            skipPast(">");
        } else {
            // Attribute values are followed quote by quote, because a ">" inside them does not end
            // the tag: in <outline text="a > b"> the tag ends at the second ">". A quote of the
            // other kind inside a value is plain text.
            char quote = 0;
            std::size_t j = i + 1;
            for (; j < n; ++j) {
                const char c = text[j];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            if (j >= n)
                break;
            // A "/" before the ">" marks an empty element, which opens no level. The test order
            // matters: depth grows only for tags that stay open. With maxDepth 2, <a><b><c>
            // returns true at <c>, while <a><b><c/> does not.
            if (text[j - 1] != '/' && ++depth > maxDepth)
                return true;
            i = j + 1;
        }
    }
    return false;
}

// Measures the built tree with the root as level 1, using an explicit stack so that depth costs
// heap and not call stack. Empty elements count here, unlike in nestsDeeperThan:
// <a><b><c/></b></a> is 3 here and 2 there, so a document can pass the first check and fail this
// one.
int depthOf(const pugi::xml_node &root)
{
    int deepest = 0;
    std::vector<std::pair<pugi::xml_node, int>> stack{{root, 1}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, depth);
        for (auto child = node.first_child(); child; child = child.next_sibling())
            if (child.type() == pugi::node_element)
                stack.emplace_back(child, depth + 1);
    }
    return deepest;
}

// pugixml reads the document; callers get its root element or an error.
struct Loaded {
    // Owns the tree. The root below and the nodes reached from it are handles into this document
    // and end with it.
    pugi::xml_document doc;
    pugi::xml_node root;
    // True when pugixml stopped with an error but had already built a root. parseOpml refuses such
    // a document; parseFeed reads what there is and uses the flag only to choose its message.
    bool partial = false;
};

bool loadDocument(Loaded &loaded, const std::string &bytes, const FeedLimits &limits, std::string &error)
{
    // The three checks on the raw bytes come before load_buffer, so a document refused by them
    // costs no tree. Each return of false has set error first.
    if (bytes.size() > limits.maxBytes) {
        error = "the document is larger than " + std::to_string(limits.maxBytes / (1024 * 1024)) + " MiB";
        return false;
    }
    if (declaresEntities(bytes)) {
        error = "the document declares XML entities, which are not accepted";
        return false;
    }
    if (nestsDeeperThan(bytes, limits.maxDepth)) {
        error = "the document nests elements deeper than " + std::to_string(limits.maxDepth) + " levels";
        return false;
    }
    std::string text = withoutLeadingBlanks(bytes);
    // pugixml honours UTF-8, UTF-16/32 and a declared ISO-8859-1; anything else that is not valid UTF-8 (feeds
    // declaring windows-1252, or nothing at all) is read as Windows-1252, which contains Latin-1's letters.
    const std::string head = lowerAscii(text.substr(0, 200));
    // UTF-16 shows itself by a byte order mark (FE or FF first) or by the zero byte beside the
    // opening "<". Such text has to reach pugixml byte for byte, since pugixml detects this
    // encoding itself and a conversion here would break up the two-byte units.
    const bool utf16 =
        text.size() >= 2 && (static_cast<unsigned char>(text[0]) == 0xFE ||
                             static_cast<unsigned char>(text[0]) == 0xFF || text[0] == '\0' || text[1] == '\0');
    // Text declared as Latin-1 is left alone because pugixml converts it by its declaration.
    // Converting it here as well would encode it twice: the byte E9 would become C3 A9 and then be
    // read as two letters. Only the first 200 bytes are searched, which is where the declaration
    // stands once the leading blanks are gone.
    const bool latin1 = head.find("iso-8859-1") != std::string::npos || head.find("latin1") != std::string::npos;
    if (!utf16 && !latin1 && !isValidUtf8(text))
        text = utf8FromStationText(text);
    // No doctype node, no processing instructions: only elements, text and CDATA are built.
    const unsigned options = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol | pugi::parse_wconv_attribute;
    // load_buffer works on its own copy, so `text` may go away at the end of this function while
    // the tree lives on in loaded.doc.
    const pugi::xml_parse_result result = loaded.doc.load_buffer(text.data(), text.size(), options);
    // pugixml keeps the nodes built before an error, so the presence of a root, and not the parse
    // result, decides whether loading failed.
    loaded.root = loaded.doc.document_element();
    if (!loaded.root) {
        error = "the document is not XML";
        return false;
    }
    // A real feed with one broken escape further down is still worth reading up to that point.
    loaded.partial = !result;
    if (depthOf(loaded.root) > limits.maxDepth) {
        error = "the document nests elements deeper than " + std::to_string(limits.maxDepth) + " levels";
        return false;
    }
    return true;
}

// The part behind the last colon, while prefixOf takes the part before the first: "itunes:author"
// splits into "author" and "itunes". A name without a colon is its own local name and has an empty
// prefix.
std::string localName(const char *name)
{
    const char *colon = std::strrchr(name, ':');
    return colon ? std::string(colon + 1) : std::string(name);
}

std::string prefixOf(const char *name)
{
    const char *colon = std::strchr(name, ':');
    return colon ? std::string(name, colon) : std::string();
}

// None means that the element's name has no prefix, whatever default namespace the document
// declares. Other covers unlisted URIs and undeclared prefixes.
enum class Ns { None, Itunes, Podcast, Atom, Content, Media, Other };

// Namespace URIs as real feeds write them: compared without case and without a trailing slash.
Ns namespaceOf(std::string uri)
{
    // The literals below have to be lowercase and without a slash at the end, because that is the
    // form the argument gets here. A URI ending in "/2005/Atom" meets the literal ending in
    // "/2005/atom", and one ending in "/mrss/" meets "/mrss". A new entry written otherwise would
    // never match.
    uri = lowerAscii(trimmed(uri));
    while (!uri.empty() && uri.back() == '/')
        uri.pop_back();
    if (uri == "http://www.itunes.com/dtds/podcast-1.0.dtd")
        return Ns::Itunes;
    if (uri == "https://podcastindex.org/namespace/1.0" ||
        uri == "https://github.com/podcastindex-org/podcast-namespace/blob/main/docs/1.0.md")
        return Ns::Podcast;
    if (uri == "http://www.w3.org/2005/atom")
        return Ns::Atom;
    if (uri == "http://purl.org/rss/1.0/modules/content")
        return Ns::Content;
    if (uri == "http://search.yahoo.com/mrss")
        return Ns::Media;
    return Ns::Other;
}

// Prefix to namespace, from the declarations on the root and on its first level (feeds declare them there), with
// the customary prefixes as a fallback for feeds that forget to declare them.
class Namespaces {
public:
    explicit Namespaces(const pugi::xml_node &root)
    {
        // The customary prefixes go in first so that collect can overwrite them: a feed that binds
        // "media" to an unlisted URI gets Other for it, not Media.
        m_map = {{"itunes", Ns::Itunes},
                 {"podcast", Ns::Podcast},
                 {"atom", Ns::Atom},
                 {"content", Ns::Content},
                 {"media", Ns::Media}};
        collect(root);
        // The table is flat, without scopes. A declaration on a first-level element holds for the
        // whole document, and when a prefix is declared more than once the last one read wins.
        for (auto child : root.children())
            if (child.type() == pugi::node_element)
                collect(child);
        m_default = namespaceOf(root.attribute("xmlns").value());
    }

    Ns of(const pugi::xml_node &node) const
    {
        const std::string prefix = prefixOf(node.name());
        if (prefix.empty())
            return Ns::None;
        // An unknown prefix gives Other, not None, so the title of some foreign extension is not
        // taken for the channel's own unprefixed title.
        const auto it = m_map.find(prefix);
        return it == m_map.end() ? Ns::Other : it->second;
    }

    Ns defaultNamespace() const { return m_default; }

private:
    void collect(const pugi::xml_node &node)
    {
        for (auto attr : node.attributes()) {
            const std::string name = attr.name();
            if (name.rfind("xmlns:", 0) == 0)
                m_map[name.substr(6)] = namespaceOf(attr.value());
        }
    }

    std::map<std::string, Ns> m_map;
    Ns m_default = Ns::None;
};

// Finds the first matching direct child in document order, or a null node. pugixml lets a null
// node be asked for children, attributes and values and answers with empty ones, so the readers
// can chain these lookups without testing each step: the url of a missing image simply comes out
// as an empty string.
pugi::xml_node child(const Namespaces &ns, const pugi::xml_node &node, Ns space, const char *name)
{
    for (auto c : node.children()) {
        if (c.type() != pugi::node_element)
            continue;
        const Ns cs = ns.of(c);
        // Atom documents name their elements with or without a prefix.
        const bool spaceMatches = cs == space || (space == Ns::Atom && cs == Ns::None);
        if (spaceMatches && localName(c.name()) == name)
            return c;
    }
    return {};
}

// Collects the matching direct children in document order. Unlike child, it compares the namespace
// strictly and does not take unprefixed names for Atom ones, which is why parseAtom walks its
// entries and categories by hand.
std::vector<pugi::xml_node> children(const Namespaces &ns, const pugi::xml_node &node, Ns space, const char *name)
{
    std::vector<pugi::xml_node> out;
    for (auto c : node.children())
        if (c.type() == pugi::node_element && ns.of(c) == space && localName(c.name()) == name)
            out.push_back(c);
    return out;
}

// All text and CDATA inside `node`.
std::string textOf(const pugi::xml_node &node)
{
    std::string text;
    std::vector<pugi::xml_node> stack{node};
    // Depth-first in document order.
    while (!stack.empty()) {
        const auto n = stack.back();
        stack.pop_back();
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
            text += n.value();
            continue;
        }
        // The children are pushed in reverse so that the first is popped next. For a<b>b</b>c this
        // gives "abc"; pushing them forwards would turn the pieces round.
        std::vector<pugi::xml_node> kids;
        for (auto c : n.children())
            kids.push_back(c);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it)
            stack.push_back(*it);
    }
    return trimmed(text);
}

// Show notes are HTML (often escaped twice): tags become blanks, common entities their characters.
std::string plainText(const std::string &html)
{
    // Looked up with the case as written, since Aacute and aacute are different letters.
    static const std::map<std::string, unsigned long> named = {
        {"amp", '&'},       {"lt", '<'},       {"gt", '>'},       {"quot", '"'},     {"apos", '\''},
        {"nbsp", 0xA0},     {"iexcl", 0xA1},   {"iquest", 0xBF},  {"copy", 0xA9},    {"reg", 0xAE},
        {"hellip", 0x2026}, {"mdash", 0x2014}, {"ndash", 0x2013}, {"lsquo", 0x2018}, {"rsquo", 0x2019},
        {"ldquo", 0x201C},  {"rdquo", 0x201D}, {"aacute", 0xE1},  {"eacute", 0xE9},  {"iacute", 0xED},
        {"oacute", 0xF3},   {"uacute", 0xFA},  {"ntilde", 0xF1},  {"Aacute", 0xC1},  {"Eacute", 0xC9},
        {"Iacute", 0xCD},   {"Oacute", 0xD3},  {"Uacute", 0xDA},  {"Ntilde", 0xD1},  {"uuml", 0xFC},
        {"ouml", 0xF6},     {"auml", 0xE4},    {"ccedil", 0xE7},  {"atilde", 0xE3},  {"otilde", 0xF5},
        {"agrave", 0xE0},   {"egrave", 0xE8},  {"ecirc", 0xEA},   {"ordf", 0xAA},    {"ordm", 0xBA},
        {"euro", 0x20AC},   {"szlig", 0xDF}};
    std::string out;
    out.reserve(html.size());
    // True while the output ends in a blank, so that a run of white space, or a tag next to one,
    // adds a single blank: "a \n b" becomes "a b".
    bool blank = false;
    // The loop has no step of its own: each branch has to move i forward before it continues.
    for (std::size_t i = 0; i < html.size();) {
        const char c = html[i];
        if (c == '<') {
            // A "<" that no ">" follows ends the text here, and what comes after it is dropped.
            const auto end = html.find('>', i);
            if (end == std::string::npos)
                break;
            // Up to four characters are enough to tell the tags apart: "<br/>" gives "br/", "</p>"
            // gives "/p". The tests look at prefixes, so "<pre>" counts as a break too. Other tags
            // vanish without a blank, and "<b>a</b>b" becomes "ab", so that markup inside a word
            // does not split it.
            const std::string tag = lowerAscii(html.substr(i + 1, std::min<std::size_t>(4, end - i - 1)));
            i = end + 1;
            if (!blank && !out.empty() &&
                (tag.rfind("br", 0) == 0 || tag.rfind("p", 0) == 0 || tag.rfind("/p", 0) == 0 ||
                 tag.rfind("li", 0) == 0)) {
                out += ' ';
                blank = true;
            }
            continue;
        }
        if (c == '&') {
            const auto semi = html.find(';', i);
            // At most nine characters may stand between "&" and ";", which keeps a plain ampersand
            // from being joined to a semicolon far behind it. When the name is too long or
            // unknown, the code falls through and the "&" is copied as it stands.
            if (semi != std::string::npos && semi - i <= 10) {
                const std::string name = html.substr(i + 1, semi - i - 1);
                unsigned long cp = 0;
                bool known = false;
                if (!name.empty() && name[0] == '#') {
                    const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
                    const char *first = name.data() + (hex ? 2 : 1);
                    const auto r = std::from_chars(first, name.data() + name.size(), cp, hex ? 16 : 10);
                    // The digits must reach the end of the name, so "&#12x;" is no reference and
                    // stays as written.
                    known = r.ec == std::errc() && r.ptr == name.data() + name.size();
                } else if (const auto it = named.find(name); it != named.end()) {
                    cp = it->second;
                    known = true;
                }
                if (known) {
                    // Zero, surrogates and values above 10FFFF have no character to write; their
                    // reference is consumed and leaves nothing. Decoded characters go straight to
                    // the output and are not scanned again, so "&lt;b&gt;" becomes the visible
                    // text "<b>" and is not removed as a tag.
                    if (cp != 0 && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF))
                        appendUtf8(out, static_cast<char32_t>(cp == 0xA0 ? ' ' : cp));
                    blank = cp == 0xA0 || cp == ' ';
                    i = semi + 1;
                    continue;
                }
            }
        }
        const bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        if (space) {
            if (!blank && !out.empty())
                out += ' ';
            blank = true;
        } else {
            out += c;
            blank = false;
        }
        ++i;
    }
    return trimmed(out);
}

std::string absoluteUrl(const std::string &base, const std::string &reference)
{
    const std::string ref = trimmed(reference);
    if (ref.empty())
        return {};
    // Only web addresses reach the program: a feed's "javascript:" or "file:" link is dropped.
    const std::string url = resolveUrl(base, ref);
    const std::string scheme = lowerAscii(url.substr(0, 8));
    return scheme.rfind("http://", 0) == 0 || scheme.rfind("https://", 0) == 0 ? url : std::string();
}

// Keeps the order of first appearance and drops empty names and repeats. Names that differ in case
// count as different.
void addCategory(std::vector<std::string> &list, const std::string &name)
{
    const std::string clean = trimmed(name);
    if (!clean.empty() && std::find(list.begin(), list.end(), clean) == list.end())
        list.push_back(clean);
}

std::string joined(const std::vector<std::string> &list)
{
    std::string out;
    for (const auto &item : list)
        out += (out.empty() ? "" : ", ") + item;
    return out;
}

std::string itunesImage(const Namespaces &ns, const pugi::xml_node &node)
{
    // The address is in the href attribute here, whereas the plain RSS image has it in a child
    // element.
    const auto image = child(ns, node, Ns::Itunes, "image");
    return image ? std::string(image.attribute("href").value()) : std::string();
}

std::vector<FeedTranscript> transcriptsOf(const Namespaces &ns, const pugi::xml_node &item, const std::string &base)
{
    std::vector<FeedTranscript> out;
    for (const auto &t : children(ns, item, Ns::Podcast, "transcript")) {
        FeedTranscript transcript{absoluteUrl(base, t.attribute("url").value()), trimmed(t.attribute("type").value()),
                                  trimmed(t.attribute("language").value())};
        // A transcript whose address is missing or not http(s) is left out, as there would be
        // nothing to load.
        if (!transcript.url.empty())
            out.push_back(std::move(transcript));
    }
    return out;
}

void finishEpisode(FeedEpisode &episode)
{
    // Has to run after the audio address and the title are filled in, because they stand in for a
    // missing guid in that order. With all three missing, the guid stays empty.
    if (episode.guid.empty())
        episode.guid = !episode.audioUrl.empty() ? episode.audioUrl : episode.title;
}

std::optional<ParsedFeed> parseRss(const Namespaces &ns, const pugi::xml_node &rss, const std::string &base,
                                   const FeedLimits &limits, std::string &error)
{
    // The channel is the one part whose absence fails the whole feed; what is missing below it
    // leaves an empty field.
    const auto channel = child(ns, rss, Ns::None, "channel");
    if (!channel) {
        error = "the RSS document has no channel";
        return std::nullopt;
    }
    ParsedFeed feed;
    FeedShow &show = feed.show;
    show.title = plainText(textOf(child(ns, channel, Ns::None, "title")));
    show.author = textOf(child(ns, channel, Ns::Itunes, "author"));
    if (show.author.empty())
        show.author = textOf(child(ns, channel, Ns::None, "managingEditor"));
    show.description = plainText(textOf(child(ns, channel, Ns::None, "description")));
    if (show.description.empty())
        show.description = plainText(textOf(child(ns, channel, Ns::Itunes, "summary")));
    // absoluteUrl returns an empty string for links that are not web addresses, so the fallback is
    // used both when the iTunes image is missing and when its link is unusable.
    show.imageUrl = absoluteUrl(base, itunesImage(ns, channel));
    if (show.imageUrl.empty())
        show.imageUrl = absoluteUrl(base, textOf(child(ns, child(ns, channel, Ns::None, "image"), Ns::None, "url")));
    show.homepage = absoluteUrl(base, textOf(child(ns, channel, Ns::None, "link")));
    std::vector<std::string> categories;
    // Subcategories are read one level down and follow their parent. Plain categories come last,
    // so iTunes "Arts" holding "Food" plus a plain "Arts" gives "Arts, Food".
    for (const auto &c : children(ns, channel, Ns::Itunes, "category")) {
        addCategory(categories, c.attribute("text").value());
        for (const auto &sub : children(ns, c, Ns::Itunes, "category"))
            addCategory(categories, sub.attribute("text").value());
    }
    for (const auto &c : children(ns, channel, Ns::None, "category"))
        addCategory(categories, textOf(c));
    show.categories = joined(categories);

    for (const auto &item : children(ns, channel, Ns::None, "item")) {
        // The cap counts the episodes kept, not the items seen. The first ones in document order
        // stay, and the rest are left out without an error.
        if (feed.episodes.size() >= limits.maxEpisodes)
            break;
        FeedEpisode episode;
        episode.title = plainText(textOf(child(ns, item, Ns::None, "title")));
        // Sources are tried in turn and the first that is not empty is used whole: the full notes,
        // then the description, then the iTunes summary.
        std::string notes = textOf(child(ns, item, Ns::Content, "encoded"));
        if (notes.empty())
            notes = textOf(child(ns, item, Ns::None, "description"));
        if (notes.empty())
            notes = textOf(child(ns, item, Ns::Itunes, "summary"));
        episode.description = plainText(notes);
        const auto enclosure = child(ns, item, Ns::None, "enclosure");
        if (enclosure)
            episode.audioUrl = absoluteUrl(base, enclosure.attribute("url").value());
        // Media RSS content steps in when there is no enclosure or when absoluteUrl dropped its
        // link.
        if (episode.audioUrl.empty()) {
            const auto content = child(ns, item, Ns::Media, "content");
            if (content)
                episode.audioUrl = absoluteUrl(base, content.attribute("url").value());
        }
        episode.imageUrl = absoluteUrl(base, itunesImage(ns, item));
        episode.durationSeconds = parseDuration(textOf(child(ns, item, Ns::Itunes, "duration")));
        episode.publishedAt = parseFeedDate(textOf(child(ns, item, Ns::None, "pubDate")));
        episode.guid = textOf(child(ns, item, Ns::None, "guid"));
        episode.transcripts = transcriptsOf(ns, item, base);
        finishEpisode(episode);
        // An item with neither a title nor audio is skipped even if it has a guid, and does not
        // use up a place under the cap.
        if (episode.title.empty() && episode.audioUrl.empty())
            continue;
        feed.episodes.push_back(std::move(episode));
    }
    return feed;
}

std::string atomLink(const Namespaces &ns, const pugi::xml_node &node, const char *rel, const std::string &base)
{
    for (auto link : node.children()) {
        if (link.type() != pugi::node_element || localName(link.name()) != "link")
            continue;
        const Ns space = ns.of(link);
        if (space != Ns::None && space != Ns::Atom)
            continue;
        // In Atom a link without rel means "alternate", so a bare <link href="..."/> is found as
        // the homepage. The first link with the wanted rel decides, even if its address turns out
        // unusable and the result is empty.
        std::string linkRel = link.attribute("rel").value();
        if (linkRel.empty())
            linkRel = "alternate";
        if (linkRel == rel)
            return absoluteUrl(base, link.attribute("href").value());
    }
    return {};
}

// Takes no error parameter because it cannot fail: elements that are missing leave empty fields,
// and parseFeed judges the result.
std::optional<ParsedFeed> parseAtom(const Namespaces &ns, const pugi::xml_node &feedNode, const std::string &base,
                                    const FeedLimits &limits)
{
    ParsedFeed feed;
    FeedShow &show = feed.show;
    show.title = plainText(textOf(child(ns, feedNode, Ns::Atom, "title")));
    show.author = textOf(child(ns, child(ns, feedNode, Ns::Atom, "author"), Ns::Atom, "name"));
    if (show.author.empty())
        show.author = textOf(child(ns, feedNode, Ns::Itunes, "author"));
    show.description = plainText(textOf(child(ns, feedNode, Ns::Atom, "subtitle")));
    show.imageUrl = absoluteUrl(base, itunesImage(ns, feedNode));
    if (show.imageUrl.empty())
        show.imageUrl = absoluteUrl(base, textOf(child(ns, feedNode, Ns::Atom, "logo")));
    if (show.imageUrl.empty())
        show.imageUrl = absoluteUrl(base, textOf(child(ns, feedNode, Ns::Atom, "icon")));
    show.homepage = atomLink(ns, feedNode, "alternate", base);
    std::vector<std::string> categories;
    for (const auto &c : children(ns, feedNode, Ns::Itunes, "category"))
        addCategory(categories, c.attribute("text").value());
    // Atom puts the category's name in "term", iTunes in "text". The iTunes ones were read by the
    // loop above and are passed over here.
    for (auto c : feedNode.children())
        if (c.type() == pugi::node_element && localName(c.name()) == "category" && ns.of(c) != Ns::Itunes)
            addCategory(categories, c.attribute("term").value());
    show.categories = joined(categories);

    for (auto entry : feedNode.children()) {
        if (entry.type() != pugi::node_element || localName(entry.name()) != "entry")
            continue;
        if (feed.episodes.size() >= limits.maxEpisodes)
            break;
        FeedEpisode episode;
        episode.title = plainText(textOf(child(ns, entry, Ns::Atom, "title")));
        std::string notes = textOf(child(ns, entry, Ns::Atom, "summary"));
        if (notes.empty())
            notes = textOf(child(ns, entry, Ns::Atom, "content"));
        episode.description = plainText(notes);
        episode.audioUrl = atomLink(ns, entry, "enclosure", base);
        episode.imageUrl = absoluteUrl(base, itunesImage(ns, entry));
        episode.durationSeconds = parseDuration(textOf(child(ns, entry, Ns::Itunes, "duration")));
        // The date of publication is preferred; the date of the last change stands in only when
        // the first is absent or empty.
        std::string date = textOf(child(ns, entry, Ns::Atom, "published"));
        if (date.empty())
            date = textOf(child(ns, entry, Ns::Atom, "updated"));
        episode.publishedAt = parseFeedDate(date);
        episode.guid = textOf(child(ns, entry, Ns::Atom, "id"));
        episode.transcripts = transcriptsOf(ns, entry, base);
        finishEpisode(episode);
        feed.episodes.push_back(std::move(episode));
    }
    return feed;
}

bool digitsOnly(const std::string &text)
{
    // isdigit is defined only for unsigned char values and EOF, hence the parameter type. An empty
    // string is not a number.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

std::optional<long long> number(const std::string &text)
{
    // With at most twelve digits the value fits a long long with room to spare, so the result of
    // from_chars needs no check. Signs and blanks are refused; leading zeros are fine, so "08" is
    // 8.
    if (!digitsOnly(text) || text.size() > 12)
        return std::nullopt;
    long long value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, so January and February belong to the year before and the leap
    // day falls at the end, where it shifts no other month. For 1970-01-01, y becomes 1969, era 4
    // and yoe 369.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // The month is turned into 0 for March up to 11 for February, and (153 * month + 2) / 5 gives
    // the days before it: April, month 1, gives 155 / 5 = 31. For 1 January it is 1532 / 5 = 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // One era of 400 years has 146097 days. The last constant moves day zero to 1970-01-01: 4 *
    // 146097 + 135080 is 719468, so that date gives 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::optional<std::int64_t> epochOf(long long year, int month, int day, int hour, int minute, int second)
{
    // Hour 24 and second 60 are let through for midnight at the end of a day and for leap seconds;
    // the sum carries them into the next day or minute. The day is checked against 31 for all
    // months, so 31 April counts as 1 May.
    if (year < 1970 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 24 ||
        minute < 0 || minute > 59 || second < 0 || second > 60)
        return std::nullopt;
    return daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
           minute * 60 + second;
}

std::optional<int> zoneOffsetSeconds(const std::string &zone)
{
    if (zone.empty())
        return 0;
    // Takes "+0530" and "+05:30" alike: without the colon both leave 0530, which is 5 * 3600 + 30
    // * 60 = 19800. The offset is positive east of Greenwich, so callers subtract it from the
    // local time to get UTC.
    if ((zone[0] == '+' || zone[0] == '-') && (zone.size() == 5 || zone.size() == 6)) {
        std::string digits = zone.substr(1);
        digits.erase(std::remove(digits.begin(), digits.end(), ':'), digits.end());
        if (digits.size() != 4 || !digitsOnly(digits))
            return std::nullopt;
        const int value = std::stoi(digits.substr(0, 2)) * 3600 + std::stoi(digits.substr(2)) * 60;
        return zone[0] == '-' ? -value : value;
    }
    // Some abbreviations are used for several zones; one reading is fixed here, for instance CST
    // as six hours behind UTC and IST as 19800 seconds ahead.
    static const std::map<std::string, int> named = {
        {"UT", 0},          {"UTC", 0},         {"GMT", 0},         {"Z", 0},           {"EST", -5 * 3600},
        {"EDT", -4 * 3600}, {"CST", -6 * 3600}, {"CDT", -5 * 3600}, {"MST", -7 * 3600}, {"MDT", -6 * 3600},
        {"PST", -8 * 3600}, {"PDT", -7 * 3600}, {"CET", 3600},      {"CEST", 7200},     {"BST", 3600},
        {"IST", 19800},     {"AEST", 36000},    {"JST", 9 * 3600}};
    std::string upper = zone;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    const auto it = named.find(upper);
    if (it == named.end())
        return 0; // an unknown zone name: the time of day is still better than nothing
    return it->second;
}

} // namespace

std::optional<long long> parseDuration(const std::string &raw)
{
    const std::string text = trimmed(raw);
    if (text.empty() || text.size() > 20)
        return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto colon = text.find(':', start);
        parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    if (parts.size() > 3)
        return std::nullopt;
    // Fractions of the last field are dropped ("3900.5", "12:42.345").
    std::string &last = parts.back();
    if (const auto dot = last.find('.'); dot != std::string::npos) {
        // A point needs digits behind it, so "12:42." is refused. ".5" is refused as well, because
        // the empty field it leaves is no number.
        if (!digitsOnly(last.substr(dot + 1)))
            return std::nullopt;
        last = last.substr(0, dot);
    }
    long long total = 0;
    for (const auto &part : parts) {
        const auto value = number(part);
        if (!value)
            return std::nullopt;
        // Each further field shifts the sum by a factor of 60: "1:02:03" goes 1, 62, 3723. A
        // single number is therefore seconds. Fields are not held to 59, so "90:00" gives 5400.
        // Three fields of at most twelve digits cannot overflow the total.
        total = total * 60 + *value;
    }
    return total;
}

std::optional<std::int64_t> parseIsoTime(const std::string &raw)
{
    const std::string text = trimmed(raw);
    // YYYY-MM-DDTHH:MM[:SS[.fff]](Z|±HH:MM)
    if (text.size() < 16 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't' && text[10] != ' '))
        return std::nullopt;
    const auto year = number(text.substr(0, 4));
    const auto month = number(text.substr(5, 2));
    const auto day = number(text.substr(8, 2));
    const auto hour = number(text.substr(11, 2));
    if (text[13] != ':')
        return std::nullopt;
    const auto minute = number(text.substr(14, 2));
    std::size_t pos = 16;
    std::optional<long long> second = 0;
    if (pos < text.size() && text[pos] == ':') {
        second = number(text.substr(pos + 1, 2));
        pos += 3;
        if (pos < text.size() && text[pos] == '.') {
            ++pos;
            while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])))
                ++pos;
        }
    }
    if (!year || !month || !day || !hour || !minute || !second)
        return std::nullopt;
    const std::string zone = text.substr(pos);
    // The zone is required here, as "Z" or a signed offset. Without one, or with a zone name, the
    // offset stays unset and the time is refused.
    std::optional<int> offset;
    if (zone == "Z" || zone == "z")
        offset = 0;
    else if (!zone.empty() && (zone[0] == '+' || zone[0] == '-'))
        offset = zoneOffsetSeconds(zone);
    if (!offset)
        return std::nullopt;
    const auto epoch = epochOf(*year, static_cast<int>(*month), static_cast<int>(*day), static_cast<int>(*hour),
                               static_cast<int>(*minute), static_cast<int>(*second));
    if (!epoch)
        return std::nullopt;
    // Local time minus the offset is UTC: 1970-01-02T00:00:00+02:00 gives 86400 - 7200 = 79200.
    return *epoch - *offset;
}

std::optional<std::int64_t> parseFeedDate(const std::string &raw)
{
    const std::string text = trimmed(raw);
    if (text.empty() || text.size() > 64)
        return std::nullopt;
    // ISO times are tried first; other text goes on to the mail style, such as "Wed, 01 May 2024
    // 12:30:00 +0200".
    if (const auto iso = parseIsoTime(text))
        return iso;
    std::vector<std::string> tokens;
    std::string current;
    for (const char c : text) {
        // A comma separates like a blank, and empty pieces are not stored, so "Wed,01 May" and
        // "Wed, 01 May" give the same tokens.
        if (c == ' ' || c == ',' || c == '\t') {
            if (!current.empty())
                tokens.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        tokens.push_back(current);
    static const std::array<const char *, 12> months = {"jan", "feb", "mar", "apr", "may", "jun",
                                                        "jul", "aug", "sep", "oct", "nov", "dec"};
    std::size_t i = 0;
    // A weekday, with or without its comma, in any spelling.
    if (i < tokens.size() && !tokens[i].empty() && std::isalpha(static_cast<unsigned char>(tokens[i][0])))
        ++i;
    // Day, month, year and clock have to be there; this check is what allows the indexing below.
    // The zone is optional and is tested for separately.
    if (tokens.size() < i + 4)
        return std::nullopt;
    const auto day = number(tokens[i]);
    // Three letters are compared, so "Sep", "Sept" and "September" are all the ninth month.
    const std::string monthName = lowerAscii(tokens[i + 1].substr(0, 3));
    const auto month = std::find(months.begin(), months.end(), monthName);
    auto year = number(tokens[i + 2]);
    if (!day || month == months.end() || !year)
        return std::nullopt;
    // Years of two digits turn at 70: 69 becomes 2069 and 70 becomes 1970.
    if (*year < 100)
        *year += *year < 70 ? 2000 : 1900;
    const std::string &clock = tokens[i + 3];
    const auto c1 = clock.find(':');
    if (c1 == std::string::npos)
        return std::nullopt;
    const auto c2 = clock.find(':', c1 + 1);
    const auto hour = number(clock.substr(0, c1));
    const auto minute = number(clock.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1));
    // Seconds may be missing and then count as 0. Two characters are taken, so a fraction as in
    // "12:30:05.250" is ignored.
    const auto second = c2 == std::string::npos ? std::optional<long long>(0) : number(clock.substr(c2 + 1, 2));
    if (!hour || !minute || !second)
        return std::nullopt;
    // A date without a zone is read as UTC. Tokens behind the zone, such as a comment in brackets,
    // are not looked at.
    const auto offset = zoneOffsetSeconds(tokens.size() > i + 4 ? tokens[i + 4] : std::string());
    const auto epoch = epochOf(*year, static_cast<int>(month - months.begin()) + 1, static_cast<int>(*day),
                               static_cast<int>(*hour), static_cast<int>(*minute), static_cast<int>(*second));
    if (!epoch || !offset)
        return std::nullopt;
    return *epoch - *offset;
}

std::optional<ParsedFeed> parseFeed(const std::string &bytes, const std::string &feedUrl, std::string &error,
                                    const FeedLimits &limits)
{
    Loaded loaded;
    if (!loadDocument(loaded, bytes, limits, error))
        return std::nullopt;
    const Namespaces ns(loaded.root);
    // The prefix is ignored, so <atom:feed> is accepted like <feed>. The case is not: <RSS> is
    // refused.
    const std::string rootName = localName(loaded.root.name());
    std::optional<ParsedFeed> feed;
    if (rootName == "rss") {
        feed = parseRss(ns, loaded.root, feedUrl, limits, error);
    } else if (rootName == "feed") {
        feed = parseAtom(ns, loaded.root, feedUrl, limits);
    } else {
        error = "the document is not an RSS or Atom feed (its root element is <" + rootName + ">)";
        return std::nullopt;
    }
    if (!feed)
        return std::nullopt;
    // A title or a single episode is enough to accept the feed, even from a partial document. When
    // both are missing, the partial flag tells a broken document from an empty one.
    if (feed->show.title.empty() && feed->episodes.empty()) {
        error = loaded.partial ? "the feed is not well-formed XML" : "the feed has neither a title nor episodes";
        return std::nullopt;
    }
    return feed;
}

std::optional<std::vector<OpmlEntry>> parseOpml(const std::string &text, std::string &error, const FeedLimits &limits)
{
    Loaded loaded;
    if (!loadDocument(loaded, text, limits, error))
        return std::nullopt;
    // Stricter than parseFeed: a list cut off at an error would lose subscriptions without a word,
    // so it is refused whole.
    if (loaded.partial) {
        error = "the OPML document is not well-formed XML";
        return std::nullopt;
    }
    if (lowerAscii(loaded.root.name()) != "opml") {
        error = "the document is not OPML (its root element is <" + std::string(loaded.root.name()) + ">)";
        return std::nullopt;
    }
    const auto body = loaded.root.child("body");
    if (!body) {
        error = "the OPML document has no body";
        return std::nullopt;
    }
    std::vector<OpmlEntry> entries;
    std::set<std::string> seen;
    std::vector<pugi::xml_node> stack;
    // Siblings are pushed from last to first, here and below, so that outlines are popped in
    // document order and an outline's children come before its next sibling.
    for (auto it = body.last_child(); it; it = it.previous_sibling())
        stack.push_back(it);
    while (!stack.empty()) {
        const auto node = stack.back();
        stack.pop_back();
        // Anything that is not an outline is skipped together with what it contains.
        if (node.type() != pugi::node_element || lowerAscii(node.name()) != "outline")
            continue;
        std::string url;
        for (auto attr : node.attributes())
            if (lowerAscii(attr.name()) == "xmlurl")
                url = trimmed(attr.value());
        // An outline without an address is a folder: it gives no entry, but its children are still
        // visited below. For an address listed twice the first entry stays, with its title.
        if (!url.empty() && seen.insert(url).second) {
            std::string title = node.attribute("title").value();
            if (title.empty())
                title = node.attribute("text").value();
            entries.push_back({url, trimmed(title)});
        }
        for (auto it = node.last_child(); it; it = it.previous_sibling())
            stack.push_back(it);
    }
    // May be empty when the body lists no feeds, which is not an error.
    return entries;
}
