/*
 * Builds the tray window once, then rewrites its parts from the pipeline, settings, auto mode and
 * processing jobs whenever one of them signals. The constructor lays out the header, recent notes
 * and footer, wires the signals in observeModels() and runs refresh() once. refresh() sets the
 * status, main button, processing block and footer, each from the current model state alone. The
 * recent notes list is refreshed separately and only while the window is visible. The buttons call
 * into the models or into the two actions passed in.
 */
#include "MenuBarView.h"

#include "AppSettings.h"
#include "AutoModeController.h"
#include "NoteStorage.h"
#include "ProcessingStage.h"
#include "RecentNotesList.h"
#include "RecordingPipeline.h"
#include "Theme.h"
#include "UpdateController.h"
#include "Widgets.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Resolution of the progress bar: an average progress of 0.375 shows as 375 of 1000.
constexpr int progressSteps = 1000;

// Any state but disabled counts as on, recording included.
bool isAutoModeOn(const AutoModeController &autoMode) {
    return autoMode.state() != AutoModeController::State::disabled;
}

// Installs the row on parent. A spacing of -1 leaves the style's default spacing.
QHBoxLayout *row(QWidget *parent, int spacing, QMargins margins = {}) {
    auto *layout = new QHBoxLayout(parent);
    layout->setSpacing(spacing);
    layout->setContentsMargins(margins);
    return layout;
}

// A chrome-less button whose content is a row of labels, so each part keeps its size.
QPushButton *labelledLink(const QList<QLabel *> &parts, int spacing) {
    auto *button = new QPushButton;
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton { border: none; background: transparent; padding: 0; }"));
    QHBoxLayout *layout = row(button, spacing);
    for (QLabel *part : parts) {
        // The labels ignore the mouse, so a click anywhere on them reaches the button.
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(part, 0, Qt::AlignVCenter);
    }
    // The button's own size hint comes from its text and icon, not from the labels in its layout,
    // so the minimum is taken from the row.
    button->setMinimumSize(layout->sizeHint());
    return button;
}

} // namespace

MenuBarView::MenuBarView(Models models, Actions actions, Clock &clock, Workspace &workspace,
                         QWidget *parent)
    : QWidget(parent)
    , m_models(models)
    , m_actions(std::move(actions))
    , m_clock(clock)
    , m_workspace(workspace) {
    setFixedWidth(Theme::menuWidth);
    setAutoFillBackground(true); // the palette's window colour, the theme's background

    auto *stack = new QVBoxLayout(this);
    stack->setSpacing(0);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(header());
    stack->addWidget(Widgets::divider());
    m_recentNotes = new RecentNotesList(m_clock, m_workspace);
    stack->addWidget(m_recentNotes);
    stack->addWidget(Widgets::divider());
    stack->addWidget(footer());

    // Parented to this window, the shortcut works while this window is active and runs the same
    // quit action as the footer link.
    auto *quitKey = new QShortcut(quitShortcut(), this);
    connect(quitKey, &QShortcut::activated, this, [this] { m_actions.quit(); });

    // All widgets must exist before refresh(), since it writes to every one of them. Observing
    // first means no change between the two calls is missed.
    observeModels();
    refresh();
}

QString MenuBarView::timerText(double seconds) {
    // Truncated, not rounded: 3725.9 s gives 3725, shown as "62:05".
    const auto whole = static_cast<long long>(std::trunc(seconds));
    return QString::asprintf("%lld:%02lld", whole / 60, whole % 60);
}

QKeySequence MenuBarView::quitShortcut() {
    const QList<QKeySequence> bindings = QKeySequence::keyBindings(QKeySequence::Quit);
    // Only the first of the platform's bindings is used.
    return bindings.isEmpty() ? QKeySequence(Qt::CTRL | Qt::Key_Q) : bindings.first();
}

QString MenuBarView::quitText() {
    // For example, a binding whose native text is "Ctrl+Q" gives "ctrl+q quit".
    return (quitShortcut().toString(QKeySequence::NativeText) + QStringLiteral(" quit")).toLower();
}

QWidget *MenuBarView::header() {
    auto *header = new QWidget;
    auto *column = new QVBoxLayout(header);
    column->setSpacing(Theme::spacingMedium);
    column->setContentsMargins(Theme::spacingLarge, Theme::spacingLarge, Theme::spacingLarge,
                               Theme::spacingLarge);
    column->addWidget(statusRow());
    // Starts as "take notes". refreshMainButton() relabels it and decides what a click does.
    m_mainButton =
        Widgets::filledButton({QStringLiteral("●"), 10, QStringLiteral("take notes"), 14},
                              Theme::amber(), Theme::background());
    connect(m_mainButton, &QPushButton::clicked, this, &MenuBarView::mainButtonClicked);
    column->addWidget(m_mainButton);
    column->addWidget(processingBlockWidget());
    return header;
}

