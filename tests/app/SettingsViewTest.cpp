/*
 * Tests for the settings window, driven through a scripted platform: each test builds a
 * SettingsView over SettingsFixture's settings, works its widgets by their visible text or object
 * name, and checks both what ends up in AppSettings and which labels are visible. The platform's
 * permission query, access request, folder chooser and workspace all read or count fields of
 * SettingsViewFixture, so a test can change the answers between steps. The last test saves
 * pictures of the window and checks text contrast, and SettingsWindowController is tested for
 * keeping one window while it is open and building a fresh one after it closes.
 */
#include "SettingsView.h"
#include "ApiKeyRow.h"
#include "SettingsWindowController.h"

#include "ActivationPolicy.h"
#include "DesktopSupport.h"
#include "Legibility.h"
#include "SettingsFixture.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Settings with a view over them whose platform is scripted by the test.
struct SettingsViewFixture : SettingsFixture {
    // Answer of the screen recording permission query; read on every call, so changing it mid-test
    // changes what the view sees next.
    bool permission = false;
    // Counts calls to the platform's access request, so tests can tell when the view asks for
    // permission.
    int requests = 0;
    // What the folder chooser returns; std::nullopt plays a cancelled dialog.
    std::optional<QString> chosenFolder;
    RecordingWorkspace workspace;
    // Declared last so it is destroyed before the fields its platform captures.
    std::unique_ptr<SettingsView> view;

    // The lambdas capture this rather than copies, so the view sees later changes to permission
    // and chosenFolder and requests land in this fixture.
    SettingsView::Platform platform() {
        return {[this] { return permission; }, [this] { ++requests; },
                [this] { return chosenFolder; }, &workspace};
    }
    // Builds the view only when called, so a test can set settings first and have the view start
    // from them.
    SettingsView &build() {
        view = std::make_unique<SettingsView>(settings, platform());
        return *view;
    }
    // Gives the first checkbox whose text matches exactly, or nullptr when none does.
    QCheckBox *toggle(const QString &text) const {
        for (QCheckBox *box : view->findChildren<QCheckBox *>())
            if (box->text() == text)
                return box;
        return nullptr;
    }
    QLabel *labelWithText(const QString &text) const {
        for (QLabel *label : view->findChildren<QLabel *>())
            if (label->text() == text)
                return label;
        return nullptr;
    }
    // isVisibleTo(view) judges visibility relative to the view, so this works even when the view
    // itself was never shown.
    bool shows(const QString &text) const {
        const QLabel *label = labelWithText(text);
        return label && label->isVisibleTo(view.get());
    }
};

// Replaces the field's whole content, inserting text rather than calling setText.
void type(QLineEdit *field, const QString &text) {
    field->clear();
    field->insert(text);
}

} // namespace

// For keys of up to 8 characters one mask character per character is expected; longer keys get 8
// mask characters followed by their last four, so a 60-character key shows as 8 masks plus WXYZ.
TEST(SettingsView, MasksKeysByLength) {
    const QString b(QChar(0x2022));
    const struct {
        QString key;
        QString masked;
    } cases[] = {
        {QStringLiteral("a"), b},
        {QStringLiteral("12345678"), b.repeated(8)},
        {QStringLiteral("123456789"), b.repeated(8) + QStringLiteral("6789")},
        {QStringLiteral("sk-") + QString(53, QLatin1Char('x')) + QStringLiteral("WXYZ"),
         b.repeated(8) + QStringLiteral("WXYZ")},
    };
    // The key's length is printed on failure, since it decides which rule applies.
    for (const auto &c : cases)
        EXPECT_EQ(SettingsView::maskedKey(c.key), c.masked) << c.key.size();
}

