#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class ProgrammeFormat { Mp3, Aac, Vorbis, Opus };

// One piece of the encoded programme that can be sent on its own: an MP3 or ADTS frame, or an Ogg audio page.
struct MediaUnit {
    std::size_t offset = 0;
    std::size_t size = 0;
    double start = 0;            // seconds from the programme start
    double duration = 0;         // seconds
    std::int64_t granule = -1;   // Ogg only
    bool continued = false;      // Ogg only: the page continues a packet of the previous page
    std::size_t firstPacket = 0; // Ogg only: the packets that end on this page, in Programme::packets
    std::size_t packetCount = 0;
};

// A synthetic programme, encoded once, kept in memory and looped by every listener.
struct Programme {
    std::string name; // "mp3", "aac", "vorbis", "opus"
    ProgrammeFormat format = ProgrammeFormat::Mp3;
    std::string contentType;
    int bitrate = 0; // kbit/s
    int sampleRate = 0;
    std::string data;
    std::vector<MediaUnit> units;
    double duration = 0;
    // Ogg: identification, comment and (Vorbis) setup header packets, and the Opus pre-skip.
    std::vector<std::string> headerPackets;
    int preSkip = 0;
    // Ogg: the audio packets, in order (a packet that spans pages belongs to the unit where it ends).
    std::vector<std::string> packets;

    bool isOgg() const { return format == ProgrammeFormat::Vorbis || format == ProgrammeFormat::Opus; }
    // Index of the unit playing at `seconds` into the programme.
    std::size_t unitAt(double seconds) const;
};

// Splits an encoded file into units; false (with `error`) when it is not a usable stream of the format.
bool parseProgramme(Programme &programme, std::string &error);
