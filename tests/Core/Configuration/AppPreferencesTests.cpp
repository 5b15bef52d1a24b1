/*
 * Tests how preferences get from a settings file into typed values and back. A fixture puts an INI
 * file in a temporary folder, and each object opened over it plays one start of the program, so a
 * value set through one object is checked by a second one or by reading the raw keys. A table of
 * property names, keys and defaults drives the generic checks through Qt's property system, while
 * shortcuts, the caption mode and the last project have tests of their own. The closing tests
 * cross a real process boundary, check which file the arguments select, and check the list of
 * sounds.
 */
#include "Core/Configuration/AppPreferences.h"

#include "Persistence/Database/Database.h"

#include <QCoreApplication>
#include <QMetaProperty>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>

// Counts the emissions of any signal it is connected to.
class SignalCounter : public QObject {
    Q_OBJECT
public:
    // Takes the signal as a QMetaMethod, for callers that find it at run time through a property.
    // The slot must then be a QMetaMethod too, and it is looked up by the text "hit()": if the
    // slot is renamed without this string, the connection fails and the count stays 0. Because
    // hit() has no parameters, signals with arguments can be connected as well.
    SignalCounter(QObject* sender, const QMetaMethod& signal)
    {
        QObject::connect(sender, signal, this, metaObject()->method(metaObject()->indexOfSlot("hit()")));
    }
    // Takes the signal as a member pointer, checked at compile time. Signal is deduced from the
    // second argument alone, so the sender may also be a pointer to a class derived from the one
    // that declares the signal.
    template <typename Signal>
    SignalCounter(const typename QtPrivate::FunctionPointer<Signal>::Object* sender, Signal signal)
    {
        QObject::connect(sender, signal, this, &SignalCounter::hit);
    }
    int size() const { return m_count; }

public slots:
    void hit() { ++m_count; }

private:
    int m_count = 0;
};

namespace {

// Preferences over an INI file of a fresh folder; `stored()` reads the file as the
// next start would.
class AppPreferencesTest : public ::testing::Test {
protected:
    // A fatal assertion in SetUp makes GoogleTest skip the test body, so no test goes on with a
    // path inside a folder that could not be created.
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    // Builds a new object with its own QSettings over the same file. QSettings objects of one
    // process on the same file see each other's changes at once, so a test may open a second
    // object while the first is alive, without a sync in between.
    std::unique_ptr<AppPreferences> open()
    {
        return std::make_unique<AppPreferences>(std::make_unique<QSettings>(path, QSettings::IniFormat));
    }

    // Writes keys straight into the file, as another version or a hand edit would.
    void write(const QString& key, const QVariant& value)
    {
        // The object is local on purpose: its destructor flushes the key to the file, so the value
        // is in place by the time write() returns and the test opens its preferences.
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue(key, value);
    }

    // Syncs the given object first, then returns a separate QSettings. The caller thus sees just
    // the keys that were really stored; registered defaults do not show up in allKeys() or
    // contains().
    std::unique_ptr<QSettings> stored(AppPreferences& preferences)
    {
        preferences.settings().sync();
        return std::make_unique<QSettings>(path, QSettings::IniFormat);
    }

