/*
 * Runs the flows that add a podcast by URL, add one from a list, or import an OPML file. Each flow
 * checks the registry, the screen and the sign-in first, then lets SubscriptionsNotifier talk to
 * the backend, and on success invalidates the show lists before it returns to the screen. Registry
 * and screen are weak pointers that can become null at any wait, so they are tested again after
 * each one before further use. Both ways of adding a single show end in addAndOpen.
 */
#include "providers/podcastaddflows.h"

#include "core/clockprovider.h"
#include "core/logging.h"
#include "providers/podcastproviders.h"
#include "quillet/providers/quilletproviders.h"

#include <QJsonValue>
#include <QVariant>

#include <cmath>

namespace mirelune::podcastflows {

using namespace Qt::Literals::StringLiterals;

namespace {

bool signedIn(ServiceRegistry &registry)
{
    return registry.read(storeProvider).isOidcAuthenticated(registry.read(clockProvider)->now());
}

// A whole JSON number, or none.
std::optional<qint64> wholeNumber(const QJsonValue &value)
{
    // A missing key or a number sent as text is not a double, so it gives none instead of 0.
    if (!value.isDouble())
        return std::nullopt;
    const QVariant v = value.toVariant();
    // An integer is taken directly, since a detour through double would round values beyond 2^53.
    if (v.typeId() == QMetaType::LongLong)
        return v.toLongLong();
    const double d = value.toDouble();
    // The bound stays below the qint64 limit of about 9.22e18, so the cast cannot overflow. 3.0
    // gives 3, while 2.5 gives none.
    if (std::isfinite(d) && std::abs(d) < 9.0e18 && d == std::trunc(d))
        return static_cast<qint64>(d);
    return std::nullopt;
}

// Adds the feed, then opens the show the backend returned; `failed` is shown when the backend refuses it.
QCoro::Task<> addAndOpen(QPointer<ServiceRegistry> registry, PodcastFlowUi ui, QString url, QString source,
                         QString failed)
{
    // Precondition: `registry` is not null on entry. Both callers test it, and nothing is awaited
    // between their test and the first use below.
    ui.showMessage(kAdding);
    std::optional<Podcast> added;
    try {
        // The local shared pointer keeps the notifier alive until the reply arrives, even if its
        // entry is dropped meanwhile.
        const std::shared_ptr<SubscriptionsNotifier> subscriptions = registry->owner(subscriptionsProvider);
        QCoro::Task<Podcast> adding = subscriptions->addFeed(std::move(url), std::move(source));
        added = co_await std::move(adding);
    } catch (...) {
        qCDebug(lcPodcasts) << "adding a podcast feed failed:" << describeException(std::current_exception()).message;
    }
    // Reached after an exception only. The failure notice does not depend on the screen, so a user
    // who has moved on still learns of it.
    if (!added) {
        ui.hideMessage();
        ui.showMessage(failed);
        co_return;
    }
    // Comes before the screen test on purpose: the feed has been added by now, so the lists must
    // reload even when the user has left.
    if (registry)
        registry->invalidateFamily(podcastShowsProvider);
    if (!ui.screen)
        co_return;
    ui.hideMessage();
    ui.openPodcast(*added);
}

} // namespace

bool isHttpUrl(const QString &text)
{
    return text.startsWith(u"http://"_s, Qt::CaseInsensitive) || text.startsWith(u"https://"_s, Qt::CaseInsensitive);
}

QString importedMessage(const QJsonObject &reply)
{
    const QJsonValue added = reply.value(u"added");
    QString count = u"0"_s;
    // A fractional number is shown as it is, and anything that is not a number leaves the count at
    // "0".
    if (const std::optional<qint64> whole = wholeNumber(added))
        count = QString::number(*whole);
    else if (added.isDouble())
        count = QString::number(added.toDouble());
    QString message = u"Imported "_s + count + u" podcast(s)"_s;
    // For added 12 and failed 2 the text is "Imported 12 podcast(s), 2 failed"; a zero, missing or
    // fractional failure count adds nothing.
    if (const std::optional<qint64> failed = wholeNumber(reply.value(u"failed")); failed && *failed > 0)
        message += u", "_s + QString::number(*failed) + u" failed"_s;
    return message;
}

QCoro::Task<> addByUrl(QPointer<ServiceRegistry> registry, PodcastFlowUi ui)
{
    if (!registry || !ui.screen)
        co_return;
    if (!signedIn(*registry)) {
        ui.showMessage(kSignInToAdd);
        co_return;
    }
    QCoro::Task<std::optional<QString>> asking = ui.askFeedUrl();
    const std::optional<QString> answer = co_await std::move(asking);
    const QString url = answer ? answer->trimmed() : QString();
    // A blank entry counts as a cancelled dialog and ends silently; the URL notice is kept for
    // text that was really typed. The dialog may have stayed open for long, so screen and registry
    // are tested again.
    if (url.isEmpty() || !ui.screen || !registry)
        co_return;
    if (!isHttpUrl(url)) {
        ui.showMessage(kInvalidUrl);
        co_return;
    }
    QCoro::Task<> adding = addAndOpen(registry, ui, url, SubscriptionsNotifier::kSourceUser, kAddFailed);
    co_await std::move(adding);
}

QCoro::Task<> addDiscovered(QPointer<ServiceRegistry> registry, PodcastFlowUi ui, Podcast podcast)
{
    if (!registry || !ui.screen)
        co_return;
    if (!signedIn(*registry)) {
        ui.showMessage(kSignInToAdd);
        co_return;
    }
    // The address comes from the show itself, not from typing, so isHttpUrl is not asked. The
    // source value tells the backend call apart from a feed the user entered.
    QCoro::Task<> adding =
        addAndOpen(registry, ui, podcast.feedUrl, SubscriptionsNotifier::kSourceIndex, kAddDiscoveredFailed);
    co_await std::move(adding);
}

QCoro::Task<> importOpml(QPointer<ServiceRegistry> registry, PodcastFlowUi ui)
{
    if (!registry || !ui.screen)
        co_return;
    if (!signedIn(*registry)) {
        ui.showMessage(kSignInToImport);
        co_return;
    }
    QCoro::Task<std::optional<QByteArray>> picking = ui.pickOpmlFile();
    const std::optional<QByteArray> content = co_await std::move(picking);
    // An empty file is treated like a cancelled picker: no notice and no request.
    if (!content || content->isEmpty())
        co_return;
    // Malformed UTF-8 is replaced, not refused: the backend's OPML reader copes with a stray character.
    const QString opml = QString::fromUtf8(*content);
    if (!ui.screen || !registry)
        co_return;
    ui.showMessage(kImporting);
    std::optional<QJsonObject> reply;
    try {
        const std::shared_ptr<SubscriptionsNotifier> subscriptions = registry->owner(subscriptionsProvider);
        QCoro::Task<QJsonObject> importing = subscriptions->importOpml(opml);
        reply = co_await std::move(importing);
    } catch (...) {
        qCDebug(lcPodcasts) << "importing an OPML file failed:" << describeException(std::current_exception()).message;
    }
    if (!reply) {
        ui.hideMessage();
        ui.showMessage(kImportFailed);
        co_return;
    }
    // As in addAndOpen, the lists are invalidated before the screen test, because the import has
    // already taken effect.
    if (registry)
        registry->invalidateFamily(podcastShowsProvider);
    if (!ui.screen)
        co_return;
    ui.hideMessage();
    ui.showMessage(importedMessage(*reply));
}

} // namespace mirelune::podcastflows
