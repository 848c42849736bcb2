#pragma once

#include <chrono>
#include <vector>

namespace mirelune {

// How a transcript's clock maps onto the audio when the audio holds advertisements the transcript does not.
//
// Each alignment says "the paragraph starting at this transcript time is being heard at this audio position" and
// becomes an anchor: from its paragraph on (up to the next anchor's paragraph) the audio runs ahead of the
// transcript by that anchor's offset. The earliest anchor also covers everything before it, so a single
// alignment is one offset for the whole episode; every further one corrects the transcript after the next ad
// break. While the audio plays a break (past the end of one anchor's stretch, before the next anchor's audio
// begins), the transcript time holds just before the next anchor's paragraph.
class TranscriptAlignment {
public:
    using ms = std::chrono::milliseconds;

    struct Anchor {
        // Start of the aligned paragraph, on the transcript's clock.
        ms cueStart;
        // How far the audio runs ahead of the transcript from there on.
        ms offset;
        ms audioStart() const { return cueStart + offset; }
        bool operator==(const Anchor &) const = default;
    };

    // Anchors by paragraph start; their audio starts increase too.
    const std::vector<Anchor> &anchors() const { return m_anchors; }
    bool isEmpty() const { return m_anchors.empty(); }
    // No anchor moves the transcript (never aligned, or aligned where both clocks agree).
    bool isZero() const;

    // The paragraph starting at `cueStart` is heard at `position`. Replaces an anchor on the same paragraph, and
    // drops anchors the new one contradicts (an earlier paragraph heard later, or a later one heard earlier): the
    // newest alignment is the one the listener just checked.
    void align(ms cueStart, ms position);

    // The transcript time being heard at an audio position.
    ms transcriptTime(ms position) const;
    // Where in the audio a transcript time is heard.
    ms audioPosition(ms transcriptTime) const;
    // The offset in force at a transcript time.
    ms offsetAt(ms transcriptTime) const;

private:
    // The anchor covering a transcript time: the last starting at or before it, else the first.
    size_t anchorAt(ms transcriptTime) const;

    std::vector<Anchor> m_anchors;
};

} // namespace mirelune
