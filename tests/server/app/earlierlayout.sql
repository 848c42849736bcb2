-- A data folder as mirelune-server wrote it before its storage had versions: the schema exactly as that
-- server made it, and a few rows of each kind (made through its API, then cut down to a handful).
-- @alice@ and @bob@ stand for the subjects of the development users in server.json.
CREATE TABLE auth_codes (
    code_hash TEXT PRIMARY KEY,
    subject TEXT NOT NULL,
    client_id TEXT NOT NULL,
    redirect_uri TEXT NOT NULL,
    challenge TEXT NOT NULL,
    scope TEXT NOT NULL,
    expires_at INTEGER NOT NULL,
    used INTEGER NOT NULL,
    family TEXT NOT NULL
);
CREATE TABLE access_tokens (
    token_hash TEXT PRIMARY KEY,
    subject TEXT NOT NULL,
    client_id TEXT NOT NULL,
    family TEXT NOT NULL,
    expires_at INTEGER NOT NULL
);
CREATE INDEX access_tokens_by_subject ON access_tokens (subject);
CREATE INDEX access_tokens_by_family ON access_tokens (family);
CREATE TABLE refresh_tokens (
    token_hash TEXT PRIMARY KEY,
    subject TEXT NOT NULL,
    client_id TEXT NOT NULL,
    family TEXT NOT NULL,
    expires_at INTEGER NOT NULL
);
CREATE INDEX refresh_tokens_by_subject ON refresh_tokens (subject);
CREATE INDEX refresh_tokens_by_family ON refresh_tokens (family);
CREATE TABLE users (
    subject TEXT PRIMARY KEY,
    user_id TEXT NOT NULL UNIQUE,
    username TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE TABLE feedback (
    id INTEGER PRIMARY KEY,
    subject TEXT,
    message TEXT NOT NULL,
    contact TEXT,
    app_version TEXT NOT NULL,
    platform TEXT NOT NULL,
    device_info TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE TABLE client_config (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    document TEXT NOT NULL
);
CREATE TABLE stations (
    id INTEGER PRIMARY KEY,
    uuid TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    name_fold TEXT NOT NULL,
    stream_path TEXT NOT NULL,
    url_kind INTEGER NOT NULL,
    favicon TEXT NOT NULL,
    homepage TEXT NOT NULL,
    country TEXT NOT NULL,
    country_fold TEXT NOT NULL,
    countrycode TEXT NOT NULL,
    region TEXT NOT NULL,
    iso_3166_2 TEXT NOT NULL,
    city TEXT NOT NULL,
    city_key TEXT NOT NULL,
    tags TEXT NOT NULL,
    tags_fold TEXT NOT NULL,
    codec TEXT NOT NULL,
    bitrate INTEGER NOT NULL,
    description TEXT NOT NULL,
    votes INTEGER NOT NULL,
    clickcount INTEGER NOT NULL,
    lastchange TEXT NOT NULL
);
CREATE TABLE station_tags (
    tag TEXT NOT NULL,
    station_id INTEGER NOT NULL REFERENCES stations(id) ON DELETE CASCADE,
    votes INTEGER NOT NULL,
    PRIMARY KEY (tag, station_id)
) WITHOUT ROWID;
CREATE TABLE countries (
    countrycode TEXT NOT NULL,
    name TEXT NOT NULL,
    stationcount INTEGER NOT NULL
);
CREATE TABLE tags (
    name TEXT PRIMARY KEY,
    stationcount INTEGER NOT NULL
);
CREATE TABLE region_types (
    code TEXT PRIMARY KEY,
    type TEXT NOT NULL
);
CREATE INDEX stations_by_votes ON stations (votes DESC, id);
CREATE INDEX stations_by_country ON stations (countrycode, votes DESC, id);
CREATE INDEX stations_by_country_name ON stations (country_fold, votes DESC, id);
CREATE INDEX stations_by_place ON stations (countrycode, iso_3166_2, city_key, votes DESC, id);
CREATE INDEX station_tags_by_tag ON station_tags (tag, votes DESC, station_id);
CREATE INDEX station_tags_by_station ON station_tags (station_id);
CREATE TABLE podcast_shows (
    show_id TEXT PRIMARY KEY,
    feed_url TEXT NOT NULL UNIQUE,
    title TEXT NOT NULL,
    author TEXT NOT NULL,
    description TEXT NOT NULL,
    image_url TEXT NOT NULL,
    homepage TEXT NOT NULL,
    categories TEXT NOT NULL,
    categories_fold TEXT NOT NULL,
    search_fold TEXT NOT NULL,
    episode_count INTEGER NOT NULL,
    last_published_at INTEGER,
    source TEXT NOT NULL,
    popularity INTEGER NOT NULL,
    added_at INTEGER NOT NULL
);
CREATE INDEX podcast_shows_by_popularity ON podcast_shows (popularity DESC, show_id);
CREATE TABLE podcast_episodes (
    episode_id TEXT PRIMARY KEY,
    show_id TEXT NOT NULL,
    guid TEXT NOT NULL,
    title TEXT NOT NULL,
    description TEXT NOT NULL,
    audio_url TEXT NOT NULL,
    duration_seconds INTEGER,
    image_url TEXT NOT NULL,
    published_at INTEGER,
    transcripts TEXT NOT NULL,
    feed_order INTEGER NOT NULL
);
CREATE INDEX podcast_episodes_by_show ON podcast_episodes (show_id, published_at DESC, feed_order);
CREATE TABLE podcast_categories (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE
);
CREATE TABLE podcast_subscriptions (
    subject TEXT NOT NULL,
    show_id TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    PRIMARY KEY (subject, show_id)
);
CREATE TABLE podcast_positions (
    subject TEXT NOT NULL,
    episode_id TEXT NOT NULL,
    position_seconds INTEGER NOT NULL,
    duration_seconds INTEGER,
    completed INTEGER NOT NULL,
    client_updated_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    PRIMARY KEY (subject, episode_id)
);
CREATE TABLE podcast_now_playing (
    subject TEXT PRIMARY KEY,
    document TEXT NOT NULL
);
CREATE TABLE recording_folders (
    subject TEXT NOT NULL,
    id TEXT NOT NULL,
    name TEXT NOT NULL,
    parent_id TEXT,
    created_at INTEGER NOT NULL,
    PRIMARY KEY (subject, id)
);
CREATE TABLE recordings (
    seq INTEGER PRIMARY KEY,
    subject TEXT NOT NULL,
    id TEXT NOT NULL,
    file_key TEXT NOT NULL UNIQUE,
    extension TEXT NOT NULL,
    content_type TEXT NOT NULL,
    container TEXT NOT NULL,
    station_name TEXT NOT NULL,
    stationuuid TEXT NOT NULL,
    track_title TEXT NOT NULL,
    artist TEXT NOT NULL,
    album TEXT NOT NULL,
    description TEXT NOT NULL,
    tags TEXT NOT NULL,
    codec TEXT NOT NULL,
    stream_content_type TEXT NOT NULL,
    bitrate INTEGER NOT NULL,
    started_at TEXT NOT NULL,
    started_ms INTEGER NOT NULL,
    ended_at TEXT,
    duration REAL NOT NULL,
    file_size INTEGER NOT NULL,
    source TEXT NOT NULL,
    original_filename TEXT NOT NULL,
    folder_id TEXT,
    search_text TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    UNIQUE (subject, id)
);
CREATE INDEX recordings_by_owner ON recordings (subject, started_ms DESC, seq DESC);
CREATE INDEX recordings_by_folder ON recordings (subject, folder_id);
CREATE TABLE config_requests (
    app_version TEXT NOT NULL,
    platform TEXT NOT NULL,
    requests INTEGER NOT NULL,
    last_seen INTEGER NOT NULL,
    PRIMARY KEY (app_version, platform)
);
CREATE TABLE crash_reports (
    id INTEGER PRIMARY KEY,
    report TEXT NOT NULL,
    received_at INTEGER NOT NULL
);
CREATE TABLE my_stations (
    id INTEGER PRIMARY KEY,
    subject TEXT NOT NULL,
    stationuuid TEXT NOT NULL,
    name TEXT NOT NULL,
    url TEXT NOT NULL,
    url_resolved TEXT NOT NULL,
    favicon TEXT NOT NULL,
    homepage TEXT NOT NULL,
    country TEXT NOT NULL,
    countrycode TEXT NOT NULL,
    city TEXT NOT NULL,
    region TEXT NOT NULL,
    iso_3166_2 TEXT NOT NULL,
    tags TEXT NOT NULL,
    codec TEXT NOT NULL,
    description TEXT NOT NULL,
    bitrate INTEGER NOT NULL,
    version INTEGER NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    UNIQUE (subject, stationuuid)
);
INSERT INTO stations (id, uuid, name, name_fold, stream_path, url_kind, favicon, homepage, country, country_fold, countrycode, region, iso_3166_2, city, city_key, tags, tags_fold, codec, bitrate, description, votes, clickcount, lastchange) VALUES (23020, 'de3ef5df-f9df-46c4-8d02-7f99249bc5a3', 'Northwind Soft Rock', 'northwind soft rock', '/stream/aac?station=de3ef5df-f9df-46c4-8d02-7f99249bc5a3', 1, '/favicon/59.ico', '/station-home/de3ef5df-f9df-46c4-8d02-7f99249bc5a3', 'Ukraine', 'ukraine', 'UA', '', '', '', '', 'soft rock,chillout 70s,hard rock 90s', 'soft rock,chillout 70s,hard rock 90s', 'AAC', 96, 'Soft Rock from Ukraine.', 21478, 48151, '2020-06-24T15:11:43Z');
INSERT INTO stations (id, uuid, name, name_fold, stream_path, url_kind, favicon, homepage, country, country_fold, countrycode, region, iso_3166_2, city, city_key, tags, tags_fold, codec, bitrate, description, votes, clickcount, lastchange) VALUES (29848, '1f6aec01-064f-41a2-9694-0a93063e7ece', 'Radio Kingston', 'radio kingston', '/stream/mp3?station=1f6aec01-064f-41a2-9694-0a93063e7ece', 1, '/favicon/38.png', '/station-home/1f6aec01-064f-41a2-9694-0a93063e7ece', 'Jamaica', 'jamaica', 'JM', '', '', 'Kingston', 'kingston', 'pop,80s', 'pop,80s', 'MP3', 128, '', 16192, 39963, '2019-03-09T05:37:35Z');
INSERT INTO station_tags (tag, station_id, votes) VALUES ('80s', 29848, 16192);
INSERT INTO station_tags (tag, station_id, votes) VALUES ('chillout 70s', 23020, 21478);
INSERT INTO station_tags (tag, station_id, votes) VALUES ('hard rock 90s', 23020, 21478);
INSERT INTO station_tags (tag, station_id, votes) VALUES ('pop', 29848, 16192);
INSERT INTO station_tags (tag, station_id, votes) VALUES ('soft rock', 23020, 21478);
INSERT INTO countries (countrycode, name, stationcount) VALUES ('JM', 'Jamaica', 45);
INSERT INTO countries (countrycode, name, stationcount) VALUES ('UA', 'Ukraine', 270);
INSERT INTO tags (name, stationcount) VALUES ('80s', 1386);
INSERT INTO tags (name, stationcount) VALUES ('chillout 70s', 7);
INSERT INTO tags (name, stationcount) VALUES ('hard rock 90s', 2);
INSERT INTO tags (name, stationcount) VALUES ('pop', 5589);
INSERT INTO tags (name, stationcount) VALUES ('soft rock', 352);
INSERT INTO users (subject, user_id, username, created_at) VALUES ('@alice@', '68e910f4-b995-4499-861a-d32d5472e060', 'alice', 1797572555498);
INSERT INTO feedback (id, subject, message, contact, app_version, platform, device_info, created_at) VALUES (1, '@alice@', 'Lovely', NULL, '0.1.0', 'linux', 'test', 1797572555513);
INSERT INTO client_config (id, document) VALUES (1, '{"schemaVersion":1,"flags":{},"ttlSeconds":900,"version":{}}');
INSERT INTO config_requests (app_version, platform, requests, last_seen) VALUES ('0.1.0', 'linux', 1, 1797572555517);
INSERT INTO my_stations (id, subject, stationuuid, name, url, url_resolved, favicon, homepage, country, countrycode, city, region, iso_3166_2, tags, codec, description, bitrate, version, created_at, updated_at) VALUES (1, '@alice@', 'harbour-fm', 'Harbour FM', 'http://radio.example/harbour', '', '', '', '', 'NO', '', '', '', 'jazz,news', '', '', 128, 1, 1797572555501, 1797572555501);
INSERT INTO my_stations (id, subject, stationuuid, name, url, url_resolved, favicon, homepage, country, countrycode, city, region, iso_3166_2, tags, codec, description, bitrate, version, created_at, updated_at) VALUES (2, '@bob@', 'bobs', 'Bob Radio', 'http://radio.example/bob', '', '', '', '', '', '', '', '', '', '', '', 0, 1, 1797572555515, 1797572555515);
INSERT INTO recording_folders (subject, id, name, parent_id, created_at) VALUES ('@alice@', '8b6f8bab-4bee-4212-99e3-68a0a8f71a59', 'Evening shows', NULL, 1797572555503);
INSERT INTO podcast_categories (id, name) VALUES (1, 'News');
INSERT INTO podcast_categories (id, name) VALUES (2, 'Comedy');
INSERT INTO podcast_categories (id, name) VALUES (3, 'Society & Culture');
INSERT INTO podcast_categories (id, name) VALUES (4, 'Technology');
INSERT INTO podcast_categories (id, name) VALUES (5, 'History');
INSERT INTO podcast_categories (id, name) VALUES (6, 'True Crime');
INSERT INTO podcast_categories (id, name) VALUES (7, 'Science');
INSERT INTO podcast_categories (id, name) VALUES (8, 'Business');
INSERT INTO podcast_categories (id, name) VALUES (9, 'Sports');
INSERT INTO podcast_categories (id, name) VALUES (10, 'Arts');
INSERT INTO podcast_categories (id, name) VALUES (11, 'Education');
INSERT INTO podcast_categories (id, name) VALUES (12, 'Music');
INSERT INTO podcast_categories (id, name) VALUES (13, 'Health & Fitness');
INSERT INTO podcast_categories (id, name) VALUES (14, 'Fiction');
INSERT INTO podcast_categories (id, name) VALUES (15, 'Kids & Family');
INSERT INTO podcast_categories (id, name) VALUES (16, 'Religion & Spirituality');
INSERT INTO podcast_subscriptions (subject, show_id, created_at) VALUES ('@alice@', '128ac34ffba458d6', 1797572555508);
INSERT INTO podcast_positions (subject, episode_id, position_seconds, duration_seconds, completed, client_updated_at, updated_at) VALUES ('@alice@', '442fe0a906e354202813', 42, NULL, 0, 1740823200250, 1797572555509);
INSERT INTO podcast_now_playing (subject, document) VALUES ('@alice@', '{"item":{"episode_id":"442fe0a906e354202813","type":"episode"},"position_seconds":42,"is_playing":false,"device_id":"desk","device_name":"Desk","updated_at":"2026-12-18T05:42:35Z"}');
INSERT INTO podcast_shows (show_id, feed_url, title, author, description, image_url, homepage, categories, categories_fold, search_fold, episode_count, last_published_at, source, popularity, added_at) VALUES ('128ac34ffba458d6', '/podcasts/feeds/lighthouse-hour.xml', 'The Lighthouse Hour', 'Mirelune Sample Studio', 'Short spoken stories about lighthouses and the people who kept them.', '', '', 'History', ', history,', 'the lighthouse hour mirelune sample studio history', 2, 1797465600, 'sample', 1000000, 1797572543);
INSERT INTO podcast_episodes (episode_id, show_id, guid, title, description, audio_url, duration_seconds, image_url, published_at, transcripts, feed_order) VALUES ('442fe0a906e354202813', '128ac34ffba458d6', 'lighthouse-hour-1', 'Keepers of the light', 'A spoken sample episode of The Lighthouse Hour.', '/podcasts/media/442fe0a906e354202813.mp3', NULL, '', 1797465600, '[{"language":"en","type":"text/vtt","url":"/podcasts/media/442fe0a906e354202813.vtt"},{"language":"en","type":"application/x-subrip","url":"/podcasts/media/442fe0a906e354202813.srt"},{"language":"en","type":"application/json","url":"/podcasts/media/442fe0a906e354202813.json"},{"language":"en","type":"text/html","url":"/podcasts/media/442fe0a906e354202813.html"}]', 0);
INSERT INTO podcast_episodes (episode_id, show_id, guid, title, description, audio_url, duration_seconds, image_url, published_at, transcripts, feed_order) VALUES ('0e1277b1123d1c6cbf65', '128ac34ffba458d6', 'lighthouse-hour-2', 'Fog signals', 'A spoken sample episode of The Lighthouse Hour.', '/podcasts/media/0e1277b1123d1c6cbf65.mp3', NULL, '', 1796860800, '[{"language":"en","type":"text/vtt","url":"/podcasts/media/0e1277b1123d1c6cbf65.vtt"},{"language":"en","type":"application/x-subrip","url":"/podcasts/media/0e1277b1123d1c6cbf65.srt"},{"language":"en","type":"application/json","url":"/podcasts/media/0e1277b1123d1c6cbf65.json"},{"language":"en","type":"text/html","url":"/podcasts/media/0e1277b1123d1c6cbf65.html"}]', 1);
