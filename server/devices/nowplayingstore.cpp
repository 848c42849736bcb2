/*
 * Keeps at most one document per subject in podcast_now_playing and passes the text through
 * without parsing it.
 */
#include "server/devices/nowplayingstore.h"

#include "server/core/database.h"

std::optional<std::string> NowPlayingStore::document(const std::string &subject) const
{
    auto row = m_db.prepare("SELECT document FROM podcast_now_playing WHERE subject = ?");
    row.bind(1, subject);
    return row.firstRow([](const Statement &found) { return found.text(0); });
}

void NowPlayingStore::save(const std::string &subject, const std::string &document) const
{
    // The conflict clause needs a primary key or unique index on subject. A second save then
    // replaces the document instead of adding a row.
    m_db.prepare("INSERT INTO podcast_now_playing (subject, document) VALUES (?, ?) "
                 "ON CONFLICT (subject) DO UPDATE SET document = excluded.document")
        .bind(1, subject)
        .bind(2, document)
        .run();
}

void NowPlayingStore::eraseSubject(const std::string &subject) const
{
    m_db.prepare("DELETE FROM podcast_now_playing WHERE subject = ?").bind(1, subject).run();
}