QWidget *MenuBarView::statusRow() {
    auto *status = new QWidget;
    QHBoxLayout *layout = row(status, 8);
    m_glyph = Widgets::label(QString(), 10, Theme::Weight::Regular, Theme::textSecondary());
    layout->addWidget(m_glyph, 0, Qt::AlignVCenter);

    auto *block = new QWidget;
    auto *lines = new QVBoxLayout(block);
    lines->setSpacing(2);
    lines->setContentsMargins(0, 0, 0, 0);
    auto *firstLine = new QHBoxLayout;
    firstLine->setSpacing(8);
    m_statusText = Widgets::label(QString(), 13, Theme::Weight::Medium, Theme::textPrimary());
    m_timer = Widgets::label(QString(), 13, Theme::Weight::Regular, Theme::textSecondary());
    firstLine->addWidget(m_statusText);
    firstLine->addWidget(m_timer);
    firstLine->addStretch();
    lines->addLayout(firstLine);
    m_warning =
        Widgets::label(QStringLiteral("mic only — system audio unavailable"), 9,
                       Theme::Weight::Regular, Theme::withOpacity(Theme::systemOrange(), 0.8));
    lines->addWidget(m_warning);
    m_errorText = Widgets::label(QString(), 11, Theme::Weight::Regular, Theme::red());
    m_errorText->setWordWrap(true);
    // Two lines at most; a longer message is cut off rather than pushing the window taller.
    m_errorText->setMaximumHeight(2 * m_errorText->fontMetrics().lineSpacing());
    lines->addWidget(m_errorText);
    layout->addWidget(block, 1, Qt::AlignVCenter);
    return status;
}

QWidget *MenuBarView::processingBlockWidget() {
    m_processing = new QWidget;
    auto *column = new QVBoxLayout(m_processing);
    column->setSpacing(4);
    column->setContentsMargins(0, 0, 0, 0);
    m_progress = new QProgressBar;
    m_progress->setRange(0, progressSteps);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(4);
    m_progress->setStyleSheet(
        QStringLiteral("QProgressBar { border: none; border-radius: 2px; "
                       "background: %1; } QProgressBar::chunk { "
                       "border-radius: 2px; background: %2; }")
            .arg(Theme::cssColor(Theme::surface()), Theme::cssColor(Theme::amber())));
    column->addWidget(m_progress);
    m_processingLabel =
        Widgets::label(QString(), 10, Theme::Weight::Regular, Theme::textSecondary());
    column->addWidget(m_processingLabel, 0, Qt::AlignHCenter);
    return m_processing;
}

QWidget *MenuBarView::footer() {
    auto *footer = new QWidget;
    auto *column = new QVBoxLayout(footer);
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(autoModeRowWidget());
    column->addWidget(linkRow());
    return footer;
}

QWidget *MenuBarView::autoModeRowWidget() {
    // The row and the divider under it come and go together.
    m_autoModeRow = new QWidget;
    auto *column = new QVBoxLayout(m_autoModeRow);
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);
    auto *line = new QWidget;
    QHBoxLayout *layout = row(line, 0, QMargins(16, 8, 16, 8));
    layout->addWidget(Widgets::label(QStringLiteral("auto mode"), 12, Theme::Weight::Regular,
                                     Theme::textPrimary()));
    layout->addStretch();
    m_autoModeSwitch = Widgets::toggle(QString());
    // clicked fires only on the user's own toggles, so refreshFooter() setting the checked state
    // never writes the setting back.
    connect(m_autoModeSwitch, &QCheckBox::clicked, this,
            [this](bool on) { m_models.settings.setAutoModeEnabled(on); });
    layout->addWidget(m_autoModeSwitch);
    column->addWidget(line);
    column->addWidget(Widgets::divider());
    return m_autoModeRow;
}

