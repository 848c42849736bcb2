/*
 * Keeps stations in the my_stations table, one row per subject and station id. Reads share one
 * column list and one row converter, and writes share one binder; these depend on the order of
 * kStationTextKeys, so a change to the keys has to be carried through every statement. The store
 * opens no transactions itself: callers that look up and then write do so through database().
 */
#include "server/mystations/mystationstore.h"

#include "server/core/clock.h"
#include "server/core/database.h"

namespace {

// The first 14 columns stand in the order of kStationTextKeys, because storedFrom reads them by
// position; bitrate is column 14 and version column 15, counted from 0.
const char *const kColumns = "stationuuid, name, url, url_resolved, favicon, homepage, country, countrycode, city, "
                             "region, iso_3166_2, tags, codec, description, bitrate, version";

MyStationStore::Stored storedFrom(const Statement &row)
{
    MyStationStore::Stored stored;
    for (std::size_t i = 0; i < kStationTextKeys.size(); ++i)
        stored.station.text[kStationTextKeys[i]] = row.text(static_cast<int>(i));
    stored.station.bitrate = row.int64(14);
    stored.version = row.int64(15);
    return stored;
}

// Binds 13 texts and then the bitrate, 14 parameters in a row starting at first. For the insert,
// first is 3: name goes to 3, description to 15 and bitrate to 16, so the caller goes on at 17.
// For the update, first is 1 and the caller goes on at 15.
void bindStation(Statement &statement, int first, const Station &station)
{
    for (std::size_t i = 1; i < kStationTextKeys.size(); ++i) // every text but the id
        statement.bind(first + static_cast<int>(i) - 1, station.text.at(kStationTextKeys[i]));
    statement.bind(first + static_cast<int>(kStationTextKeys.size()) - 1, static_cast<std::int64_t>(station.bitrate));
}

} // namespace

std::vector<MyStationStore::Stored> MyStationStore::list(const std::string &subject) const
{
    auto select = m_db.prepare(std::string("SELECT ") + kColumns + " FROM my_stations WHERE subject = ? ORDER BY id");
    select.bind(1, subject);
    std::vector<Stored> out;
    while (select.step())
        out.push_back(storedFrom(select));
    return out;
}

std::optional<MyStationStore::Stored> MyStationStore::find(const std::string &subject, const std::string &id) const
{
    auto select =
        m_db.prepare(std::string("SELECT ") + kColumns + " FROM my_stations WHERE subject = ? AND stationuuid = ?");
    // The table's unique pair means at most one row can match.
    select.bind(1, subject).bind(2, id);
    return select.firstRow(storedFrom);
}

void MyStationStore::insert(const std::string &subject, const Station &station) const
{
    // Read once, so that created_at and updated_at are equal in a new row.
    const auto now = m_clock.nowMs();
    auto insert = m_db.prepare(
        "INSERT INTO my_stations (subject, stationuuid, name, url, url_resolved, favicon, homepage, country, "
        "countrycode, city, region, iso_3166_2, tags, codec, description, bitrate, version, created_at, "
        "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?)");
    insert.bind(1, subject).bind(2, station.text.at("stationuuid"));
    bindStation(insert, 3, station);
    insert.bind(17, now).bind(18, now);
    insert.run();
}

// Leaves created_at alone and writes the version it is given without comparing it to the stored
// one. It does not report a missing row, so the caller must have found the station first, in the
// same transaction.
void MyStationStore::update(const std::string &subject, const Station &station, long long version) const
{
    auto update = m_db.prepare(
        "UPDATE my_stations SET name = ?, url = ?, url_resolved = ?, favicon = ?, homepage = ?, country = ?, "
        "countrycode = ?, city = ?, region = ?, iso_3166_2 = ?, tags = ?, codec = ?, description = ?, "
        "bitrate = ?, version = ?, updated_at = ? WHERE subject = ? AND stationuuid = ?");
    bindStation(update, 1, station);
    update.bind(15, static_cast<std::int64_t>(version))
        .bind(16, m_clock.nowMs())
        .bind(17, subject)
        .bind(18, station.text.at("stationuuid"));
    update.run();
}

bool MyStationStore::remove(const std::string &subject, const std::string &id) const
{
    auto remove = m_db.prepare("DELETE FROM my_stations WHERE subject = ? AND stationuuid = ?");
    remove.bind(1, subject).bind(2, id);
    remove.run();
    return remove.changes() > 0;
}

void MyStationStore::eraseSubject(const std::string &subject) const
{
    // Matching no rows is fine: an account without stations is erased just the same.
    m_db.prepare("DELETE FROM my_stations WHERE subject = ?").bind(1, subject).run();
}
