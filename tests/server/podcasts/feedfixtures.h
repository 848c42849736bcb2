/*
 * Supplies the input of the feed parser's tests: hand-written RSS, Atom and OPML texts as
 * constants, and functions that build the documents too deep or too large to write out. The
 * expected results stand in the test's tables, so a title, link, date or duration changed here has
 * to be changed there as well. Many oddities are the very case being tested, such as undeclared
 * prefixes, odd capitals and missing fields, and must not be tidied up.
 */
#pragma once

// Small feed documents for tst_serverfeedparser: kept out of the test's source, which moc reads and whose raw
// strings full of quoted URLs it misreads.
#include <string>

namespace feedfixtures {

// The atom:link comes before the plain link, so a reader that ignores namespaces would pick the
// wrong homepage. "1:05:00" and "3900" are the same length written in two ways, and "/fog.srt"
// needs the feed's address to become a full link.
inline const char *const kRss = R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd"
     xmlns:podcast="https://podcastindex.org/namespace/1.0" xmlns:atom="http://www.w3.org/2005/Atom">
<channel>
  <atom:link href="https://pods.example/feed.xml" rel="self" type="application/rss+xml"/>
  <title>Harbour &amp; Sea</title>
  <link>https://pods.example/</link>
  <description><![CDATA[<p>Stories from the <b>harbour</b>.</p>]]></description>
  <itunes:author>Ada Berg</itunes:author>
  <itunes:image href="https://pods.example/art.jpg"/>
  <itunes:category text="History"><itunes:category text="Maritime"/></itunes:category>
  <item>
    <title>Fog</title>
    <guid isPermaLink="false">ep-2</guid>
    <enclosure url="https://media.example/fog.mp3" length="1" type="audio/mpeg"/>
    <itunes:duration>1:05:00</itunes:duration>
    <pubDate>Wed, 05 Jan 2011 01:30:00 GMT</pubDate>
    <podcast:transcript url="https://media.example/fog.vtt" type="text/vtt" language="en"/>
    <podcast:transcript url="/fog.srt" type="application/x-subrip"/>
  </item>
  <item>
    <title>Keepers</title>
    <guid>ep-1</guid>
    <enclosure url="https://media.example/keepers.mp3" type="audio/mpeg"/>
    <itunes:duration>3900</itunes:duration>
  </item>
</channel>
</rss>)";

// A newline before the declaration, the iTunes namespace mis-cased and under another prefix.
inline const char *const kOddRss = "\n<?xml version=\"1.0\"?>\n"
                                   R"(<rss version="2.0" xmlns:it="http://www.itunes.com/DTDs/Podcast-1.0.dtd">
<channel><title>Odd</title>
<item><title>One</title><enclosure url="//cdn.example/one.mp3"/><it:duration>65:00</it:duration>
<pubDate>Wed 5 Jan 2011 01:30:00 GMT</pubDate></item>
</channel></rss>)";

// The enclosure's href is relative, and the alternate link of the feed must not be taken for
// audio.
inline const char *const kAtom = R"(<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom">
  <title>Atom Show</title>
  <author><name>Bruno Costa</name></author>
  <link rel="alternate" href="https://atom.example/"/>
  <entry>
    <id>urn:uuid:1</id>
    <title>First</title>
    <published>2023-08-01T10:00:00+02:00</published>
    <link rel="enclosure" type="audio/mpeg" length="10" href="first.mp3"/>
    <summary>Short notes</summary>
  </entry>
</feed>)";

// The entry has an updated date but no published one, so the former has to serve as its date.
inline const char *const kAtomNoNamespace = R"(<feed><title>Bare</title>
<entry><id>tag:x,2003:1</id><title>Only</title><updated>2003-12-13T18:30:02Z</updated>
<link rel="enclosure" href="http://bare.example/a.mp3" length="1337"/></entry></feed>)";

// Missing and wrong-typed fields: no guid, no enclosure, a duration and a date that are not.
inline const char *const kSparse = R"(<rss><channel><title>Sparse</title>
<item><title>No audio</title><itunes:duration>about an hour</itunes:duration><pubDate>yesterday</pubDate></item>
<item><description>neither title nor audio</description></item>
<item><title>Scripted</title><enclosure url="javascript:alert"/></item>
</channel></rss>)";

