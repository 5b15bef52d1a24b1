#pragma once

#include "Core/Utilities/DateText.h"
#include "Transcription/TranscriptAssembler.h"

#include <QAbstractListModel>

#include <optional>

// The rows of the caption list, read from a transcript that the session controller
// changes in place: one row per shown line (all lines, or the last `limit`), then
// a row for the other participants' interim text when it does not belong to the
// last shown line, then a row for the user's own interim text. `update` turns one
// change of the transcript into row insertions, removals and data changes near the
// end of the list, so a new line costs the same in a two-hour meeting as in the
// first minute; only a replaced transcript or a new limit resets the rows.
class TranscriptListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum class RowKind { line, interim, myInterim };

    enum Role {
        KindRole = Qt::UserRole + 1, // RowKind as int
        LineIDRole,                  // line rows
        AttachedInterimRole,         // line rows: the interim drawn after the text ("" but on the last line)
        ChannelRole,                 // line rows: AudioChannel as int
        SpeakerLabelRole,            // line rows: "You", "Speaker 2", or "" (a remote line without a speaker)
        TimeRole,                    // line rows: when the line was received, as a time of day
        SelectedRole,                // line rows: the assistant's selected line
    };

    explicit TranscriptListModel(QObject* parent = nullptr);

    // The transcript shown; it must outlive the model or be replaced first. Resets.
    void setSource(const TranscriptAssembler* source);
    const TranscriptAssembler* source() const { return m_source; }

    // Only the last `limit` lines (all when absent). A negative limit shows none.
    void setLimit(std::optional<int> limit);
    std::optional<int> limit() const { return m_limit; }

    void setSelectedLineID(const std::optional<QString>& id);
    void setTimeFormat(DateText::TimeOfDay format);

    // After the source changed in place by `change`.
    void update(const TranscriptAssembler::Change& change);
    // After the source was replaced by another transcript.
    void reload();

    // What the rows show now.
    qsizetype firstShownLine() const { return m_first; }
    qsizetype shownLineCount() const { return m_shown; }
    bool interimAttached() const;
    bool hasInterimRow() const { return m_interimRow; }
    bool hasMyInterimRow() const { return m_myInterimRow; }
    // Nothing to show: no line, no interim of either channel.
    bool showsNothing() const { return rowCount() == 0; }
    // The line a line row shows; null for another row.
    const TranscriptLine* lineAt(int row) const;
    RowKind kindAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The label that starts the user's own interim row: "You" and two blanks.
    static QString myInterimLabel() { return QStringLiteral("You  "); }

private:
    struct Shape {
        qsizetype first = 0;
        qsizetype shown = 0;
        bool interimRow = false;
        bool myInterimRow = false;
    };
    Shape wantedShape() const;
    bool attaches(const Shape& shape) const;
    void lineChanged(qsizetype lineIndex);

    const TranscriptAssembler* m_source = nullptr;
    std::optional<int> m_limit;
    std::optional<QString> m_selected;
    DateText::TimeOfDay m_time;
    qsizetype m_first = 0;
    qsizetype m_shown = 0;
    bool m_interimRow = false;
    bool m_myInterimRow = false;
};
