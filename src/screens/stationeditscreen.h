#pragma once

#include "models/radiostation.h"

#include <QJsonObject>
#include <QWidget>

#include <QCoroTask>

#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace mirelune {

class ServiceRegistry;

// Adds one of the user's own stations, or edits one: its website (with "Discover", which asks the backend for
// the streams and the name behind it), name, stream URL and the optional details.
class StationEditScreen final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StationEditScreen)
public:
    StationEditScreen(ServiceRegistry &registry, std::optional<RadioStation> station, QWidget *parent = nullptr);
    ~StationEditScreen() override;

    // The bitrate text as the station's bitrate: a base-10 integer after trimming, else 0.
    static int parseBitrate(const QString &text);
    // The station to send: a new one with a fresh id, or the edited one with the entered values.
    RadioStation stationToSave() const;

    bool saving() const { return m_saving; }
    bool discovering() const { return m_discovering; }
    QPushButton *discoverButton() const { return m_discover; }
    QPushButton *saveButton() const { return m_save; }
    QWidget *details() const { return m_details; }

    // Replaces the sheet that offers several discovered streams; none chosen applies nothing.
    using StreamChooser = std::function<QCoro::Task<std::optional<int>>(QList<QJsonObject>)>;
    void setStreamChooser(StreamChooser chooser) { m_chooseStream = std::move(chooser); }

    QCoro::Task<> save();
    QCoro::Task<> discover();

private:
    QLineEdit *addField(const QString &label, const QString &objectName, const QString &hint = {},
                        QWidget *into = nullptr);
    QLabel *errorLabelFor(QWidget *field) const;
    bool validate();
    void applyStream(const QJsonObject &stream);
    void updateDiscoverButton();
    void updateSaveButton();
    void updateSpinner();
    void showSnack(const QString &text);

    ServiceRegistry &m_registry;
    std::optional<RadioStation> m_station;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    QLineEdit *m_homepageCtl;
    QPushButton *m_discover;
    QLineEdit *m_nameCtl;
    QLineEdit *m_urlCtl;
    QLineEdit *m_faviconCtl;
    QLineEdit *m_tagsCtl;
    QPlainTextEdit *m_descriptionCtl;
    QPushButton *m_detailsToggle;
    QWidget *m_details;
    QLineEdit *m_countryCtl;
    QLineEdit *m_countrycodeCtl;
    QLineEdit *m_codecCtl;
    QLineEdit *m_bitrateCtl;
    QPushButton *m_save;
    // Turns the progress rings in the buttons while either runs.
    QTimer *m_spin;
    bool m_saving = false;
    bool m_discovering = false;
    StreamChooser m_chooseStream;
};

} // namespace mirelune
