/*
 * Builds the scrollable settings panel: seven stacked sections, each a heading over rows of
 * controls that write straight to AppSettings as the user changes them. refresh() runs on every
 * settingsChanged and copies stored values back into the controls, blocking signals wherever a
 * programmatic change would otherwise write back. Platform services such as the folder chooser,
 * the screen-capture check and request, and the system settings links come through the Platform
 * hooks. Static helpers check folders, mask keys and report the build version.
 */
#include "SettingsView.h"

#include "ApiKeyRow.h"
#include "AppSettings.h"
#include "BookmarkManager.h"
#include "BuildInfo.h"
#include "Theme.h"
#include "Widgets.h"
#include "Workspace.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

const QString universal2 = QStringLiteral("universal-2");
const QString universal3Pro = QStringLiteral("universal-3-pro");

// Menu text paired with the minutes stored; 0 is the "off" entry.
const std::pair<const char *, int> silenceChoices[] = {
    {"off", 0}, {"2 min", 2}, {"3 min", 3}, {"5 min", 5}, {"10 min", 10}};

QLabel *caption(const QString &text, const QColor &color = Theme::textSecondary()) {
    auto *label = Widgets::label(text, 10, Theme::Weight::Regular, color);
    label->setWordWrap(true);
    return label;
}

// A palette has no colours for a checked button: the chosen segment is filled with
// the accent, the other stays a raised area.
QString segmentStyle() {
    // The first arg call fills %1 border, %2 surface (also the checked text), %3 text and %4 the
    // checked fill; the second fills %5 with the corner radius. The first segment rounds its left
    // corners; the last rounds its right and drops its left border so the two share one edge.
    return QStringLiteral(
               "QPushButton { border: 1px solid %1; background: %2; color: %3; padding: 3px 10px; }"
               "QPushButton[segment=\"first\"] { border-top-left-radius: %5px; "
               "border-bottom-left-radius: %5px; }"
               "QPushButton[segment=\"last\"] { border-left: none; border-top-right-radius: %5px; "
               "border-bottom-right-radius: %5px; }"
               "QPushButton:checked { background: %4; color: %2; }")
        .arg(Theme::cssColor(Theme::blended(Theme::withOpacity(Theme::textPrimary(), 0.2))),
             Theme::cssColor(Theme::surface()), Theme::cssColor(Theme::textPrimary()),
             Theme::cssColor(Theme::amber()))
        .arg(Theme::cornerRadiusSmall);
}

// Unowned until added to a parent layout or widget.
QVBoxLayout *column(int spacing) {
    auto *layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QWidget *holder(QLayout *layout) {
    auto *widget = new QWidget;
    widget->setLayout(layout);
    return widget;
}

} // namespace

// An existing path must be a writable directory. A missing one is judged by its nearest existing
// ancestor: for /a/b/c where only /a exists, the loop climbs from /a/b to /a, which must be a
// writable directory. The climb stops at the root, whose own check then decides.
bool SettingsView::canHoldNotes(const QString &path) {
    QFileInfo info(path);
    if (info.exists())
        return info.isDir() && info.isWritable();
    QDir parent = info.absoluteDir();
    while (!parent.exists() && !parent.isRoot())
        parent.setPath(QFileInfo(parent.path()).absolutePath());
    const QFileInfo parentInfo(parent.path());
    return parentInfo.isDir() && parentInfo.isWritable();
}

SettingsView::SettingsView(AppSettings &settings, Platform platform, QWidget *parent)
    : QScrollArea(parent)
    , m_settings(settings)
    , m_platform(std::move(platform)) {
    setFixedSize(width, height);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    // Both filled with the palette's window colour, the theme's background.
    viewport()->setBackgroundRole(QPalette::Window);
    auto *content = new QWidget;
    content->setAutoFillBackground(true);
    auto *sections = new QVBoxLayout(content);
    sections->setContentsMargins(24, 24, 24, 24);
    sections->setSpacing(24);
    for (QWidget *part :
         {storageSection(), recordingSection(), autoModeSection(), calendarSection(),
          apiKeysSection(), speakerNameSection(), aboutSection()})
        sections->addWidget(part);
    sections->addStretch();
    setWidget(content);

    connect(&m_settings, &AppSettings::settingsChanged, this, &SettingsView::refresh);
    // Checks the permission before the first refresh, so the permission lines start from a real
    // result.
    checkScreenRecordingPermission();
    refresh();
}

// Keys under 9 characters become bullets of the same length. Longer ones become 8 bullets plus the
// last 4 characters, so a 20-character key shows as 12 characters ending in its real tail.
QString SettingsView::maskedKey(const QString &key) {
    const QChar bullet(0x2022);
    if (key.size() < 9)
        return QString(key.size(), bullet);
    return QString(8, bullet) + key.right(4);
}

