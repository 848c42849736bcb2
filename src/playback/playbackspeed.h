#pragma once

#include <functional>
#include <memory>

namespace mirelune {

class PreferencesStore;

// The speed on-demand items start at: the last one chosen, kept between runs.
class PlaybackSpeed {
public:
    static constexpr double kMin = 0.25;
    static constexpr double kMax = 3.0;
    // Asked at every read and write. A store that fails (AppError) is logged and otherwise changes nothing.
    using StoreLookup = std::function<std::shared_ptr<PreferencesStore>()>;

    // Reads the kept speed: 1.0 when there is none, or it is not a number.
    explicit PlaybackSpeed(StoreLookup store);

    double value() const { return m_value; }
    // Keeps `speed`, clamped to kMin–kMax (1.0 for NaN), and stores it; gives the speed kept.
    double set(double speed);

private:
    StoreLookup m_store;
    double m_value = 1.0;
};

} // namespace mirelune
