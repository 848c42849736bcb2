#pragma once

#include <mutex>
#include <optional>
#include <string>

// Audio and transcripts of the sample podcasts, made on first request and kept in the media cache (shared by
// servers that name the same --media-cache, as the tests do): spoken episodes are read by espeak-ng, one sentence
// at a time so the transcripts' cue times are exact, and encoded by ffmpeg with a chapter at each section; the
// other sample episodes share one short tone clip. Files are written under a private name and renamed into place.
class PodcastMedia {
public:
    explicit PodcastMedia(std::string cacheDir);

    // The file for `name` ("tone.mp3", or "<episode id>.mp3|.vtt|.srt|.json|.html" of a spoken episode), made if
    // needed. Nothing, with `error` set, when the name is unknown (`unknown` true) or making it failed.
    std::optional<std::string> file(const std::string &name, bool &unknown, std::string &error);

    static std::string contentType(const std::string &name);

private:
    bool makeTone(const std::string &path, std::string &error);
    bool makeSpoken(const std::string &episodeId, std::string &error);
    std::string pathFor(const std::string &name) const;

    std::string m_dir;
    std::mutex m_mutex; // one generation at a time: the clips are short, and two requests should not both make one
};