    QTemporaryDir folder;
    // Initialised from `folder`, so it has to stay declared after it: members are initialised in
    // declaration order.
    QString path = folder.filePath(QStringLiteral("preferences.ini"));
};

// One row ties the Qt property name to the key in the file and to the default. The type held by
// `registered` matters as well, because otherValue() picks the changed value by it.
struct Preference {
    const char* property;
    const char* key;
    QVariant registered; // invalid: not registered, reads 0
};

// Holds 37 rows, of which the two retention periods have no registered default, which leaves the
// 35 that the first test counts. Write a fractional setting as a double even when its default is
// whole: 17.0 for the font size takes the double branch of otherValue(), whereas 17 would take the
// integer branch.
const Preference preferenceTable[] = {
    {"captionsAlwaysOnTop", "captions.alwaysOnTop", true},
    {"captionsOpacity", "captions.opacity", 0.95},
    {"captionMode", "captions.mode", QStringLiteral("expanded")},
    {"compactLineCount", "captions.compactLines", 3},
    {"captionFontSize", "captions.fontSize", 17.0},
    {"showCaptionsOnMeetingStart", "captions.showOnMeetingStart", true},
    {"transcriptionModel", "transcription.model", QStringLiteral("nova-3")},
    {"endpointingMs", "transcription.endpointingMs", 300},
    {"speakerLabels", "transcription.speakerLabels", true},
    {"aiModel", "ai.model", QStringLiteral("gpt-5.4-mini")},
    {"aiMaxOutputTokens", "ai.maxOutputTokens", 1200},
    {"aiContextChars", "ai.contextChars", 6000},
    {"saveAIHistory", "ai.saveHistory", true},
    {"embeddingModel", "knowledge.embeddingModel", QStringLiteral("text-embedding-3-small")},
    {"chunkTargetTokens", "knowledge.chunkTargetTokens", 600},
    {"chunkOverlapTokens", "knowledge.chunkOverlapTokens", 80},
    {"keywordResultLimit", "knowledge.keywordLimit", 15},
    {"semanticResultLimit", "knowledge.semanticLimit", 15},
    {"finalResultLimit", "knowledge.finalLimit", 8},
    {"minSimilarity", "knowledge.minSimilarity", 0.3},
    {"offerCaptureForMeet", "meet.offerCapture", true},
    {"offerStopWhenMeetEnds", "meet.offerStop", true},
    {"reminderSound", "meet.reminderSound", true},
    {"reminderSoundName", "meet.reminderSoundName", QStringLiteral("complete")},
    {"hideFromScreenSharing", "privacy.hideFromScreenSharing", true},
    {"hideCaptionsWhileSharingScreen", "privacy.hideCaptionsWhileSharingScreen", false},
    {"captureMicrophone", "audio.captureMicrophone", false},
    {"microphoneEchoCancellation", "audio.microphoneEchoCancellation", true},
    {"transcriptRetentionDays", "privacy.transcriptRetentionDays", QVariant()},
    {"aiHistoryRetentionDays", "privacy.aiHistoryRetentionDays", QVariant()},
    {"autoSummarizeMeetings", "ai.autoSummarizeMeetings", true},
    {"indexMeetings", "knowledge.indexMeetings", true},
    {"aiGraphExtraction", "knowledge.aiGraphExtraction", true},
    {"aiReranking", "knowledge.aiReranking", false},
    {"translateBanglaQueries", "knowledge.translateBanglaQueries", true},
    {"utilityModel", "ai.utilityModel", QStringLiteral("gpt-5.4-nano")},
    {"useProjectKnowledgeInAI", "ai.useProjectKnowledge", true},
};

// The property's value in the form the table uses (the caption mode as its text).
QVariant propertyValue(const AppPreferences& preferences, const char* name)
{
    // Reads through the meta-object, so a misspelt property name compiles and yields an invalid
    // QVariant, which then fails the comparison in the calling test.
    const QVariant value = preferences.property(name);
    // The caption mode arrives as an enum value, while the table and the file hold its text, so it
    // is turned into that text before it is compared.
    if (value.metaType() == QMetaType::fromType<AppPreferences::CaptionMode>())
        return toRaw(value.value<AppPreferences::CaptionMode>());
    return value;
}

// A value unlike the default, of the property's type.
QVariant otherValue(const Preference& preference)
{
    // A row without a default reads 0, so it is treated as the integer 0, and its other value
    // becomes 7.
    const QVariant current = preference.registered.isValid() ? preference.registered : QVariant(0);
    switch (current.typeId()) {
    case QMetaType::Bool:
        return !current.toBool();
    case QMetaType::Int:
        // For example, endpointingMs goes from 300 to 307.
        return current.toInt() + 7;
    case QMetaType::Double:
        // For example, captionsOpacity goes from 0.95 to 1.2. The round trip expects that number
        // back unchanged, so the plain setter and getter must not limit it to 1.
        return current.toDouble() + 0.25;
    default:
        // The caption mode needs another valid mode, since the test parses this text back into the
        // enum. Other strings get a text with a blank at each end, so trimming on the way in or
        // out would be noticed.
        return current.toString() == QLatin1StringView("expanded") ? QStringLiteral("compact")
                                                                  : QStringLiteral(" custom model ");
    }
}

// Builds the complete expected map with one entry for each action. Tests change single entries of
// the result, and the comparison then also covers the actions that should have kept their default.
AppPreferences::ShortcutMap defaultShortcuts()
{
    AppPreferences::ShortcutMap map;
    for (ShortcutAction action : allCases<ShortcutAction>())
        map.emplace(action, defaultShortcut(action));
    return map;
}

} // namespace

