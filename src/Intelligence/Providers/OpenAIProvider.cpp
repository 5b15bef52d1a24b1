/*
 * Sends a prompt to the chat-completions service and turns the reply into an LLMResponse or an
 * AIError. `generate` runs `attempt` at most twice; each attempt builds its request, awaits the
 * transfer and passes the body to `parse` on success or to `classify` on an HTTP failure.
 * Successful bodies are decoded strictly, error bodies leniently, so a failure with an unexpected
 * body still gives an error based on its status. Listing the models is a separate static path that
 * shares the key check and `classify` but does not retry.
 */
#include "Intelligence/Providers/OpenAIProvider.h"

#include "Core/Utilities/CancellableSleep.h"
#include "Core/Utilities/JSONSyntaxError.h"
#include "Core/Utilities/SecretRedactor.h"
#include "Core/Utilities/StrictJSON.h"
#include "Core/Utilities/TextTools.h"
#include "Persistence/Repositories/UsageMeter.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <optional>

namespace {

// Models that take a reasoning effort: "gpt-5…", and "o" followed by a digit.
bool takesReasoningEffort(const QString& model)
{
    // The size test must come before the indexing, which is not allowed past the end of a short
    // name. "o3-mini" and "gpt-5-mini" match; "omni" and "gpt-4o" do not.
    return model.startsWith(QLatin1String("gpt-5")) || (model.size() >= 2 && model[0] == u'o' && model[1].isDigit());
}

// Qt's parser reads only arrays and objects at the top level; a lone scalar ("3",
// "\"text\"") is JSON all the same, just not an object.
bool isJSONScalar(const QByteArray& text)
{
    QJsonParseError error;
    // The brackets turn 3 into [3], which Qt can read. The size test below rejects empty text,
    // which becomes [] with no element, and 1,2, which becomes an array of two.
    const QJsonDocument wrapped = QJsonDocument::fromJson('[' + text + ']', &error);
    return error.error == QJsonParseError::NoError && wrapped.array().size() == 1;
}

// Checks that the schema text is one JSON object and returns it as written. The
// text goes into the request unchanged: the model writes its answer's keys in the
// schema's property order, and QJsonObject would sort them alphabetically.
QByteArray checkedSchema(const QString& schemaJSON)
{
    QByteArray text = schemaJSON.toUtf8();
    QJsonParseError error;
    const QJsonDocument schema = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) {
        // A lone scalar is valid JSON of the wrong shape, so it gets the same error as a top-level
        // array below; only text that is not JSON at all reaches the syntax error.
        if (isJSONScalar(text))
            throw AIError::invalidResponse(QStringLiteral("bad schema"));
        throw JSONSyntaxError(error);
    }
    if (!schema.isObject())
        throw AIError::invalidResponse(QStringLiteral("bad schema"));
    return text.trimmed();
}

// Stands in for the schema while the body is serialised. Inside the messages'
// strings a quote is always escaped, so this exact sequence occurs only where the
// schema goes.
constexpr char schemaSlot[] = R"("schema":"\u0001schema\u0001")";

// The fields stay optional so that `parse`, not the decoder, decides what a missing one means. The
// content and the refusal sit in the choice's message, the finish reason beside it.
struct Choice {
    std::optional<QString> content;
    std::optional<QString> refusal;
    std::optional<QString> finishReason;
};

struct Completion {
    std::optional<QString> model;
    std::vector<Choice> choices;
    std::optional<LLMUsage> usage;
};

// Every choice must decode, though only the first is used.
std::optional<Completion> decodeCompletion(const QByteArray& body)
{
    return StrictJSON::parse(body, [](const QJsonObject& root) {
        Completion completion;
        completion.model = StrictJSON::optionalString(root, u"model");
        completion.choices = StrictJSON::objects(root, u"choices", [](const QJsonObject& choice) {
            const QJsonObject message = StrictJSON::object(choice, u"message");
            return Choice{StrictJSON::optionalString(message, u"content"),
                          StrictJSON::optionalString(message, u"refusal"),
                          StrictJSON::optionalString(choice, u"finish_reason")};
        });
        if (const auto usage = StrictJSON::optionalObject(root, u"usage")) {
            // Either count may be missing by itself; it stays empty here and becomes 0 only when
            // `generate` fills the usage entry.
            completion.usage = LLMUsage{StrictJSON::optionalInteger(*usage, u"prompt_tokens"),
                                        StrictJSON::optionalInteger(*usage, u"completion_tokens")};
        }
        return completion;
    });
}

