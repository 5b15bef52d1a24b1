/*
 * Keeps the user's preferences in memory, backed by an INI file, and turns them into the
 * configurations that speech recognition, prompts, ingestion and search take. The constructor
 * loads the members once, falling back to a registered default where nothing is stored. Simple
 * setters go through one template that updates the member, then the store, and then signals.
 * Members hold numbers and model names as they were entered; ranges and trimming are applied when
 * a derived setting is built, so code that needs a usable value should ask for the derived one.
 */
#include "Core/Configuration/AppPreferences.h"

#include "Core/Configuration/LaunchArguments.h"
#include "Core/Utilities/TextTools.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

namespace Keys {
// These strings are the names in the settings file: renaming one makes existing installations fall
// back to the default as if the user had never set it. They must stay unique, because two
// constants with the same text would share one stored value.
constexpr auto captionsAlwaysOnTop = "captions.alwaysOnTop";
constexpr auto captionsOpacity = "captions.opacity";
constexpr auto captionMode = "captions.mode";
constexpr auto compactLineCount = "captions.compactLines";
constexpr auto captionFontSize = "captions.fontSize";
constexpr auto showCaptionsOnMeetingStart = "captions.showOnMeetingStart";
constexpr auto transcriptionModel = "transcription.model";
constexpr auto endpointingMs = "transcription.endpointingMs";
constexpr auto speakerLabels = "transcription.speakerLabels";
constexpr auto aiModel = "ai.model";
constexpr auto aiMaxOutputTokens = "ai.maxOutputTokens";
constexpr auto aiContextChars = "ai.contextChars";
constexpr auto saveAIHistory = "ai.saveHistory";
constexpr auto embeddingModel = "knowledge.embeddingModel";
constexpr auto chunkTargetTokens = "knowledge.chunkTargetTokens";
constexpr auto chunkOverlapTokens = "knowledge.chunkOverlapTokens";
constexpr auto keywordResultLimit = "knowledge.keywordLimit";
constexpr auto semanticResultLimit = "knowledge.semanticLimit";
constexpr auto finalResultLimit = "knowledge.finalLimit";
constexpr auto minSimilarity = "knowledge.minSimilarity";
constexpr auto offerCaptureForMeet = "meet.offerCapture";
constexpr auto offerStopWhenMeetEnds = "meet.offerStop";
constexpr auto reminderSound = "meet.reminderSound";
constexpr auto reminderSoundName = "meet.reminderSoundName";
constexpr auto hideFromScreenSharing = "privacy.hideFromScreenSharing";
constexpr auto hideCaptionsWhileSharingScreen = "privacy.hideCaptionsWhileSharingScreen";
constexpr auto captureMicrophone = "audio.captureMicrophone";
constexpr auto microphoneEchoCancellation = "audio.microphoneEchoCancellation";
// This key and the one below have no entry in registeredDefaults(), so both read as 0 until the
// user sets them.
constexpr auto transcriptRetentionDays = "privacy.transcriptRetentionDays";
constexpr auto aiHistoryRetentionDays = "privacy.aiHistoryRetentionDays";
constexpr auto autoSummarizeMeetings = "ai.autoSummarizeMeetings";
constexpr auto indexMeetings = "knowledge.indexMeetings";
constexpr auto aiGraphExtraction = "knowledge.aiGraphExtraction";
constexpr auto aiReranking = "knowledge.aiReranking";
constexpr auto translateBanglaQueries = "knowledge.translateBanglaQueries";
constexpr auto utilityModel = "ai.utilityModel";
constexpr auto useProjectKnowledgeInAI = "ai.useProjectKnowledge";
// One JSON object under this key holds all the bindings, so it has its own reader and writer
// instead of the plain helpers.
constexpr auto shortcuts = "shortcuts";
constexpr auto lastProjectID = "projects.lastSelected";
} // namespace Keys

QString key(const char* name) { return QString::fromLatin1(name); }

// The trimmed text, or the key's registered default when nothing is left.
QString resolvedModel(const QString& model, const char* name)
{
    // Text made only of blanks counts as empty, and a name with blanks around it comes back
    // without them. The key passed in must have a string default, or a cleared field would resolve
    // to an empty model name.
    QString trimmed = TextTools::trimBlanks(model);
    return trimmed.isEmpty() ? AppPreferences::registeredDefaults().value(key(name)).toString() : trimmed;
}

