#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

// One service key of the settings window. The stored key is only ever shown masked; a
// separate edit mode takes a new one.
class ApiKeyRow final : public QWidget {
    Q_OBJECT

  public:
    ApiKeyRow(const QString &label, std::function<void(const QString &)> onSave,
              QWidget *parent = nullptr);

    void setStoredKey(const QString &storedKey);
    bool isEditing() const { return m_isEditing; }
    QString entry() const;

    // Pasted keys often carry line breaks or spaces; no service key contains any, and a
    // line break in a key would end up inside an HTTP header. A key of blanks is no key.
    static QString cleanedEntry(const QString &entry);

    QLineEdit *entryField() const { return m_entry; }
    QPushButton *editButton() const { return m_editButton; }
    QPushButton *saveButton() const { return m_saveButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }

  private:
    void beginEditing();
    void save();
    void cancel();
    void refresh();

    std::function<void(const QString &)> m_onSave;
    QString m_storedKey;
    bool m_isEditing = false;
    QWidget *m_display;
    QLabel *m_storedText;
    QPushButton *m_editButton;
    QWidget *m_editor;
    QLineEdit *m_entry;
    QPushButton *m_saveButton;
    QPushButton *m_cancelButton;
    QLabel *m_configured;
};
