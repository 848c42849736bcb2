/*
 * Makes the sample shows' audio and transcripts with espeak-ng and ffmpeg and keeps them as files
 * in a cache directory. A request enters through file(), which rejects unknown names, returns a
 * cached file if there is one, and otherwise makes it under a mutex. The shared tone is a single
 * ffmpeg run; a spoken episode is made as a set of five files from one list of sentence times.
 * Work goes on under names holding the process id, and the audio is renamed into place at the very
 * end.
 */
#include "server/podcasts/podcastmedia.h"

#include "server/core/encoding.h"
#include "server/core/files.h"
#include "server/core/log.h"
#include "server/core/process.h"
#include "server/podcasts/podcaststore.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// Part of every cached file name. A new value makes pathFor miss the files made so far, so they
// are made afresh; the old ones stay in the directory.
constexpr const char *kVersion = "v1";

// Speaking a sentence or encoding a few minutes of audio takes seconds; a hung program is given up on.
constexpr auto kMakeTimeLimit = std::chrono::minutes(2);

// True only if the program did its work within the limits. The argument list is passed on as
// separate strings, so a sentence with spaces or quotes stays one argument.
bool run(const std::vector<std::string> &args)
{
    ProgramLimits limits;
    limits.timeout = kMakeTimeLimit;
    limits.keepStandardError = true;
    return runProgram(args, limits);
}

// Media files are shared by the servers that use one cache.
bool writeFile(const std::string &path, const std::string &data)
{
    return writeFileAtomically(path, data, {}, 0644);
}

// Length of a PCM WAV file in seconds, from its header.
double wavSeconds(const std::string &path)
{
    const auto data = readFile(path);
    // 44 bytes is the size of the plain header of a PCM WAV file, so the reads at fixed offsets
    // below stay inside the data. A result of 0 stands for a file that could not be measured.
    if (!data || data->size() < 44 || data->compare(0, 4, "RIFF") != 0)
        return 0;
    std::uint32_t byteRate = 0;
    // In the usual layout the format chunk comes first and the byte rate sits at offset 28. It is
    // copied as it stands, which suits a little-endian machine, as WAV numbers are little-endian.
    std::memcpy(&byteRate, data->data() + 28, 4);
    if (byteRate == 0)
        return 0;
    // espeak-ng writes a header whose sizes may be placeholders when it writes to a pipe; the file size is honest.
    std::size_t pos = 12;
    // Chunks follow the 12-byte RIFF header, each with a 4-byte name and a 4-byte size. Everything
    // after the header of "data" counts as sound: with "data" at 36 in a file of 88244 bytes and
    // 44100 bytes per second, (88244 - 36 - 8) / 44100 gives 2 seconds.
    while (pos + 8 <= data->size()) {
        if (data->compare(pos, 4, "data") == 0)
            return static_cast<double>(data->size() - pos - 8) / byteRate;
        std::uint32_t chunk = 0;
        std::memcpy(&chunk, data->data() + pos + 4, 4);
        pos += 8 + chunk;
    }
    return 0;
}

std::string clock(double seconds, char fractionSeparator)
{
    // Rounds to whole milliseconds first and splits afterwards, so a carry reaches the seconds and
    // minutes. 3725.5 seconds become 3725500 ms and print as 01:02:05.500.
    const auto ms = static_cast<long long>(seconds * 1000 + 0.5);
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld%c%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                  fractionSeparator, ms % 1000);
    return buffer;
}

} // namespace

// Only remembers the path; the directory is created when something first has to be made.
PodcastMedia::PodcastMedia(std::string cacheDir) : m_dir(std::move(cacheDir) + "/podcasts") {}

std::string PodcastMedia::contentType(const std::string &name)
{
    if (name.ends_with(".mp3"))
        return "audio/mpeg";
    if (name.ends_with(".vtt"))
        return "text/vtt; charset=utf-8";
    if (name.ends_with(".srt"))
        return "application/x-subrip; charset=utf-8";
    if (name.ends_with(".json"))
        return "application/json";
    if (name.ends_with(".html"))
        return "text/html; charset=utf-8";
    return "application/octet-stream";
}

// Puts the version before the extension: "tone.mp3" becomes "tone-v1.mp3". The name must contain a
// dot, since substr throws without one; file() makes sure of that by rejecting other names first.
std::string PodcastMedia::pathFor(const std::string &name) const
{
    const auto dot = name.rfind('.');
    return m_dir + "/" + name.substr(0, dot) + "-" + kVersion + name.substr(dot);
}