// Gives a binding to each action that allCases lists. Both loading and resetting start from this
// map, so an action added later gets its default even when the stored JSON is older than the
// action.
AppPreferences::ShortcutMap defaultShortcuts()
{
    AppPreferences::ShortcutMap shortcuts;
    for (ShortcutAction action : allCases<ShortcutAction>())
        shortcuts.emplace(action, defaultShortcut(action));
    return shortcuts;
}

} // namespace

AppPreferences::AppPreferences(std::unique_ptr<QSettings> settings, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
{
    // The members are assigned directly, not through the setters, so loading emits no signal and
    // writes nothing back. Defaults are not written either: a default changed in the code
    // therefore reaches everyone who never set that key. The settings object must not be null, as
    // it is used from here on without a check.
    m_captionsAlwaysOnTop = readBool(Keys::captionsAlwaysOnTop);
    m_captionsOpacity = readDouble(Keys::captionsOpacity);
    // The mode is stored by its raw name. A name that matches no mode, for example after a hand
    // edit, gives the expanded mode instead of failing.
    m_captionMode = fromRaw<CaptionMode>(readString(Keys::captionMode)).value_or(CaptionMode::expanded);
    m_compactLineCount = readInt(Keys::compactLineCount);
    m_captionFontSize = readDouble(Keys::captionFontSize);
    m_showCaptionsOnMeetingStart = readBool(Keys::showCaptionsOnMeetingStart);
    m_transcriptionModel = readString(Keys::transcriptionModel);
    m_endpointingMs = readInt(Keys::endpointingMs);
    m_speakerLabels = readBool(Keys::speakerLabels);
    m_aiModel = readString(Keys::aiModel);
    m_aiMaxOutputTokens = readInt(Keys::aiMaxOutputTokens);
    m_aiContextChars = readInt(Keys::aiContextChars);
    m_saveAIHistory = readBool(Keys::saveAIHistory);
    m_embeddingModel = readString(Keys::embeddingModel);
    m_chunkTargetTokens = readInt(Keys::chunkTargetTokens);
    m_chunkOverlapTokens = readInt(Keys::chunkOverlapTokens);
    m_keywordResultLimit = readInt(Keys::keywordResultLimit);
    m_semanticResultLimit = readInt(Keys::semanticResultLimit);
    m_finalResultLimit = readInt(Keys::finalResultLimit);
    m_minSimilarity = readDouble(Keys::minSimilarity);
    m_offerCaptureForMeet = readBool(Keys::offerCaptureForMeet);
    m_offerStopWhenMeetEnds = readBool(Keys::offerStopWhenMeetEnds);
    m_reminderSound = readBool(Keys::reminderSound);
    m_reminderSoundName = readString(Keys::reminderSoundName);
    m_hideFromScreenSharing = readBool(Keys::hideFromScreenSharing);
    m_hideCaptionsWhileSharingScreen = readBool(Keys::hideCaptionsWhileSharingScreen);
    m_captureMicrophone = readBool(Keys::captureMicrophone);
    m_microphoneEchoCancellation = readBool(Keys::microphoneEchoCancellation);
    // With nothing stored, the fallback inside readInt supplies the 0 for both retention periods.
    m_transcriptRetentionDays = readInt(Keys::transcriptRetentionDays);
    m_aiHistoryRetentionDays = readInt(Keys::aiHistoryRetentionDays);
    m_autoSummarizeMeetings = readBool(Keys::autoSummarizeMeetings);
    m_indexMeetings = readBool(Keys::indexMeetings);
    m_aiGraphExtraction = readBool(Keys::aiGraphExtraction);
    m_aiReranking = readBool(Keys::aiReranking);
    m_translateBanglaQueries = readBool(Keys::translateBanglaQueries);
    m_utilityModel = readString(Keys::utilityModel);
    m_useProjectKnowledgeInAI = readBool(Keys::useProjectKnowledgeInAI);
    m_shortcuts = readShortcuts();
    // Asking for the key first keeps "no project chosen yet" apart from a stored ID; reading
    // without the check would turn a missing key into an empty string that looks like a choice.
    if (m_settings->contains(key(Keys::lastProjectID)))
        m_lastProjectID = m_settings->value(key(Keys::lastProjectID)).toString();
}

std::unique_ptr<QSettings> AppPreferences::openSettings(const std::optional<QStringList>& arguments)
{
    // An empty folder text means no demo folder, as it does for the database.
    const auto demo = LaunchArguments::demoDataFolder(arguments);
    // The demo gets a settings file of its own, so changes made during a demo run do not alter the
    // preferences of normal use.
    const QString name = demo && !demo->isEmpty() ? QStringLiteral("com.brennovale.demo") : QStringLiteral("Brennovale");
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Brennovale"), name);
}

std::unique_ptr<AppPreferences> AppPreferences::create(const std::optional<QStringList>& arguments, QObject* parent)
{
    return std::make_unique<AppPreferences>(openSettings(arguments), parent);
}

// The single table of fallback values, used by the read helpers and by resolvedModel. It is only
// consulted, never copied into the settings file.
const QVariantMap& AppPreferences::registeredDefaults()
{
    // Built on the first call and shared afterwards, which makes returning a reference valid for
    // the rest of the program. Each value should have the type its reader expects: readString
    // converts the default with toString(), readInt with toInt().
    static const QVariantMap defaults{
        {QString::fromLatin1(Keys::captionsAlwaysOnTop), true},
        {QString::fromLatin1(Keys::captionsOpacity), 0.95},
        {QString::fromLatin1(Keys::captionMode), QStringLiteral("expanded")},
        {QString::fromLatin1(Keys::compactLineCount), 3},
        {QString::fromLatin1(Keys::captionFontSize), 17.0},
        {QString::fromLatin1(Keys::showCaptionsOnMeetingStart), true},
        {QString::fromLatin1(Keys::transcriptionModel), QStringLiteral("nova-3")},
        {QString::fromLatin1(Keys::endpointingMs), 300},
        {QString::fromLatin1(Keys::speakerLabels), true},
        {QString::fromLatin1(Keys::aiModel), QStringLiteral("gpt-5.4-mini")},
        {QString::fromLatin1(Keys::aiMaxOutputTokens), 1200},
        {QString::fromLatin1(Keys::aiContextChars), 6000},
        {QString::fromLatin1(Keys::saveAIHistory), true},
        {QString::fromLatin1(Keys::embeddingModel), QStringLiteral("text-embedding-3-small")},
        {QString::fromLatin1(Keys::chunkTargetTokens), 600},
        {QString::fromLatin1(Keys::chunkOverlapTokens), 80},
        {QString::fromLatin1(Keys::keywordResultLimit), 15},
        {QString::fromLatin1(Keys::semanticResultLimit), 15},
        {QString::fromLatin1(Keys::finalResultLimit), 8},
        {QString::fromLatin1(Keys::minSimilarity), 0.3},
        {QString::fromLatin1(Keys::offerCaptureForMeet), true},
        {QString::fromLatin1(Keys::offerStopWhenMeetEnds), true},
        {QString::fromLatin1(Keys::reminderSound), true},
        {QString::fromLatin1(Keys::reminderSoundName), QStringLiteral("complete")},
        {QString::fromLatin1(Keys::hideFromScreenSharing), true},
        {QString::fromLatin1(Keys::hideCaptionsWhileSharingScreen), false},
        {QString::fromLatin1(Keys::captureMicrophone), false},
        {QString::fromLatin1(Keys::microphoneEchoCancellation), true},
        {QString::fromLatin1(Keys::autoSummarizeMeetings), true},
        {QString::fromLatin1(Keys::indexMeetings), true},
        {QString::fromLatin1(Keys::aiGraphExtraction), true},
        {QString::fromLatin1(Keys::aiReranking), false},
        {QString::fromLatin1(Keys::translateBanglaQueries), true},
        {QString::fromLatin1(Keys::utilityModel), QStringLiteral("gpt-5.4-nano")},
        {QString::fromLatin1(Keys::useProjectKnowledgeInAI), true},
    };
    return defaults;
}

// The list includes the registered default, "complete", so the sound of a fresh profile is one of
// the choices. Whoever changes that default has to keep it in this list.
QStringList AppPreferences::reminderSoundChoices()
{
    return {QStringLiteral("complete"), QStringLiteral("message-new-instant"), QStringLiteral("bell"),
            QStringLiteral("dialog-information"), QStringLiteral("window-attention"), QStringLiteral("message")};
}

// Reading: the stored value, else the registered default. A value of another type
// converts as QVariant does (false, 0, 0.0); a string key without a string reads
// as its default.

bool AppPreferences::readBool(const char* name) const
{
    // Values loaded from an INI file arrive as text, so the conversion happens here. QVariant
    // takes "false", "0" and empty text as false and any other text as true, so a hand-written
    // "no" reads as true.
    return m_settings->value(key(name), registeredDefaults().value(key(name))).toBool();
}

int AppPreferences::readInt(const char* name) const
{
    // The explicit 0 serves keys without a registered default. The default covers only a missing
    // key: stored text that is no number gives 0, even where the default is 300.
    return m_settings->value(key(name), registeredDefaults().value(key(name), 0)).toInt();
}

double AppPreferences::readDouble(const char* name) const
{
    return m_settings->value(key(name), registeredDefaults().value(key(name))).toDouble();
}

QString AppPreferences::readString(const char* name) const
{
    // Read without a default so that the type of what is really stored can be checked below.
    const QVariant value = m_settings->value(key(name));
    // QSettings returns an unquoted INI value with commas as a string list, which fails this test
    // and gives the default. A stored empty string passes and is returned as it is; for model
    // names, resolvedModel deals with that later.
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    return registeredDefaults().value(key(name)).toString();
}

AppPreferences::ShortcutMap AppPreferences::readShortcuts() const
{
    // One bad entry discards them all; missing actions take their defaults.
    const QJsonObject object = QJsonDocument::fromJson(m_settings->value(key(Keys::shortcuts)).toByteArray()).object();
    // Starting from the full default map is what fills in missing actions. When nothing is stored,
    // or the text is not a JSON object, the object above is empty, the loop does nothing and the
    // defaults are the result.
    ShortcutMap result = defaultShortcuts();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const auto shortcut = KeyShortcut::fromJson(it.value());
        // Checked before the action name, so an unreadable shortcut discards the stored set even
        // when its action is unknown.
        if (!shortcut)
            return defaultShortcuts();
        // A readable shortcut for an unknown action is skipped without harming the others. It is
        // not kept in the map, so it disappears from the file the next time the shortcuts are
        // saved.
        if (const auto action = fromRaw<ShortcutAction>(it.key()))
            result.insert_or_assign(*action, *shortcut);
    }
    return result;
}

