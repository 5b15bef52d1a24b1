/*
 * Keeps an in-memory copy of each preference beside the QSettings store it came from and offers
 * both to the rest of the program as Qt properties. Getters answer from the copy alone, while
 * setters take a new value to the copy, the store and the property's signal through one shared
 * template. Consumers such as speech, prompts, ingestion and search call the derived methods,
 * which build a settled bundle from the current fields. The store has to be handed over at
 * construction, since loading and all later writes go through it. The traits at the end tie the
 * caption mode to its text form.
 */
#pragma once

#include "Core/Configuration/KeyShortcut.h"
#include "Core/Configuration/ShortcutAction.h"
#include "Core/Models/IngestionSettings.h"
#include "Core/Models/MeetingLanguage.h"
#include "Core/Models/PromptBudgets.h"
#include "Core/Models/SearchLimits.h"
#include "Core/Models/SpeechConfiguration.h"

#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <map>
#include <memory>
#include <optional>

// The user's settings while the program runs: one instance, on the GUI thread,
// over the QSettings it is given. Loading writes nothing and registered defaults
// are never written: a key that was never set reads as its default. Every
// assignment writes its key at once (also when the value is unchanged) and emits
// the property's own signal. Values are kept as entered; the derived settings at
// the end clamp them and fill in blank model names when they are read.
class AppPreferences : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool captionsAlwaysOnTop READ captionsAlwaysOnTop WRITE setCaptionsAlwaysOnTop NOTIFY captionsAlwaysOnTopChanged)
    Q_PROPERTY(double captionsOpacity READ captionsOpacity WRITE setCaptionsOpacity NOTIFY captionsOpacityChanged)
    Q_PROPERTY(CaptionMode captionMode READ captionMode WRITE setCaptionMode NOTIFY captionModeChanged)
    Q_PROPERTY(int compactLineCount READ compactLineCount WRITE setCompactLineCount NOTIFY compactLineCountChanged)
    Q_PROPERTY(double captionFontSize READ captionFontSize WRITE setCaptionFontSize NOTIFY captionFontSizeChanged)
    Q_PROPERTY(bool showCaptionsOnMeetingStart READ showCaptionsOnMeetingStart WRITE setShowCaptionsOnMeetingStart NOTIFY showCaptionsOnMeetingStartChanged)
    Q_PROPERTY(QString transcriptionModel READ transcriptionModel WRITE setTranscriptionModel NOTIFY transcriptionModelChanged)
    Q_PROPERTY(int endpointingMs READ endpointingMs WRITE setEndpointingMs NOTIFY endpointingMsChanged)
    Q_PROPERTY(bool speakerLabels READ speakerLabels WRITE setSpeakerLabels NOTIFY speakerLabelsChanged)
    Q_PROPERTY(QString aiModel READ aiModel WRITE setAiModel NOTIFY aiModelChanged)
    Q_PROPERTY(int aiMaxOutputTokens READ aiMaxOutputTokens WRITE setAiMaxOutputTokens NOTIFY aiMaxOutputTokensChanged)
    Q_PROPERTY(int aiContextChars READ aiContextChars WRITE setAiContextChars NOTIFY aiContextCharsChanged)
    Q_PROPERTY(bool saveAIHistory READ saveAIHistory WRITE setSaveAIHistory NOTIFY saveAIHistoryChanged)
    Q_PROPERTY(QString embeddingModel READ embeddingModel WRITE setEmbeddingModel NOTIFY embeddingModelChanged)
    Q_PROPERTY(int chunkTargetTokens READ chunkTargetTokens WRITE setChunkTargetTokens NOTIFY chunkTargetTokensChanged)
    Q_PROPERTY(int chunkOverlapTokens READ chunkOverlapTokens WRITE setChunkOverlapTokens NOTIFY chunkOverlapTokensChanged)
    Q_PROPERTY(int keywordResultLimit READ keywordResultLimit WRITE setKeywordResultLimit NOTIFY keywordResultLimitChanged)
    Q_PROPERTY(int semanticResultLimit READ semanticResultLimit WRITE setSemanticResultLimit NOTIFY semanticResultLimitChanged)
    Q_PROPERTY(int finalResultLimit READ finalResultLimit WRITE setFinalResultLimit NOTIFY finalResultLimitChanged)
    Q_PROPERTY(double minSimilarity READ minSimilarity WRITE setMinSimilarity NOTIFY minSimilarityChanged)
    Q_PROPERTY(bool offerCaptureForMeet READ offerCaptureForMeet WRITE setOfferCaptureForMeet NOTIFY offerCaptureForMeetChanged)
    Q_PROPERTY(bool offerStopWhenMeetEnds READ offerStopWhenMeetEnds WRITE setOfferStopWhenMeetEnds NOTIFY offerStopWhenMeetEndsChanged)
    Q_PROPERTY(bool reminderSound READ reminderSound WRITE setReminderSound NOTIFY reminderSoundChanged)
    Q_PROPERTY(QString reminderSoundName READ reminderSoundName WRITE setReminderSoundName NOTIFY reminderSoundNameChanged)
    Q_PROPERTY(bool hideFromScreenSharing READ hideFromScreenSharing WRITE setHideFromScreenSharing NOTIFY hideFromScreenSharingChanged)
    Q_PROPERTY(bool hideCaptionsWhileSharingScreen READ hideCaptionsWhileSharingScreen WRITE setHideCaptionsWhileSharingScreen NOTIFY hideCaptionsWhileSharingScreenChanged)
    Q_PROPERTY(bool captureMicrophone READ captureMicrophone WRITE setCaptureMicrophone NOTIFY captureMicrophoneChanged)
    Q_PROPERTY(bool microphoneEchoCancellation READ microphoneEchoCancellation WRITE setMicrophoneEchoCancellation NOTIFY microphoneEchoCancellationChanged)
    Q_PROPERTY(int transcriptRetentionDays READ transcriptRetentionDays WRITE setTranscriptRetentionDays NOTIFY transcriptRetentionDaysChanged)
    Q_PROPERTY(int aiHistoryRetentionDays READ aiHistoryRetentionDays WRITE setAiHistoryRetentionDays NOTIFY aiHistoryRetentionDaysChanged)
    Q_PROPERTY(bool autoSummarizeMeetings READ autoSummarizeMeetings WRITE setAutoSummarizeMeetings NOTIFY autoSummarizeMeetingsChanged)
    Q_PROPERTY(bool indexMeetings READ indexMeetings WRITE setIndexMeetings NOTIFY indexMeetingsChanged)
    Q_PROPERTY(bool aiGraphExtraction READ aiGraphExtraction WRITE setAiGraphExtraction NOTIFY aiGraphExtractionChanged)
    Q_PROPERTY(bool aiReranking READ aiReranking WRITE setAiReranking NOTIFY aiRerankingChanged)
    Q_PROPERTY(bool translateBanglaQueries READ translateBanglaQueries WRITE setTranslateBanglaQueries NOTIFY translateBanglaQueriesChanged)
    Q_PROPERTY(QString utilityModel READ utilityModel WRITE setUtilityModel NOTIFY utilityModelChanged)
    Q_PROPERTY(bool useProjectKnowledgeInAI READ useProjectKnowledgeInAI WRITE setUseProjectKnowledgeInAI NOTIFY useProjectKnowledgeInAIChanged)

