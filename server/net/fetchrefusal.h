#pragma once

#include "server/net/outboundfetcher.h"

// The status that answers a user's request when fetching the address they gave failed. Where the fetch itself
// failed (no answer, an error status, too large) that is 502, or 504 on the time limit; an address that is not
// acceptable or is refused answers what each endpoint has always answered for it, given here.
struct RefusalStatuses {
    int badUrl = 400;  // not http or https, user information, malformed
    int refused = 403; // resolves to a local or special address
};
int fetchFailureStatus(FetchFailure failure, const RefusalStatuses &refusals);