// The vendor's error object; a field of another type counts as absent.
struct ErrorBody {
    std::optional<QString> message;
    std::optional<QString> code;
    std::optional<QString> type;
};

ErrorBody decodeError(const QByteArray& body)
{
    ErrorBody result;
    // No step here fails on a wrong shape: a body that is not JSON, such as a gateway's HTML page,
    // gives a null document, then an empty object, then an undefined value, and the function
    // returns with all fields empty.
    const QJsonValue error = QJsonDocument::fromJson(body).object().value(QLatin1String("error"));
    if (!error.isObject())
        return result;
    const QJsonObject object = error.toObject();
    const auto text = [&](QLatin1String key) -> std::optional<QString> {
        const QJsonValue value = object.value(key);
        return value.isString() ? std::optional(value.toString()) : std::nullopt;
    };
    result.message = text(QLatin1String("message"));
    result.code = text(QLatin1String("code"));
    result.type = text(QLatin1String("type"));
    return result;
}

} // namespace

QByteArray OpenAIProvider::authorization(const QString& apiKey)
{
    if (TextTools::hasControlCharacter(apiKey))
        throw AIError::invalidAPIKey();
    return QByteArrayLiteral("Bearer ") + apiKey.toUtf8();
}

QUrl OpenAIProvider::defaultBaseAddress() { return QUrl(QStringLiteral("https://api.openai.com")); }

OpenAIProvider::OpenAIProvider(QString model, QString apiKey, QUrl baseAddress)
    : OpenAIProvider(std::move(model), std::move(apiKey), std::move(baseAddress), Timing{})
{
}

OpenAIProvider::OpenAIProvider(QString model, QString apiKey, QUrl baseAddress, Timing timing)
    : m_model(std::move(model))
    , m_apiKey(std::move(apiKey))
    , m_baseAddress(std::move(baseAddress))
    , m_timing(timing)
{
}

// The leading slash makes the path absolute, so it replaces a path in the base address instead of
// extending it: a base ending in "/proxy" loses that part.
QUrl OpenAIProvider::endpoint() const { return m_baseAddress.resolved(QUrl(QStringLiteral("/v1/chat/completions"))); }

HttpTransfer::Request OpenAIProvider::makeRequest(const StructuredPrompt& prompt) const
{
    // Checked before anything else, so a bad schema is reported even when the key is bad too.
    const QByteArray schema = checkedSchema(prompt.schemaJSON);
    QJsonObject body{
        {QStringLiteral("model"), m_model},
        {QStringLiteral("messages"),
         QJsonArray{
             QJsonObject{{QStringLiteral("role"), QStringLiteral("system")}, {QStringLiteral("content"), prompt.system}},
             QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), prompt.user}},
         }},
        {QStringLiteral("response_format"),
         QJsonObject{
             {QStringLiteral("type"), QStringLiteral("json_schema")},
             {QStringLiteral("json_schema"),
              QJsonObject{{QStringLiteral("name"), prompt.name},
                          {QStringLiteral("strict"), true},
                          {QStringLiteral("schema"), QStringLiteral("\u0001schema\u0001")}}},
         }},
        {QStringLiteral("max_completion_tokens"), prompt.maxOutputTokens},
    };
    if (takesReasoningEffort(m_model))
        body.insert(QStringLiteral("reasoning_effort"), QStringLiteral("low"));

    HttpTransfer::Request request;
    request.request = HttpTransfer::makeRequest(endpoint(), m_timing.requestTimeout);
    request.request.setRawHeader("Authorization", authorization(m_apiKey));
    request.request.setRawHeader("Content-Type", "application/json");
    request.verb = "POST";
    // The compact form is required: indented output puts a space after the colon, and `schemaSlot`
    // would not be found. The body holds the real control character U+0001, which the serialiser
    // writes as the escape that `schemaSlot` spells out.
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    const qsizetype slot = request.body.indexOf(schemaSlot);
    Q_ASSERT(slot >= 0);
    // The slot covers the key as well as the value, so the key is written back. `sizeof` counts
    // the closing null of the literal, hence the minus one. The schema lands as a bare JSON
    // object, not as a quoted string.
    request.body.replace(slot, qsizetype(sizeof(schemaSlot) - 1), "\"schema\":" + schema);
    return request;
}

