/*
 * Moves meetings and their transcript segments between database rows and the Meeting and
 * TranscriptSegment records. A read runs one SELECT and passes its rows through a decoder, which
 * gives nothing for a row that lacks a required value. A write binds the record's fields by
 * position to one statement, so the order of each bindings list must match its SQL. The methods
 * share no state but the database handle, which each one copies first.
 */
#include "Persistence/Repositories/MeetingRepository.h"


namespace {

// The count is a correlated subquery and not a join, so a meeting without segments still gives a
// row, with a count of 0. Callers append their own WHERE clause and must use the alias m.
const QString meetingSelect = QStringLiteral(
    "SELECT m.*, (SELECT COUNT(*) FROM transcript_segments s WHERE s.meeting_id = m.id) AS segment_count "
    "FROM meetings m");

// Decimal digits with an optional minus sign that fit an int; anything else is no number.
std::optional<int> decimalInteger(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    const qsizetype first = text.front() == u'-' ? 1 : 0;
    // For "-" alone, first is 1 and equals the size, so a sign without digits is refused.
    if (first == text.size())
        return std::nullopt;
    // The characters are checked here because toInt is more lenient: it would accept "+7", which
    // this loop refuses.
    for (qsizetype i = first; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return std::nullopt;
    }
    // Overflow is left to toInt: "2147483648" passes the digit check but clears ok, while
    // "-2147483648" still fits.
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace

std::optional<Meeting> MeetingRepository::decodeMeeting(const SQLRow& row)
{
    const auto id = row.text(QStringLiteral("id"));
    const auto projectID = row.text(QStringLiteral("project_id"));
    const auto title = row.text(QStringLiteral("title"));
    const auto language = fromRaw<MeetingLanguage>(row.text(QStringLiteral("language")).value_or(QString()));
    const auto startedAt = row.date(QStringLiteral("started_at"));
    const auto status = fromRaw<Meeting::Status>(row.text(QStringLiteral("status")).value_or(QString()));
    // A language or status that fromRaw does not recognise refuses the whole row, just like a
    // missing id; no default is put in its place.
    if (!id || !projectID || !title || !language || !startedAt || !status)
        return std::nullopt;

    Meeting meeting;
    meeting.id = *id;
    meeting.projectID = *projectID;
    meeting.title = *title;
    meeting.language = *language;
    meeting.startedAt = *startedAt;
    // Not among the required values: without a readable end date the meeting is still returned,
    // with endedAt empty.
    meeting.endedAt = row.date(QStringLiteral("ended_at"));
    meeting.status = *status;
    meeting.transcriptionProvider = row.text(QStringLiteral("transcription_provider")).value_or(QStringLiteral("unknown"));
    meeting.segmentCount = row.integer(QStringLiteral("segment_count")).value_or(0);
    return meeting;
}

std::optional<TranscriptSegment> MeetingRepository::decodeSegment(const SQLRow& row)
{
    const auto id = row.text(QStringLiteral("id"));
    const auto meetingID = row.text(QStringLiteral("meeting_id"));
    const auto text = row.text(QStringLiteral("text"));
    const auto language = fromRaw<MeetingLanguage>(row.text(QStringLiteral("language")).value_or(QString()));
    const auto startMs = row.integer(QStringLiteral("start_time_ms"));
    const auto endMs = row.integer(QStringLiteral("end_time_ms"));
    const auto createdAt = row.date(QStringLiteral("created_at"));
    if (!id || !meetingID || !text || !language || !startMs || !endMs || !createdAt)
        return std::nullopt;

    TranscriptSegment segment;
    segment.id = *id;
    segment.meetingID = *meetingID;
    // The speaker is stored as text: "2" gives speaker 2, while "A1" or a number too large for int
    // leaves the speaker empty and keeps the line.
    if (const auto speaker = row.text(QStringLiteral("speaker_id")))
        segment.speaker = decimalInteger(*speaker);
    segment.text = *text;
    segment.language = *language;
    segment.startMs = *startMs;
    segment.endMs = *endMs;
    segment.confidence = row.real(QStringLiteral("confidence"));
    segment.createdAt = *createdAt;
    // Anything but "me", an absent value included, reads as remote, so an unexpected channel does
    // not cost the line.
    segment.channel = row.text(QStringLiteral("channel")) == QStringLiteral("me") ? AudioChannel::me : AudioChannel::remote;
    return segment;
}

// Each coroutine copies `db` before its first suspension, so it does not depend on
// the repository value outliving the call. Bindings are built in locals: GCC 12
// rejects a braced list inside a co_await expression.

QCoro::Task<std::optional<Meeting>> MeetingRepository::find(QString id) const
{
    const auto database = db;
    SQLValues bindings{id};
    const auto rows = co_await database->query(meetingSelect + QStringLiteral(" WHERE m.id = ?"), std::move(bindings));
    if (rows.empty())
        co_return std::nullopt;
    // The single row is decoded here after the wait, whereas list and segments hand their decoder
    // to the database.
    co_return decodeMeeting(rows.front());
}

// Start times are written as text by insert, so newest first depends on storedDate giving strings
// that sort in time order.
QCoro::Task<std::vector<Meeting>> MeetingRepository::list(QString projectID) const
{
    const auto database = db;
    SQLValues bindings{projectID};
    // A project may hold a thousand meetings: decoded on the database thread.
    co_return co_await database->queryDecoded(
        meetingSelect + QStringLiteral(" WHERE m.project_id = ? ORDER BY m.started_at DESC"), std::move(bindings),
        decodeMeeting);
}

// created_at settles the order of lines with the same start time, such as two channels beginning
// in the same millisecond.
QCoro::Task<std::vector<TranscriptSegment>> MeetingRepository::segments(QString meetingID) const
{
    const auto database = db;
    SQLValues bindings{meetingID};
    // A long meeting has tens of thousands of lines: decoded on the database thread.
    co_return co_await database->queryDecoded(
        QStringLiteral("SELECT * FROM transcript_segments WHERE meeting_id = ? ORDER BY start_time_ms, created_at"),
        std::move(bindings), decodeSegment);
}

QCoro::Task<> MeetingRepository::insert(Meeting meeting) const
{
    const auto database = db;
    const QString startedAt = storedDate(meeting.startedAt);
    // Stays empty for a meeting that is still running; finish fills the column in later.
    std::optional<QString> endedAt;
    if (meeting.endedAt)
        endedAt = storedDate(*meeting.endedAt);
    // startedAt is bound twice, fifth for started_at and ninth for created_at.
    SQLValues bindings{meeting.id,
                       meeting.projectID,
                       meeting.title,
                       toRaw(meeting.language),
                       startedAt,
                       endedAt,
                       toRaw(meeting.status),
                       meeting.transcriptionProvider,
                       startedAt};
    co_await database->execute(
        QStringLiteral("INSERT INTO meetings (id, project_id, title, language, started_at, ended_at, status, "
                       "transcription_provider, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        std::move(bindings));
}

QCoro::Task<> MeetingRepository::appendSegment(TranscriptSegment segment) const
{
    const auto database = db;
    std::optional<QString> speaker;
    // Plain decimal text is the form decimalInteger reads back: speaker 3 is stored as "3".
    if (segment.speaker)
        speaker = QString::number(*segment.speaker);
    // Ten values serve eleven columns: is_final is the literal 1 in the statement, between
    // confidence and created_at. A new column must keep both lists in step around it.
    SQLValues bindings{segment.id,
                       segment.meetingID,
                       speaker,
                       segment.text,
                       toRaw(segment.language),
                       segment.startMs,
                       segment.endMs,
                       segment.confidence,
                       storedDate(segment.createdAt),
                       toRaw(segment.channel)};
    co_await database->execute(
        QStringLiteral("INSERT INTO transcript_segments (id, meeting_id, speaker_id, text, language, start_time_ms, "
                       "end_time_ms, confidence, is_final, created_at, channel) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?)"),
        std::move(bindings));
}

QCoro::Task<> MeetingRepository::finish(QString id, Meeting::Status status, QDateTime endedAt) const
{
    const auto database = db;
    // The id comes last because the WHERE clause follows the SET list. The number of changed rows
    // is not examined, so an id without a row passes without an exception from this method.
    SQLValues bindings{toRaw(status), storedDate(endedAt), id};
    co_await database->execute(QStringLiteral("UPDATE meetings SET status = ?, ended_at = ? WHERE id = ?"),
                               std::move(bindings));
}