QWidget *MenuBarView::linkRow() {
    auto *links = new QWidget;
    QHBoxLayout *layout = row(links, -1, QMargins(16, 12, 16, 12));
    m_settingsButton = labelledLink(
        {Widgets::label(QStringLiteral("⚙"), 11, Theme::Weight::Regular, Theme::textSecondary()),
         Widgets::label(QStringLiteral("settings"), 12, Theme::Weight::Regular,
                        Theme::textSecondary())},
        4);
    connect(m_settingsButton, &QPushButton::clicked, this, [this] { m_actions.openSettings(); });
    m_updateButton = Widgets::plainButton(QStringLiteral("check for updates"), 12,
                                          Theme::Weight::Regular, Theme::textSecondary());
    connect(m_updateButton, &QPushButton::clicked, this,
            [this] { m_models.updateController.checkForUpdates(); });
    m_quitButton =
        Widgets::plainButton(quitText(), 12, Theme::Weight::Regular, Theme::textSecondary());
    connect(m_quitButton, &QPushButton::clicked, this, [this] { m_actions.quit(); });
    layout->addWidget(m_settingsButton);
    layout->addStretch();
    layout->addWidget(m_updateButton);
    layout->addStretch();
    layout->addWidget(m_quitButton);
    return links;
}

void MenuBarView::observeModels() {
    RecordingPipeline &pipeline = m_models.pipeline;
    connect(&pipeline, &RecordingPipeline::stateChanged, this, &MenuBarView::refresh);
    connect(&pipeline, &RecordingPipeline::recordingDurationChanged, this, &MenuBarView::refresh);
    // New jobs are connected before the refresh, so their later stage changes also update the
    // view.
    connect(&pipeline, &RecordingPipeline::activeJobsChanged, this, [this] {
        watchJobStages();
        refresh();
    });
    connect(&pipeline, &RecordingPipeline::savedNoteCountChanged, this,
            &MenuBarView::refreshRecentNotes);
    connect(&pipeline.audioCaptureManager(), &AudioCaptureManager::systemAudioActiveChanged, this,
            &MenuBarView::refresh);
    connect(&m_models.autoMode, &AutoModeController::stateChanged, this, &MenuBarView::refresh);
    connect(&m_models.autoMode, &AutoModeController::currentRecordingDurationChanged, this,
            &MenuBarView::refresh);
    // Auto mode counts no saved notes: its end of processing is the only sign of a new one.
    connect(&m_models.autoMode, &AutoModeController::processingFinished, this,
            &MenuBarView::refreshRecentNotes);
    connect(&m_models.settings, &AppSettings::settingsChanged, this, [this] {
        refresh();
        refreshRecentNotes(); // the notes folder may have moved
    });
    // Jobs already running when the view is built are connected here, since no activeJobsChanged
    // will announce them.
    watchJobStages();
}

void MenuBarView::watchJobStages() {
    for (const std::shared_ptr<ProcessingJob> &job : m_models.pipeline.activeJobs())
        connect(job.get(), &ProcessingJob::stageChanged, this, &MenuBarView::refresh,
                Qt::UniqueConnection);
}

void MenuBarView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Notes saved while the window was hidden were skipped by refreshRecentNotes(); this catches
    // up.
    refreshRecentNotes();
}

void MenuBarView::refresh() {
    // Each part writes only its own widgets, and only refreshMainButton() sets m_mainAction, so
    // the order of these calls does not matter.
    refreshStatus();
    refreshMainButton();
    refreshProcessing();
    refreshFooter();
}

void MenuBarView::setGlyph(const QString &glyph, const QColor &color) {
    m_glyph->setText(glyph);
    Theme::style(m_glyph, 10, Theme::Weight::Regular, color);
}

void MenuBarView::showStatusText(const QString &text, const QColor &color) {
    m_statusText->setText(text);
    Theme::style(m_statusText, 13, Theme::Weight::Medium, color);
    m_statusText->show();
}

