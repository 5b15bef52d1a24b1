/*
 * Decides which microphone finals repeat what the remote side said. Text is cut into normalised
 * words, and isEcho compares those with the remembered remote finals that lie near in time. The
 * comparison runs twice, because either lane may deliver first: myFinal checks a new final against
 * the memory, and remoteFinal checks the held ones again after adding to it. Finals that survive
 * leave through due once old enough, or all at once through drain.
 */
#include "Transcription/EchoGate.h"

#include <QSet>

#include <algorithm>

namespace {

constexpr double shortSlack = 1.5;      // seconds, for finals of one or two words
constexpr qsizetype shortMaxWords = 2;
constexpr qsizetype shortMatchMaxRemoteWords = 4;
constexpr double rememberSeconds = 30;

// Anything outside these categories separates words, punctuation included, so "don't" becomes
// "don" and "t". Both lanes are split alike, so the pieces still match.
bool isWordCharacter(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

double seconds(const QDateTime& from, const QDateTime& to)
{
    return double(from.msecsTo(to)) / 1000.0;
}

} // namespace

QStringList EchoGate::words(const QString& text)
{
    // Lower-casing can yield decomposed sequences (İ -> i + dot), so each word is
    // composed after the split as well.
    const QString lowered = text.normalized(QString::NormalizationForm_C).toLower();
    QStringList result;
    QString current;
    const auto flush = [&] {
        if (!current.isEmpty()) {
            result.append(current.normalized(QString::NormalizationForm_C));
            current.clear();
        }
    };
    for (qsizetype i = 0; i < lowered.size();) {
        char32_t c = lowered[i].unicode();
        qsizetype units = 1;
        // Joins a surrogate pair into one code point before classifying it, as half a pair has no
        // letter category. A lone surrogate is treated as a separator.
        if (lowered[i].isHighSurrogate() && i + 1 < lowered.size() && lowered[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(lowered[i], lowered[i + 1]);
            units = 2;
        }
        if (isWordCharacter(c))
            current.append(QStringView(lowered).mid(i, units));
        else
            flush();
        i += units;
    }
    // Text that ends in a word character has no separator to close its last word. flush skips an
    // empty word, so trailing punctuation adds nothing.
    flush();
    return result;
}

bool EchoGate::isEcho(const TranscriptionEvent& event) const
{
    return isEcho(words(event.text), event.startTime, event.endTime);
}

bool EchoGate::isEcho(const QStringList& heard, double start, double end) const
{
    const qsizetype n = heard.size();
    // Also keeps the division by n below from dividing by zero.
    if (n == 0)
        return false;
    const bool isShort = n <= shortMaxWords;
    const double slack = isShort ? shortSlack : timeTolerance;
    const double from = start - slack;
    const double to = end + slack;

    std::vector<const Heard*> candidates;
    for (const Heard& entry : remote) {
        // Overlap test with touching ends included: a long final from 10 to 12 with slack 4
        // searches 6 to 16, so a remote final ending at exactly 6 still counts.
        if (entry.end >= from && entry.start <= to)
            candidates.push_back(&entry);
    }
    if (candidates.empty())
        return false;

    if (!isShort) {
        // The words of all nearby finals are pooled, so an echo spread over two remote finals is
        // still recognised. Word order is ignored, and a repeated microphone word counts each
        // time.
        QSet<QString> nearby;
        for (const Heard* entry : candidates) {
            for (const QString& word : entry->words)
                nearby.insert(word);
        }
        qsizetype matched = 0;
        for (const QString& word : heard) {
            if (nearby.contains(word))
                ++matched;
        }
        // With the default threshold, 3 matches out of 5 words give 0.6 and count as an echo; 2
        // out of 5 give 0.4 and do not.
        return double(matched) / double(n) >= threshold;
    }

    // One or two words match only a short remote final that holds all of them:
    // common short words would otherwise drop real answers like "yes".
    for (const Heard* entry : candidates) {
        // "yes" is therefore an echo of "yes of course" but not of the five-word "yes we can do
        // it".
        if (entry->words.size() > shortMatchMaxRemoteWords)
            continue;
        const bool all = std::all_of(heard.begin(), heard.end(),
                                     [entry](const QString& word) { return entry->words.contains(word); });
        if (all)
            return true;
    }
    return false;
}

void EchoGate::remoteFinal(const TranscriptionEvent& event)
{
    QStringList heard = words(event.text);
    if (heard.isEmpty())
        return;
    remote.push_back(Heard{std::move(heard), event.startTime, event.endTime});

    // The entry just added (the last) always stays.
    const double oldest = event.endTime - rememberSeconds;
    // The search stops before the last entry, and so does the erase, so that entry slides down
    // intact behind the kept ones. For a final ending at 100, entries that ended before 70 go.
    const auto kept = std::remove_if(remote.begin(), remote.end() - 1,
                                     [oldest](const Heard& entry) { return entry.end < oldest; });
    remote.erase(kept, remote.end() - 1);

    // The microphone lane may be faster than the remote one: a held final can turn
    // out to be an echo only now.
    const auto before = pending.size();
    // Runs after the new entry is stored, otherwise it could not match. Survivors keep their
    // order, which due relies on.
    std::erase_if(pending, [this](const Pending& held) {
        return isEcho(held.words, held.event.startTime, held.event.endTime);
    });
    droppedCount += int(before - pending.size());
}

void EchoGate::myFinal(const TranscriptionEvent& event, const QDateTime& now)
{
    QStringList heard = words(event.text);
    if (heard.isEmpty())
        return;
    if (isEcho(heard, event.startTime, event.endTime)) {
        ++droppedCount;
        return;
    }
    pending.push_back(Pending{event, now, std::move(heard)});
}

std::vector<TranscriptionEvent> EchoGate::due(const QDateTime& now)
{
    std::vector<TranscriptionEvent> released;
    auto it = pending.begin();
    // Stops at the first final that is too young, which is right only while pending is in order of
    // arrival. One held exactly 1.5 seconds is released under the default hold.
    while (it != pending.end() && seconds(it->arrived, now) >= hold) {
        released.push_back(std::move(it->event));
        ++it;
    }
    pending.erase(pending.begin(), it);
    return released;
}

// Ignores the age of the finals and makes no further echo check, since remoteFinal has already
// tested them against each later remote final.
std::vector<TranscriptionEvent> EchoGate::drain()
{
    std::vector<TranscriptionEvent> released;
    released.reserve(pending.size());
    for (Pending& held : pending)
        released.push_back(std::move(held.event));
    pending.clear();
    return released;
}

QString EchoGate::pendingText() const
{
    QStringList texts;
    for (const Pending& held : pending)
        texts.append(held.event.text);
    return texts.join(QLatin1Char(' '));
}