QCoro::Task<LLMResponse> OpenAIProvider::attempt(StructuredPrompt prompt, CancellationToken token) const
{
    // Built before the clock starts, so the latency leaves out checking and serialising. What it
    // throws reaches the caller when the task is awaited.
    HttpTransfer::Request request = makeRequest(prompt);
    QElapsedTimer clock;
    clock.start();
    auto transfer = HttpTransfer::perform(std::move(request), token);
    const HttpTransfer::Reply reply = co_await std::move(transfer);
    const qint64 latencyMs = clock.elapsed(); // whole milliseconds, truncated
    // A transport failure is tested before the status, so it becomes a network error, which
    // `generate` may retry, and never reaches `classify`.
    if (reply.failure)
        throw AIError::network(*reply.failure);
    if (!reply.isSuccess())
        throw classify(reply.status, reply.body);
    co_return parse(reply.body, m_model, latencyMs);
}

bool OpenAIProvider::isRetryable(const AIError& error)
{
    // 500 and 503 are tried again, 400 and 404 are not. A reply with status 429 can go either way:
    // `classify` makes it `rateLimited`, which is retried, or `quotaExceeded`, which is not.
    switch (error.kind()) {
    case AIError::Kind::http: return error.status() >= 500;
    case AIError::Kind::network:
    case AIError::Kind::rateLimited: return true;
    default: return false;
    }
}

QCoro::Task<LLMResponse> OpenAIProvider::generate(StructuredPrompt prompt, CancellationToken token)
{
    // Still empty after the try block means that the first attempt failed in a way worth retrying.
    // The second attempt cannot move into the handler, because C++ forbids `co_await` inside a
    // catch block.
    std::optional<LLMResponse> response;
    try {
        // The prompt is copied, not moved: the second attempt and the usage entry still need it.
        auto first = attempt(prompt, token);
        response = co_await std::move(first);
    } catch (const AIError& error) {
        if (!isRetryable(error))
            throw;
    }
    if (!response) {
        auto pause = cancellableSleep(m_timing.retryPause, token);
        co_await std::move(pause);
        // Outside the try block, so an error of this attempt goes straight to the caller and there
        // is no third one.
        auto second = attempt(prompt, token);
        response = co_await std::move(second);
    }
    UsageMeter::Entry entry;
    entry.service = QStringLiteral("openai");
    entry.purpose = prompt.name;
    entry.model = response->model;
    // One even after a retry: the failed attempt is not counted.
    entry.requests = 1;
    entry.inputTokens = response->usage.inputTokens.value_or(0);
    entry.outputTokens = response->usage.outputTokens.value_or(0);
    entry.audioSeconds = 0;
    UsageMeter::shared().record(std::move(entry));
    // The move must stay last, since the entry above reads the model and the token counts from the
    // response.
    co_return std::move(*response);
}

LLMResponse OpenAIProvider::parse(const QByteArray& body, const QString& requestedModel, qint64 latencyMs)
{
    const std::optional<Completion> completion = decodeCompletion(body);
    // The test for an empty list also guards the `front()` below.
    if (!completion || completion->choices.empty())
        throw AIError::invalidResponse(QStringLiteral("unreadable completion"));
    const Choice& choice = completion->choices.front();
    // The order of these checks matters. A refusal normally comes without content, so testing the
    // content first would report "empty content" and lose the model's own words.
    if (choice.refusal && !choice.refusal->isEmpty())
        throw AIError::refusal(*choice.refusal);
    // A cut-off answer can still carry text, but its JSON is likely incomplete; testing this
    // before the content keeps it from being returned as a success. An absent finish reason
    // compares unequal and passes.
    if (choice.finishReason == QLatin1String("length"))
        throw AIError::truncated();
    if (!choice.content || choice.content->isEmpty())
        throw AIError::invalidResponse(QStringLiteral("empty content"));

    LLMResponse response;
    response.content = *choice.content;
    response.usage = completion->usage.value_or(LLMUsage{});
    response.model = completion->model.value_or(requestedModel);
    response.latencyMs = latencyMs;
    return response;
}