void MenuBarView::refreshStatus() {
    const RecordingPipeline &pipeline = m_models.pipeline;
    const AutoModeController &autoMode = m_models.autoMode;
    const RecordingState &state = pipeline.state();
    // Every optional part starts hidden and each case shows only its own, so nothing lingers from
    // the previous state.
    m_statusText->hide();
    m_timer->hide();
    m_warning->hide();
    m_errorText->hide();

    // While auto mode is on, the pipeline's error or recording state is not shown here.
    if (isAutoModeOn(autoMode)) {
        if (autoMode.state() == AutoModeController::State::recording) {
            setGlyph(QStringLiteral("●"), Theme::red());
            showStatusText(QStringLiteral("auto scribing"), Theme::red());
            m_timer->setText(timerText(autoMode.currentRecordingDuration()));
            m_timer->show();
        } else {
            setGlyph(QStringLiteral("◌"), Theme::withOpacity(Theme::amber(), 0.6));
            showStatusText(QStringLiteral("auto scribing"), Theme::textPrimary());
        }
        return;
    }
    switch (state.kind) {
    // An error shows only the glyph and the message; the status text stays hidden.
    case RecordingState::Case::error:
        setGlyph(QStringLiteral("✗"), Theme::red());
        m_errorText->setText(state.message.toLower());
        m_errorText->show();
        return;
    case RecordingState::Case::recording:
        setGlyph(QStringLiteral("●"), Theme::red());
        showStatusText(QStringLiteral("rec"), Theme::red());
        m_timer->setText(timerText(pipeline.recordingDuration()));
        m_timer->show();
        // Warns only when system audio is enabled in settings but capture reports it inactive.
        m_warning->setVisible(m_models.settings.systemAudioEnabled() &&
                              !pipeline.audioCaptureManager().systemAudioActive());
        return;
    case RecordingState::Case::idle:
        break;
    }
    // When idle, an amber ◎ shows while jobs are still processing, and a faded ○ otherwise.
    if (pipeline.activeJobs().isEmpty())
        setGlyph(QStringLiteral("○"), Theme::withOpacity(Theme::textSecondary(), 0.5));
    else
        setGlyph(QStringLiteral("◎"), Theme::amber());
    showStatusText(QStringLiteral("ready"), Theme::textPrimary());
}

void MenuBarView::refreshMainButton() {
    // An ongoing recording always offers "stop", even with auto mode on. Otherwise auto mode
    // decides between "take notes" and "stop auto mode".
    if (m_models.pipeline.isRecording()) {
        m_mainAction = MainAction::toggleRecording;
        Widgets::setFilledButton(m_mainButton,
                                 {QStringLiteral("■"), 12, QStringLiteral("stop"), 14},
                                 Theme::textPrimary());
    } else if (!isAutoModeOn(m_models.autoMode)) {
        m_mainAction = MainAction::toggleRecording;
        Widgets::setFilledButton(m_mainButton,
                                 {QStringLiteral("●"), 10, QStringLiteral("take notes"), 14},
                                 Theme::amber());
    } else {
        m_mainAction = MainAction::stopAutoMode;
        Widgets::setFilledButton(m_mainButton,
                                 {QStringLiteral("■"), 12, QStringLiteral("stop auto mode"), 14},
                                 Theme::textSecondary());
    }
}

void MenuBarView::mainButtonClicked() {
    // Acts on the action stored at the last refresh, so a click does what the label on screen
    // says.
    switch (m_mainAction) {
    case MainAction::toggleRecording:
        m_models.pipeline.toggleRecording();
        return;
    case MainAction::stopAutoMode:
        // Stopping goes through the setting, as the footer switch does; the rest follows from the
        // settingsChanged signal.
        m_models.settings.setAutoModeEnabled(false);
        return;
    }
}

void MenuBarView::refreshProcessing() {
    const QList<std::shared_ptr<ProcessingJob>> &jobs = m_models.pipeline.activeJobs();
    // Hidden when no jobs are active, which also avoids dividing by zero below.
    m_processing->setVisible(!jobs.isEmpty());
    if (jobs.isEmpty())
        return;
    double progressSum = 0;
    for (const std::shared_ptr<ProcessingJob> &job : jobs)
        progressSum += ProcessingStages::progress(job->stage());
    // A plain mean of the jobs' stage progress: stages at 0.25 and 0.5 give 0.375, set as 375.
    const double progress = progressSum / jobs.size();
    m_progress->setValue(static_cast<int>(std::lround(progress * progressSteps)));
    // A single job names its stage; several show a count, such as "processing 3 notes...".
    m_processingLabel->setText(jobs.size() == 1
                                   ? ProcessingStages::text(jobs.first()->stage()).toLower()
                                   : QStringLiteral("processing %1 notes...").arg(jobs.size()));
}

void MenuBarView::refreshFooter() {
    // The auto mode row and its divider hide together while recording.
    m_autoModeRow->setVisible(!m_models.pipeline.isRecording());
    m_autoModeSwitch->setChecked(m_models.settings.autoModeEnabled());
    // Without the required keys the switch still shows the setting but cannot change it.
    m_autoModeSwitch->setEnabled(m_models.settings.hasRequiredKeys());
}

void MenuBarView::refreshRecentNotes() {
    // Listing a large folder is the costly part: only for a window on screen.
    if (!isVisible())
        return;
    // The save location is a URL. Its local path is listed, up to recentNoteLimit notes, which is
    // 5.
    m_recentNotes->setNotes(NoteStorage::recentNotes(
        m_models.settings.saveLocationURL().toLocalFile(), recentNoteLimit));
}
