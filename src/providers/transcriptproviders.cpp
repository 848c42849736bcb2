/*
 * Defines the provider that turns a TranscriptRef into cues: its coroutine awaits the text from
 * PodcastApi and hands it to parseTranscript.
 */
#include "providers/transcriptproviders.h"

#include "providers/podcastproviders.h"
#include "services/podcastapi.h"
#include "services/transcriptparser.h"

namespace mirelune {

const AsyncFamily<TranscriptRef, QList<TranscriptCue>> transcriptCuesProvider =
    asyncFamily<TranscriptRef, QList<TranscriptCue>>(
        "transcriptCuesProvider",
        [](Ref ref, TranscriptRef transcript) -> QCoro::Task<QList<TranscriptCue>> {
            const std::shared_ptr<PodcastApi> api = ref.watch(podcastApiProvider);
            QCoro::Task<QString> fetching = api->transcriptText(transcript.url);
            const QString body = co_await std::move(fetching);
            // `transcript` is a by-value parameter, so it lives in the coroutine frame and `type`
            // can still be read after the wait.
            co_return parseTranscript(body, transcript.type);
        },
        kAutoDispose);

} // namespace mirelune