// Writes the whole map, not just the changed binding. Because the defaults in it are written too,
// a binding the user never touched is fixed at its present value after the first save.
void AppPreferences::persistShortcuts()
{
    // Members in action order, each shortcut's members in its own fixed order.
    QByteArray json = "{";
    for (const auto& [action, shortcut] : m_shortcuts) {
        // The text starts as a lone brace of size 1, so the first entry gets no comma and each
        // later one does. An empty map gives "{}", which reads back as the defaults.
        if (json.size() > 1)
            json += ',';
        // The action's raw name goes in without JSON escaping, so it must contain no quotes or
        // backslashes. It is also the name that readShortcuts looks up, so renaming an action
        // loses its saved binding.
        json += '"' + toRaw(action).toUtf8() + "\":" + shortcut.toJson();
    }
    json += '}';
    // Stored as a byte array, the type readShortcuts asks for.
    m_settings->setValue(key(Keys::shortcuts), json);
}

// Shared body of the simple setters. T is deduced from both the field and the value, so a setter's
// parameter must have exactly the member's type. There is no comparison with the old value:
// setting the same value again writes and signals again, so a slot that calls the same setter
// unconditionally would recurse without end.
template <typename T, typename Signal>
void AppPreferences::assign(T& field, const T& value, const char* name, Signal signal)
{
    field = value;
    m_settings->setValue(key(name), field);
    // Signalled last, so a slot that reads either the member or the settings finds the new value.
    emit(this->*signal)(field);
}

