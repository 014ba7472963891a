/*
 * Builds the four-page first-run flow in one fixed-size widget: a row of progress dots, a stack
 * with one page per step, and back and continue buttons. Each page is built once by its own step
 * method. refresh() is the one place that maps m_step and the stored settings onto what is shown,
 * so navigation, permission changes and settings changes all end by calling it. Typed keys and
 * names go to AppSettings as they change. Finishing marks onboarding done and hands control to the
 * completion callback.
 */
#include "OnboardingView.h"

#include "ApiKeyRow.h"
#include "AppSettings.h"
#include "BookmarkManager.h"
#include "PermissionManager.h"
#include "SettingsView.h"
#include "Theme.h"
#include "Widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

using Theme::Weight;

QLabel *heading(const QString &text) {
    return Widgets::label(text, 20, Weight::Bold, Theme::textPrimary());
}

// Wraps text in a div whose line-height is the font's height plus lineSpacing: with a
// 16-pixel-high font and lineSpacing 4, lines sit 20 pixels apart. The text is HTML-escaped before
// newlines become <br>, so the inserted tags survive while any markup in text shows literally.
QLabel *paragraph(const QString &text, qreal size, int lineSpacing) {
    auto *label = new QLabel;
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    Theme::style(label, size, Weight::Regular, Theme::textSecondary());
    // Rich text is the one way to give a label extra line spacing.
    label->setText(
        QStringLiteral("<div style=\"line-height: %1px;\">%2</div>")
            .arg(QFontMetrics(Theme::font(size)).height() + lineSpacing)
            .arg(text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"))));
    return label;
}

// Installs a margin-free vertical layout on owner, which then owns it.
QVBoxLayout *stack(QWidget *owner, int spacing) {
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// A step's items, 16 points apart, centred in the height all steps share: the space a
// shorter step leaves goes above and below it, not between its items.
QVBoxLayout *stepColumn(QWidget *page) {
    QVBoxLayout *column = stack(page, 16);
    column->addStretch();
    return column;
}

// Call after a page's last item: it adds the bottom stretch matching stepColumn's top one and
// returns the page widget that stepColumn installed the layout on.
QWidget *finished(QVBoxLayout *column) {
    column->addStretch();
    return column->parentWidget();
}

// Takes ownership of content and gives it padding on every side. The #box selector matches only
// widgets named "box", so the child widgets inside do not pick up the background or the rounding.
QWidget *roundedBox(QLayout *content, int padding) {
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("box"));
    // A plain QWidget paints no style-sheet background without this attribute.
    box->setAttribute(Qt::WA_StyledBackground);
    // A palette can't round corners.
    box->setStyleSheet(QStringLiteral("#box { background: %1; border-radius: %2px; }")
                           .arg(Theme::cssColor(Theme::surface()))
                           .arg(Theme::cornerRadiusSmall));
    content->setContentsMargins(padding, padding, padding, padding);
    box->setLayout(content);
    return box;
}

QLineEdit *field(const QString &placeholder) {
    auto *edit = new QLineEdit;
    edit->setPlaceholderText(placeholder);
    edit->setFont(Theme::font(11));
    return edit;
}

} // namespace

OnboardingView::OnboardingView(AppSettings &settings,
                               std::unique_ptr<PermissionManager> permissions,
                               std::function<std::optional<QString>()> chooseFolder,
                               std::function<void()> onComplete, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_permissions(std::move(permissions))
    , m_chooseFolder(std::move(chooseFolder))
    , m_onComplete(std::move(onComplete))
    , m_steps(new QStackedWidget)
    , m_back(Widgets::plainButton(QStringLiteral("← back"), 12, Weight::Regular,
                                  Theme::textSecondary()))
    , m_forward(Widgets::prominentButton({}, 12, Weight::Medium, Theme::red())) {
    // The window controller sizes its window from the same class constants.
    setFixedSize(width, height);
    setAutoFillBackground(true); // the palette's window colour, the theme's background

    // From top to bottom: the dots, the page stack (its stretch factor of 1 takes all spare
    // height), then the navigation row.
    auto *layout = stack(this, 0);
    auto *dots = new QHBoxLayout;
    dots->setContentsMargins(0, 24, 0, 0);
    dots->setSpacing(8);
    dots->addStretch();
    // One dot per step. They start empty, and refresh() sets their glyph and colour.
    for (int i = 0; i < stepCount; ++i) {
        m_dots << Widgets::label({}, 8, Weight::Regular, Theme::amber());
        dots->addWidget(m_dots.last());
    }
    dots->addStretch();
    layout->addLayout(dots);

    // This order fixes the step indices: 0 welcome, 1 permissions, 2 key, 3 save location.
    // goForward and refresh test m_step == 2 for the key page, so any reordering must update those
    // tests.
    for (QWidget *page : {welcomeStep(), permissionsStep(), apiKeyStep(), saveLocationStep()})
        m_steps->addWidget(page);
    m_steps->setContentsMargins(32, 0, 32, 0);
    layout->addWidget(m_steps, 1);

    auto *navigation = new QHBoxLayout;
    navigation->setContentsMargins(32, 0, 32, 24);
    navigation->addWidget(m_back);
    navigation->addStretch();
    navigation->addWidget(m_forward);
    layout->addLayout(navigation);

    connect(m_back, &QPushButton::clicked, this, &OnboardingView::goBack);
    connect(m_forward, &QPushButton::clicked, this, &OnboardingView::goForward);
    // Permission changes and settings changes both rerun refresh, so rows, key state and path
    // follow updates made elsewhere.
    connect(m_permissions.get(), &PermissionManager::changed, this, &OnboardingView::refresh);
    connect(&m_settings, &AppSettings::settingsChanged, this, &OnboardingView::refresh);
    // Must come after every page exists, because refresh reads m_keyField and m_path, which the
    // page builders create.
    refresh();
}

OnboardingView::~OnboardingView() = default;

QWidget *OnboardingView::welcomeStep() {
    QVBoxLayout *column = stepColumn(new QWidget);
    auto *tilde = Widgets::label(QStringLiteral("~"), 48, Weight::Light, Theme::amber());
    auto *name =
        Widgets::label(QStringLiteral("tallowmere"), 24, Weight::Bold, Theme::textPrimary());
    auto *pitch = paragraph(QStringLiteral("record meetings and conversations.\ntranscribed and "
                                           "structured automatically."),
                            13, 4);
    pitch->setAlignment(Qt::AlignCenter);
    column->addWidget(tilde, 0, Qt::AlignHCenter);
    column->addWidget(name, 0, Qt::AlignHCenter);
    column->addWidget(pitch);
    return finished(column);
}

QWidget *OnboardingView::permissionsStep() {
    QVBoxLayout *column = stepColumn(new QWidget);
    column->addWidget(heading(QStringLiteral("permissions")));
    column->addWidget(paragraph(
        QStringLiteral("microphone access is required. system audio capture needs screen "
                       "recording permission — you may need to restart after granting it."),
        12, 2));
    auto *rows = new QVBoxLayout;
    rows->setSpacing(12);
    // The lambdas hold a raw pointer to the manager. m_permissions owns it for as long as the view
    // lives.
    PermissionManager *permissions = m_permissions.get();
    rows->addWidget(permissionRow(
        QStringLiteral("microphone"), [permissions] { return permissions->microphoneGranted(); },
        [permissions] { permissions->requestMicrophone(); }));
    // This row's button opens the system settings page instead of requesting access, so the row's
    // look changes only when refresh runs again.
    rows->addWidget(permissionRow(
        QStringLiteral("screen recording (system audio)"),
        [permissions] { return permissions->screenCaptureGranted(); },
        [permissions] { permissions->openScreenCaptureSettings(); }));
    column->addLayout(rows);
    auto *optional =
        Widgets::label(QStringLiteral("screen recording is optional — skip to record mic only."),
                       10, Weight::Regular, Theme::textSecondary());
    optional->setContentsMargins(0, 4, 0, 0);
    column->addWidget(optional);
    return finished(column);
}

// Builds one rounded row whose button runs grant. It also registers a closure in
// m_permissionRefreshers that re-queries isGranted on every refresh: when granted, the icon turns
// green, the tick shows and the button hides; otherwise the reverse.
QWidget *OnboardingView::permissionRow(const QString &title, std::function<bool()> isGranted,
                                       std::function<void()> grant) {
    auto *row = new QHBoxLayout;
    auto *icon = Widgets::label(QStringLiteral("◉"), 12, Weight::Regular, Theme::textSecondary());
    icon->setFixedWidth(24);
    icon->setAlignment(Qt::AlignCenter);
    auto *check = Widgets::label(QStringLiteral("✓"), 14, Weight::Bold, Theme::green());
    auto *button =
        Widgets::prominentButton(QStringLiteral("grant"), 11, Weight::Regular, Theme::red());
    button->setObjectName(QStringLiteral("grant"));
    row->addWidget(icon);
    row->addWidget(Widgets::label(title, 12, Weight::Regular, Theme::textPrimary()));
    row->addStretch();
    row->addWidget(check);
    row->addWidget(button);
    QWidget *box = roundedBox(row, 10);
    box->setObjectName(QStringLiteral("box"));
    // Using this as the context ties the connection to the view's lifetime.
    connect(button, &QPushButton::clicked, this, std::move(grant));
    // The closure captures the icon, tick and button by pointer. They belong to the returned box,
    // which becomes part of this view.
    m_permissionRefreshers << [icon, check, button, isGranted = std::move(isGranted)] {
        const bool granted = isGranted();
        Theme::style(icon, 12, Weight::Regular, granted ? Theme::green() : Theme::textSecondary());
        check->setVisible(granted);
        button->setVisible(!granted);
    };
    return box;
}

QWidget *OnboardingView::apiKeyStep() {
    QVBoxLayout *column = stepColumn(new QWidget);
    column->addWidget(heading(QStringLiteral("api key")));
    auto *fields = new QVBoxLayout;
    fields->setSpacing(12);
    const auto captioned = [](const QString &caption, QLineEdit *edit) {
        auto *pair = new QVBoxLayout;
        pair->setSpacing(4);
        pair->addWidget(Widgets::label(caption, 11, Weight::Medium, Theme::textPrimary()));
        pair->addWidget(edit);
        return pair;
    };
    m_keyField = field(QStringLiteral("sk-..."));
    m_keyField->setEchoMode(QLineEdit::Password);
    m_nameField = field(QStringLiteral("labels your mic channel"));
    fields->addLayout(captioned(QStringLiteral("openai api key"), m_keyField));
    fields->addLayout(captioned(QStringLiteral("your name (optional)"), m_nameField));
    column->addLayout(fields);

    // Each edit stores the key if its cleaned form is non-empty, then refreshes so continue
    // enables as soon as a usable key is typed. Clearing the field disables continue but leaves
    // any stored key in place.
    connect(m_keyField, &QLineEdit::textChanged, this, [this] {
        storeKey();
        refresh();
    });
    // The name is stored on every change, including when it becomes empty.
    connect(m_nameField, &QLineEdit::textChanged, this,
            [this](const QString &name) { m_settings.setSpeakerName(name); });
    return finished(column);
}

QWidget *OnboardingView::saveLocationStep() {
    QVBoxLayout *column = stepColumn(new QWidget);
    column->addWidget(heading(QStringLiteral("save location")));
    column->addWidget(paragraph(
        QStringLiteral("choose where notes are saved. default: ~/Documents/Tallowmere"), 12, 2));
    auto *pathRow = new QHBoxLayout;
    pathRow->addWidget(Widgets::label(QStringLiteral("▸"), 12, Weight::Regular, Theme::amber()));
    m_path = Widgets::label({}, 11, Weight::Regular, Theme::textPrimary());
    // An ignored horizontal policy keeps a long path from widening the page; refresh() elides it
    // to fit.
    m_path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    pathRow->addWidget(m_path, 1);
    column->addWidget(roundedBox(pathRow, 12));
    auto *change = Widgets::defaultButton(QStringLiteral("change location..."), 12);
    column->addWidget(change, 0, Qt::AlignLeft);
    m_folderProblem =
        Widgets::label(QStringLiteral("notes can't be saved in that folder — choose another."), 10,
                       Weight::Regular, Theme::red());
    // Hidden until chooseSaveLocation rejects a folder, and hidden again once a usable one is
    // picked.
    m_folderProblem->hide();
    column->addWidget(m_folderProblem);
    // The keys Linux keyboards have, written as the quit link writes its own.
    auto *ready = Widgets::label(
        QStringLiteral("ready. press super+shift+r from any app to start recording."), 12,
        Weight::Medium, Theme::green());
    ready->setWordWrap(true);
    ready->setContentsMargins(0, 8, 0, 0);
    column->addWidget(ready);
    connect(change, &QPushButton::clicked, this, &OnboardingView::chooseSaveLocation);
    return finished(column);
}

// Runs on each show. It asks the manager to re-check both permissions and loads the stored key and
// name. Setting the fields fires their textChanged handlers, so storeKey and refresh run, and the
// name is written back as it is.
void OnboardingView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    m_permissions->checkMicrophone();
    m_permissions->checkScreenCapture();
    m_keyField->setText(m_settings.openAIAPIKey());
    m_nameField->setText(m_settings.speakerName());
}

// Stores only an entry that cleans to something non-empty, so a blank field never overwrites a
// saved key.
void OnboardingView::storeKey() {
    const QString key = ApiKeyRow::cleanedEntry(m_keyField->text());
    if (!key.isEmpty())
        m_settings.setOpenAIAPIKey(key);
}

// Saves the key before leaving. Clamping at 0 keeps a back press on the first page in place.
void OnboardingView::goBack() {
    storeKey();
    m_step = std::max(0, m_step - 1);
    refresh();
}

// On the last step this completes instead of advancing: the save folder is created if needed, the
// flag is set, onComplete runs and m_step stays at stepCount - 1. Leaving the key step also stores
// the key and any non-empty name; an empty name is not written here.
void OnboardingView::goForward() {
    if (m_step == stepCount - 1) {
        m_settings.ensureSaveLocationExists();
        m_settings.setHasCompletedOnboarding(true);
        m_onComplete();
        return;
    }
    if (m_step == 2) {
        storeKey();
        if (!m_nameField->text().isEmpty())
            m_settings.setSpeakerName(m_nameField->text());
    }
    ++m_step;
    refresh();
}

// Does nothing when the chooser is cancelled or returns an empty path. An unusable folder shows
// the warning and keeps the current location; a usable one hides the warning and is saved and
// bookmarked.
void OnboardingView::chooseSaveLocation() {
    const std::optional<QString> folder = m_chooseFolder();
    if (!folder || folder->isEmpty())
        return;
    const bool usable = SettingsView::canHoldNotes(*folder);
    m_folderProblem->setVisible(!usable);
    if (!usable)
        return;
    m_settings.setSaveLocation(*folder);
    BookmarkManager::shared().saveBookmark(*folder);
}

// Dots up to and including the current step are filled. At step 1, dots 0 and 1 show ● in amber,
// and dots 2 and 3 show ○ in the secondary colour at 30% opacity.
void OnboardingView::refresh() {
    for (int i = 0; i < m_dots.size(); ++i) {
        const bool reached = i <= m_step;
        m_dots[i]->setText(reached ? QStringLiteral("●") : QStringLiteral("○"));
        Theme::style(m_dots[i], 8, Weight::Regular,
                     reached ? Theme::amber() : Theme::withOpacity(Theme::textSecondary(), 0.3));
    }
    m_steps->setCurrentIndex(m_step);
    // Back is hidden on the first page.
    m_back->setVisible(m_step >= 1);
    m_forward->setText(m_step == stepCount - 1 ? QStringLiteral("get started →")
                                               : QStringLiteral("continue →"));
    const bool keyMissing = ApiKeyRow::cleanedEntry(m_keyField->text()).isEmpty();
    // Continue is disabled only on the key page while the field cleans to empty; no other page
    // blocks it.
    m_forward->setEnabled(!(m_step == 2 && keyMissing));
    // Re-queries every permission row's state.
    for (const auto &refresher : m_permissionRefreshers)
        refresher();
    const QString path = m_settings.saveLocationURL().toLocalFile();
    // Elides the middle of the path to 360 pixels so both ends stay readable; the tooltip keeps
    // the full path.
    m_path->setText(m_path->fontMetrics().elidedText(path, Qt::ElideMiddle, 360));
    m_path->setToolTip(path);
}