// Checks each default twice, as the property's value and as the registered entry, and then checks
// that reading them stored nothing.
TEST_F(AppPreferencesTest, FreshStoreReadsEveryRegisteredDefaultAndWritesNothing)
{
    auto preferences = open();
    int registered = 0;
    for (const Preference& preference : preferenceTable) {
        SCOPED_TRACE(preference.property);
        const QVariant expected = preference.registered.isValid() ? preference.registered : QVariant(0);
        EXPECT_EQ(propertyValue(*preferences, preference.property), expected);
        // For the two unregistered keys value() returns an invalid QVariant, which equals the
        // invalid one in the row. The same line therefore also proves that no default was
        // registered for them.
        EXPECT_EQ(AppPreferences::registeredDefaults().value(QString::fromLatin1(preference.key)), preference.registered);
        registered += preference.registered.isValid();
    }
    // The two counts work together: the first guards the table, the second the registered
    // defaults. A new default without a row here fails the second, so a new preference needs its
    // row and both numbers raised.
    EXPECT_EQ(registered, 35);
    EXPECT_EQ(AppPreferences::registeredDefaults().size(), 35);
    EXPECT_FALSE(preferences->lastProjectID().has_value());
    EXPECT_EQ(preferences->shortcuts(), defaultShortcuts());

    // Defaults have to stay out of the file. If reading stored them, a later change of a default
    // would not reach anyone who had started the program before.
    EXPECT_TRUE(stored(*preferences)->allKeys().isEmpty());
}

// Goes through the table by name: sets each property to a different value, then checks its signal
// and its key before moving on to the next row.
TEST_F(AppPreferencesTest, EveryAssignmentWritesItsKeyAndSignalsAtOnce)
{
    auto preferences = open();
    for (const Preference& preference : preferenceTable) {
        SCOPED_TRACE(preference.property);
        // An unknown name gives index -1 and an invalid property, which the assertion below
        // catches before the property is used.
        const QMetaProperty property =
            preferences->metaObject()->property(preferences->metaObject()->indexOfProperty(preference.property));
        ASSERT_TRUE(property.isValid());
        // Made anew for each row, so it counts the signal of this property alone. A property
        // declared without a notify signal cannot be connected, and its count of 0 fails the check
        // below.
        SignalCounter changed(preferences.get(), property.notifySignal());

        QVariant value = otherValue(preference);
        // The property has an enum type, so the text is converted before it is set. fromRaw() is
        // dereferenced unchecked, which relies on otherValue() returning the text of an existing
        // mode.
        if (property.metaType() == QMetaType::fromType<AppPreferences::CaptionMode>())
            value = QVariant::fromValue(*fromRaw<AppPreferences::CaptionMode>(value.toString()));
        ASSERT_TRUE(preferences->setProperty(preference.property, value));
        EXPECT_EQ(changed.size(), 1);
        // An INI file gives simple values back as text, so both sides are compared as strings: 307
        // as "307", a changed switch as "true" or "false".
        EXPECT_EQ(stored(*preferences)->value(preference.key).toString(), otherValue(preference).toString());
    }

    // The next start reads what was written.
    auto reopened = open();
    // A second pass after the last assignment: it also finds a setter that overwrote the key of an
    // earlier row, which the check inside the first loop would miss.
    for (const Preference& preference : preferenceTable) {
        SCOPED_TRACE(preference.property);
        EXPECT_EQ(propertyValue(*reopened, preference.property), otherValue(preference));
    }
}