void AppPreferences::setCaptionsAlwaysOnTop(bool value)
{
    assign(m_captionsAlwaysOnTop, value, Keys::captionsAlwaysOnTop, &AppPreferences::captionsAlwaysOnTopChanged);
}

void AppPreferences::setCaptionsOpacity(double value)
{
    assign(m_captionsOpacity, value, Keys::captionsOpacity, &AppPreferences::captionsOpacityChanged);
}

// No range is applied to the caption numbers in this class; the value is stored as given.
void AppPreferences::setCompactLineCount(int value)
{
    assign(m_compactLineCount, value, Keys::compactLineCount, &AppPreferences::compactLineCountChanged);
}

void AppPreferences::setCaptionFontSize(double value)
{
    assign(m_captionFontSize, value, Keys::captionFontSize, &AppPreferences::captionFontSizeChanged);
}

void AppPreferences::setShowCaptionsOnMeetingStart(bool value)
{
    assign(m_showCaptionsOnMeetingStart, value, Keys::showCaptionsOnMeetingStart, &AppPreferences::showCaptionsOnMeetingStartChanged);
}

// Stored untrimmed, so a settings field can show just what was typed; speechConfiguration()
// resolves the usable name.
void AppPreferences::setTranscriptionModel(const QString& value)
{
    assign(m_transcriptionModel, value, Keys::transcriptionModel, &AppPreferences::transcriptionModelChanged);
}

