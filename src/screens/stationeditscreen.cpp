/*
 * Shows a form that adds a station or edits an existing one, and can fill itself from a station's
 * website. The constructor builds the fields and copies in a given station; save() checks the
 * required fields, turns the form into a station and hands it to the user's station list.
 * discover() asks the service for the streams of a website and fills the form from the reply. Both
 * are coroutines with a busy flag that blocks a second run, and both hold the shared m_alive flag
 * to notice after a wait that the screen is gone. The flags also drive the button states and one
 * timer that animates both busy rings.
 */
#include "screens/stationeditscreen.h"

#include "components/iconpainter.h"
#include "components/messenger.h"
#include "components/navigator.h"
#include "components/neutitlebar.h"
#include "components/pagescaffold.h"
#include "components/progressring.h"
#include "core/apperror.h"
#include "core/json.h"
#include "core/serviceregistry.h"
#include "providers/mystationsproviders.h"
#include "quillet/providers/quilletproviders.h"
#include "screens/streamchoicesheet.h"
#include "services/mystationsapi.h"
#include "theme/neucolors.h"
#include "theme/neutype.h"

#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

namespace mirelune {

namespace {

// The form fills the page up to this width, and wider pages leave equal space on both sides. With
// 900 pixels and margins of 24 there are 852 left, so 560 go to the form and 146 to each side.
constexpr int kColumnWidth = 560;

// One frame of the ring, drawn at twice the size to stay sharp on dense screens: 36 by 36 device
// pixels that count as 18 by 18, the icon size of both buttons. An icon is a still picture, so
// updateSpinner() has to make a new one for each step.
QIcon ringIcon(const QColor &color)
{
    QPixmap pixmap(QSize(18, 18) * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintProgressRing(painter, QRectF(1, 1, 16, 16), color, 2);
    return QIcon(pixmap);
}

} // namespace

StationEditScreen::StationEditScreen(ServiceRegistry &registry, std::optional<RadioStation> station, QWidget *parent)
    : QWidget(parent), m_registry(registry), m_station(std::move(station))
{
    setObjectName(QStringLiteral("StationEditScreen"));
    // Whether a station was given decides between editing and adding; stationToSave() and save()
    // make the same test on m_station.
    const bool editing = m_station.has_value();
    QVBoxLayout *page = pageLayout(this);
    auto *titleBar = new NeuTitleBar(editing ? QStringLiteral("Edit Station") : QStringLiteral("Add Station"), this);
    addBackNavigation(this, titleBar);
    page->addWidget(titleBar);

    auto *content = new QWidget();
    page->addWidget(pageScrollArea(content, this), 1);
    auto *column = new QWidget(content);
    column->setMaximumWidth(kColumnWidth);
    auto *outer = new QHBoxLayout(content);
    outer->setContentsMargins(24, 20, 24, 24);
    outer->addStretch();
    outer->addWidget(column, 100);
    outer->addStretch();
    // The layout is installed on the column before any field is made, because addField() adds to
    // the layout of the widget it is given.
    auto *form = new QVBoxLayout(column);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(6);
    column->setLayout(form);

    m_homepageCtl = addField(QStringLiteral("Website"), QStringLiteral("_homepageCtl"), {}, column);
    m_homepageCtl->setInputMethodHints(Qt::ImhUrlCharactersOnly);
    m_discover = new QPushButton(QStringLiteral("Discover"), column);
    m_discover->setObjectName(QStringLiteral("discoverButton"));
    m_discover->setProperty("neuVariant", QStringLiteral("outlined"));
    m_discover->setIconSize(QSize(18, 18));
    form->addWidget(m_discover);
    form->addSpacing(8);
    m_nameCtl = addField(QStringLiteral("Name"), QStringLiteral("_nameCtl"), {}, column);
    m_urlCtl = addField(QStringLiteral("Stream URL"), QStringLiteral("_urlCtl"), {}, column);
    m_urlCtl->setInputMethodHints(Qt::ImhUrlCharactersOnly);
    m_faviconCtl = addField(QStringLiteral("Favicon URL (optional)"), QStringLiteral("_faviconCtl"), {}, column);
    m_tagsCtl = addField(QStringLiteral("Tags (optional)"), QStringLiteral("_tagsCtl"),
                         QStringLiteral("jazz, blues, local"), column);

    auto *descriptionLabel = new QLabel(QStringLiteral("Description (optional)"), column);
    setNeuTextRole(descriptionLabel, NeuTextRole::labelLarge);
    form->addWidget(descriptionLabel);
    m_descriptionCtl = new QPlainTextEdit(column);
    m_descriptionCtl->setObjectName(QStringLiteral("_descriptionCtl"));
    m_descriptionCtl->setPlaceholderText(QStringLiteral("A short description of this station"));
    // Tab moves on to the next field; a text editor would otherwise insert a tab character and
    // hold the keyboard focus.
    m_descriptionCtl->setTabChangesFocus(true);
    descriptionLabel->setBuddy(m_descriptionCtl);
    // Two lines at first, growing to four as the text does.
    const int line = m_descriptionCtl->fontMetrics().lineSpacing();
    m_descriptionCtl->setFixedHeight(2 * line + 24);
    connect(m_descriptionCtl, &QPlainTextEdit::textChanged, this, [this, line]() {
        // The document of a plain text editor reports its height in lines, not in pixels. Seven
        // lines are clamped to 4, so with a line spacing of 17 the editor is 4 * 17 + 24 = 92
        // pixels high.
        const int lines = std::clamp(int(m_descriptionCtl->document()->size().height()), 2, 4);
        m_descriptionCtl->setFixedHeight(lines * line + 24);
    });
    form->addWidget(m_descriptionCtl);
    form->addSpacing(8);

    m_detailsToggle = new QPushButton(QStringLiteral("Details"), column);
    m_detailsToggle->setObjectName(QStringLiteral("detailsToggle"));
    m_detailsToggle->setProperty("neuVariant", QStringLiteral("text"));
    m_detailsToggle->setCheckable(true);
    m_detailsToggle->setIconSize(QSize(20, 20));
    form->addWidget(m_detailsToggle, 0, Qt::AlignLeft);
    m_details = new QWidget(column);
    m_details->setObjectName(QStringLiteral("detailsSection"));
    // As with the column, this layout has to be there before the fields of the section are added.
    auto *detailsLayout = new QVBoxLayout(m_details);
    detailsLayout->setContentsMargins(0, 0, 0, 0);
    detailsLayout->setSpacing(6);
    form->addWidget(m_details);
    m_countryCtl = addField(QStringLiteral("Country (optional)"), QStringLiteral("_countryCtl"), {}, m_details);
    m_countrycodeCtl = addField(QStringLiteral("Country Code (optional)"), QStringLiteral("_countrycodeCtl"),
                                QStringLiteral("US"), m_details);
    m_countrycodeCtl->setMaxLength(2);
    m_codecCtl = addField(QStringLiteral("Codec (optional)"), QStringLiteral("_codecCtl"), {}, m_details);
    m_bitrateCtl =
        addField(QStringLiteral("Bitrate (optional)"), QStringLiteral("_bitrateCtl"), QStringLiteral("128"), m_details);
    m_bitrateCtl->setInputMethodHints(Qt::ImhDigitsOnly);
    m_details->hide();
    const auto showDetails = [this](bool open) {
        m_details->setVisible(open);
        m_detailsToggle->setIcon(IconPainter::icon(open ? QStringLiteral("expand_less") : QStringLiteral("expand_more"),
                                                   NeuColors::of(m_detailsToggle).ink, 20));
    };
    connect(m_detailsToggle, &QPushButton::toggled, this, showDetails);
    // The toggle starts unchecked and emits nothing for that, so the closed state and its arrow
    // are set by hand.
    showDetails(false);

    form->addSpacing(16);
    m_save = new QPushButton(editing ? QStringLiteral("Save") : QStringLiteral("Add Station"), column);
    m_save->setObjectName(QStringLiteral("saveButton"));
    m_save->setIconSize(QSize(18, 18));
    form->addWidget(m_save);
    form->addStretch();

    // The website's change signal is not connected yet. Filling the field after that connection
    // would run updateDiscoverButton() and so updateSpinner(), which needs the timer made further
    // down. The description's handler is already connected, so a long text opens at its full
    // height.
    if (editing) {
        const RadioStation &s = *m_station;
        m_homepageCtl->setText(s.homepage);
        m_nameCtl->setText(s.name);
        m_urlCtl->setText(s.url);
        m_faviconCtl->setText(s.favicon);
        m_tagsCtl->setText(s.tags);
        m_descriptionCtl->setPlainText(s.description);
        m_countryCtl->setText(s.country);
        m_countrycodeCtl->setText(s.countrycode);
        m_codecCtl->setText(s.codec);
        // An unknown bitrate is shown as an empty field, which parseBitrate() turns back into 0 on
        // saving.
        m_bitrateCtl->setText(s.bitrate >= 1 ? QString::number(s.bitrate) : QString());
    }

    // The timer has to exist before the two update calls at the end, since both reach
    // updateSpinner() and that starts or stops it.
    m_spin = new QTimer(this);
    m_spin->setInterval(50);
    connect(m_spin, &QTimer::timeout, this, &StationEditScreen::updateSpinner);
    connect(m_homepageCtl, &QLineEdit::textChanged, this, [this]() { updateDiscoverButton(); });
    // Both coroutines are started and their tasks dropped; they run on by themselves, and the busy
    // flags keep a second click from starting another.
    connect(m_discover, &QPushButton::clicked, this, [this]() { discover(); });
    connect(m_save, &QPushButton::clicked, this, [this]() { save(); });
    updateDiscoverButton();
    updateSaveButton();
}

// Coroutines that are still waiting own a share of this flag, so they can read it after the screen
// is destroyed and leave without touching a member.
StationEditScreen::~StationEditScreen()
{
    *m_alive = false;
}

// Adds a caption, the input and a hidden error line below it to the layout of `into`, which must
// already have one. The error label is tied to the field by a property, so that validate() can
// find it without a member for each label.
QLineEdit *StationEditScreen::addField(const QString &label, const QString &objectName, const QString &hint,
                                       QWidget *into)
{
    auto *caption = new QLabel(label, into);
    setNeuTextRole(caption, NeuTextRole::labelLarge);
    auto *field = new QLineEdit(into);
    field->setObjectName(objectName);
    field->setPlaceholderText(hint);
    field->setAccessibleName(label);
    caption->setBuddy(field);
    auto *error = new QLabel(QStringLiteral("Required"), into);
    error->setObjectName(objectName + QStringLiteral("Error"));
    setNeuTextRole(error, NeuTextRole::caption);
    error->setStyleSheet(QStringLiteral("color: %1;").arg(NeuColors::of(into).tokens.error.name()));
    error->hide();
    into->layout()->addWidget(caption);
    into->layout()->addWidget(field);
    into->layout()->addWidget(error);
    // Stored as a plain QObject pointer, the type errorLabelFor() asks for before it casts back to
    // a label.
    field->setProperty("errorLabel", QVariant::fromValue(static_cast<QObject *>(error)));
    return field;
}

// Gives null for a widget that was not made by addField(), as it has no such property.
QLabel *StationEditScreen::errorLabelFor(QWidget *field) const
{
    return qobject_cast<QLabel *>(field->property("errorLabel").value<QObject *>());
}

// Spaces around the number are allowed, so " 128 " gives 128. Text that is not a whole number in
// the range of int, such as "128k" or an empty field, gives 0, which stands for an unknown
// bitrate.
int StationEditScreen::parseBitrate(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}

// Name and stream URL are required, and spaces alone count as blank. The loop does not stop at the
// first blank field, so both errors can show together, and a corrected field loses its error at
// the next attempt.
bool StationEditScreen::validate()
{
    bool valid = true;
    for (QLineEdit *field : {m_nameCtl, m_urlCtl}) {
        const bool blank = field->text().trimmed().isEmpty();
        field->setProperty("neuError", blank);
        // A style sheet does not look at a changed property by itself; taking the style off and
        // putting it on again makes the error look appear or vanish.
        field->style()->unpolish(field);
        field->style()->polish(field);
        errorLabelFor(field)->setVisible(blank);
        // `valid` is still true just for the first blank field, so that one gets the focus. With
        // both blank the cursor lands in the name.
        if (blank && valid)
            field->setFocus();
        valid = valid && !blank;
    }
    return valid;
}

// Reads the form with surrounding spaces removed. A new station is built from scratch with a
// random id; an edited one comes from the given station with the form's values as changes. It
// expects validate() to have passed, since it checks nothing itself.
RadioStation StationEditScreen::stationToSave() const
{
    const QString name = m_nameCtl->text().trimmed();
    const QString url = m_urlCtl->text().trimmed();
    const QString favicon = m_faviconCtl->text().trimmed();
    const QString homepage = m_homepageCtl->text().trimmed();
    const QString country = m_countryCtl->text().trimmed();
    const QString countrycode = m_countrycodeCtl->text().trimmed();
    const QString tags = m_tagsCtl->text().trimmed();
    const QString codec = m_codecCtl->text().trimmed();
    const QString description = m_descriptionCtl->toPlainText().trimmed();
    const int bitrate = parseBitrate(m_bitrateCtl->text());
    if (!m_station) {
        RadioStation s;
        // The id is written without the braces that QUuid adds by default.
        s.stationuuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        s.name = name;
        s.url = url;
        s.favicon = favicon;
        s.homepage = homepage;
        s.country = country;
        s.countrycode = countrycode;
        s.tags = tags;
        s.codec = codec;
        s.bitrate = bitrate;
        s.description = description;
        return s;
    }
    // All the form's values are set, changed or not, so a field the user emptied is passed on as
    // empty.
    RadioStationChanges changes;
    changes.name = name;
    changes.homepage = homepage;
    changes.favicon = favicon;
    changes.tags = tags;
    changes.description = description;
    changes.country = country;
    changes.countrycode = countrycode;
    changes.codec = codec;
    changes.bitrate = bitrate;
    // The stream the user typed is the one to play, so the resolved URL follows it.
    changes.url = url;
    changes.urlResolved = url;
    return m_station->copyWith(changes);
}

QCoro::Task<> StationEditScreen::save()
{
    // Because validate() comes second, a click during a running save leaves the error marks and
    // the focus alone.
    if (m_saving || !validate())
        co_return;
    // The flag is set before the first wait, so a second click cannot start a second save in
    // between.
    m_saving = true;
    updateSaveButton();
    const std::shared_ptr<bool> alive = m_alive;
    // The station is taken from the form before the wait, so typing during the save does not alter
    // what is stored.
    const RadioStation station = stationToSave();
    const bool adding = !m_station;
    auto notifier = m_registry.owner(myStationsProvider);
    std::exception_ptr failure;
    try {
        QCoro::Task<> storing = adding ? notifier->add(station) : notifier->update(station);
        co_await std::move(storing);
    } catch (...) {
        // The error is kept rather than shown here, so that success and failure share the liveness
        // test and the reset of the button below.
        failure = std::current_exception();
    }
    // The wait may have outlived the screen. Members, including the button and the flag, may be
    // used only past this test.
    if (!*alive)
        co_return;
    m_saving = false;
    updateSaveButton();
    if (failure) {
        // After a failure the screen stays open with its input, and the button is enabled again
        // for another attempt.
        showSnack(QStringLiteral("Save failed: ") + userTextOf(failure));
        co_return;
    }
    // Another page may have been opened on top during the wait, and popping would then close the
    // wrong one.
    if (Navigator *navigator = Navigator::of(this); navigator && navigator->top() == this)
        navigator->pop();
}

QCoro::Task<> StationEditScreen::discover()
{
    const QString website = m_homepageCtl->text().trimmed();
    // An empty website is refused here as well, although the button is disabled for it.
    if (m_discovering || website.isEmpty())
        co_return;
    m_discovering = true;
    updateDiscoverButton();
    const std::shared_ptr<bool> alive = m_alive;
    std::exception_ptr failure;
    try {
        // A missing or empty token is thrown as an error, so it ends in the same handler and
        // message as a failed request, and the button is reset as usual.
        const std::optional<QString> token = m_registry.read(storeProvider).accessToken;
        if (!token || token->isEmpty())
            throw AppError(QStringLiteral("Not signed in"));
        const std::shared_ptr<MyStationsApi> api = m_registry.read(myStationsApiProvider);
        QCoro::Task<QJsonObject> asking = api->discoverStream(website);
        const QJsonObject reply = co_await std::move(asking);
        // Leaving without resetting the flag is right here, as the screen that owned it is gone.
        if (!*alive)
            co_return;
        // A reply without metadata, or with something other than an object there, gives an empty
        // object, and then nothing is filled.
        const QJsonObject metadata = reply.value(QStringLiteral("metadata")).toObject();
        // What the user typed is never overwritten by what the site says about itself.
        const auto fill = [&metadata](QLineEdit *field, const QString &key) {
            const QJsonValue value = metadata.value(key);
            // Values that are not text are skipped. The field is tested untrimmed, so even a
            // single space counts as typed and is kept.
            if (value.isString() && !value.toString().isEmpty() && field->text().isEmpty())
                field->setText(value.toString());
        };
        fill(m_nameCtl, QStringLiteral("name"));
        fill(m_faviconCtl, QStringLiteral("favicon"));
        // Entries that are not objects are dropped first, so the index chosen below refers to this
        // filtered list and not to the reply.
        QList<QJsonObject> streams;
        for (const QJsonValue &value : reply.value(QStringLiteral("streams")).toArray())
            if (value.isObject())
                streams << value.toObject();
        if (streams.isEmpty()) {
            showSnack(QStringLiteral("No streams found"));
        } else if (streams.size() == 1) {
            // A single stream leaves nothing to choose, so it is applied without asking.
            applyStream(streams.first());
        } else {
            // A chooser set in m_chooseStream takes the place of the built-in sheet; both give
            // back an index, or nothing when no stream was picked.
            QCoro::Task<std::optional<int>> choosing =
                m_chooseStream ? m_chooseStream(streams) : chooseDiscoveredStream(this, streams);
            const std::optional<int> chosen = co_await std::move(choosing);
            // Choosing is a second wait, during which the screen can vanish again, so the test is
            // repeated.
            if (!*alive)
                co_return;
            // No choice leaves the form as it is. The range test keeps at() within the list
            // whatever the chooser returns.
            if (chosen && *chosen >= 0 && *chosen < streams.size())
                applyStream(streams.at(*chosen));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return;
    if (failure)
        showSnack(QStringLiteral("Discovery failed: ") + userTextOf(failure));
    // Reached after success, an empty result, a cancelled choice and a failure alike, so the
    // button cannot stay busy while the screen lives.
    m_discovering = false;
    updateDiscoverButton();
}

// Unlike the name and favicon, these values replace what is in the fields, because the user asked
// for this stream. A missing, empty or wrongly typed value leaves its field untouched.
void StationEditScreen::applyStream(const QJsonObject &stream)
{
    const QJsonValue url = stream.value(QStringLiteral("url"));
    if (url.isString() && !url.toString().isEmpty())
        m_urlCtl->setText(url.toString());
    const QJsonValue codec = stream.value(QStringLiteral("codec"));
    if (codec.isString() && !codec.toString().isEmpty())
        m_codecCtl->setText(codec.toString());
    const QJsonValue bitrate = stream.value(QStringLiteral("bitrate"));
    // The fraction is cut off before the test for zero: 128.7 is written as 128, while 0.5 becomes
    // 0 and changes nothing.
    if (bitrate.isDouble() && static_cast<qint64>(bitrate.toDouble()) != 0)
        m_bitrateCtl->setText(QString::number(static_cast<qint64>(bitrate.toDouble())));
}

// Runs on each change of the website and at both ends of a discovery. The button works just while
// no discovery runs and the website has more than spaces in it.
void StationEditScreen::updateDiscoverButton()
{
    m_discover->setText(m_discovering ? QStringLiteral("Discovering...") : QStringLiteral("Discover"));
    m_discover->setEnabled(!m_discovering && !m_homepageCtl->text().trimmed().isEmpty());
    updateSpinner();
}

// Blank required fields do not disable the button; they are reported by validate() after the
// click.
void StationEditScreen::updateSaveButton()
{
    m_save->setEnabled(!m_saving);
    updateSpinner();
}

// Both the reaction to a changed busy flag and the timer's own tick. Each tick draws the next ring
// for the buttons that are busy and starts the timer again, and when neither is busy it puts back
// the resting icons and stops. One timer serves both, so a finished save does not halt the ring of
// a running discovery.
void StationEditScreen::updateSpinner()
{
    const NeuColors colors = NeuColors::of(this);
    m_discover->setIcon(m_discovering ? ringIcon(colors.ink)
                                      : IconPainter::icon(QStringLiteral("radar"), colors.ink, 18));
    m_save->setIcon(m_saving ? ringIcon(colors.tokens.onAccent) : QIcon());
    if (m_discovering || m_saving)
        m_spin->start();
    else
        m_spin->stop();
}

// Without a messenger around the screen the text is dropped, so callers do not have to test for
// one.
void StationEditScreen::showSnack(const QString &text)
{
    if (Messenger *messenger = Messenger::of(this))
        messenger->showSnackBar(text);
}

} // namespace mirelune