AIError OpenAIProvider::classify(int status, const QByteArray& body)
{
    const ErrorBody error = decodeError(body);
    // Without a vendor message the status's reason phrase stands in, so a 502 with an HTML body
    // still gives a readable error.
    const QString message = SecretRedactor::redact(error.message.value_or(HttpTransfer::reasonPhrase(status)));
    if (status == 401)
        return AIError::invalidAPIKey();
    if (status == 429) {
        const QString quota = QStringLiteral("insufficient_quota");
        // Either field is enough, and an absent one never equals the text, so a 429 without a
        // readable body counts as a rate limit.
        if (error.code == quota || error.type == quota)
            return AIError::quotaExceeded();
        return AIError::rateLimited();
    }
    return AIError::http(status, message);
}

QCoro::Task<QStringList> OpenAIProvider::listChatModels(QString apiKey, CancellationToken token, QUrl baseAddress,
                                                        std::chrono::milliseconds timeout)
{
    HttpTransfer::Request request;
    request.request = HttpTransfer::makeRequest(baseAddress.resolved(QUrl(QStringLiteral("/v1/models"))), timeout);
    request.request.setRawHeader("Authorization", authorization(apiKey));
    request.verb = "GET";

    std::optional<HttpTransfer::Reply> reply;
    try {
        auto transfer = HttpTransfer::perform(std::move(request), token);
        reply = co_await std::move(transfer);
    } catch (const OperationCancelled&) {
        // The settings page shows every failure of a key check, a cancelled one too.
        throw AIError::network(QStringLiteral("The request was cancelled."));
    }
    if (reply->failure)
        throw AIError::network(*reply->failure);
    if (!reply->isSuccess())
        throw classify(reply->status, reply->body);

    const auto ids = StrictJSON::parse(reply->body, [](const QJsonObject& root) {
        return StrictJSON::objects(root, u"data", [](const QJsonObject& item) { return StrictJSON::string(item, u"id"); });
    });
    // One entry without a string id makes the whole list unreadable. An empty list is no error and
    // gives an empty result.
    if (!ids)
        throw AIError::invalidResponse(QStringLiteral("unreadable model list"));
    QStringList models = filterChatModels(QStringList(ids->begin(), ids->end()));
    // Characters are compared one by one, not numbers: "gpt-10" would come before "gpt-4".
    std::sort(models.begin(), models.end()); // plain UTF-16 comparison
    co_return models;
}

QStringList OpenAIProvider::filterChatModels(const QStringList& ids)
{
    // These words count anywhere in the id, in this exact case. "gpt-4o-mini-tts" and
    // "omni-moderation-latest" pass the prefix test below and are dropped only here.
    static const QStringList excluded = {
        QStringLiteral("audio"),       QStringLiteral("realtime"),  QStringLiteral("tts"),
        QStringLiteral("transcribe"),  QStringLiteral("image"),     QStringLiteral("embedding"),
        QStringLiteral("moderation"),  QStringLiteral("search"),    QStringLiteral("instruct"),
        QStringLiteral("dall-e"),      QStringLiteral("whisper"),   QStringLiteral("davinci"),
        QStringLiteral("babbage"),     QStringLiteral("computer-use"), QStringLiteral("codex"),
    };
    QStringList kept;
    for (const QString& id : ids) {
        if (!id.startsWith(QLatin1String("gpt-")) && !id.startsWith(u'o'))
            continue;
        const bool chat = std::none_of(excluded.begin(), excluded.end(),
                                       [&](const QString& word) { return id.contains(word); });
        if (chat)
            kept.append(id);
    }
    return kept;
}
