/*
 * Prepares each test programme once, on first demand, and keeps it in memory. get() claims the
 * programme's slot, then prepare() loads and parses the cached file, or has encode() run ffmpeg
 * and loads again. The slots are guarded by m_mutex, which is released while that work runs;
 * m_ready wakes waiting callers when a slot is done or the store is stopping. The recipe table
 * supplies both the slots and the accepted names.
 */
#include "server/live/programmestore.h"

#include "server/core/files.h"
#include "server/core/log.h"
#include "server/core/process.h"

#include <unistd.h>

#include <filesystem>
#include <vector>

namespace {

struct Recipe {
    const char *name;
    ProgrammeFormat format;
    const char *extension;
    const char *contentType;
    int bitrate;
    int baseFrequency;
    std::vector<std::string> codecArgs;
};

const std::vector<Recipe> &recipes()
{
    // Each programme is a gentle melody on its own base pitch, so a listener can tell them apart.
    static const std::vector<Recipe> list = {
        {"mp3",
         ProgrammeFormat::Mp3,
         "mp3",
         "audio/mpeg",
         128,
         220,
         {"-ar", "44100", "-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0", "-id3v2_version", "0", "-f",
          "mp3"}},
        {"aac",
         ProgrammeFormat::Aac,
         "aac",
         "audio/aac",
         96,
         262,
         {"-ar", "44100", "-c:a", "aac", "-b:a", "96k", "-f", "adts"}},
        {"vorbis",
         ProgrammeFormat::Vorbis,
         "ogg",
         "application/ogg",
         96,
         294,
         {"-ar", "44100", "-c:a", "libvorbis", "-b:a", "96k", "-page_duration", "200000", "-f", "ogg"}},
        {"opus",
         ProgrammeFormat::Opus,
         "opus",
         "application/ogg",
         64,
         330,
         {"-ar", "48000", "-c:a", "libopus", "-b:a", "64k", "-page_duration", "200000", "-f", "ogg"}},
    };
    return list;
}

const Recipe *recipeFor(const std::string &name)
{
    for (const auto &recipe : recipes())
        if (name == recipe.name)
            return &recipe;
    return nullptr;
}

// Far longer than encoding two minutes of audio takes; a hung encoder must not hold the first listener for ever.
constexpr auto kEncodeTimeLimit = std::chrono::minutes(5);

std::string cachePath(const std::string &dir, const Recipe &recipe)
{
    // The version in the name changes whenever the recipe does, so stale caches are never reused.
    return dir + "/programme-" + recipe.name + "-v1." + recipe.extension;
}

} // namespace

ProgrammeStore::ProgrammeStore(std::string cacheDir) : m_cacheDir(std::move(cacheDir))
{
    // Creates all slots up front; get() only looks them up, so its reference to a slot stays good
    // while the mutex is released.
    for (const auto &recipe : recipes())
        m_slots[recipe.name];
}

ProgrammeStore::~ProgrammeStore()
{
    stop();
}

bool ProgrammeStore::knows(const std::string &name)
{
    return recipeFor(name) != nullptr;
}

void ProgrammeStore::stop()
{
    // Setting the flag under the mutex keeps a waiter from missing the wake-up between testing its
    // condition and going to sleep.
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    m_ready.notify_all();
}

