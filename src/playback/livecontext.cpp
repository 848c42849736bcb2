/*
 * Decides between the held token and a renewal on one snapshot of the credentials.
 */
#include "playback/livecontext.h"

namespace mirelune {

QCoro::Task<std::optional<QString>> freshStreamToken(const LiveAccount &account, QDateTime now)
{
    const StreamCredentials held = account.credentials();
    // At 12:00:00 an expiry of 12:01:00 still passes and 12:00:59 does not; a token without a
    // known expiry is renewed.
    if (held.accessToken && held.tokenExpiry && *held.tokenExpiry >= now.addSecs(60))
        co_return held.accessToken;
    QCoro::Task<std::optional<QString>> renewing = account.renewAccessToken();
    co_return co_await std::move(renewing);
}

} // namespace mirelune