// The assigned true equals the default. A setter that returned early on an equal value would leave
// the key out of the file and send no signal, and both are required here.
TEST_F(AppPreferencesTest, AssigningTheSameValueStillWritesAndSignals)
{
    auto preferences = open();
    SignalCounter changed(preferences.get(), &AppPreferences::captionsAlwaysOnTopChanged);
    preferences->setCaptionsAlwaysOnTop(true);
    EXPECT_EQ(changed.size(), 1);
    EXPECT_TRUE(stored(*preferences)->contains("captions.alwaysOnTop"));
    EXPECT_EQ(stored(*preferences)->allKeys().size(), 1) << "only the assigned key is written";
}

// The comparison is case-sensitive and does not trim, so "Compact" and "compact " give the
// expanded mode, as does any other text listed here.
TEST_F(AppPreferencesTest, CaptionModeIsCompactOnlyForTheExactText)
{
    const std::pair<QVariant, AppPreferences::CaptionMode> cases[] = {
        {QStringLiteral("compact"), AppPreferences::CaptionMode::compact},
        {QStringLiteral("Compact"), AppPreferences::CaptionMode::expanded},
        {QStringLiteral(""), AppPreferences::CaptionMode::expanded},
        {QStringLiteral("expanded"), AppPreferences::CaptionMode::expanded},
        {QStringLiteral("compact "), AppPreferences::CaptionMode::expanded},
    };
    for (const auto& [text, mode] : cases) {
        SCOPED_TRACE(text.toString().toStdString());
        // The key is written before a new object is opened, so the result does not depend on
        // whether the mode is read at construction or on access.
        write("captions.mode", text);
        EXPECT_EQ(open()->captionMode(), mode);
    }
}

// Numbers and switches follow QVariant's conversions: "dim" and "three" are no numbers and give 0,
// not the defaults 0.95 and 3, and the text "false" gives false. Only the string preference goes
// back to its default.
TEST_F(AppPreferencesTest, ValuesOfTheWrongTypeReadAsTheirConversionOrTheStringDefault)
{
    write("captions.opacity", "dim");
    write("captions.compactLines", "three");
    write("captions.alwaysOnTop", "false");
    // Two elements are needed here, because QVariant can convert a list with a single element to a
    // string.
    write("ai.model", QStringList{"gpt", "other"}); // a list, not a string
    auto preferences = open();
    EXPECT_EQ(preferences->captionsOpacity(), 0.0);
    EXPECT_EQ(preferences->compactLineCount(), 0);
    EXPECT_FALSE(preferences->captionsAlwaysOnTop());
    EXPECT_EQ(preferences->aiModel(), "gpt-5.4-mini");
}

// Separates the stored text from the text in use: the plain getter returns two blanks unchanged,
// while resolvedAIModel() replaces them with the default name.
TEST_F(AppPreferencesTest, StringsAreStoredExactlyAsEntered)
{
    auto preferences = open();
    preferences->setAiModel(QStringLiteral("  "));
    EXPECT_EQ(stored(*preferences)->value("ai.model").toString(), "  ");
    EXPECT_EQ(open()->aiModel(), "  ");
    EXPECT_EQ(preferences->resolvedAIModel(), "gpt-5.4-mini");

    // A null QString is passed, yet the key counts as present: the next object reads an empty text
    // instead of the default "text-embedding-3-small".
    preferences->setEmbeddingModel(QString());
    EXPECT_EQ(open()->embeddingModel(), "") << "an empty text is a string, not a missing one";
}