// One undefined entity deep in the notes (real feeds have them): what came before it is kept.
inline const char *const kBrokenEscape = R"(<rss><channel><title>Broken</title>
<item><title>Good</title><enclosure url="http://b.example/1.mp3"/></item>
<item><title>Bad &gtgt; notes</title><enclosure url="http://b.example/2.mp3"/></item>
</channel></rss>)";

// Fully expanded this is just 3 * 4 = 12 times "lol", so it is the entity declarations that get it
// refused, not its size.
inline const char *const kBomb = R"(<?xml version="1.0"?>
<!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;&lol;"><!ENTITY lol3 "&lol2;&lol2;&lol2;">]>
<rss><channel><title>&lol3;</title></channel></rss>)";

// Refused for the declaration too, with the same wording as kBomb.
inline const char *const kExternal = R"(<?xml version="1.0"?>
<!DOCTYPE rss [<!ENTITY ee SYSTEM "http://127.0.0.1:9/secret.xml">]>
<rss><channel><title>&ee;</title></channel></rss>)";

// A plain DOCTYPE (old RSS 0.91 feeds have one) is harmless.
inline const char *const kPlainDoctype =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE rss PUBLIC \"-//Netscape Communications//DTD RSS 0.91//EN\" "
    "\"http://my.netscape.com/publish/formats/rss-0.91.dtd\">\n"
    "<rss version=\"0.91\"><channel><title>Old</title><item><title>A</title></item></channel></rss>";

// Every tag is closed again, so depth is the one thing wrong with it. The x elements sit inside
// rss and channel, which makes depth + 2 levels.
inline std::string deepDocument(int depth)
{
    std::string text = "<rss><channel><title>Deep</title>";
    for (int i = 0; i < depth; ++i)
        text += "<x>";
    for (int i = 0; i < depth; ++i)
        text += "</x>";
    return text + "</channel></rss>";
}

// Opening tags only, with a ">" inside an attribute value: measured before parsing, it costs no tree.
inline std::string unclosedDocument(int depth)
{
    std::string text = "<rss><channel>";
    // Each tag has 9 bytes, so 500000 of them make about 4.5 million, half the size of
    // hugeDocument. A scan that ended the tag at the first ">" would misjudge the quoted one.
    for (int i = 0; i < depth; ++i)
        text += "<a b='>'>";
    return text;
}

inline std::string hugeDocument()
{
    std::string text = "<rss><channel><title>Huge</title>";
    // Stops at the first item that reaches 9 MiB (9,437,184 bytes), so the text is at most one
    // item longer, plus the closing tags. It is well-formed, which leaves size as the ground for
    // refusal.
    while (text.size() < 9 * 1024 * 1024)
        text += "<item><title>padding padding padding padding padding padding padding</title></item>";
    return text + "</channel></rss>";
}

// Three outlines carry an xmlUrl but two of them share an address, so 2 feeds are expected. The
// outlines without one are folders, one of them empty.
inline const char *const kNestedOpml = R"(<?xml version="1.0" encoding="ISO-8859-1"?><opml version="2.0"><head/><body>
<outline text="tech"><outline text="Science"><outline type="rss" text="A" xmlUrl="http://a.example/rss"/></outline>
<outline text="Uncategorized"/></outline>
<outline type="rss" text="B" xmlUrl="http://b.example/rss"/><outline type="rss" text="A again" xmlUrl="http://a.example/rss"/>
</body></opml>)";

// The attribute is spelled xmlURL here and xmlUrl above; both have to be found. The character
// reference needs no declared entity and is no ground for refusal.
inline const char *const kFlatOpml =
    R"(<opml version="1.0"><head><title>x</title></head><body><outline type="rss" )"
    R"(text="&#x673A;" xmlURL="https://c.example/feed?auth=1&amp;x=2"/></body></opml>)";

} // namespace feedfixtures
