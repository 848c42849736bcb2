#pragma once

#include <QLabel>

#include <chrono>
#include <optional>

namespace mirelune {

// A time as text: "--:--" when unknown, else the clock format (with tenths when asked).
class TimeLabel final : public QLabel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TimeLabel)
public:
    explicit TimeLabel(QWidget *parent = nullptr);

    void setDuration(std::optional<std::chrono::milliseconds> duration);
    void setTenths(bool tenths);

    static QString textFor(std::optional<std::chrono::milliseconds> duration, bool tenths);

private:
    void refresh();

    std::optional<std::chrono::milliseconds> m_duration;
    bool m_tenths = false;
};

} // namespace mirelune
