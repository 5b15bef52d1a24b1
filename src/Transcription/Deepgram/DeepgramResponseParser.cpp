/*
 * Turns one JSON message into a result in two stages. decode first reads the JSON into a Payload
 * through Fields, which checks the type of each value it reads; parse then picks what it needs
 * from that Payload according to the message's "type". A wrong shape at any depth throws
 * Undecodable, which unwinds to the single catch in parse and becomes an ignored message, so no
 * half-filled result gets out. Absent values travel as empty optionals, and defaults are filled in
 * only when parse builds the event.
 */
#include "Transcription/Deepgram/DeepgramResponseParser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <vector>

namespace DeepgramResponseParser {
namespace {

// Thrown inside the decoder only: the message does not have the expected shape.
struct Undecodable {};

// Reads keys with the strict typing of the wire format: absent and null give
// none, any other JSON type than the expected one makes the message undecodable.
class Fields {
public:
    // Holds its own copy of the object, so wrapping a temporary, as the calls on single words and
    // on the channel do, leaves nothing dangling.
    explicit Fields(const QJsonObject& object)
        : m_object(object)
    {
    }

    // The typed readers all start here, which is what makes a missing key and an explicit null
    // look the same to them. value() yields Undefined for a missing key, so no separate lookup is
    // needed.
    std::optional<QJsonValue> present(const char* key) const
    {
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        return value;
    }

    std::optional<QString> string(const char* key) const
    {
        auto value = present(key);
        if (!value)
            return std::nullopt;
        if (!value->isString())
            throw Undecodable{};
        return value->toString();
    }

    std::optional<double> number(const char* key) const
    {
        auto value = present(key);
        if (!value)
            return std::nullopt;
        if (!value->isDouble())
            throw Undecodable{};
        return value->toDouble();
    }

    // Builds on number(), since JSON has a single number type: 2 and 2.0 both give 2, while 2.5
    // throws. The range is tested before the cast because converting a double that does not fit an
    // int is undefined behaviour.
    std::optional<int> integer(const char* key) const
    {
        auto number = this->number(key);
        if (!number)
            return std::nullopt;
        // An integer field takes only whole numbers that fit.
        if (std::trunc(*number) != *number || *number < double(std::numeric_limits<int>::min())
            || *number > double(std::numeric_limits<int>::max()))
            throw Undecodable{};
        return int(*number);
    }

    std::optional<bool> boolean(const char* key) const
    {
        auto value = present(key);
        if (!value)
            return std::nullopt;
        if (!value->isBool())
            throw Undecodable{};
        return value->toBool();
    }

    std::optional<QJsonObject> object(const char* key) const
    {
        auto value = present(key);
        if (!value)
            return std::nullopt;
        if (!value->isObject())
            throw Undecodable{};
        return value->toObject();
    }

