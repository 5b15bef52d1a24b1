#pragma once

#include "Core/Models/MeetingRecord.h"
#include "Features/Decisions/RecordReviewText.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class MeetingIntelligenceStore;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

// The list row of one decision, requirement or action item: its review state,
// text, attribute line and quoted source with a jump to the transcript, and every
// review action on it through the store. The row never changes the record itself
// and never reloads: the hosting list reloads when the store's version changes,
// which may destroy this row while its own action is still under way.
class RecordRow : public QWidget {
    Q_OBJECT

public:
    RecordRow(MeetingRecord record, bool showsMeeting, std::function<void()> onShowSource,
              MeetingIntelligenceStore* intelligence, QWidget* parent = nullptr);

    const MeetingRecord& record() const { return m_record; }
    bool isEditing() const { return m_editing; }

    // The "…" menu as the user sees it.
    QMenu* menu() const { return m_menu; }
    void runMenuAction(RecordReviewText::MenuAction action);
    void approve();
    void reject();
    // The edit form's "Save": stores the edited texts, then closes the form.
    void save();
    void cancelEditing();

signals:
    // After the action the row started has returned from the store (tests).
    void actionFinished();

private:
    void setEditing(bool editing);

    MeetingRecord m_record;
    QPointer<MeetingIntelligenceStore> m_intelligence;
    bool m_editing = false;

    QWidget* m_text;
    QWidget* m_form;
    QWidget* m_actions;
    QLineEdit* m_titleField;
    QPlainTextEdit* m_detailField;
    QMenu* m_menu;
};