TEST(SettingsView, KeyRowEditsAndSavesWithoutEverShowingTheStoredKey) {
    SettingsViewFixture f;
    f.build();
    ApiKeyRow *row = f.view->openAIRow();
    // With no key the row starts collapsed, offering to add one.
    EXPECT_TRUE(f.shows(QStringLiteral("not configured")));
    EXPECT_EQ(row->editButton()->text(), QStringLiteral("add key"));
    EXPECT_FALSE(f.shows(QStringLiteral("✓ configured")));

    row->editButton()->click();
    EXPECT_TRUE(row->isEditing());
    // Save stays disabled until the entry holds text, and the entry is masked as a password.
    EXPECT_FALSE(row->saveButton()->isEnabled());
    EXPECT_EQ(row->entryField()->echoMode(), QLineEdit::Password);
    QTest::keyClick(row->entryField(), Qt::Key_Return);
    EXPECT_TRUE(row->isEditing()) << "Return with an empty entry does nothing";

    type(row->entryField(), QStringLiteral("sk-test-1234567890"));
    QTest::keyClick(row->entryField(), Qt::Key_Return);
    EXPECT_FALSE(row->isEditing());
    EXPECT_EQ(f.settings.openAIAPIKey(), QStringLiteral("sk-test-1234567890"));
    // After saving, only the masked form of the key is shown, and the button now reads change.
    EXPECT_TRUE(f.shows(SettingsView::maskedKey(QStringLiteral("sk-test-1234567890"))));
    EXPECT_TRUE(row->findChild<QLabel *>() != nullptr);
    EXPECT_EQ(row->editButton()->text(), QStringLiteral("change"));

    row->editButton()->click();
    // Editing again starts from an empty entry and hides the configured mark, and cancel then
    // drops the typed text and leaves the stored key as it was.
    EXPECT_TRUE(row->entryField()->text().isEmpty()) << "the stored key is never put in a field";
    EXPECT_FALSE(f.labelWithText(QStringLiteral("✓ configured"))->isVisibleTo(row));
    type(row->entryField(), QStringLiteral("other"));
    row->cancelButton()->click();
    EXPECT_FALSE(row->isEditing());
    EXPECT_TRUE(row->entryField()->text().isEmpty());
    EXPECT_EQ(f.settings.openAIAPIKey(), QStringLiteral("sk-test-1234567890"));
}

TEST(SettingsView, PastedWhitespaceNeverBecomesPartOfAKey) {
    SettingsViewFixture f;
    f.build();
    ApiKeyRow *row = f.view->assemblyAIRow();
    row->editButton()->click();
    type(row->entryField(), QStringLiteral("   "));
    EXPECT_FALSE(row->saveButton()->isEnabled()) << "blanks are no key";
    // setText with a leading space and trailing newline; the stored key is expected trimmed to
    // aai-key-0042.
    row->entryField()->setText(QStringLiteral(" aai-key-0042\n"));
    row->saveButton()->click();
    EXPECT_EQ(f.settings.assemblyAIAPIKey(), QStringLiteral("aai-key-0042"));
}

// Auto mode needs both keys: with only the OpenAI key stored the toggle starts disabled with a
// hint, and saving the AssemblyAI key enables it without rebuilding the view.
TEST(SettingsView, SecondKeyEnablesAutoModeAtOnce) {
    SettingsViewFixture f;
    f.settings.setOpenAIAPIKey(QStringLiteral("sk-1"));
    f.build();
    QCheckBox *autoMode = f.toggle(QStringLiteral("enable auto mode"));
    EXPECT_FALSE(autoMode->isEnabled());
    EXPECT_TRUE(f.shows(QStringLiteral("requires an openai api key")));
    ApiKeyRow *row = f.view->assemblyAIRow();
    row->editButton()->click();
    type(row->entryField(), QStringLiteral("aai-1"));
    row->saveButton()->click();
    EXPECT_TRUE(autoMode->isEnabled());
    EXPECT_FALSE(f.shows(QStringLiteral("requires an openai api key")));
    autoMode->click();
    EXPECT_TRUE(f.settings.autoModeEnabled());
    // A change made elsewhere shows at once.
    f.settings.setAutoModeEnabled(false);
    EXPECT_FALSE(autoMode->isChecked());
}

TEST(SettingsView, SpeechModelCaptionFollowsTheSetting) {
    SettingsViewFixture f;
    f.build();
    const QString standard = QStringLiteral("supports 99 languages at standard pricing.");
    EXPECT_TRUE(f.shows(standard));
    // The segment is found by its object name, which matches the model value it stores.
    f.view->findChild<QPushButton *>(QStringLiteral("universal-3-pro"))->click();
    EXPECT_EQ(f.settings.assemblyAISpeechModel(), QStringLiteral("universal-3-pro"));
    EXPECT_TRUE(f.shows(QStringLiteral("higher accuracy for en, es, pt, fr, de, it. falls back to "
                                       "universal-2 for other languages. costs more.")));
    // An unknown model value is expected to show the standard caption again.
    f.settings.setAssemblyAISpeechModel(QStringLiteral("something-else"));
    EXPECT_TRUE(f.shows(standard));
}

TEST(SettingsView, SilencePickerOffersItsFiveChoices) {
    SettingsViewFixture f;
    f.build();
    auto *picker = f.view->findChild<QComboBox *>();
    QStringList items;
    for (int i = 0; i < picker->count(); ++i)
        items << picker->itemText(i);
    EXPECT_EQ(items, (QStringList{"off", "2 min", "3 min", "5 min", "10 min"}));
    // 3 min is expected to be the default, and choosing off stores 0 minutes.
    EXPECT_EQ(picker->currentText(), QStringLiteral("3 min"));
    // Emitting activated directly plays a user choosing the first item.
    picker->activated(0);
    EXPECT_EQ(f.settings.silenceTimeoutMinutes(), 0);
}

