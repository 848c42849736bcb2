/*
 * Fills the track information from DIDL-Lite metadata in two passes. For a zero duration,
 * readRadioMetadata first takes what the stream content offers, and those values replace existing
 * ones. If no artist is known after that, the item's own elements fill the gaps and supply the
 * album art. titleRepeatsUri serves both passes by keeping a bare URI from being used as a title.
 */
#include "speaker/trackmetadata.h"

#include "speaker/didl.h"
#include "speaker/musiclibrary.h"
#include "speaker/speakerxml.h"
#include "speaker/zoneplayer.h"

#include <QUrl>

namespace mirelune {

namespace {

// A missing child and an empty one both give an empty string, so callers test only for emptiness.
QString childText(const XmlElement &element, QStringView ns, QStringView local)
{
    const XmlElement *child = element.firstChild(ns, local);
    return child ? child->text() : QString();
}

// The key is inserted even when the value is empty, so it exists afterwards either way.
void keepOrTake(QHash<QString, QString> &info, const QString &key, const QString &value)
{
    if (info.value(key).isEmpty())
        info.insert(key, value);
}

} // namespace

bool titleRepeatsUri(const QString &title, const QString &uri)
{
    // An empty URI is contained in every title; it says nothing about the title.
    if (title.isEmpty() || uri.isEmpty())
        return false;
    if (ZonePlayer::musicSourceFromUri(uri) == u"LIBRARY")
        return false;
    // The title must contain the whole URI: for "x:a%20b" both "x:a%20b" and "x:a b" count as
    // repeats.
    return title.contains(uri) || title.contains(QUrl::fromPercentEncoding(uri.toUtf8()));
}

RadioMetadata readRadioMetadata(const XmlElement &item, const QString &uri)
{
    RadioMetadata radio;
    const QString content = childText(item, kRinconMetadataNs, u"streamContent");
    if (content.contains(u"TYPE=SNG|")) {
        for (const QString &part : content.split(u'|')) {
            // Splits at the first blank, so "TITLE One Two" gives "One Two". Parts without a
            // blank, such as "TYPE=SNG", are skipped.
            const qsizetype blank = part.indexOf(u' ');
            if (blank < 0)
                continue;
            const QString key = part.left(blank);
            const QString value = part.mid(blank + 1);
            if (key == u"TITLE")
                radio.title = value;
            else if (key == u"ARTIST")
                radio.artist = value;
            else if (key == u"ALBUM")
                radio.album = value;
        }
    } else if (!content.contains(u" - ")) {
        const QString title = childText(item, kDublinCoreNs, u"title");
        radio.title = titleRepeatsUri(title, uri) ? content : title;
    } else {
        // The first separator decides: "A - B - C" becomes artist "A" and title "B - C". The
        // previous branch guarantees that there is one, and 3 is its length.
        const qsizetype dash = content.indexOf(u" - ");
        radio.artist = content.left(dash).trimmed();
        radio.title = content.mid(dash + 3).trimmed();
    }
    return radio;
}

void applyTrackMetadata(QHash<QString, QString> &info, const XmlElement &root, const MusicLibrary &library)
{
    const XmlElement *item = root.firstChild(kDidlLiteNs, u"item");
    if (!item)
        item = root.firstChild(kDidlLiteNs, u"container");
    // With neither an item nor a container below it, the root is itself treated as the item.
    if (!item)
        item = &root;
    const QString uri = info.value(QStringLiteral("uri"));

    if (info.value(QStringLiteral("duration")) == u"0:00:00") {
        const RadioMetadata radio = readRadioMetadata(*item, uri);
        if (radio.title && !radio.title->isEmpty())
            info.insert(QStringLiteral("title"), *radio.title);
        if (radio.artist && !radio.artist->isEmpty())
            info.insert(QStringLiteral("artist"), *radio.artist);
        if (radio.album && !radio.album->isEmpty())
            info.insert(QStringLiteral("album"), *radio.album);
    }
    // A known artist, from the stream or already present, ends the work here, so the item's own
    // fields and album art are not read.
    if (!info.value(QStringLiteral("artist")).isEmpty())
        return;

    QString title = childText(*item, kDublinCoreNs, u"title");
    if (titleRepeatsUri(title, uri))
        title.clear();
    keepOrTake(info, QStringLiteral("title"), title);
    keepOrTake(info, QStringLiteral("artist"), childText(*item, kDublinCoreNs, u"creator"));
    keepOrTake(info, QStringLiteral("album"), childText(*item, kUpnpMetadataNs, u"album"));

    const QString art = childText(*item, kUpnpMetadataNs, u"albumArtURI");
    if (!art.isEmpty())
        info.insert(QStringLiteral("album_art"), library.buildAlbumArtFullUri(art));
}

} // namespace mirelune
