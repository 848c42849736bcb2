#pragma once

// A UrlOpener for tests that plays the system browser. When the program opens a URL, the browser runs its
// script on a later turn of the event loop, and records every page it was shown.
//
//   auto browser = std::make_shared<FakeBrowser>();
//   browser->setScript(FakeBrowser::redirectBack({{"code", "abc"}}));       // the provider "approves"
//   ... overrideWithValue(urlOpenerProvider, std::shared_ptr<UrlOpener>(browser)) ...
//   QTRY_COMPARE(browser->pages().size(), 1);
//
// All traffic goes to the URLs it is given, which tests keep on loopback.

#include "platform/urlopener.h"

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <utility>

class FakeBrowser final : public QObject, public mirelune::UrlOpener {
    Q_OBJECT
public:
    // One answer the browser received.
    struct Page {
        QUrl url;
        int status = 0; // 0 when the connection failed
        QByteArray contentType;
        QByteArray body;
        QUrl location; // the "Location" header of a redirect, resolved
    };
    using Script = std::function<QCoro::Task<>(FakeBrowser &browser, QUrl openedUrl)>;

    explicit FakeBrowser(QObject *parent = nullptr);

    bool open(const QUrl &url) override;

    // The system refuses to open anything.
    void setRefuses(bool refuses) { m_refuses = refuses; }
    void setScript(Script script) { m_script = std::move(script); }

    const QList<QUrl> &openedUrls() const { return m_opened; }
    const QList<Page> &pages() const { return m_pages; }
    bool scriptFinished() const { return m_finished; }

    // A plain GET without following redirects; the answer is recorded in pages().
    QCoro::Task<Page> get(QUrl url);
    // A form POST without following redirects; recorded as well.
    QCoro::Task<Page> postForm(QUrl url, QByteArray body);

    // The redirect URI of an authorisation URL.
    static QUrl redirectUriOf(const QUrl &authorizationUrl);
    static QString stateOf(const QUrl &authorizationUrl);

    // Script: request the given paths on the redirect URI first (a favicon, say), then the redirect URI with
    // `values`, followed by the state of the authorisation URL unless `state` replaces it (an empty optional
    // leaves it out).
    struct RedirectPlan {
        QList<std::pair<QString, QString>> values;
        std::optional<std::optional<QString>> state; // unset: the real state
        QStringList pathsBefore;
    };
    static Script redirectBack(RedirectPlan plan);

    // Script: sign in at a real identity provider's form (fetch the page, submit the user's credentials,
    // follow its redirect to the redirect URI).
    static Script signInAs(QString username, QString password);

Q_SIGNALS:
    void finished();

private:
    QCoro::Task<> run(QUrl url);
    QCoro::Task<Page> perform(QNetworkRequest request, QByteArray method, QByteArray body);

    QNetworkAccessManager m_network;
    Script m_script;
    bool m_refuses = false;
    bool m_finished = false;
    QList<QUrl> m_opened;
    QList<Page> m_pages;
};
