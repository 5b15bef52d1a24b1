#pragma once

#include "Core/Models/MeetingRecord.h"
#include "Features/Decisions/RecordReviewText.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class MeetingIntelligenceStore;
class QGraphicsOpacityEffect;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

// The list row of one decision, requirement or action item: its review state,
// text, attribute line and quoted source with a jump to the transcript, and every
// review action on it through the store. The row never changes the record itself
// and never reloads: the hosting list reloads when the store's version changes
// and hands the row the record as now stored (`setRecord`), keeping the row, and
// an edit form open in it, as they are. A row whose record left the list may be
// destroyed while its own action is still under way.
class RecordRow : public QWidget {
    Q_OBJECT

public:
    // The jump to the record's place in the transcript, given its source time.
    using ShowSource = std::function<void(qint64 sourceTimeMs)>;

    RecordRow(MeetingRecord record, bool showsMeeting, ShowSource onShowSource, MeetingIntelligenceStore* intelligence,
              QWidget* parent = nullptr);

    const MeetingRecord& record() const { return m_record; }
    // The record as the list loaded it again. An open edit form keeps its text,
    // cursor and focus: only "Save" or "Cancel" close it.
    void setRecord(MeetingRecord record);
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
    void showRecord();
    void setEditing(bool editing);

    MeetingRecord m_record;
    bool m_showsMeeting;
    ShowSource m_onShowSource;
    QPointer<MeetingIntelligenceStore> m_intelligence;
    bool m_editing = false;

    QLabel* m_icon;
    QWidget* m_text;
    QLabel* m_title;
    QLabel* m_description;
    QLabel* m_meta;
    QWidget* m_quoteRow;
    QLabel* m_quote;
    QPushButton* m_jump;
    QWidget* m_form;
    QWidget* m_actions;
    QToolButton* m_approve;
    QToolButton* m_reject;
    QLineEdit* m_titleField;
    QPlainTextEdit* m_detailField;
    QMenu* m_menu;
    QGraphicsOpacityEffect* m_faded = nullptr;
};