// Absence is expressed by the missing key, not by an empty value. Setting and clearing each send
// the signal, hence the count of 2.
TEST_F(AppPreferencesTest, LastProjectIsRemovedWhenSetToAbsent)
{
    auto preferences = open();
    SignalCounter changed(preferences.get(), &AppPreferences::lastProjectIDChanged);
    preferences->setLastProjectID(QStringLiteral("P-1"));
    EXPECT_EQ(open()->lastProjectID(), QStringLiteral("P-1"));

    preferences->setLastProjectID(std::nullopt);
    EXPECT_FALSE(stored(*preferences)->contains("projects.lastSelected"));
    EXPECT_FALSE(open()->lastProjectID().has_value());
    EXPECT_EQ(changed.size(), 2);
}

// Reading is all or nothing: one malformed entry for a known action discards the valid ones beside
// it. Actions the JSON does not name keep their defaults. Each case opens a new object, since the
// stored text is what is being tested.
TEST_F(AppPreferencesTest, StoredShortcutsFallBackToTheDefaults)
{
    // A fragment without outer braces, so the cases can join several of them into one object. The
    // valid `explain` entry stands in most of the broken cases too, to show that it is dropped
    // along with the bad one.
    const QByteArray explain = R"("explain":{"keyCode":2,"carbonModifiers":4352,"key":"D"})";
    const QByteArray summary = R"("openSummary":{"keyCode":49,"carbonModifiers":256,"key":"Space"})";
    const KeyShortcut explainShortcut{2, 4352, "D"};
    const KeyShortcut summaryShortcut{49, 256, "Space"};

    // Starts from the full default map, because the first case names two actions and the others
    // must still be filled in.
    AppPreferences::ShortcutMap twoChanged = defaultShortcuts();
    twoChanged[ShortcutAction::explain] = explainShortcut;
    twoChanged[ShortcutAction::openSummary] = summaryShortcut;

    // A key code has to be a whole number that is not negative, so the text "8", -8 and 8.5 each
    // bring back the defaults. Text that is no JSON, or whose outermost value is an array, does
    // the same.
    const std::pair<QByteArray, AppPreferences::ShortcutMap> cases[] = {
        {"{" + explain + "," + summary + "}", twoChanged},
        // one entry without "key" discards every entry
        {"{" + explain + "," + summary + R"(,"pauseResume":{"keyCode":35,"carbonModifiers":2560}})", defaultShortcuts()},
        // a mistyped member: the key code as text
        {"{" + explain + R"(,"copyLatest":{"keyCode":"8","carbonModifiers":2560,"key":"C"}})", defaultShortcuts()},
        {"{" + explain + R"(,"copyLatest":{"keyCode":-8,"carbonModifiers":2560,"key":"C"}})", defaultShortcuts()},
        {"{" + explain + R"(,"copyLatest":{"keyCode":8.5,"carbonModifiers":2560,"key":"C"}})", defaultShortcuts()},
        // names that are no action are ignored; other members of a shortcut too
        {"{" + explain + R"(,"ToggleCaptions":{"keyCode":1,"carbonModifiers":0,"key":"S"}})", [&] {
             // "ToggleCaptions" differs from the action "toggleCaptions" only in its first letter,
             // so names are matched with their case. The entry is skipped without spoiling the
             // valid one for `explain`.
             auto map = defaultShortcuts();
             map[ShortcutAction::explain] = explainShortcut;
             return map;
         }()},
        {R"({"explain":{"keyCode":2,"carbonModifiers":4352,"key":"D","extra":true}})", [&] {
             auto map = defaultShortcuts();
             map[ShortcutAction::explain] = explainShortcut;
             return map;
         }()},
        {"not json", defaultShortcuts()},
        {"[" + explain + "]", defaultShortcuts()},
        {"", defaultShortcuts()},
    };
    for (const auto& [json, expected] : cases) {
        SCOPED_TRACE(json.toStdString());
        write("shortcuts", json);
        EXPECT_EQ(open()->shortcuts(), expected);
    }
}

