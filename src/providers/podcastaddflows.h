#pragma once

#include "models/podcast.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace mirelune {

class ServiceRegistry;

// What the two ways of adding podcasts need from the screen that starts them. The flows themselves hold the
// decisions and the texts; the screen supplies the dialog, the file picker and the notices.
struct PodcastFlowUi {
    // The screen that started the flow; once it has gone the flow asks, hides and opens nothing more on its
    // behalf.
    QPointer<QObject> screen;
    // Transient notices. They must stay callable after the screen has gone: a failure is still reported.
    std::function<void(const QString &)> showMessage;
    std::function<void()> hideMessage;
    // The "Add podcast by URL" dialog: the text entered, or none when cancelled.
    std::function<QCoro::Task<std::optional<QString>>()> askFeedUrl;
    // The platform's file picker for one ".opml" or ".xml" file: its content, or none when cancelled.
    std::function<QCoro::Task<std::optional<QByteArray>>()> pickOpmlFile;
    // Opens the detail screen of a show.
    std::function<void(const Podcast &)> openPodcast;
};

namespace podcastflows {

inline const QString kSignInToAdd = QStringLiteral("Sign in to add podcasts");
inline const QString kInvalidUrl = QStringLiteral("Enter a valid http(s) URL");
inline const QString kAdding = QStringLiteral("Adding podcast…");
inline const QString kAddFailed = QStringLiteral("Could not add that feed");
inline const QString kSignInToImport = QStringLiteral("Sign in to import podcasts");
inline const QString kImporting = QStringLiteral("Importing… this can take a minute");
inline const QString kImportFailed = QStringLiteral("Import failed");
inline const QString kAddDiscoveredFailed = QStringLiteral("Could not add that podcast");

// "Add by URL": asks for a feed URL, adds it as the user's, reloads the catalogue lists and opens the show.
QCoro::Task<> addByUrl(QPointer<ServiceRegistry> registry, PodcastFlowUi ui);
// "Import OPML": reads a picked OPML file, has the backend import it and says how many shows came in.
QCoro::Task<> importOpml(QPointer<ServiceRegistry> registry, PodcastFlowUi ui);

// The "Add" button of a show from the trending or discovery lists: adds its feed as found in the index, reloads
// the catalogue lists and opens the show.
QCoro::Task<> addDiscovered(QPointer<ServiceRegistry> registry, PodcastFlowUi ui, Podcast podcast);

// Whether a typed text names an http or https address (scheme compared without regard to case).
bool isHttpUrl(const QString &text);
// "Imported <added> podcast(s)", with ", <failed> failed" when the reply counts failures.
QString importedMessage(const QJsonObject &reply);

} // namespace podcastflows
} // namespace mirelune