    // Every element must be an object; a null element does not decode either.
    std::optional<std::vector<QJsonObject>> objects(const char* key) const
    {
        auto value = present(key);
        if (!value)
            return std::nullopt;
        if (!value->isArray())
            throw Undecodable{};
        // An empty array gives an engaged optional holding an empty vector, which callers can tell
        // apart from an absent key.
        std::vector<QJsonObject> result;
        for (const QJsonValue& element : value->toArray()) {
            if (!element.isObject())
                throw Undecodable{};
            result.push_back(element.toObject());
        }
        return result;
    }

private:
    QJsonObject m_object;
};

struct Alternative {
    QString transcript;
    std::optional<double> confidence;
    // A word without a "speaker" keeps its place as an empty entry, which dominantSpeaker skips.
    std::vector<std::optional<int>> speakers; // one per word
    std::optional<double> firstWordStart;
};

struct Payload {
    std::optional<QString> type;
    std::optional<std::vector<Alternative>> alternatives; // present exactly when "channel" is
    std::optional<bool> isFinal;
    std::optional<bool> speechFinal;
    std::optional<double> start;
    std::optional<double> duration;
    std::optional<QString> description;
    std::optional<QString> message;
    std::optional<QString> errMsg;
};

Alternative decodeAlternative(const QJsonObject& object)
{
    const Fields fields(object);
    Alternative alternative;
    auto transcript = fields.string("transcript");
    if (!transcript)
        throw Undecodable{}; // required
    alternative.transcript = *transcript;
    alternative.confidence = fields.number("confidence");
    if (auto words = fields.objects("words")) {
        for (const QJsonObject& word : *words)
            alternative.speakers.push_back(Fields(word).integer("speaker"));
        // Only the first word is asked for its start. If it carries none, firstWordStart stays
        // empty even when a later word has one. The check for an empty list must come first,
        // because front() on an empty vector is undefined.
        if (!words->empty())
            alternative.firstWordStart = Fields(words->front()).number("start");
    }
    return alternative;
}

// Reads every known field whatever the "type" says, so a mistyped "err_msg" also discards a
// "Results" message. A "channel" without "alternatives" throws, whereas a message without
// "channel" still decodes, as error messages need.
Payload decode(const QJsonObject& object)
{
    const Fields fields(object);
    Payload payload;
    payload.type = fields.string("type");
    if (auto channel = fields.object("channel")) {
        auto alternatives = Fields(*channel).objects("alternatives");
        if (!alternatives)
            throw Undecodable{}; // required
        // Engages the optional before the loop, so an empty "alternatives" array is recorded as
        // present but empty.
        payload.alternatives.emplace();
        for (const QJsonObject& alternative : *alternatives)
            payload.alternatives->push_back(decodeAlternative(alternative));
    }
    payload.isFinal = fields.boolean("is_final");
    payload.speechFinal = fields.boolean("speech_final");
    payload.start = fields.number("start");
    payload.duration = fields.number("duration");
    payload.description = fields.string("description");
    payload.message = fields.string("message");
    payload.errMsg = fields.string("err_msg");
    return payload;
}

// The speaker with the most words; on a tie the lowest number.
std::optional<int> dominantSpeaker(const std::vector<std::optional<int>>& speakers)
{
    std::map<int, int> counts;
    for (const auto& speaker : speakers) {
        if (speaker)
            ++counts[*speaker];
    }
    std::optional<int> best;
    int bestCount = 0;
    for (const auto& [speaker, count] : counts) { // ascending speaker numbers
        // The strict comparison settles ties: for speakers 1, 0, 0, 1 the map holds 0:2 and 1:2,
        // speaker 0 is taken first and 1 cannot replace it with an equal count. With no numbered
        // word the map is empty and the result stays none.
        if (count > bestCount) {
            best = speaker;
            bestCount = count;
        }
    }
    return best;
}

} // namespace

Message parse(const QByteArray& bytes, MeetingLanguage language)
{
    // Broken JSON and a valid document whose top level is an array both end here, because decode
    // needs an object.
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return {};

    Payload payload;
    try {
        payload = decode(document.object());
    } catch (const Undecodable&) {
        return {};
    }

    Message result;
    // An empty optional never equals a string, so a message without "type" fails both comparisons
    // and falls through to the ignored result at the end.
    if (payload.type == QLatin1String("Results")) {
        if (!payload.alternatives || payload.alternatives->empty())
            return {};
        // Only the first alternative is used, but the others were decoded too, so a malformed one
        // has already caused the whole message to be ignored.
        const Alternative& first = payload.alternatives->front();
        TranscriptionEvent& event = result.transcript;
        event.text = first.transcript.trimmed();
        // The message gives a start and a length, the event wants two ends: start 12.5 and
        // duration 2.0 give 12.5 to 14.5. Without a duration the event ends where it starts, and
        // without a start it begins at 0.
        event.startTime = payload.start.value_or(0);
        event.endTime = event.startTime + payload.duration.value_or(0);
        event.speechStart = first.firstWordStart;
        event.speaker = dominantSpeaker(first.speakers);
        event.isFinal = payload.isFinal.value_or(false);
        event.isEndOfUtterance = payload.speechFinal.value_or(false);
        event.confidence = first.confidence;
        event.language = language;
        // Set the same for each result; nothing in the message is consulted for the channel.
        event.channel = AudioChannel::remote;
        result.kind = Message::Kind::transcript;
        return result;
    }
    if (payload.type == QLatin1String("Error")) {
        result.kind = Message::Kind::error;
        // The first field that is present wins, even when its text is empty; the fallback text is
        // used only when all three are absent or null.
        if (payload.description)
            result.error = *payload.description;
        else if (payload.message)
            result.error = *payload.message;
        else if (payload.errMsg)
            result.error = *payload.errMsg;
        else
            result.error = QStringLiteral("Unknown provider error");
        return result;
    }
    return {};
}

} // namespace DeepgramResponseParser
