#pragma once

#include "platform/preferencekey.h"

// Every key of the preferences store, once, with its type and default. The texts are the stored keys of every
// earlier run and stay exactly as they are; so do the forms of the values (JSON texts stay compact texts).

namespace mirelune::pref {

// The installation's id, a lower-case version-4 UUID; made and stored on first use.
inline const PreferenceKey<QString> deviceId{"device_id", {}};

// The theme mode's name: "system", "light" or "dark"; anything else reads as the system mode.
inline const PreferenceKey<QString> themeMode{"themeMode", QStringLiteral("system")};
// The API base URL the settings were written with; written, never read.
inline const PreferenceKey<QString> syncServerHost{"syncServerHost", {}};

// The last remote configuration as compact JSON, when it was fetched (milliseconds since the epoch) and the
// recommended version the user was last told about.
inline const PreferenceKey<QString> remoteConfigJson{"remote_config.json", {}};
inline const PreferenceKey<qint64> remoteConfigFetchedAt{"remote_config.fetched_at", 0};
inline const PreferenceKey<QString> remoteConfigNudgedVersion{"remote_config.nudged_version", {}};

// The saved playback speed, 0.25 to 3.0.
inline const PreferenceKey<double> playbackSpeed{"playbackSpeed", 1.0};

// Whether this device takes commands from the user's other devices: "unset", "allowed" or "denied".
inline const PreferenceKey<QString> remoteControlConsent{"remote_control_consent", QStringLiteral("unset")};

// The podcast download registry: a JSON object from episode id to download record.
inline const PreferenceKey<QString> podcastDownloads{"podcast_downloads", {}};

// The chosen sort of the recordings screen: "newest", "title", "artist" or "album".
inline const PreferenceKey<QString> recordingsSort{"recordings.sort", QStringLiteral("newest")};
// The offline copies of recordings: a JSON object from recording id to download record.
inline const PreferenceKey<QString> recordingDownloads{"recording_downloads", {}};
// The upload queue: a JSON array of the jobs waiting or failed, with their staged files.
inline const PreferenceKey<QString> uploadsQueue{"uploads.queue", {}};

// The alarms as a JSON array, and the counter their ids come from.
inline const PreferenceKey<QString> alarms{"alarms.v1", {}};
inline const PreferenceKey<qint64> alarmsNextId{"alarms.nextId", 0};

// The main window's size and place (QWidget::saveGeometry, base64).
inline const PreferenceKey<QString> windowGeometry{"window.geometry", {}};

} // namespace mirelune::pref