std::optional<std::string> PodcastMedia::file(const std::string &name, bool &unknown, std::string &error)
{
    unknown = false;
    const auto dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    const bool tone = name == "tone.mp3";
    // The stem has to be the id of a known spoken episode and the extension one of the five that
    // makeSpoken writes, so no other text from a request becomes part of a path.
    const bool spoken = !tone && isSpokenSampleEpisode(stem) &&
                        (ext == ".mp3" || ext == ".vtt" || ext == ".srt" || ext == ".json" || ext == ".html");
    if (!tone && !spoken) {
        unknown = true;
        error = "no such media";
        return std::nullopt;
    }
    const std::string path = pathFor(name);
    // Looked up without the lock, so cached files are served even while another clip is being
    // made.
    if (std::filesystem::exists(path))
        return path;
    std::lock_guard lock(m_mutex);
    // Asked again under the lock because another request may have made the file in the meantime.
    // One run makes all five files of an episode, so a request for the .srt that waited behind the
    // .mp3 finds it here.
    if (std::filesystem::exists(path))
        return path;
    // An error is not looked at here; if the directory is missing, the programs cannot write their
    // output and the making fails below.
    std::error_code ec;
    std::filesystem::create_directories(m_dir, ec);
    const auto started = std::chrono::steady_clock::now();
    // makeSpoken gets the stem and not the path, because it makes the whole set whichever file was
    // asked for. That is why the existence of `path` is tested afterwards.
    const bool ok = tone ? makeTone(path, error) : makeSpoken(stem, error);
    if (!ok || !std::filesystem::exists(path)) {
        // Some failures leave no text, such as a failed rename in makeTone, and the reply should
        // not be blank.
        if (error.empty())
            error = "the media could not be made";
        logLine("podcast media " + name + " failed: " + error);
        return std::nullopt;
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    logLine("podcast media " + name + " made in " + std::to_string(ms) + " ms");
    return path;
}

bool PodcastMedia::makeTone(const std::string &path, std::string &error)
{
    // Servers that share the cache have different process ids and so never write to the same
    // temporary file; within one process the mutex does that job. It lies in the same directory as
    // the target, so the rename replaces it in one step.
    const std::string tmp = path + ".tmp-" + std::to_string(::getpid());
    // "-f mp3" is needed because the temporary name does not end in ".mp3", from which ffmpeg
    // would tell the format. "-nostdin" keeps ffmpeg off the server's own input, and "-y" lets it
    // overwrite a leftover file.
    if (!run(
            {"ffmpeg",     "-nostdin",   "-hide_banner", "-loglevel", "error",
             "-y",         "-f",         "lavfi",        "-i",        "sine=frequency=392:sample_rate=22050:duration=8",
             "-af",        "volume=0.3", "-ac",          "1",         "-c:a",
             "libmp3lame", "-b:a",       "48k",          "-f",        "mp3",
             tmp})) {
        ::unlink(tmp.c_str());
        error = "ffmpeg failed (is it installed?)";
        return false;
    }
    return ::rename(tmp.c_str(), path.c_str()) == 0;
}

// Speaks each line to a WAV, adds up the lengths to get the cue times, joins the WAVs into one MP3
// with chapters, then writes four transcripts from the same times. The caller must hold the mutex,
// as the work directory is named by episode and process only.
bool PodcastMedia::makeSpoken(const std::string &episodeId, std::string &error)
{
    const auto script = spokenScript(episodeId);
    if (!script) {
        error = "no such episode";
        return false;
    }
    const std::string work = m_dir + "/work-" + episodeId + "-" + std::to_string(::getpid());
    std::error_code ec;
    // A run that was cut off under the same process id could have left files here.
    std::filesystem::remove_all(work, ec);
    std::filesystem::create_directories(work, ec);
    // Nothing calls this automatically: a new early return below has to call it too, or the WAV
    // files stay in the cache.
    const auto cleanup = [&] { std::filesystem::remove_all(work, ec); };

    // One WAV per sentence, so each cue starts exactly where its sentence does.
    std::vector<std::string> lines{script->showTitle + ". " + script->episodeTitle + "."};
    lines.insert(lines.end(), script->sentences.begin(), script->sentences.end());
    std::vector<double> starts;
    std::vector<double> ends;
    std::string list;
    double at = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string wav = work + "/s" + std::to_string(i) + ".wav";
        if (!run({"espeak-ng", "-v", "en", "-s", "160", "-g", "6", "-w", wav, lines[i]})) {
            cleanup();
            error = "espeak-ng failed (is it installed?)";
            return false;
        }
        // Each cue starts where the one before it ends: lengths of 2 and 3.5 seconds give starts 0
        // and 2 and ends 2 and 5.5.
        const double seconds = wavSeconds(wav);
        starts.push_back(at);
        at += seconds;
        ends.push_back(at);
        // ffmpeg takes relative names in a concat list from the directory of the list itself, so
        // the bare file name is enough.
        list += "file 's" + std::to_string(i) + ".wav'\n";
    }
    writeFile(work + "/list.txt", list);
    // Chapters: each section from its first sentence to the next section's (the title line joins the first).
    std::string meta = ";FFMETADATA1\ntitle=" + script->episodeTitle + "\nartist=" + script->showTitle + "\n";
    for (std::size_t c = 0; c < script->chapters.size(); ++c) {
        const std::size_t first = c == 0 ? 0 : script->chapters[c].first + 1;
        const std::size_t next = c + 1 < script->chapters.size() ? script->chapters[c + 1].first + 1 : lines.size();
        // The time base of 1/1000 makes START and END whole milliseconds. END is taken from the
        // last line of the chapter, `next` being the first line after it.
        meta += "[CHAPTER]\nTIMEBASE=1/1000\nSTART=" + std::to_string(static_cast<long long>(starts[first] * 1000)) +
                "\nEND=" + std::to_string(static_cast<long long>(ends[next - 1] * 1000)) +
                "\ntitle=" + script->chapters[c].second + "\n";
    }
    writeFile(work + "/meta.txt", meta);
    const std::string mp3 = pathFor(episodeId + ".mp3");
    const std::string tmp = mp3 + ".tmp-" + std::to_string(::getpid());
    // The first input is the list of WAVs and gives the sound; the second is the metadata file and
    // gives title and chapters. The result stays under its temporary name until the transcripts
    // are stored.
    if (!run({"ffmpeg",
              "-nostdin",
              "-hide_banner",
              "-loglevel",
              "error",
              "-y",
              "-f",
              "concat",
              "-safe",
              "0",
              "-i",
              work + "/list.txt",
              "-i",
              work + "/meta.txt",
              "-map",
              "0:a",
              "-map_metadata",
              "1",
              "-map_chapters",
              "1",
              "-ac",
              "1",
              "-ar",
              "22050",
              "-c:a",
              "libmp3lame",
              "-b:a",
              "48k",
              "-id3v2_version",
              "3",
              "-f",
              "mp3",
              tmp})) {
        ::unlink(tmp.c_str());
        cleanup();
        error = "ffmpeg failed (is it installed?)";
        return false;
    }

    std::string vtt = "WEBVTT\n\n";
    std::string srt;
    nlohmann::json segments = nlohmann::json::array();
    std::string html = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" +
                       htmlEscape(script->episodeTitle) + "</title></head><body>\n";
    // All four transcripts come from the same lines and times in one pass, so cue i is the same
    // sentence in each of them.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        vtt += clock(starts[i], '.') + " --> " + clock(ends[i], '.') + "\n" + lines[i] + "\n\n";
        // SRT numbers its cues from 1 and separates milliseconds with a comma, where WebVTT uses a
        // point.
        srt += std::to_string(i + 1) + "\n" + clock(starts[i], ',') + " --> " + clock(ends[i], ',') + "\n" + lines[i] +
               "\n\n";
        // The times are cut to milliseconds here, while clock() rounds: 1.2346 seconds are 1.234
        // in the JSON and 1.235 in the cues above.
        segments.push_back({{"speaker", "Narrator"},
                            {"startTime", static_cast<double>(static_cast<long long>(starts[i] * 1000)) / 1000},
                            {"endTime", static_cast<double>(static_cast<long long>(ends[i] * 1000)) / 1000},
                            {"body", lines[i]}});
        // The first eight characters are HH:MM:SS; the fraction is dropped for readers.
        html += "<p><time>" + clock(starts[i], '.').substr(0, 8) + "</time> " + htmlEscape(lines[i]) + "</p>\n";
    }
    html += "</body></html>\n";
    const nlohmann::json json = {{"version", "1.0.0"}, {"segments", segments}};
    // Transcripts first, the audio last: the audio's presence means the set is complete.
    const std::vector<std::pair<std::string, std::string>> texts = {
        {".vtt", vtt}, {".srt", srt}, {".json", json.dump(2)}, {".html", html}};
    for (const auto &[ext, text] : texts) {
        // Transcripts already stored stay when a later one fails. The audio is then still missing,
        // so the next request for it makes the set again and overwrites them.
        if (!writeFile(pathFor(episodeId + ext), text)) {
            ::unlink(tmp.c_str());
            cleanup();
            error = "cannot store the transcripts";
            return false;
        }
    }
    cleanup();
    // The last step on purpose: from here on file() finds the audio without taking the lock. The
    // work directory is already gone, so only the temporary file is left to remove on failure.
    if (::rename(tmp.c_str(), mp3.c_str()) != 0) {
        ::unlink(tmp.c_str());
        error = "cannot store the audio";
        return false;
    }
    return true;
}