// The stored number may lie outside 10 to 2000; speechConfiguration() limits it when a session's
// settings are built.
void AppPreferences::setEndpointingMs(int value)
{
    assign(m_endpointingMs, value, Keys::endpointingMs, &AppPreferences::endpointingMsChanged);
}

void AppPreferences::setSpeakerLabels(bool value)
{
    assign(m_speakerLabels, value, Keys::speakerLabels, &AppPreferences::speakerLabelsChanged);
}

void AppPreferences::setAiModel(const QString& value)
{
    assign(m_aiModel, value, Keys::aiModel, &AppPreferences::aiModelChanged);
}

// Kept as entered, while promptBudgets() hands out 300 to 8000: after setting 100, the member
// holds 100 and the budget is 300.
void AppPreferences::setAiMaxOutputTokens(int value)
{
    assign(m_aiMaxOutputTokens, value, Keys::aiMaxOutputTokens, &AppPreferences::aiMaxOutputTokensChanged);
}

void AppPreferences::setAiContextChars(int value)
{
    assign(m_aiContextChars, value, Keys::aiContextChars, &AppPreferences::aiContextCharsChanged);
}

void AppPreferences::setSaveAIHistory(bool value)
{
    assign(m_saveAIHistory, value, Keys::saveAIHistory, &AppPreferences::saveAIHistoryChanged);
}

void AppPreferences::setEmbeddingModel(const QString& value)
{
    assign(m_embeddingModel, value, Keys::embeddingModel, &AppPreferences::embeddingModelChanged);
}

// The overlap is not adjusted here when the target shrinks. ingestionSettings() works out the
// permitted overlap from both values each time, so the two can be set in any order.
void AppPreferences::setChunkTargetTokens(int value)
{
    assign(m_chunkTargetTokens, value, Keys::chunkTargetTokens, &AppPreferences::chunkTargetTokensChanged);
}

void AppPreferences::setChunkOverlapTokens(int value)
{
    assign(m_chunkOverlapTokens, value, Keys::chunkOverlapTokens, &AppPreferences::chunkOverlapTokensChanged);
}

void AppPreferences::setKeywordResultLimit(int value)
{
    assign(m_keywordResultLimit, value, Keys::keywordResultLimit, &AppPreferences::keywordResultLimitChanged);
}

void AppPreferences::setSemanticResultLimit(int value)
{
    assign(m_semanticResultLimit, value, Keys::semanticResultLimit, &AppPreferences::semanticResultLimitChanged);
}

void AppPreferences::setFinalResultLimit(int value)
{
    assign(m_finalResultLimit, value, Keys::finalResultLimit, &AppPreferences::finalResultLimitChanged);
}

// The threshold used in a search is limited to 0.0 to 0.9 by searchLimits(), not here.
void AppPreferences::setMinSimilarity(double value)
{
    assign(m_minSimilarity, value, Keys::minSimilarity, &AppPreferences::minSimilarityChanged);
}

void AppPreferences::setOfferCaptureForMeet(bool value)
{
    assign(m_offerCaptureForMeet, value, Keys::offerCaptureForMeet, &AppPreferences::offerCaptureForMeetChanged);
}

void AppPreferences::setOfferStopWhenMeetEnds(bool value)
{
    assign(m_offerStopWhenMeetEnds, value, Keys::offerStopWhenMeetEnds, &AppPreferences::offerStopWhenMeetEndsChanged);
}

void AppPreferences::setReminderSound(bool value)
{
    assign(m_reminderSound, value, Keys::reminderSound, &AppPreferences::reminderSoundChanged);
}

void AppPreferences::setReminderSoundName(const QString& value)
{
    assign(m_reminderSoundName, value, Keys::reminderSoundName, &AppPreferences::reminderSoundNameChanged);
}

void AppPreferences::setHideFromScreenSharing(bool value)
{
    assign(m_hideFromScreenSharing, value, Keys::hideFromScreenSharing, &AppPreferences::hideFromScreenSharingChanged);
}