TEST(SettingsView, CalendarDetailsShowOnlyWhileDetectionIsOn) {
    SettingsViewFixture f;
    f.build();
    const QString prompt =
        QStringLiteral("prompts 1 minute before meetings with 2+ attendees and a video link");
    // The calendar prompt stays hidden until detection is turned on; the accounts button goes
    // through the workspace.
    EXPECT_FALSE(f.shows(prompt));
    f.toggle(QStringLiteral("detect upcoming meetings"))->click();
    EXPECT_TRUE(f.settings.calendarEnabled());
    EXPECT_TRUE(f.shows(prompt));
    f.view->findChild<QPushButton *>(QStringLiteral("internetAccounts"))->click();
    EXPECT_EQ(f.workspace.accountSettingsOpened, 1);
}

// Each turn from off to on asks for access once, and turning off hides both the missing and
// granted notes: click one asks (requests 1, missing shown), click two turns off (nothing shown),
// click three with permission granted asks again (requests 2, granted shown).
TEST(SettingsView, SystemAudioRequestsAccessEachTimeItIsTurnedOn) {
    SettingsViewFixture f;
    f.settings.setSystemAudioEnabled(false);
    f.build();
    const QString missing = QStringLiteral("⚠ screen recording permission required");
    const QString granted = QStringLiteral("✓ screen recording permission granted");
    EXPECT_EQ(f.requests, 0) << "showing the window requests nothing";
    EXPECT_FALSE(f.shows(missing));
    QCheckBox *systemAudio = f.toggle(QStringLiteral("capture system audio"));
    systemAudio->click();
    EXPECT_EQ(f.requests, 1);
    EXPECT_TRUE(f.shows(missing));
    systemAudio->click();
    EXPECT_FALSE(f.shows(missing));
    EXPECT_FALSE(f.shows(granted));
    f.permission = true;
    systemAudio->click();
    EXPECT_EQ(f.requests, 2);
    EXPECT_TRUE(f.shows(granted));
}

// Only a folder that can hold notes is kept; a rejected or cancelled choice leaves the stored
// location unchanged.
TEST(SettingsView, OnlyAFolderThatCanHoldNotesIsStored) {
    SettingsViewFixture f;
    f.build();
    const QString original = f.settings.saveLocationURL().toLocalFile();
    const QString file = f.dir.filePath(QStringLiteral("a-file"));
    QFile(file).open(QIODevice::WriteOnly);
    QDir(f.dir.path()).mkdir(QStringLiteral("locked"));
    const QString locked = f.dir.filePath(QStringLiteral("locked"));
    // Read and execute only, so a folder cannot be created inside it.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // Root ignores these permissions, so the locked case only runs when the folder really is not
    // writable.
    const bool runsAsRoot = QFileInfo(locked).isWritable();

    const QString problem = QStringLiteral("notes can't be saved in that folder — choose another.");
    f.chosenFolder = file;
    f.view->chooseSaveLocation();
    EXPECT_EQ(f.settings.saveLocationURL().toLocalFile(), original);
    EXPECT_TRUE(f.shows(problem));
    if (!runsAsRoot) {
        f.chosenFolder = locked + QStringLiteral("/inside");
        f.view->chooseSaveLocation();
        EXPECT_EQ(f.settings.saveLocationURL().toLocalFile(), original);
    }
    f.chosenFolder = std::nullopt;
    f.view->chooseSaveLocation();
    EXPECT_EQ(f.settings.saveLocationURL().toLocalFile(), original);

    // A path whose folders do not yet exist is accepted, and the problem note goes away.
    const QString missing = f.dir.filePath(QStringLiteral("new/notes"));
    f.chosenFolder = missing;
    f.view->chooseSaveLocation();
    // Compared as QDir so differences in path spelling do not matter.
    EXPECT_EQ(QDir(f.settings.saveLocationURL().toLocalFile()), QDir(missing));
    EXPECT_FALSE(f.shows(problem));
}

TEST(SettingsView, SectionTitlesAreUpperCaseAndTheVersionIsShown) {
    SettingsViewFixture f;
    f.build();
    for (const char *title :
         {"STORAGE", "RECORDING", "AUTO MODE", "CALENDAR", "API KEYS", "SPEAKER NAME", "ABOUT"})
        EXPECT_TRUE(f.shows(QString::fromLatin1(title))) << title;
    EXPECT_TRUE(f.shows(QStringLiteral("tallowmere v") + SettingsView::appVersion()));
    // A version of ? would mean none was found.
    EXPECT_NE(SettingsView::appVersion(), QStringLiteral("?"));
}