QString SettingsView::appVersion() {
    const QString version = QString::fromUtf8(BuildInfo::version);
    // Falls back to "?" when the build carries no version string.
    return version.isEmpty() ? QStringLiteral("?") : version;
}

// Runs a modal, directories-only dialog. Cancelling or selecting nothing gives nullopt; otherwise
// it returns the first selected path.
std::optional<QString> SettingsView::chooseFolderWithDialog(QWidget *parent) {
    QFileDialog dialog(parent, QStringLiteral("Choose where Tallowmere saves your notes"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Select"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

void SettingsView::chooseSaveLocation() {
    const std::optional<QString> folder = m_platform.chooseFolder();
    if (!folder || folder->isEmpty())
        return;
    // A folder notes cannot be written to would make every later note fail silently.
    const bool usable = canHoldNotes(*folder);
    m_folderProblem->setVisible(!usable);
    if (!usable)
        return;
    m_settings.setSaveLocation(*folder);
    BookmarkManager::shared().saveBookmark(*folder);
}

// Without a preflight hook, the permission counts as missing.
void SettingsView::checkScreenRecordingPermission() {
    m_hasScreenRecordingPermission =
        m_platform.screenCapturePreflight && m_platform.screenCapturePreflight();
    refreshPermissionLines();
}

// Shows the title upper-cased, with 1.5 pixels of extra letter spacing, above the section's rows.
QWidget *SettingsView::section(const QString &title, QVBoxLayout *rows) {
    auto *layout = column(8);
    auto *heading =
        Widgets::label(title.toUpper(), 10, Theme::Weight::Bold, Theme::textSecondary());
    QFont font = heading->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    heading->setFont(font);
    layout->addWidget(heading);
    layout->addLayout(rows);
    return holder(layout);
}

QWidget *SettingsView::storageSection() {
    auto *rows = column(8);
    rows->addWidget(Widgets::label(QStringLiteral("save location"), 12, Theme::Weight::Medium,
                                   Theme::textPrimary()));
    auto *pathRow = new QHBoxLayout;
    m_path = Widgets::label({}, 11, Theme::Weight::Regular, Theme::textSecondary());
    // An ignored width keeps a long path from widening the fixed-size panel; refresh elides it
    // instead.
    m_path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *change = Widgets::defaultButton(QStringLiteral("change..."), 11);
    pathRow->addWidget(m_path, 1);
    pathRow->addWidget(change);
    rows->addLayout(pathRow);
    m_folderProblem = caption(
        QStringLiteral("notes can't be saved in that folder — choose another."), Theme::red());
    m_folderProblem->hide();
    rows->addWidget(m_folderProblem);
    m_keepAudio = Widgets::toggle(QStringLiteral("keep audio files"));
    rows->addWidget(m_keepAudio);

    connect(change, &QPushButton::clicked, this, &SettingsView::chooseSaveLocation);
    connect(m_keepAudio, &QCheckBox::toggled, this,
            [this](bool on) { m_settings.setKeepAudioEnabled(on); });
    return section(QStringLiteral("storage"), rows);
}

QWidget *SettingsView::recordingSection() {
    auto *rows = column(8);
    m_systemAudio = Widgets::toggle(QStringLiteral("capture system audio"));
    rows->addWidget(m_systemAudio);

    m_permissionGranted = caption(QStringLiteral("✓ screen recording permission granted"),
                                  Theme::withOpacity(Theme::systemGreen(), 0.8));
    rows->addWidget(m_permissionGranted);

    // Shown in place of the granted line when the permission is absent; refreshPermissionLines
    // decides which, if either, is visible.
    auto *missing = column(6);
    missing->addWidget(caption(QStringLiteral("⚠ screen recording permission required"),
                               Theme::withOpacity(Theme::systemOrange(), 0.9)));
    missing->addWidget(caption(
        QStringLiteral("tallowmere needs this to capture audio from calls and other apps.")));
    auto *open = Widgets::defaultButton(QStringLiteral("open system settings →"), 11);
    missing->addWidget(open, 0, Qt::AlignLeft);
    missing->addWidget(caption(QStringLiteral("after enabling, restart tallowmere.")));
    m_permissionMissing = holder(missing);
    rows->addWidget(m_permissionMissing);

    // Turning capture on stores the setting, asks the platform for access, then re-checks so the
    // lines follow the answer. Turning it off only stores the setting.
    connect(m_systemAudio, &QCheckBox::toggled, this, [this](bool on) {
        m_settings.setSystemAudioEnabled(on);
        if (!on)
            return;
        if (m_platform.requestScreenCapture)
            m_platform.requestScreenCapture();
        checkScreenRecordingPermission();
    });
    // Each system settings link does nothing when no workspace was supplied.
    connect(open, &QPushButton::clicked, this, [this] {
        if (m_platform.workspace)
            m_platform.workspace->openScreenCaptureSettings();
    });
    return section(QStringLiteral("recording"), rows);
}

QWidget *SettingsView::autoModeSection() {
    auto *rows = column(8);
    m_autoMode = Widgets::toggle(QStringLiteral("enable auto mode"));
    rows->addWidget(m_autoMode);
    rows->addWidget(caption(QStringLiteral(
        "detects when a call app opens your microphone and automatically records, transcribes, "
        "and saves notes. screen recording permission is only needed during recording, not "
        "during detection.")));
    // refresh shows this only while the required keys are missing, and disables the toggle at the
    // same time.
    m_autoModeNeedsKeys = caption(QStringLiteral("requires an openai api key"),
                                  Theme::withOpacity(Theme::systemOrange(), 0.9));
    rows->addWidget(m_autoModeNeedsKeys);
    connect(m_autoMode, &QCheckBox::toggled, this,
            [this](bool on) { m_settings.setAutoModeEnabled(on); });
    return section(QStringLiteral("auto mode"), rows);
}

QWidget *SettingsView::calendarSection() {
    auto *rows = column(8);
    m_calendar = Widgets::toggle(QStringLiteral("detect upcoming meetings"));
    rows->addWidget(m_calendar);
    rows->addWidget(
        caption(QStringLiteral("reads events from calendars configured in system settings")));

    auto *details = column(8);
    details->addWidget(caption(
        QStringLiteral("prompts 1 minute before meetings with 2+ attendees and a video link")));
    auto *accounts = new QHBoxLayout;
    accounts->setSpacing(4);
    accounts->addWidget(caption(QStringLiteral("add calendars in")));
    auto *link = Widgets::plainButton(QStringLiteral("system settings → internet accounts"), 10,
                                      Theme::Weight::Medium, Theme::amber());
    link->setObjectName(QStringLiteral("internetAccounts"));
    accounts->addWidget(link);
    // The platform's symbol, so in the system face rather than the theme's.
    auto *arrow = new QLabel(QStringLiteral("↗"));
    QFont arrowFont = arrow->font();
    arrowFont.setPixelSize(8);
    arrow->setFont(arrowFont);
    Theme::setTextColour(arrow, Theme::amber());
    accounts->addWidget(arrow);
    accounts->addStretch();
    details->addLayout(accounts);
    // Visible only while calendar detection is on; see refresh.
    m_calendarDetails = holder(details);
    rows->addWidget(m_calendarDetails);

    auto *silenceRow = new QHBoxLayout;
    silenceRow->addWidget(Widgets::label(QStringLiteral("silence auto-stop"), 12,
                                         Theme::Weight::Regular, Theme::textPrimary()));
    silenceRow->addStretch();
    m_silence = new QComboBox;
    m_silence->setFixedWidth(100);
    m_silence->setFont(Theme::font(12));
    // Item data holds the minutes, so refresh can find the entry by value.
    for (const auto &[text, minutes] : silenceChoices)
        m_silence->addItem(QString::fromUtf8(text), minutes);
    silenceRow->addWidget(m_silence);
    rows->addLayout(silenceRow);
    rows->addWidget(caption(QStringLiteral("auto-stops recording after sustained silence")));

    connect(m_calendar, &QCheckBox::toggled, this,
            [this](bool on) { m_settings.setCalendarEnabled(on); });
    connect(link, &QPushButton::clicked, this, [this] {
        if (m_platform.workspace)
            m_platform.workspace->openInternetAccountsSettings();
    });
    // activated fires only for user choices, not for refresh's setCurrentIndex. Picking "5 min"
    // stores 5.
    connect(m_silence, &QComboBox::activated, this, [this](int index) {
        m_settings.setSilenceTimeoutMinutes(m_silence->itemData(index).toInt());
    });
    return section(QStringLiteral("calendar"), rows);
}

QWidget *SettingsView::apiKeysSection() {
    auto *rows = column(12);
    m_openAIRow = new ApiKeyRow(QStringLiteral("openai — note structuring"),
                                [this](const QString &key) { m_settings.setOpenAIAPIKey(key); });
    m_assemblyAIRow =
        new ApiKeyRow(QStringLiteral("assemblyai — transcription"),
                      [this](const QString &key) { m_settings.setAssemblyAIAPIKey(key); });
    rows->addWidget(m_openAIRow);
    rows->addWidget(Widgets::divider());
    rows->addWidget(m_assemblyAIRow);

    auto *model = column(4);
    model->addWidget(Widgets::label(QStringLiteral("speech model"), 11, Theme::Weight::Medium,
                                    Theme::textPrimary()));
    auto *segments = new QHBoxLayout;
    segments->setSpacing(0);
    m_speechModel = new QButtonGroup(this);
    // Not exclusive, so a stored value that is neither segment can select none.
    m_speechModel->setExclusive(false);
    const QString names[] = {universal2, universal3Pro};
    for (const QString &name : names) {
        auto *segment = new QPushButton(name);
        segment->setObjectName(name);
        // The property selects the style sheet's first or last corner rules.
        segment->setProperty("segment", name == names[0] ? "first" : "last");
        segment->setCheckable(true);
        segment->setCursor(Qt::PointingHandCursor);
        segment->setFont(Theme::font(11));
        segment->setStyleSheet(segmentStyle());
        m_speechModel->addButton(segment);
        segments->addWidget(segment);
    }

    segments->addStretch();
    model->addLayout(segments);
    m_speechModelCaption = caption({});
    model->addWidget(m_speechModelCaption);
    rows->addLayout(model);

    // Stores the clicked segment's name, then refreshes so exactly the matching segment is
    // checked. Without this, a click on the selected segment would leave the non-exclusive group
    // with nothing checked.
    connect(m_speechModel, &QButtonGroup::buttonClicked, this, [this](QAbstractButton *button) {
        m_settings.setAssemblyAISpeechModel(button->objectName());
        refresh();
    });
    return section(QStringLiteral("api keys"), rows);
}

QWidget *SettingsView::speakerNameSection() {
    auto *rows = column(4);
    m_speakerName = new QLineEdit;
    m_speakerName->setPlaceholderText(QStringLiteral("your name"));
    m_speakerName->setFont(Theme::font(12));
    rows->addWidget(m_speakerName);
    rows->addWidget(caption(QStringLiteral("used to label your mic channel in transcripts.")));
    // textEdited ignores refresh's setText, so loading a name never writes it back.
    connect(m_speakerName, &QLineEdit::textEdited, this,
            [this](const QString &name) { m_settings.setSpeakerName(name); });
    return section(QStringLiteral("speaker name"), rows);
}

QWidget *SettingsView::aboutSection() {
    auto *rows = column(8);
    rows->addWidget(Widgets::label(QStringLiteral("tallowmere v") + appVersion(), 11,
                                   Theme::Weight::Regular, Theme::textSecondary()));
    return section(QStringLiteral("about"), rows);
}

void SettingsView::refresh() {
    const QString path = m_settings.saveLocationURL().toLocalFile();
    m_path->setText(m_path->fontMetrics().elidedText(path, Qt::ElideMiddle, 280));
    m_path->setToolTip(path);

    // Blocks toggled while setting each box, so loading a value does not write it back to the
    // settings.
    const auto set = [](QCheckBox *box, bool on) {
        const QSignalBlocker blocker(box);
        box->setChecked(on);
    };
    set(m_keepAudio, m_settings.keepAudioEnabled());
    set(m_systemAudio, m_settings.systemAudioEnabled());
    set(m_autoMode, m_settings.autoModeEnabled());
    set(m_calendar, m_settings.calendarEnabled());
    // Auto mode stays unavailable until the required keys are stored.
    m_autoMode->setEnabled(m_settings.hasRequiredKeys());
    m_autoModeNeedsKeys->setVisible(!m_settings.hasRequiredKeys());
    m_calendarDetails->setVisible(m_settings.calendarEnabled());
    {
        // A stored value the menu does not offer selects nothing.
        const QSignalBlocker blocker(m_silence);
        m_silence->setCurrentIndex(m_silence->findData(m_settings.silenceTimeoutMinutes()));
    }
    m_openAIRow->setStoredKey(m_settings.openAIAPIKey());
    m_assemblyAIRow->setStoredKey(m_settings.assemblyAIAPIKey());

    const QString model = m_settings.assemblyAISpeechModel();
    for (QAbstractButton *segment : m_speechModel->buttons())
        segment->setChecked(segment->objectName() == model);
    // The caption follows the stored model: any value other than the second segment's name gets
    // the first segment's description.
    m_speechModelCaption->setText(
        model == universal3Pro
            ? QStringLiteral("higher accuracy for en, es, pt, fr, de, it. falls back to "
                             "universal-2 for other languages. costs more.")
            : QStringLiteral("supports 99 languages at standard pricing."));
    // Replaces the text only when it differs, so when a refresh follows typing, the field and its
    // cursor are left alone.
    if (m_speakerName->text() != m_settings.speakerName())
        m_speakerName->setText(m_settings.speakerName());
    refreshPermissionLines();
}

// Returns early until recordingSection has created the lines. Neither line shows while system
// audio capture is off; when it is on, exactly one shows, depending on the last permission check.
void SettingsView::refreshPermissionLines() {
    if (!m_permissionGranted)
        return;
    const bool shown = m_settings.systemAudioEnabled();
    m_permissionGranted->setVisible(shown && m_hasScreenRecordingPermission);
    m_permissionMissing->setVisible(shown && !m_hasScreenRecordingPermission);
}