void AppPreferences::setHideCaptionsWhileSharingScreen(bool value)
{
    assign(m_hideCaptionsWhileSharingScreen, value, Keys::hideCaptionsWhileSharingScreen, &AppPreferences::hideCaptionsWhileSharingScreenChanged);
}

void AppPreferences::setCaptureMicrophone(bool value)
{
    assign(m_captureMicrophone, value, Keys::captureMicrophone, &AppPreferences::captureMicrophoneChanged);
}

void AppPreferences::setMicrophoneEchoCancellation(bool value)
{
    assign(m_microphoneEchoCancellation, value, Keys::microphoneEchoCancellation, &AppPreferences::microphoneEchoCancellationChanged);
}

// Setting 0 stores the same number that a never-set key reads as, so the two cases look alike to
// readers.
void AppPreferences::setTranscriptRetentionDays(int value)
{
    assign(m_transcriptRetentionDays, value, Keys::transcriptRetentionDays, &AppPreferences::transcriptRetentionDaysChanged);
}

void AppPreferences::setAiHistoryRetentionDays(int value)
{
    assign(m_aiHistoryRetentionDays, value, Keys::aiHistoryRetentionDays, &AppPreferences::aiHistoryRetentionDaysChanged);
}

void AppPreferences::setAutoSummarizeMeetings(bool value)
{
    assign(m_autoSummarizeMeetings, value, Keys::autoSummarizeMeetings, &AppPreferences::autoSummarizeMeetingsChanged);
}

void AppPreferences::setIndexMeetings(bool value)
{
    assign(m_indexMeetings, value, Keys::indexMeetings, &AppPreferences::indexMeetingsChanged);
}

void AppPreferences::setAiGraphExtraction(bool value)
{
    assign(m_aiGraphExtraction, value, Keys::aiGraphExtraction, &AppPreferences::aiGraphExtractionChanged);
}

void AppPreferences::setAiReranking(bool value)
{
    assign(m_aiReranking, value, Keys::aiReranking, &AppPreferences::aiRerankingChanged);
}

void AppPreferences::setTranslateBanglaQueries(bool value)
{
    assign(m_translateBanglaQueries, value, Keys::translateBanglaQueries, &AppPreferences::translateBanglaQueriesChanged);
}

void AppPreferences::setUtilityModel(const QString& value)
{
    assign(m_utilityModel, value, Keys::utilityModel, &AppPreferences::utilityModelChanged);
}

void AppPreferences::setUseProjectKnowledgeInAI(bool value)
{
    assign(m_useProjectKnowledgeInAI, value, Keys::useProjectKnowledgeInAI, &AppPreferences::useProjectKnowledgeInAIChanged);
}
// Does by hand what assign does, because the store needs the mode's raw name and not the enum
// value itself. The constructor turns that name back with fromRaw.
void AppPreferences::setCaptionMode(CaptionMode value)
{
    m_captionMode = value;
    m_settings->setValue(key(Keys::captionMode), toRaw(value));
    emit captionModeChanged(value);
}

void AppPreferences::setShortcuts(const ShortcutMap& value)
{
    m_shortcuts = value;
    emit shortcutsChanged(m_shortcuts);
}

// Replaces one binding and leaves the others alone. No check is made for another action already
// using the same keys.
void AppPreferences::setShortcut(ShortcutAction action, const KeyShortcut& shortcut)
{
    m_shortcuts.insert_or_assign(action, shortcut);
    // Listeners run before the JSON is written: they should take the bindings from the signal or
    // the member, as the settings still hold the previous set at this point.
    emit shortcutsChanged(m_shortcuts);
    persistShortcuts();
}

// Writes the defaults out as an ordinary saved set instead of removing the key, so later changes
// to the default bindings do not reach this user by themselves.
void AppPreferences::resetShortcuts()
{
    m_shortcuts = defaultShortcuts();
    emit shortcutsChanged(m_shortcuts);
    persistShortcuts();
}

// An absent value and an empty string differ: the first removes the key, so the next start finds
// no project, while the second is stored and comes back as an ID that is set but empty.
void AppPreferences::setLastProjectID(const std::optional<QString>& value)
{
    m_lastProjectID = value;
    if (value)
        m_settings->setValue(key(Keys::lastProjectID), *value);
    else
        m_settings->remove(key(Keys::lastProjectID));
    emit lastProjectIDChanged(m_lastProjectID);
}

