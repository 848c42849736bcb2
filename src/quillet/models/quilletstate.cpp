/*
 * Makes changed copies of the account state and judges whether its access token still counts as
 * valid.
 */
#include "quillet/models/quilletstate.h"

namespace mirelune {

QuilletState QuilletState::copyWith(const QuilletStateChanges &changes) const
{
    QuilletState next = *this;
    if (changes.user)
        next.user = *changes.user;
    if (changes.settings)
        next.settings = *changes.settings;
    if (changes.hydrated)
        next.hydrated = *changes.hydrated;
    // An unset optional means "keep", so removing a token needs its own flag, which is tested
    // first.
    if (changes.clearAccessToken)
        next.accessToken.reset();
    else if (changes.accessToken)
        next.accessToken = changes.accessToken;
    if (changes.clearRefreshToken)
        next.refreshToken.reset();
    else if (changes.refreshToken)
        next.refreshToken = changes.refreshToken;
    if (changes.clearTokenExpiry)
        next.tokenExpiry.reset();
    else if (changes.tokenExpiry)
        next.tokenExpiry = changes.tokenExpiry;
    if (changes.signedOut)
        next.signedOut = *changes.signedOut;
    return next;
}

bool QuilletState::isOidcAuthenticated(const QDateTime &now) const
{
    if (!accessToken)
        return false;
    // The comparison is strict: a token that expires exactly at `now` no longer counts.
    return !tokenExpiry || *tokenExpiry > now;
}

} // namespace mirelune
