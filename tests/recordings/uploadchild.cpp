// A small program that runs the real upload queue (and, when asked, the real live recorder) against a running
// backend, for the tests that kill it with SIGKILL and start it again:
//
//   recordings_uploadchild BASE_URL ACCESS_TOKEN PREFERENCES_INI STAGING_DIR [FILE]
//   recordings_uploadchild BASE_URL ACCESS_TOKEN PREFERENCES_INI STAGING_DIR --recordings DIR [--record URL CODEC]
//
// With FILE it queues that file (printing "job <id>"). With --recordings the recorder starts as the program's does,
// handing on what an earlier run left in DIR. With --record it also records the station at URL and runs until it is
// killed, printing "title <title>" at each song and "job <id>" as each finished song is queued. Otherwise it resumes
// the queue it finds in the preferences, prints "done <id>" and exits 0 once every job is stored, or prints
// "failed <id> <error>" and exits 1.
#include "core/clock.h"
#include "core/clockprovider.h"
#include "core/serviceregistry.h"
#include "models/radiostation.h"
#include "platform/memorysecurestore.h"
#include "platform/preferencesstoreprovider.h"
#include "platform/securestoreprovider.h"
#include "platform/settingspreferences.h"
#include "providers/recordingproviders.h"
#include "providers/recordingsproviders.h"
#include "providers/uploadsproviders.h"
#include "quillet/providers/quilletproviders.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSet>
#include <QTimer>

#include <cstdio>

using namespace mirelune;
using namespace Qt::Literals::StringLiterals;

namespace {

void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    if (args.size() < 5) {
        std::fprintf(stderr,
                     "usage: %s BASE_URL ACCESS_TOKEN PREFERENCES_INI STAGING_DIR "
                     "[FILE | --recordings DIR [--record URL CODEC]]\n",
                     argv[0]);
        return 2;
    }
    QString recordingsDir;
    QString stationUrl;
    QString stationCodec;
    if (const qsizetype at = args.indexOf(u"--recordings"_s); at > 0 && at + 1 < args.size()) {
        recordingsDir = args.at(at + 1);
        if (const qsizetype record = args.indexOf(u"--record"_s); record > at && record + 2 < args.size()) {
            stationUrl = args.at(record + 1);
            stationCodec = args.at(record + 2);
        }
        args = args.mid(0, at);
    }
    std::vector<Override> overrides{
        overrideWithValue(secureStoreProvider, std::shared_ptr<SecureStore>(std::make_shared<MemorySecureStore>())),
        overrideWithValue(preferencesStoreProvider,
                          std::shared_ptr<PreferencesStore>(std::make_shared<SettingsPreferences>(args.at(3)))),
        overrideWithValue(apiBaseUrlProvider, args.at(1)),
        overrideWithValue(uploadStagingDirProvider, args.at(4)),
    };
    if (!recordingsDir.isEmpty())
        overrides.push_back(overrideWithValue(recordingOutputDirProvider, recordingsDir));
    ServiceRegistry registry(std::move(overrides));
    UserState user;
    user.username = u"alice"_s;
    user.userId = u"alice"_s;
    registry.owner(storeProvider)->setUser(user);
    registry.owner(storeProvider)->setOidcTokens(args.at(2), QDateTime::currentDateTimeUtc().addSecs(3600));

    if (!recordingsDir.isEmpty())
        registry.owner(activeRecordingProvider);

    QTimer watch;
    if (!stationUrl.isEmpty()) {
        RadioStation station;
        station.stationuuid = u"killed"_s;
        station.name = u"Killed mid-song"_s;
        station.url = stationUrl;
        station.codec = stationCodec;
        registry.owner(activeRecordingProvider)->startRecording(station);
        std::optional<QString> title;
        QSet<QString> jobs;
        QObject::connect(&watch, &QTimer::timeout, &app, [&]() {
            const ActiveRecordingState state = registry.read(activeRecordingProvider);
            if (state.currentTrackTitle && state.currentTrackTitle != title) {
                title = state.currentTrackTitle;
                say(u"title "_s + *title);
            }
            for (const UploadJob &job : registry.read(uploadsProvider)) {
                if (!jobs.contains(job.id)) {
                    jobs.insert(job.id);
                    say(u"job "_s + job.id);
                }
            }
        });
        watch.start(20);
        return app.exec();
    }

    auto uploads = registry.owner(uploadsProvider);
    if (args.size() > 5) {
        const QFileInfo file(args.at(5));
        PickedFile picked;
        picked.name = file.fileName();
        picked.size = file.size();
        picked.path = file.absoluteFilePath();
        uploads->pickAndUpload({picked});
        for (const UploadJob &job : uploads->state())
            say(u"job "_s + job.id);
    } else {
        uploads->resume();
    }

    QObject::connect(&watch, &QTimer::timeout, &app, [&]() {
        const QList<UploadJob> jobs = uploads->state();
        for (const UploadJob &job : jobs) {
            if (job.status == UploadStatus::failed) {
                say(u"failed "_s + job.id + u' ' + job.error.value_or(QString()));
                app.exit(1);
                return;
            }
        }
        const bool allDone = std::all_of(jobs.begin(), jobs.end(),
                                         [](const UploadJob &job) { return job.status == UploadStatus::done; });
        if (allDone) {
            for (const UploadJob &job : jobs)
                say(u"done "_s + job.id);
            app.exit(0);
        }
    });
    // After the recorder's start-up hand-on, which is queued before this.
    QMetaObject::invokeMethod(&watch, qOverload<>(&QTimer::start), Qt::QueuedConnection);
    watch.setInterval(20);
    return app.exec();
}
