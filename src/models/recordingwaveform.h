#pragma once

#include <QJsonObject>

#include <optional>
#include <vector>

namespace mirelune {

// The loudness picture of a recording as the server sends it: the loudest sample of each of a number of equal
// slices of the audio, first slice first, each 0 (silence) to 1 (full scale), and the length they cover.
struct RecordingWaveform {
    // Floats: at the server's full resolution (100 a second) three hours are a million peaks.
    std::vector<float> peaks;
    // The length of the audio in seconds; none when the server does not know it.
    std::optional<double> durationSeconds;

    bool isEmpty() const { return peaks.empty(); }

    // From {"peaks": [...], "durationSec": n}. Lenient, since a picture is worth showing even when part of it is
    // odd: a missing or malformed "peaks" gives no peaks, an element that is not a number counts as silence, values
    // are clamped to 0..1, and a length that is not a positive number (the server sends 0 when it has none) is none.
    static RecordingWaveform fromJson(const QJsonObject &json);

    bool operator==(const RecordingWaveform &) const = default;
};

} // namespace mirelune
