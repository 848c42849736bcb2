/*
 * Maps a fetch failure to a status; failures without a case of their own fall to 502.
 */
#include "server/net/fetchrefusal.h"

int fetchFailureStatus(FetchFailure failure, const RefusalStatuses &refusals)
{
    switch (failure) {
    case FetchFailure::BadUrl:
        return refusals.badUrl;
    case FetchFailure::Refused:
        return refusals.refused;
    case FetchFailure::TimedOut:
        return 504;
    default:
        return 502;
    }
}