public:
    // Q_ENUM puts the enumerator names into the meta-object, so Qt can turn a mode into text and
    // back and can carry it in a QVariant. The traits at the end of the header hold a second table
    // of the same names, so a new mode has to be added in both places.
    enum class CaptionMode { compact, expanded };
    Q_ENUM(CaptionMode)

    // Ordered by action, so the six are listed in declaration order.
    using ShortcutMap = std::map<ShortcutAction, KeyShortcut>;

    // Takes the settings store for the object's life.
    explicit AppPreferences(std::unique_ptr<QSettings> settings, QObject* parent = nullptr);

    // The settings file of this run: the demo suite "com.brennovale.demo" when
    // "-demoDataFolder PATH" with a non-empty path is among the arguments (the
    // running application's when none are given), else the standard file, as the
    // database does: Brennovale/Brennovale.ini or
    // Brennovale/com.brennovale.demo.ini in the user's config folder.
    static std::unique_ptr<QSettings> openSettings(const std::optional<QStringList>& arguments = std::nullopt);
    // The caller owns the result through the unique_ptr. A QObject parent also deletes its
    // children, so when a parent is given the returned pointer must be destroyed or released
    // before the parent goes; otherwise the object would be deleted twice.
    static std::unique_ptr<AppPreferences> create(const std::optional<QStringList>& arguments = std::nullopt,
                                                  QObject* parent = nullptr);

    // The store itself, for the few keys that bypass the preferences
    // ("settings.page", "usage.prices").
    QSettings& settings() const { return *m_settings; }

    // What an unset key reads as: 35 keys (the retention days, the shortcuts and
    // the last project have no registered value).
    static const QVariantMap& registeredDefaults();

    // The alert sounds offered for reminderSoundName: freedesktop sound-theme names.
    static QStringList reminderSoundChoices();

    // A preference is made of matching parts: the Q_PROPERTY line, a getter, a setter, a changed
    // signal and a field. moc resolves the names in the Q_PROPERTY line, so renaming one part
    // means renaming it there too. The getters return the cached field without asking QSettings,
    // so a key changed directly in the store doesn't show up here.
    bool captionsAlwaysOnTop() const { return m_captionsAlwaysOnTop; }
    void setCaptionsAlwaysOnTop(bool value);
    double captionsOpacity() const { return m_captionsOpacity; }
    void setCaptionsOpacity(double value);
    int compactLineCount() const { return m_compactLineCount; }
    void setCompactLineCount(int value);
    double captionFontSize() const { return m_captionFontSize; }
    void setCaptionFontSize(double value);
    bool showCaptionsOnMeetingStart() const { return m_showCaptionsOnMeetingStart; }
    void setShowCaptionsOnMeetingStart(bool value);
    // This is the text as entered and it may be blank. QString shares its buffer, so returning it
    // by value is cheap, and a caller's copy keeps the old text after the setter replaces the
    // field.
    QString transcriptionModel() const { return m_transcriptionModel; }
    void setTranscriptionModel(const QString& value);
    int endpointingMs() const { return m_endpointingMs; }
    void setEndpointingMs(int value);
    bool speakerLabels() const { return m_speakerLabels; }
    void setSpeakerLabels(bool value);
    QString aiModel() const { return m_aiModel; }
    void setAiModel(const QString& value);
    int aiMaxOutputTokens() const { return m_aiMaxOutputTokens; }
    void setAiMaxOutputTokens(int value);
    int aiContextChars() const { return m_aiContextChars; }
    void setAiContextChars(int value);
    bool saveAIHistory() const { return m_saveAIHistory; }
    void setSaveAIHistory(bool value);
    QString embeddingModel() const { return m_embeddingModel; }
    void setEmbeddingModel(const QString& value);
    // Target and overlap change through separate calls, each with its own signal. Going from
    // 800/200 to 150/50 by setting the target first passes through 150/200, where the overlap is
    // larger than the target, and a slot on the first signal sees that pair. Code that needs both
    // numbers should take them from ingestionSettings() rather than from these getters.
    int chunkTargetTokens() const { return m_chunkTargetTokens; }
    void setChunkTargetTokens(int value);
    int chunkOverlapTokens() const { return m_chunkOverlapTokens; }
    void setChunkOverlapTokens(int value);
    // The three limits are independent raw values too: changing one leaves the other two as they
    // were. searchLimits() is the place to read them together.
    int keywordResultLimit() const { return m_keywordResultLimit; }
    void setKeywordResultLimit(int value);
    int semanticResultLimit() const { return m_semanticResultLimit; }
    void setSemanticResultLimit(int value);
    int finalResultLimit() const { return m_finalResultLimit; }
    void setFinalResultLimit(int value);
    double minSimilarity() const { return m_minSimilarity; }
    void setMinSimilarity(double value);
    bool offerCaptureForMeet() const { return m_offerCaptureForMeet; }
    void setOfferCaptureForMeet(bool value);
    bool offerStopWhenMeetEnds() const { return m_offerStopWhenMeetEnds; }
    void setOfferStopWhenMeetEnds(bool value);
    bool reminderSound() const { return m_reminderSound; }
    void setReminderSound(bool value);
    // Values are kept as entered, so the name may be one that reminderSoundChoices() does not
    // list. Code that plays the sound must cope with a name it cannot find.
    QString reminderSoundName() const { return m_reminderSoundName; }
    void setReminderSoundName(const QString& value);
    bool hideFromScreenSharing() const { return m_hideFromScreenSharing; }
    void setHideFromScreenSharing(bool value);
    bool hideCaptionsWhileSharingScreen() const { return m_hideCaptionsWhileSharingScreen; }
    void setHideCaptionsWhileSharingScreen(bool value);
    bool captureMicrophone() const { return m_captureMicrophone; }
    void setCaptureMicrophone(bool value);
    bool microphoneEchoCancellation() const { return m_microphoneEchoCancellation; }
    void setMicrophoneEchoCancellation(bool value);
    // The two retention periods are the only properties without an entry in registeredDefaults():
    // 37 properties less these 2 give its 35 keys. Code that looks up a default by key must
    // therefore expect to find nothing for them.
    int transcriptRetentionDays() const { return m_transcriptRetentionDays; }
    void setTranscriptRetentionDays(int value);
    int aiHistoryRetentionDays() const { return m_aiHistoryRetentionDays; }
    void setAiHistoryRetentionDays(int value);
    bool autoSummarizeMeetings() const { return m_autoSummarizeMeetings; }
    void setAutoSummarizeMeetings(bool value);
    bool indexMeetings() const { return m_indexMeetings; }
    void setIndexMeetings(bool value);
    bool aiGraphExtraction() const { return m_aiGraphExtraction; }
    void setAiGraphExtraction(bool value);
    bool aiReranking() const { return m_aiReranking; }
    void setAiReranking(bool value);
    bool translateBanglaQueries() const { return m_translateBanglaQueries; }
    void setTranslateBanglaQueries(bool value);
    QString utilityModel() const { return m_utilityModel; }
    void setUtilityModel(const QString& value);
    bool useProjectKnowledgeInAI() const { return m_useProjectKnowledgeInAI; }
    void setUseProjectKnowledgeInAI(bool value);

    // An enum rather than text, so callers can't set a mode outside CaptionMode without a cast.
    CaptionMode captionMode() const { return m_captionMode; }
    void setCaptionMode(CaptionMode value);

    // Refers to the live map, not a copy. Copy it before a loop that calls setShortcut() or
    // resetShortcuts(), as changing the map can invalidate the loop's iterators. Being const it
    // has no operator[]: use find(), or at(), which throws if the action has no entry. Shortcuts
    // and the last project have signals but no Q_PROPERTY, so QObject::property() does not reach
    // them.
    const ShortcutMap& shortcuts() const { return m_shortcuts; }
    // Changes the property only; the stored value changes through setShortcut and
    // resetShortcuts.
    void setShortcuts(const ShortcutMap& value);
    // Changes the binding of one action and, unlike setShortcuts(), also the stored value. Use
    // this for an edit by the user that has to survive a restart.
    void setShortcut(ShortcutAction action, const KeyShortcut& shortcut);
    void resetShortcuts();

    // An absent value and an empty string are different states, so test has_value() rather than
    // isEmpty(). The reference follows later changes; copy it to keep the earlier project.
    const std::optional<QString>& lastProjectID() const { return m_lastProjectID; }
    // Absent removes the key.
    void setLastProjectID(const std::optional<QString>& value);

    // Derived settings, computed afresh on every read.
    SpeechConfiguration speechConfiguration(MeetingLanguage language) const;
    // Returned by value like the other derived settings: a caller that keeps the result holds the
    // old numbers after a setter runs, and must ask again when a changed signal arrives.
    PromptBudgets promptBudgets() const;
    IngestionSettings ingestionSettings() const;
    SearchLimits searchLimits() const;
    // Use this instead of aiModel() wherever a model name is really needed. A blank entry is
    // filled in only in the returned text; the field and its key stay blank, so the settings page
    // still shows what the user typed.
    QString resolvedAIModel() const;
    QString resolvedUtilityModel() const;

