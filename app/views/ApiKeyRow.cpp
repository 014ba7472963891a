/*
 * A settings row for one API key, switching between a display state and an edit state. The display
 * state shows the masked stored key or "not configured", an "add key" or "change" button, and a
 * configured tick. The edit state shows a password-echo entry with save and cancel. refresh()
 * derives every visibility, enabled state and text from the stored key, the editing flag and the
 * entry, and runs after each change. Saving strips whitespace from the entry, hands the key to the
 * callback and leaves edit mode. The masked text changes only when setStoredKey is called.
 */
#include "ApiKeyRow.h"

#include "SettingsView.h"
#include "Theme.h"
#include "Widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

ApiKeyRow::ApiKeyRow(const QString &label, std::function<void(const QString &)> onSave,
                     QWidget *parent)
    : QWidget(parent)
    , m_onSave(std::move(onSave))
    , m_display(new QWidget(this))
    , m_storedText(Widgets::label({}, 11, Theme::Weight::Regular, Theme::textSecondary()))
    , m_editButton(Widgets::plainButton({}, 10, Theme::Weight::Regular, Theme::amber()))
    , m_editor(new QWidget(this))
    , m_entry(new QLineEdit)
    , m_saveButton(Widgets::defaultButton(QStringLiteral("save"), 11))
    , m_cancelButton(Widgets::plainButton(QStringLiteral("cancel"), 10, Theme::Weight::Regular,
                                          Theme::textSecondary()))
    , m_configured(Widgets::label(QStringLiteral("✓ configured"), 10, Theme::Weight::Regular,
                                  Theme::green())) {
    // The row is built with both the display and the editor in place, and refresh() then hides one
    // of them.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(Widgets::label(label, 11, Theme::Weight::Medium, Theme::textPrimary()));

    auto *display = new QHBoxLayout(m_display);
    display->setContentsMargins(0, 0, 0, 0);
    display->setSpacing(8);
    display->addWidget(m_storedText);
    display->addStretch();
    display->addWidget(m_editButton);
    column->addWidget(m_display);

    auto *editor = new QHBoxLayout(m_editor);
    editor->setContentsMargins(0, 0, 0, 0);
    editor->setSpacing(8);
    m_entry->setEchoMode(QLineEdit::Password);
    m_entry->setPlaceholderText(QStringLiteral("paste new api key"));
    m_entry->setFont(Theme::font(11));
    editor->addWidget(m_entry, 1);
    editor->addWidget(m_saveButton);
    editor->addWidget(m_cancelButton);
    column->addWidget(m_editor);
    column->addWidget(m_configured);

    connect(m_editButton, &QPushButton::clicked, this, &ApiKeyRow::beginEditing);
    connect(m_saveButton, &QPushButton::clicked, this, &ApiKeyRow::save);
    connect(m_cancelButton, &QPushButton::clicked, this, &ApiKeyRow::cancel);
    // Return does nothing when the entry holds only whitespace, matching the save button's
    // disabled state.
    connect(m_entry, &QLineEdit::returnPressed, this, [this] {
        if (!cleanedEntry(entry()).isEmpty())
            save();
    });
    // Re-checks the save button's enabled state on every keystroke.
    connect(m_entry, &QLineEdit::textChanged, this, &ApiKeyRow::refresh);
    refresh();
}

void ApiKeyRow::setStoredKey(const QString &storedKey) {
    m_storedKey = storedKey;
    refresh();
}

QString ApiKeyRow::entry() const {
    return m_entry->text();
}

// Removes every whitespace character, inner ones included, e.g. " sk-a b\n" becomes "sk-ab";
// all-whitespace input gives an empty key.
QString ApiKeyRow::cleanedEntry(const QString &entry) {
    QString key;
    for (const QChar c : entry)
        if (!c.isSpace())
            key += c;
    return key;
}

void ApiKeyRow::beginEditing() {
    // Clears the entry, so a key typed or saved earlier is never shown when editing starts again.
    m_entry->clear();
    m_isEditing = true;
    refresh();
    m_entry->setFocus();
}

void ApiKeyRow::save() {
    const QString key = cleanedEntry(entry());
    if (key.isEmpty())
        return;
    // Edit mode is left before the callback runs, so the row returns to the display state even if
    // the caller does not call setStoredKey.
    m_isEditing = false;
    // Saving keeps the entry; the next "change" clears it.
    m_onSave(key);
    refresh();
}

void ApiKeyRow::cancel() {
    m_entry->clear();
    m_isEditing = false;
    refresh();
}

void ApiKeyRow::refresh() {
    const bool hasKey = !m_storedKey.isEmpty();
    m_display->setVisible(!m_isEditing);
    m_editor->setVisible(m_isEditing);
    // The tick shows only when a key is stored and the row is not being edited.
    m_configured->setVisible(hasKey && !m_isEditing);
    m_saveButton->setEnabled(!cleanedEntry(entry()).isEmpty());
    // The button reads "change" once a key is stored and "add key" otherwise.
    m_editButton->setText(hasKey ? QStringLiteral("change") : QStringLiteral("add key"));
    m_storedText->setText(hasKey ? SettingsView::maskedKey(m_storedKey)
                                 : QStringLiteral("not configured"));
}
