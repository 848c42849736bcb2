// A small program that runs the real upload queue against a running backend, for the test that kills it in the
// middle of an upload and starts it again:
//
//   recordings_uploadchild BASE_URL ACCESS_TOKEN PREFERENCES_INI STAGING_DIR [FILE]
//
// With FILE it queues that file (printing "job <id>"); without, it resumes the queue it finds in the preferences.
// It prints "done <id>" and exits 0 once every job is stored, or "failed <id> <error>" and exits 1.
#include "core/clock.h"
#include "core/clockprovider.h"
#include "core/serviceregistry.h"
#include "platform/memorysecurestore.h"
#include "platform/preferencesstoreprovider.h"
#include "platform/securestoreprovider.h"
#include "platform/settingspreferences.h"
#include "providers/recordingsproviders.h"
#include "providers/uploadsproviders.h"
#include "quillet/providers/quilletproviders.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

using namespace mirelune;
using namespace Qt::Literals::StringLiterals;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5) {
        std::fprintf(stderr, "usage: %s BASE_URL ACCESS_TOKEN PREFERENCES_INI STAGING_DIR [FILE]\n", argv[0]);
        return 2;
    }
    ServiceRegistry registry(std::vector<Override>{
        overrideWithValue(secureStoreProvider, std::shared_ptr<SecureStore>(std::make_shared<MemorySecureStore>())),
        overrideWithValue(preferencesStoreProvider,
                          std::shared_ptr<PreferencesStore>(std::make_shared<SettingsPreferences>(args.at(3)))),
        overrideWithValue(apiBaseUrlProvider, args.at(1)),
        overrideWithValue(uploadStagingDirProvider, args.at(4)),
    });
    UserState user;
    user.username = u"alice"_s;
    user.userId = u"alice"_s;
    registry.owner(storeProvider)->setUser(user);
    registry.owner(storeProvider)->setOidcTokens(args.at(2), QDateTime::currentDateTimeUtc().addSecs(3600));

    auto uploads = registry.owner(uploadsProvider);
    if (args.size() > 5) {
        const QFileInfo file(args.at(5));
        PickedFile picked;
        picked.name = file.fileName();
        picked.size = file.size();
        picked.path = file.absoluteFilePath();
        uploads->pickAndUpload({picked});
        for (const UploadJob &job : uploads->state())
            std::printf("job %s\n", qPrintable(job.id));
        std::fflush(stdout);
    } else {
        uploads->resume();
    }

    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &app, [&]() {
        const QList<UploadJob> jobs = uploads->state();
        for (const UploadJob &job : jobs) {
            if (job.status == UploadStatus::failed) {
                std::printf("failed %s %s\n", qPrintable(job.id), qPrintable(job.error.value_or(QString())));
                std::fflush(stdout);
                app.exit(1);
                return;
            }
        }
        const bool allDone = std::all_of(jobs.begin(), jobs.end(),
                                         [](const UploadJob &job) { return job.status == UploadStatus::done; });
        if (allDone) {
            for (const UploadJob &job : jobs)
                std::printf("done %s\n", qPrintable(job.id));
            std::fflush(stdout);
            app.exit(0);
        }
    });
    watch.start(20);
    return app.exec();
}