// setShortcuts() changes the map in memory and signals; setShortcut() also writes the whole map.
// The unknown action put into the file first serves as a marker: it survives until something
// rewrites the key.
TEST_F(AppPreferencesTest, ShortcutsAreWrittenOnlyBySetShortcutAndReset)
{
    write("shortcuts", QByteArray(R"({"unknownAction":{"keyCode":1,"carbonModifiers":0,"key":"S"}})"));
    auto preferences = open();
    SignalCounter changed(preferences.get(), &AppPreferences::shortcutsChanged);

    auto map = preferences->shortcuts();
    map[ShortcutAction::explain] = KeyShortcut{2, 256, "D"};
    preferences->setShortcuts(map);
    EXPECT_EQ(preferences->shortcuts(), map);
    EXPECT_EQ(changed.size(), 1);
    EXPECT_TRUE(stored(*preferences)->value("shortcuts").toByteArray().contains("unknownAction"))
        << "assigning the map does not write";

    // Changes one action but saves the complete map, so the `explain` shortcut assigned in memory
    // above reaches the file with this call. The modifiers 4096 | 256 appear in the JSON as 4352.
    preferences->setShortcut(ShortcutAction::copyLatest, KeyShortcut{8, 4096 | 256, "C"});
    EXPECT_EQ(changed.size(), 2);
    const QByteArray json = stored(*preferences)->value("shortcuts").toByteArray();
    EXPECT_FALSE(json.contains("unknownAction")) << "unknown members disappear at the next write";
    // Also fixes the order of the members: keyCode, carbonModifiers, key. QJsonObject sorts its
    // keys and would put carbonModifiers first, so writing through it would fail here.
    EXPECT_TRUE(json.contains(R"("copyLatest":{"keyCode":8,"carbonModifiers":4352,"key":"C"})")) << json.toStdString();
    EXPECT_TRUE(json.contains(R"("explain":{"keyCode":2,"carbonModifiers":256,"key":"D"})"));
    EXPECT_FALSE(json.contains(' ')) << "compact JSON";
    EXPECT_EQ(open()->shortcuts(), preferences->shortcuts());
}

// The map is emptied first, so the reset has something to restore. Afterwards the file must name
// every action explicitly, although the defaults alone would read the same.
TEST_F(AppPreferencesTest, ResetWritesAllSixDefaults)
{
    auto preferences = open();
    preferences->setShortcuts({});
    preferences->resetShortcuts();
    EXPECT_EQ(preferences->shortcuts(), defaultShortcuts());
    const QByteArray json = stored(*preferences)->value("shortcuts").toByteArray();
    for (ShortcutAction action : allCases<ShortcutAction>())
        EXPECT_TRUE(json.contains('"' + toRaw(action).toUtf8() + "\":{")) << json.toStdString();
    EXPECT_TRUE(json.contains(R"("toggleCaptions":{"keyCode":46,"carbonModifiers":2560,"key":"M"})"));
    EXPECT_EQ(open()->shortcuts(), defaultShortcuts());
}