TEST(SettingsView, SpeakerNameIsWrittenOnEveryEditEvenEmpty) {
    SettingsViewFixture f;
    f.settings.setSpeakerName(QStringLiteral("ada"));
    f.build();
    // The name field is taken as the last QLineEdit among the view's children.
    auto *name = f.view->findChildren<QLineEdit *>().constLast();
    EXPECT_EQ(name->text(), QStringLiteral("ada"));
    name->selectAll();
    QTest::keyClick(name, Qt::Key_Backspace);
    // Clearing the field stores an empty name rather than keeping the old one.
    EXPECT_EQ(f.settings.speakerName(), QString());
}

TEST(SettingsWindowController, ShowsOneWindowAndBuildsANewOneAfterClosing) {
    SettingsViewFixture f;
    ActivationPolicy activation;
    // The platform factory ignores the parent widget it is given and returns this fixture's
    // scripted platform.
    SettingsWindowController controller(activation, [&f](QWidget *) { return f.platform(); });
    controller.show(f.settings);
    QWidget *first = controller.window();
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Tallowmere Settings"));
    EXPECT_EQ(first->size(), QSize(420, 640));
    EXPECT_EQ(activation.policy(), ActivationPolicy::Policy::Regular);
    controller.view()->openAIRow()->editButton()->click();

    // Showing again while the window is open reuses it, so an open edit stays open.
    controller.show(f.settings);
    EXPECT_EQ(controller.window(), first);
    EXPECT_TRUE(controller.view()->openAIRow()->isEditing()) << "state kept while visible";

    first->close();
    // The activation policy goes back to Accessory only after the event loop runs once more after
    // the close.
    EXPECT_EQ(activation.policy(), ActivationPolicy::Policy::Regular) << "one turn later";
    QCoreApplication::processEvents();
    EXPECT_EQ(activation.policy(), ActivationPolicy::Policy::Accessory);

    // After closing, show builds a new window whose key row is not editing.
    controller.show(f.settings);
    EXPECT_NE(controller.window(), nullptr);
    EXPECT_FALSE(controller.view()->openAIRow()->isEditing()) << "a new window starts afresh";
}

TEST(SettingsView, EveryTextStandsOutInTheWindowsPictureAtTheTopAndTheBottom) {
    SettingsViewFixture f;
    // These settings make the optional texts appear: the permission note, the configured key, and
    // the pro model's caption.
    f.settings.setSystemAudioEnabled(true);
    f.settings.setCalendarEnabled(true);
    f.settings.setOpenAIAPIKey(QStringLiteral("sk-abcdefghijklmnop"));
    f.settings.setAssemblyAISpeechModel(QStringLiteral("universal-3-pro"));
    SettingsView &view = f.build();
    view.show();

    const QImage top = Legibility::picture(&view);
    ASSERT_TRUE(top.save(DesktopSupport::artifact(QStringLiteral("settings-top.png"))));
    Legibility::expectLegible(
        &view, top,
        {QStringLiteral("STORAGE"), QStringLiteral("save location"), QStringLiteral("change..."),
         QStringLiteral("keep audio files"), QStringLiteral("capture system audio"),
         QStringLiteral("⚠ screen recording permission required"),
         QStringLiteral("open system settings →"), QStringLiteral("requires an openai api key"),
         QStringLiteral("detect upcoming meetings"),
         QStringLiteral("system settings → internet accounts"), QStringLiteral("3 min")});

    f.view->assemblyAIRow()->editButton()->click();
    type(f.view->assemblyAIRow()->entryField(), QStringLiteral("aai-new"));
    // Opens the AssemblyAI editor so save and cancel are drawn, then scrolls to the end to picture
    // the lower sections.
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    const QImage bottom = Legibility::picture(&view);
    ASSERT_TRUE(bottom.save(DesktopSupport::artifact(QStringLiteral("settings-bottom.png"))));
    Legibility::expectLegible(
        &view, bottom,
        {QStringLiteral("API KEYS"), QStringLiteral("openai — note structuring"),
         SettingsView::maskedKey(f.settings.openAIAPIKey()), QStringLiteral("change"),
         QStringLiteral("✓ configured"), QStringLiteral("save"), QStringLiteral("cancel"),
         QStringLiteral("universal-2"), QStringLiteral("universal-3-pro"),
         QStringLiteral("your name"), QStringLiteral("tallowmere v") + SettingsView::appVersion()});

    // The chosen speech model is told from the other one by its fill.
    const auto fill = [&](const char *name) {
        const auto *segment = view.findChild<QPushButton *>(QString::fromLatin1(name));
        const QRect rect(segment->mapTo(&view, QPoint(0, 0)), segment->size());
        // The colour around the segment's rectangle in the bottom picture stands for its fill.
        return Legibility::measure(bottom, rect).around;
    };
    // At least 3:1 between the two fills, with both colours printed on failure.
    EXPECT_GE(Legibility::contrast(fill("universal-3-pro"), fill("universal-2")), 3.0)
        << fill("universal-3-pro").name().toStdString() << " against "
        << fill("universal-2").name().toStdString();
}
