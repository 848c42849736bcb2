#include "server/recordings/recordingmedia.h"

#include "server/core/process.h"
#include "server/core/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

struct Container {
    const char *formatName; // as ffprobe reports it (first name of the list)
    const char *muxer;
    const char *extension;
    const char *contentType;
};

// The containers a recording may come in. ffprobe names mp4 and its kin "mov,mp4,m4a,3gp,3g2,mj2".
constexpr std::array<Container, 7> kContainers = {{
    {"mp3", "mp3", ".mp3", "audio/mpeg"},
    {"aac", "adts", ".aac", "audio/aac"},
    {"ogg", "ogg", ".ogg", "audio/ogg"},
    {"flac", "flac", ".flac", "audio/flac"},
    {"wav", "wav", ".wav", "audio/wav"},
    {"mov", "ipod", ".m4a", "audio/mp4"},
    {"matroska", "webm", ".webm", "audio/webm"},
}};

// Only local files, and only the demuxers of the containers above: a playlist or a concat script among the uploads
// must not make ffmpeg open other files or addresses.
const std::vector<std::string> kInputLimits = {"-protocol_whitelist", "file", "-format_whitelist",
                                               "mp3,aac,ogg,flac,wav,mov,mp4,m4a,3gp,3g2,mj2,matroska,webm"};

std::vector<std::string> command(std::initializer_list<std::string> head, std::initializer_list<std::string> tail)
{
    std::vector<std::string> argv(head);
    argv.insert(argv.end(), kInputLimits.begin(), kInputLimits.end());
    argv.insert(argv.end(), tail);
    return argv;
}

// ffprobe answers at once; cutting and reading hours of audio takes a while.
ProgramLimits probeLimits()
{
    ProgramLimits limits;
    limits.timeout = std::chrono::seconds(30);
    limits.maxOutputBytes = 1024 * 1024;
    return limits;
}

ProgramLimits longLimits()
{
    ProgramLimits limits;
    limits.timeout = std::chrono::minutes(10);
    return limits;
}

std::string seconds(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

} // namespace

std::optional<AudioProbe> probeAudio(const std::string &path)
{
    const auto output = programOutput(
        command({"ffprobe", "-v", "error"},
                {"-show_entries", "format=format_name,duration,bit_rate:stream=codec_type,codec_name,bit_rate", "-of",
                 "json", "file:" + path}),
        probeLimits());
    if (!output)
        return std::nullopt;
    const auto doc = nlohmann::json::parse(*output, nullptr, false);
    if (!doc.is_object() || !doc.contains("format") || !doc["format"].is_object())
        return std::nullopt;
    const auto &format = doc["format"];
    const std::string formatName = format.value("format_name", std::string());
    const std::string first = formatName.substr(0, formatName.find(','));
    const Container *container = nullptr;
    for (const Container &c : kContainers)
        if (first == c.formatName)
            container = &c;
    if (!container)
        return std::nullopt;
    std::string codec;
    long long streamBitrate = 0;
    bool hasVideo = false;
    if (doc.contains("streams") && doc["streams"].is_array()) {
        for (const auto &stream : doc["streams"]) {
            const std::string type = stream.value("codec_type", std::string());
            if (type == "video")
                hasVideo = true;
            if (type == "audio" && codec.empty()) {
                codec = upperAscii(stream.value("codec_name", std::string()));
                streamBitrate = std::atoll(stream.value("bit_rate", std::string("0")).c_str());
            }
        }
    }
    // A film is not a recording, even one with a sound track; cover art comes as a video stream of mp3 files.
    if (codec.empty() || (hasVideo && first != "mp3"))
        return std::nullopt;
    AudioProbe probe;
    probe.container = container->muxer;
    probe.extension = container->extension;
    probe.contentType = container->contentType;
    probe.codec = codec;
    probe.durationSeconds = std::atof(format.value("duration", std::string("0")).c_str());
    if (!std::isfinite(probe.durationSeconds) || probe.durationSeconds < 0)
        probe.durationSeconds = 0;
    const long long bitrate =
        streamBitrate > 0 ? streamBitrate : std::atoll(format.value("bit_rate", std::string("0")).c_str());
    probe.bitrateKbps = std::max<long long>(0, (bitrate + 500) / 1000);
    return probe;
}

bool cropAudio(const std::string &source, const std::string &target, const AudioProbe &probe, double startSeconds,
               double endSeconds)
{
    // Stream copy: no generation loss. The cut points go after the input (output seeking): ffmpeg then drops the
    // packets before the start instead of keeping a codec's pre-roll, which an Ogg file would play as extra audio.
    return runProgram(
        command({"ffmpeg", "-nostdin", "-v", "error", "-y"},
                {"-i", "file:" + source, "-ss", seconds(startSeconds), "-t", seconds(endSeconds - startSeconds), "-map",
                 "0:a:0", "-c", "copy", "-f", probe.container, "file:" + target}),
        longLimits());
}

std::optional<std::vector<float>> computePeaks(const std::string &path, std::size_t maxBuckets)
{
    // Mono 8 kHz is plenty for a picture of loudness; blocks of 80 samples give 100 peaks a second.
    constexpr std::size_t kBlock = 80;
    std::vector<float> blocks;
    std::size_t inBlock = 0;
    int blockPeak = 0;
    std::string carry;
    auto take = [&](std::string_view chunk) {
        std::string data = carry;
        data.append(chunk);
        const std::size_t whole = data.size() / 2 * 2;
        for (std::size_t i = 0; i < whole; i += 2) {
            std::int16_t sample;
            std::memcpy(&sample, data.data() + i, 2);
            blockPeak = std::max(blockPeak, std::abs(static_cast<int>(sample)));
            if (++inBlock == kBlock) {
                blocks.push_back(static_cast<float>(blockPeak) / 32768.0f);
                inBlock = 0;
                blockPeak = 0;
            }
        }
        carry.assign(data, whole, std::string::npos);
        return blocks.size() < 100 * 60 * 60 * 24; // a day of audio is the most a picture needs
    };
    if (!runProgram(command({"ffmpeg", "-nostdin", "-v", "error"},
                            {"-i", "file:" + path, "-map", "0:a:0", "-ac", "1", "-ar", "8000", "-f", "s16le", "-"}),
                    longLimits(), take))
        return std::nullopt;
    if (inBlock > 0)
        blocks.push_back(static_cast<float>(blockPeak) / 32768.0f);
    return reducePeaks(blocks, maxBuckets);
}

std::vector<float> reducePeaks(const std::vector<float> &peaks, std::size_t buckets)
{
    if (buckets == 0 || peaks.size() <= buckets)
        return peaks;
    std::vector<float> out(buckets, 0.0f);
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        const std::size_t bucket = i * buckets / peaks.size();
        out[bucket] = std::max(out[bucket], peaks[i]);
    }
    return out;
}

void setDuration(StoredRecording &r, const AudioProbe &probe)
{
    r.duration = probe.durationSeconds;
    std::int64_t ms = 0;
    std::string suffix;
    if (probe.durationSeconds > 0 && parseIsoTime(r.startedAt, ms, suffix))
        r.endedAt = formatIsoTime(ms + std::llround(probe.durationSeconds * 1000), suffix);
    else
        r.endedAt.reset();
}