// Derived settings.

SpeechConfiguration AppPreferences::speechConfiguration(MeetingLanguage language) const
{
    // Built afresh on each call, so a changed preference takes effect with the next configuration
    // requested; one already handed out stays as it was.
    SpeechConfiguration configuration;
    configuration.language = language;
    // Trimmed like every other model name: a stray blank would make the speech
    // service refuse every connection.
    configuration.model = resolvedModel(m_transcriptionModel, Keys::transcriptionModel);
    // Rate and channel count are fixed, not preferences: they have to match the 16 kHz mono PCM
    // that SystemAudioCapture delivers. Changing them here alone would describe the audio wrongly
    // to the speech service.
    configuration.sampleRate = 16000;
    configuration.channels = 1;
    // A stored 0 becomes 10 and 5000 becomes 2000, while the default of 300 passes unchanged.
    configuration.endpointingMs = std::clamp(m_endpointingMs, 10, 2000);
    configuration.interimResults = true;
    configuration.diarize = m_speakerLabels;
    configuration.keyterms = {};
    return configuration;
}

// Only the transcript and output budgets follow preferences; the rest are constants. Budgets named
// Chars count characters, whereas the output limit counts tokens, so the figures cannot be added
// up directly.
PromptBudgets AppPreferences::promptBudgets() const
{
    PromptBudgets budgets;
    // The default of 6000 passes; 500 is raised to 1000 and 50000 is cut to 30000.
    budgets.transcriptBudgetChars = std::clamp(m_aiContextChars, 1000, 30000);
    budgets.projectBudgetChars = 3000;
    budgets.maxOutputTokens = std::clamp(m_aiMaxOutputTokens, 300, 8000);
    budgets.knowledgeBudgetChars = 7000;
    budgets.perSourceChars = 1200;
    return budgets;
}

// Derives the chunk sizes from one limited target, so that the maximum and the overlap keep their
// proportion to it whatever was stored.
IngestionSettings AppPreferences::ingestionSettings() const
{
    // Limited first, because both calculations below build on it: a stored 50 counts as 200 for
    // the maximum and the overlap as well.
    const int target = std::clamp(m_chunkTargetTokens, 200, 1500);
    IngestionSettings settings;
    settings.chunker.targetTokens = target;
    // A third above the target, in whole numbers: 600 gives 800, and 200 gives 266. The maximum
    // therefore always exceeds the target, here by at least 66.
    settings.chunker.maxTokens = target + target / 3;
    // Negative overlaps become 0, and the upper bound is a third of the target. With a target of
    // 600 the bound is 200, so the default 80 stays and 500 becomes 200; with a target of 200 the
    // bound is 66 and even the default is cut.
    settings.chunker.overlapTokens = std::min(target / 3, std::max(m_chunkOverlapTokens, 0));
    settings.embeddingModel = resolvedModel(m_embeddingModel, Keys::embeddingModel);
    return settings;
}

// Combines the stored limits, each forced into its range, with fixed values for the graph part,
// which has no preference.
SearchLimits AppPreferences::searchLimits() const
{
    SearchLimits limits;
    // Unlike the final limit, the keyword and semantic limits may be 0. A negative stored number
    // also becomes 0, so it never reaches the search.
    limits.keyword = std::clamp(m_keywordResultLimit, 0, 100);
    limits.semantic = std::clamp(m_semanticResultLimit, 0, 100);
    limits.graph = 15;
    // At least 1, so a stored 0, which is also what unreadable text gives, still leaves room for
    // one result.
    limits.final = std::clamp(m_finalResultLimit, 1, 30);
    limits.maxHops = 2;
    // Limited as a double and narrowed to float afterwards. The upper bound stays below 1.0, so a
    // stored 1.0 counts as 0.9 instead of demanding a perfect match.
    limits.minSimilarity = float(std::clamp(m_minSimilarity, 0.0, 0.9));
    return limits;
}

// The name to use for requests: a cleared or blank preference gives the registered default, while
// the stored text remains what the user entered.
QString AppPreferences::resolvedAIModel() const
{
    return resolvedModel(m_aiModel, Keys::aiModel);
}

// Falls back to the utility model's own default, not to the main model, so clearing this field
// does not make utility work follow the other preference.
QString AppPreferences::resolvedUtilityModel() const
{
    return resolvedModel(m_utilityModel, Keys::utilityModel);
}