std::unique_ptr<Programme> ProgrammeStore::prepare(const std::string &name, std::string &error)
{
    // Dereferenced without a check: get() passes only names found in m_slots, whose keys come from
    // the recipes.
    const Recipe &recipe = *recipeFor(name);
    std::error_code ec;
    std::filesystem::create_directories(m_cacheDir, ec);
    const std::string path = cachePath(m_cacheDir, recipe);
    auto programme = std::make_unique<Programme>();
    programme->name = recipe.name;
    programme->format = recipe.format;
    programme->contentType = recipe.contentType;
    const auto load = [&]() {
        auto data = readFile(path);
        if (!data) {
            error = "cannot read " + path;
            return false;
        }
        programme->data = std::move(*data);
        return parseProgramme(*programme, error);
    };
    // A cached file that does not parse counts as a miss too and is encoded again.
    bool ok = load();
    if (!ok) {
        logLine(std::string("encoding the ") + recipe.name + " programme with ffmpeg");
        ok = encode(name, path, error) && load();
    }
    if (!ok) {
        logLine(std::string("programme ") + recipe.name + " unavailable: " + error);
        return nullptr;
    }
    // Set after parsing because parseMp3 stores the bitrate of the last frame it read, while the
    // other parsers store none.
    programme->bitrate = recipe.bitrate;
    logLine(std::string("programme ") + recipe.name + " ready: " + std::to_string(programme->units.size()) +
            " units, " + std::to_string(static_cast<int>(programme->duration)) + " s");
    return programme;
}

bool ProgrammeStore::encode(const std::string &name, const std::string &path, std::string &error)
{
    const Recipe &recipe = *recipeFor(name);
    const std::string f = std::to_string(recipe.baseFrequency);
    // Four notes a second: note n lies 2 * (3n mod 7) semitones above the base, so the steps run
    // 0, 3, 6, 2, 5, 1, 4 and repeat. With base 220, note 1 is 220 * 2^(6/12), about 311 Hz. The
    // first sine fades each note in and out, which hides the jump in pitch. Commas are escaped
    // because ffmpeg's filter syntax would split on them.
    const std::string source =
        "aevalsrc=exprs=0.3*sin(PI*mod(4*t\\,1))*sin(2*PI*t*" + f +
        "*pow(2\\,2*mod(3*floor(4*t)\\,7)/12)):s=48000:d=" + std::to_string(static_cast<int>(kProgrammeSeconds));
    // Several servers may share one cache: write a private file, then rename it into place.
    const std::string tmp = path + ".tmp-" + std::to_string(::getpid());
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                     "-f",     "lavfi",    "-i",           source,      "-ac",   "2"};
    // The recipe's "-f" is needed here, as ffmpeg cannot tell the format from a name ending in
    // ".tmp-" and a process id.
    args.insert(args.end(), recipe.codecArgs.begin(), recipe.codecArgs.end());
    args.push_back(tmp);
    if (m_stopping) {
        error = "server stopping";
        return false;
    }
    ProgramLimits limits;
    limits.timeout = kEncodeTimeLimit;
    limits.keepStandardError = true;
    limits.cancel = &m_stopping;
    if (!runProgram(args, limits)) {
        ::unlink(tmp.c_str());
        error = m_stopping ? "server stopping" : "ffmpeg failed (is it installed?)";
        return false;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        error = "cannot store " + path;
        return false;
    }
    return true;
}

const Programme *ProgrammeStore::get(const std::string &name, std::chrono::milliseconds wait, std::string &error)
{
    std::unique_lock lock(m_mutex);
    const auto it = m_slots.find(name);
    if (it == m_slots.end()) {
        error = "unknown programme";
        return nullptr;
    }
    Slot &slot = it->second;
    // `started` is never reset, so a failed preparation is not tried again and later callers get
    // the stored error.
    if (!slot.started && !m_stopping) {
        // The first listener prepares the programme; later ones wait for it.
        slot.started = true;
        // Encoding can take minutes; without the lock, callers for other programmes and stop() can
        // go ahead meanwhile.
        lock.unlock();
        std::string failure;
        auto programme = prepare(name, failure);
        lock.lock();
        slot.programme = std::move(programme);
        slot.error = failure;
        slot.done = true;
        m_ready.notify_all();
    }
    // The caller that did the preparing finds `done` set and passes at once, so `wait` limits only
    // the others.
    if (!m_ready.wait_for(lock, wait, [&] { return slot.done || m_stopping; })) {
        error = "the programme is still being prepared";
        return nullptr;
    }
    if (!slot.programme)
        error = m_stopping && !slot.done ? "server stopping" : slot.error;
    // The slot keeps ownership. A programme that is ready is still handed out after stop().
    return slot.programme.get();
}
