#pragma once

#include "server/recordings/recordingstore.h"

#include <optional>
#include <string>
#include <vector>

// What ffprobe finds in an uploaded file. Only files with an audio stream in one of the containers the library
// keeps are accepted; the name the client gave says nothing.
struct AudioProbe {
    std::string container;   // ffmpeg's muxer name for writing it again ("mp3", "adts", "ogg", ...)
    std::string extension;   // of the stored file (".mp3", ".aac", ...)
    std::string contentType; // served with the audio
    std::string codec;       // upper case, as the catalogue writes codecs ("MP3", "AAC", "OPUS", ...)
    double durationSeconds = 0;
    long long bitrateKbps = 0;
};

std::optional<AudioProbe> probeAudio(const std::string &path);

// Copies the audio between the two times into `target` without re-encoding, in the container it came in.
bool cropAudio(const std::string &source, const std::string &target, const AudioProbe &probe, double startSeconds,
               double endSeconds);

// The loudest sample of each of at most `maxBuckets` equal slices of the audio, from 0 to 1.
std::optional<std::vector<float>> computePeaks(const std::string &path, std::size_t maxBuckets);

// The recording's length from what its file holds: `endedAt` is the start plus the length, written in the start's
// own form.
void setDuration(StoredRecording &r, const AudioProbe &probe);

// Fewer buckets from many, each the loudest of those it covers.
std::vector<float> reducePeaks(const std::vector<float> &peaks, std::size_t buckets);