signals:
    // Each signal carries the new value, so a slot needn't call the getter. A directly connected
    // slot runs before the setter returns. Because an unchanged value is signalled too, a slot
    // that sets the same property again would recurse without end unless it first compares the
    // values.
    void captionsAlwaysOnTopChanged(bool value);
    void captionsOpacityChanged(double value);
    void compactLineCountChanged(int value);
    void captionFontSizeChanged(double value);
    void showCaptionsOnMeetingStartChanged(bool value);
    void transcriptionModelChanged(const QString& value);
    void endpointingMsChanged(int value);
    void speakerLabelsChanged(bool value);
    void aiModelChanged(const QString& value);
    void aiMaxOutputTokensChanged(int value);
    void aiContextCharsChanged(int value);
    void saveAIHistoryChanged(bool value);
    void embeddingModelChanged(const QString& value);
    void chunkTargetTokensChanged(int value);
    void chunkOverlapTokensChanged(int value);
    void keywordResultLimitChanged(int value);
    void semanticResultLimitChanged(int value);
    void finalResultLimitChanged(int value);
    void minSimilarityChanged(double value);
    void offerCaptureForMeetChanged(bool value);
    void offerStopWhenMeetEndsChanged(bool value);
    void reminderSoundChanged(bool value);
    void reminderSoundNameChanged(const QString& value);
    void hideFromScreenSharingChanged(bool value);
    void hideCaptionsWhileSharingScreenChanged(bool value);
    void captureMicrophoneChanged(bool value);
    void microphoneEchoCancellationChanged(bool value);
    void transcriptRetentionDaysChanged(int value);
    void aiHistoryRetentionDaysChanged(int value);
    void autoSummarizeMeetingsChanged(bool value);
    void indexMeetingsChanged(bool value);
    void aiGraphExtractionChanged(bool value);
    void aiRerankingChanged(bool value);
    void translateBanglaQueriesChanged(bool value);
    void utilityModelChanged(const QString& value);
    void useProjectKnowledgeInAIChanged(bool value);
    // The type is written with its class name although it is nested here, because moc compares
    // signatures as text and connections from outside the class need the full name.
    void captionModeChanged(AppPreferences::CaptionMode value);
    void shortcutsChanged(const AppPreferences::ShortcutMap& value);
    void lastProjectIDChanged(const std::optional<QString>& value);

