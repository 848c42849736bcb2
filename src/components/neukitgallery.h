#pragma once

#include "models/recordingwaveform.h"
#include "theme/neutheme.h"

#include <QWidget>

namespace mirelune {

// The screen kit on one page, beside the controls of NeuGallery: the type scale, the list rows, and the recording
// editor's waveform with a selection and the playhead. For people to compare screens with, and for tests.
class NeuKitGallery final : public QWidget {
    Q_OBJECT
public:
    explicit NeuKitGallery(QWidget *parent = nullptr);

    void applyTheme(const NeuTheme &theme);

    // Three minutes of speech-like loudness at the server's resolution, the same on every run.
    static RecordingWaveform sampleWaveform();
};

} // namespace mirelune