// What one run of the program sets, the next run reads: the writer is a second
// process (the death-test child, which runs this test again up to EXPECT_EXIT and
// finds the file in its environment). It lets its event loop turn once and then
// ends without any clean-up, as a crash or a kill would, so nothing but the
// writes made at assignment time can carry the values over.
TEST(AppPreferencesAcrossProcesses, WhatOneProcessSetsTheNextOneReads)
{
    // The child starts the test from the top and shares no variables with the parent, so the path
    // travels through the environment, which it inherits.
    constexpr const char* fileVariable = "BRENNOVALE_TEST_PREFERENCES_FILE";
    std::optional<QTemporaryDir> folder;
    // Only the parent finds the variable unset and creates the folder. In the child `folder` stays
    // empty, so the child neither makes a second folder nor owns the one the parent will read.
    if (!qEnvironmentVariableIsSet(fileVariable)) {
        folder.emplace();
        ASSERT_TRUE(folder->isValid());
        qputenv(fileVariable, folder->filePath(QStringLiteral("preferences.ini")).toUtf8());
    }
    const QString path = qEnvironmentVariable(fileVariable);
    const KeyShortcut recorded{2, KeyShortcut::control | KeyShortcut::shift, QStringLiteral("D")};

    // In this style the child is a newly started program, not a fork that goes on from here with a
    // copy of the parent's memory. That makes the writer a true second process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child alone, and the parent waits for it to end. std::_Exit skips
    // destructors and exit handlers, so the flush in QSettings' destructor does not happen; the
    // values must reach the file at assignment or in the single processEvents() call.
    EXPECT_EXIT(
        {
            AppPreferences writer(std::make_unique<QSettings>(path, QSettings::IniFormat));
            writer.setAiModel(QStringLiteral("  custom model "));
            writer.setCaptionMode(AppPreferences::CaptionMode::compact);
            writer.setCaptionsOpacity(0.5);
            writer.setTranscriptRetentionDays(30);
            writer.setCaptureMicrophone(true);
            writer.setLastProjectID(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
            writer.setShortcut(ShortcutAction::explain, recorded);
            QCoreApplication::processEvents();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // Has to come after the child has run, which needs the variable. Clearing it lets a repeated
    // run in the same process create a fresh folder instead of using a path that is already
    // deleted.
    qunsetenv(fileVariable);

    // Opened only after the child has ended, so it reads what that process left in the file.
    const AppPreferences reader(std::make_unique<QSettings>(path, QSettings::IniFormat));
    EXPECT_EQ(reader.aiModel(), QStringLiteral("  custom model "));
    EXPECT_EQ(reader.captionMode(), AppPreferences::CaptionMode::compact);
    EXPECT_EQ(reader.captionsOpacity(), 0.5);
    EXPECT_EQ(reader.transcriptRetentionDays(), 30);
    EXPECT_TRUE(reader.captureMicrophone());
    EXPECT_EQ(reader.lastProjectID(), QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    EXPECT_EQ(reader.shortcuts().at(ShortcutAction::explain), recorded);
    // The writer changed `explain` alone, so the other shortcuts must still come out as their
    // defaults.
    EXPECT_EQ(reader.shortcuts().at(ShortcutAction::copyLatest), defaultShortcut(ShortcutAction::copyLatest));
    EXPECT_EQ(reader.endpointingMs(), 300) << "a key the writer never set reads as its default";
}

// The argument counts only when a value that is not empty follows it; a missing or empty value
// selects the same file as no argument. Only the end of each path is compared, because the folder
// before it depends on the user and the system.
TEST(AppPreferencesFactory, TheDemoFolderSelectsTheDemoSuite)
{
    const auto standard = AppPreferences::openSettings(QStringList{"brennovale"});
    const auto demo = AppPreferences::openSettings(QStringList{"brennovale", "-demoDataFolder", "/tmp/demo"});
    const auto missingValue = AppPreferences::openSettings(QStringList{"brennovale", "-demoDataFolder"});
    const auto emptyValue = AppPreferences::openSettings(QStringList{"brennovale", "-demoDataFolder", ""});
    EXPECT_TRUE(demo->fileName().endsWith("/com.brennovale.demo.ini")) << demo->fileName().toStdString();
    EXPECT_TRUE(standard->fileName().endsWith("/Brennovale/Brennovale.ini")) << standard->fileName().toStdString();
    EXPECT_EQ(missingValue->fileName(), standard->fileName());
    EXPECT_EQ(emptyValue->fileName(), standard->fileName()); // as the database: the standard places
    // The database has to treat the empty value the same way. Otherwise one start could combine
    // the demo data of one with the standard files of the other.
    EXPECT_EQ(Database::defaultURL(QStringList{"brennovale", "-demoDataFolder", ""}),
              Database::defaultURL(QStringList{"brennovale"}));
    EXPECT_EQ(demo->format(), QSettings::IniFormat);
}

// Ties the list to the registered default, so changing that default means moving the new name to
// the front of the choices.
TEST(AppPreferencesSounds, ChoicesAreFreedesktopSoundsWithTheDefaultFirst)
{
    const QStringList choices = AppPreferences::reminderSoundChoices();
    EXPECT_EQ(choices.size(), 6);
    EXPECT_EQ(choices.first(), AppPreferences::registeredDefaults().value("meet.reminderSoundName").toString());
}

#include "AppPreferencesTests.moc"