private:
    // The readers take no fallback argument, so a default belongs in registeredDefaults() and not
    // at the call. The key is a plain C string that the compiler cannot check: a misspelt one
    // builds and reads as a key that was never set.
    bool readBool(const char* key) const;
    int readInt(const char* key) const;
    double readDouble(const char* key) const;
    QString readString(const char* key) const;
    // Returns a new map instead of filling m_shortcuts. Being const, it can't change the field, so
    // the caller decides when the result takes effect.
    ShortcutMap readShortcuts() const;
    // Takes no argument, so it has only m_shortcuts to work from: update the field before calling
    // it, or the old bindings are written again.
    void persistShortcuts();

    // T is deduced from both the field and the value, so the two must have exactly the same type:
    // an int passed for a double field does not compile. Signal is a separate parameter because
    // the signals' member pointer types differ with their argument. Only the declaration is here,
    // so setters that use it must be defined where the template's body is visible and can't move
    // inline into the class.
    template <typename T, typename Signal>
    void assign(T& field, const T& value, const char* key, Signal signal);

    // Must not be null, since settings() dereferences it without a test. Declared first, it is
    // built before the cached fields and destroyed after them. QSettings may hold changes in
    // memory and write them to disk later from the event loop or in its destructor, so this object
    // should be destroyed normally at exit. Writes made through settings() reach neither the
    // fields below nor the signals.
    std::unique_ptr<QSettings> m_settings;
    // The empty braces give false, 0 or a null string merely so that no field is ever
    // indeterminate. They are not the user-visible defaults, which belong in registeredDefaults().
    bool m_captionsAlwaysOnTop{};
    double m_captionsOpacity{};
    // Named explicitly because empty braces would give the first enumerator, compact.
    CaptionMode m_captionMode = CaptionMode::expanded;
    int m_compactLineCount{};
    double m_captionFontSize{};
    bool m_showCaptionsOnMeetingStart{};
    QString m_transcriptionModel{};
    int m_endpointingMs{};
    bool m_speakerLabels{};
    QString m_aiModel{};
    int m_aiMaxOutputTokens{};
    int m_aiContextChars{};
    bool m_saveAIHistory{};
    QString m_embeddingModel{};
    int m_chunkTargetTokens{};
    int m_chunkOverlapTokens{};
    int m_keywordResultLimit{};
    int m_semanticResultLimit{};
    int m_finalResultLimit{};
    double m_minSimilarity{};
    bool m_offerCaptureForMeet{};
    bool m_offerStopWhenMeetEnds{};
    bool m_reminderSound{};
    QString m_reminderSoundName{};
    bool m_hideFromScreenSharing{};
    bool m_hideCaptionsWhileSharingScreen{};
    bool m_captureMicrophone{};
    bool m_microphoneEchoCancellation{};
    int m_transcriptRetentionDays{};
    int m_aiHistoryRetentionDays{};
    bool m_autoSummarizeMeetings{};
    bool m_indexMeetings{};
    bool m_aiGraphExtraction{};
    bool m_aiReranking{};
    bool m_translateBanglaQueries{};
    QString m_utilityModel{};
    bool m_useProjectKnowledgeInAI{};
    ShortcutMap m_shortcuts;
    std::optional<QString> m_lastProjectID;
};

// Has to follow the class, because the nested enum can be named only once AppPreferences is
// complete. It must also be seen before any code uses the traits for this enum, so keep it in this
// header.
template <>
struct RawEnumTraits<AppPreferences::CaptionMode> {
    // The array's length and element type are deduced, so a new row needs no count. Writing
    // std::pair matters: it turns each literal into a const char*, whereas the raw literals have
    // different types, 8 and 9 characters with the terminator, and could not share one array.
    // Nothing here makes the compiler report a mode without a row. Changing a text would leave any
    // value already saved under the old one without a match.
    static constexpr std::array cases{
        std::pair{AppPreferences::CaptionMode::compact, "compact"},
        std::pair{AppPreferences::CaptionMode::expanded, "expanded"},
    };
};
