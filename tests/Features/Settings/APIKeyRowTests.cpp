/*
 * Drives the API key settings row against a real Secret Service keyring and compares what the row
 * shows with what secret-tool reads back from outside the program. The fixture removes stored keys
 * before a test, show() waits for the row's first settled signal, and press() clicks a button and
 * waits for the work behind it. The keyring is shared by the tests, so they depend on that removal
 * for a known start. Free functions lock and unlock it over D-Bus for the locked case, and a death
 * test tries a save in a child process with no reachable bus.
 */
#include "Features/Settings/APIKeyRow.h"

#include "SettingsFixture.h"

#include <QApplication>
#include <QDBusArgument>
#include <QKeyEvent>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>

#include <cstdio>
#include <cstdlib>

using Service = KeychainStore::Service;

// A secret as the Secret Service sends it: (session, parameters, value, content type).
struct SecretStruct {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};
// Lets a QVariant carry the struct as a call argument. QtDBus learns the streaming operators
// separately, through qDBusRegisterMetaType in unlockKeyring().
Q_DECLARE_METATYPE(SecretStruct)

QDBusArgument& operator<<(QDBusArgument& argument, const SecretStruct& secret)
{
    // The begin and end calls group the four fields into one D-Bus struct of type (oayays).
    // Without them the fields would go out as four separate values and the call would not match
    // the method's signature.
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

// Must read the fields in the order operator<< writes them. The struct is just sent here, but
// qDBusRegisterMetaType needs both operators to compile.
const QDBusArgument& operator>>(const QDBusArgument& argument, SecretStruct& secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

namespace {

// The row has to store under this same account name, or the lookups and removals here would miss
// its key.
const QString account = QStringLiteral("default");
const QString secretsService = QStringLiteral("org.freedesktop.secrets");
const QString secretsPath = QStringLiteral("/org/freedesktop/secrets");

// What the keyring really holds, as another client reads it.
std::optional<QByteArray> storedBytes(Service service)
{
    // A separate process does the reading, so a value the program merely holds in memory cannot
    // pass for a stored one.
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("lookup"), QStringLiteral("service"), toRaw(service), QStringLiteral("account"), account});
    // No matching item, a tool that fails to start and a run longer than 10 seconds give nullopt
    // alike.
    if (!tool.waitForFinished(10000) || tool.exitCode() != 0)
        return std::nullopt;
    // The bytes are returned untrimmed, so a key stored with its surrounding blanks would not
    // equal the expected one.
    return tool.readAllStandardOutput();
}

// Blocks for up to 10 seconds. A failure comes back as a reply of type ErrorMessage, not as an
// exception, so callers check type().
QDBusMessage callSecrets(const QString& interface, const QString& method, const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(secretsService, secretsPath, interface, method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, 10000);
}

QDBusObjectPath defaultCollection()
{
    const QDBusMessage reply = callSecrets(QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("ReadAlias"),
                                           {QStringLiteral("default")});
    // value(0) tolerates an empty argument list: it gives an invalid QVariant, which turns into an
    // empty object path.
    return reply.arguments().value(0).value<QDBusObjectPath>();
}

// Locks the keyring the program stores into, as the desktop does when the
// screen locks or the user chooses so.
bool lockKeyring()
{
    // Lock takes an array of object paths, hence a list holding the one collection.
    const QVariantList objects{QVariant::fromValue(QList<QDBusObjectPath>{defaultCollection()})};
    const QDBusMessage reply = callSecrets(QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"), objects);
    return reply.type() == QDBusMessage::ReplyMessage;
}

// Unlocks it again with the test password, without a prompt (gnome-keyring's own
// interface for that). scripts/with-test-services unlocks with "brennovale-test"
// and a line break, and gnome-keyring keeps the line break as part of the password.
bool unlockKeyring()
{
    // Has to run before the secret is marshalled in the call below. Running it again, as when a
    // test unlocks twice, changes nothing.
    qDBusRegisterMetaType<SecretStruct>();
    // The plain algorithm means secrets travel unencrypted within the session, so the password
    // below can be sent as raw bytes without parameters. The method's second argument is a D-Bus
    // variant, which is why the string is wrapped in QDBusVariant.
    const QDBusMessage session = callSecrets(QStringLiteral("org.freedesktop.Secret.Service"),
                                             QStringLiteral("OpenSession"),
                                             {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    if (session.type() != QDBusMessage::ReplyMessage) {
        ADD_FAILURE() << "OpenSession: " << session.errorMessage().toStdString();
        return false;
    }
    // OpenSession answers with its output first and the session path second, so the path is
    // argument 1. The secret must name the session it is sent in.
    SecretStruct secret{session.arguments().value(1).value<QDBusObjectPath>(), {}, QByteArrayLiteral("brennovale-test\n"),
                        QStringLiteral("text/plain")};
    const QDBusMessage reply =
        callSecrets(QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
                    QStringLiteral("UnlockWithMasterPassword"),
                    {QVariant::fromValue(defaultCollection()), QVariant::fromValue(secret)});
    // Callers see just a bool, so the D-Bus error text is recorded here as a test failure.
    if (reply.type() != QDBusMessage::ReplyMessage)
        ADD_FAILURE() << "UnlockWithMasterPassword: " << reply.errorMessage().toStdString();
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool keyringInstalled() { return !QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty(); }

// Base for the tests that need a working keyring. It refuses to run outside the private test
// session and offers helpers that wait for the row's asynchronous work, so checks can follow
// directly.
class APIKeyRowTest : public SettingsFixture {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp at once, so neither the session check nor the removals
        // below run, and the test body is skipped too.
        if (!keyringInstalled())
            GTEST_SKIP() << "gnome-keyring-daemon is not installed, so there is no keyring to test against";
        // Must stay ahead of the loop below, which deletes keys: in an ordinary desktop session
        // that would remove the user's own.
        ASSERT_EQ(qgetenv("BRENNOVALE_TEST_SESSION"), "1")
            << "run inside scripts/with-test-services, which gives a private, unlocked keyring";
        SettingsFixture::SetUp();
        for (Service service : allCases<Service>())
            KeychainStore::remove(service, account);
    }

    std::unique_ptr<APIKeyRow> show(Service service)
    {
        auto row = std::make_unique<APIKeyRow>(service, *environment);
        // The spy is connected before show(), because showing starts the first read and a signal
        // emitted before the connection would not be counted.
        QSignalSpy settled(row.get(), &APIKeyRow::settled);
        row->show();
        // EXPECT and not ASSERT, since ASSERT needs a function returning void. On a timeout the
        // test fails but still gets the row.
        EXPECT_TRUE(spinUntil([&] { return settled.count() > 0; }));
        return row;
    }

    // Runs one of the row's buttons and waits until its keyring work is shown.
    void press(APIKeyRow& row, const QString& button)
    {
        // A new spy for each press counts from zero, so a signal left over from earlier work
        // cannot end the wait.
        QSignalSpy settled(&row, &APIKeyRow::settled);
        auto* target = child<QPushButton>(row, button);
        // A failed ASSERT leaves press() alone; the calling test goes on with its next line.
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(target->isEnabled()) << button.toStdString();
        target->click();
        // A settled signal by itself does not end the wait: the row must also no longer be busy,
        // so that checks after press() see the finished state.
        ASSERT_TRUE(spinUntil([&] { return settled.count() > 0 && !row.isBusy(); }));
    }

    QString status(APIKeyRow& row) { return child<QLabel>(row, QStringLiteral("status"))->text(); }
    // isVisibleTo() tells whether a button would show if the row did, whatever the state of the
    // window. The texts follow the order of the child widgets, so the expected lists depend on
    // that order, with Remove before Replace….
    QStringList visibleButtons(APIKeyRow& row)
    {
        QStringList texts;
        for (auto* button : row.findChildren<QPushButton*>())
            if (button->isVisibleTo(&row))
                texts << button->text();
        return texts;
    }
};

TEST_F(APIKeyRowTest, HeaderAndStatusOfEachService)
{
    // One key is stored up front so that the loop meets both states: OpenAI with a key, offering
    // Remove and Replace…, and Deepgram without one, offering Add….
    KeychainStore::save(QStringLiteral("stored-before"), Service::openAI, account);
    for (Service service : allCases<Service>()) {
        // Built here and not through show(), because the first checks concern the row before it is
        // shown.
        auto row = std::make_unique<APIKeyRow>(service, *environment);
        EXPECT_EQ(child<QGroupBox>(*row, QStringLiteral("header"))->title(),
                  service == Service::openAI ? QStringLiteral("OpenAI API key") : QStringLiteral("Deepgram API key"));
        // Nothing is read before the row is shown, and until then no button acts.
        EXPECT_EQ(status(*row), QStringLiteral("Not set"));
        EXPECT_FALSE(child<QPushButton>(*row, QStringLiteral("add"))->isEnabled());
        QSignalSpy settled(row.get(), &APIKeyRow::settled);
        row->show();
        ASSERT_TRUE(spinUntil([&] { return settled.count() > 0; }));
        EXPECT_TRUE(child<QPushButton>(*row, QStringLiteral("add"))->isEnabled());
        const bool stored = service == Service::openAI;
        EXPECT_EQ(row->isPresent(), stored);
        EXPECT_EQ(status(*row), stored ? QStringLiteral("Saved in keyring") : QStringLiteral("Not set"));
        EXPECT_EQ(visibleButtons(*row), stored ? (QStringList{QStringLiteral("Remove"), QStringLiteral("Replace…")})
                                               : QStringList{QStringLiteral("Add…")});
        bool footer = false;
        for (auto* label : row->findChildren<QLabel*>())
            footer = footer || label->text() == QStringLiteral("Stored only in your system keyring, never in the database or logs.");
        EXPECT_TRUE(footer);
    }
}

TEST_F(APIKeyRowTest, SaveNeedsMoreThanBlanksAndStoresTheTrimmedKey)
{
    auto row = show(Service::deepgram);
    QSignalSpy changed(environment.get(), &SettingsEnvironment::apiKeyChanged);
    child<QPushButton>(*row, QStringLiteral("add"))->click();
    ASSERT_TRUE(row->isEditing());
    auto* field = child<QLineEdit>(*row, QStringLiteral("newKey"));
    auto* save = child<QPushButton>(*row, QStringLiteral("save"));
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Paste API key"));
    EXPECT_EQ(visibleButtons(*row), (QStringList{QStringLiteral("Cancel"), QStringLiteral("Save")}));
    for (const QString& blank : {QString(), QStringLiteral("   "), QStringLiteral(" \t ")}) {
        field->setText(blank);
        EXPECT_FALSE(save->isEnabled()) << blank.toStdString();
    }
    // Return in the field does nothing.
    field->setText(QStringLiteral("  dg-secret-1  "));
    EXPECT_TRUE(save->isEnabled());
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // The event goes straight to the field, needing no focus, and is handled before sendEvent()
    // returns.
    QApplication::sendEvent(field, &enter);
    EXPECT_TRUE(row->isEditing());
    EXPECT_EQ(storedBytes(Service::deepgram), std::nullopt);

    press(*row, QStringLiteral("save"));
    // Of the 15 characters typed, the two blanks at each end are dropped and the 11 between them
    // are stored.
    EXPECT_EQ(storedBytes(Service::deepgram), QByteArray("dg-secret-1"));
    EXPECT_FALSE(row->isEditing());
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(status(*row), QStringLiteral("Saved in keyring"));
    EXPECT_EQ(visibleButtons(*row), (QStringList{QStringLiteral("Remove"), QStringLiteral("Replace…")}));
    EXPECT_FALSE(row->message().has_value());
    // ASSERT, because front() on an empty spy would be undefined.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.front().front().value<Service>(), Service::deepgram);
    // The other service is untouched.
    EXPECT_EQ(storedBytes(Service::openAI), std::nullopt);
}

TEST_F(APIKeyRowTest, CancelEmptiesTheFieldAndStoresNothing)
{
    auto row = show(Service::openAI);
    child<QPushButton>(*row, QStringLiteral("add"))->click();
    child<QLineEdit>(*row, QStringLiteral("newKey"))->setText(QStringLiteral("sk-typed"));
    child<QPushButton>(*row, QStringLiteral("cancel"))->click();
    EXPECT_FALSE(row->isEditing());
    EXPECT_TRUE(child<QLineEdit>(*row, QStringLiteral("newKey"))->text().isEmpty());
    // Opening the field again must not bring back the text that was cancelled.
    child<QPushButton>(*row, QStringLiteral("add"))->click();
    EXPECT_TRUE(child<QLineEdit>(*row, QStringLiteral("newKey"))->text().isEmpty());
    EXPECT_EQ(storedBytes(Service::openAI), std::nullopt);
}

TEST_F(APIKeyRowTest, RemoveDeletesTheKeyAndAMissingKeyIsNoError)
{
    KeychainStore::save(QStringLiteral("sk-old"), Service::openAI, account);
    auto row = show(Service::openAI);
    ASSERT_TRUE(row->isPresent());
    QSignalSpy changed(environment.get(), &SettingsEnvironment::apiKeyChanged);
    press(*row, QStringLiteral("remove"));
    EXPECT_EQ(storedBytes(Service::openAI), std::nullopt);
    // KeychainStore reports a missing key as nullopt too, matching the view from outside.
    EXPECT_EQ(KeychainStore::read(Service::openAI, account), std::nullopt);
    EXPECT_EQ(status(*row), QStringLiteral("Not set"));
    EXPECT_EQ(visibleButtons(*row), QStringList{QStringLiteral("Add…")});
    EXPECT_EQ(changed.count(), 1);

    // Removed behind the row's back: removing again shows no message.
    KeychainStore::save(QStringLiteral("sk-again"), Service::openAI, account);
    QSignalSpy settled(row.get(), &APIKeyRow::settled);
    // After the first removal the row believes there is no key. The refresh lets it find sk-again
    // and offer Remove, which press() needs enabled. Deleting the key directly afterwards leaves
    // the row out of date, so its next removal meets a missing item.
    row->refresh();
    ASSERT_TRUE(spinUntil([&] { return settled.count() > 0; }));
    KeychainStore::remove(Service::openAI, account);
    press(*row, QStringLiteral("remove"));
    EXPECT_FALSE(row->message().has_value());
    EXPECT_EQ(status(*row), QStringLiteral("Not set"));
}

TEST_F(APIKeyRowTest, AKeyWithALineBreakInsideIsRefusedInTheRow)
{
    auto row = show(Service::deepgram);
    child<QPushButton>(*row, QStringLiteral("add"))->click();
    // The tab sits between other characters, so trimming at the ends leaves it in place and the
    // save is refused.
    child<QLineEdit>(*row, QStringLiteral("newKey"))->setText(QStringLiteral("dg\tkey"));
    press(*row, QStringLiteral("save"));
    // Guards the dereferences of the optional below.
    ASSERT_TRUE(row->message().has_value());
    EXPECT_EQ(*row->message(), QStringLiteral("The API key contains a line break or another control character. "
                                              "Paste the key again as one line."));
    EXPECT_EQ(child<QLabel>(*row, QStringLiteral("message"))->text(), *row->message());
    EXPECT_EQ(status(*row), QStringLiteral("Not set"));
    // A failed save still leaves editing with an empty field.
    EXPECT_FALSE(row->isEditing());
    EXPECT_TRUE(child<QLineEdit>(*row, QStringLiteral("newKey"))->text().isEmpty());

    // The message stays until a save succeeds.
    child<QPushButton>(*row, QStringLiteral("add"))->click();
    child<QLineEdit>(*row, QStringLiteral("newKey"))->setText(QStringLiteral("dg-good"));
    press(*row, QStringLiteral("save"));
    EXPECT_FALSE(row->message().has_value());
    // With no message the label itself is hidden from the row.
    EXPECT_FALSE(child<QLabel>(*row, QStringLiteral("message"))->isVisibleTo(row.get()));
}

TEST_F(APIKeyRowTest, ALockedKeyringRefusesTheSaveAndTheRowSaysSo)
{
    // Has to come before the lock, since a locked keyring refuses saves.
    KeychainStore::save(QStringLiteral("dg-before-lock"), Service::deepgram, account);
    ASSERT_TRUE(lockKeyring());
    // The destructor also runs when an ASSERT below ends the test early; otherwise the shared
    // keyring would stay locked for the tests that follow. Being declared before the row, it
    // unlocks after the row is destroyed. On the normal path the keyring is already unlocked by
    // then, and a second unlock must succeed as well.
    struct Unlock {
        ~Unlock() { EXPECT_TRUE(unlockKeyring()); }
    } unlockAfterwards;

    auto row = show(Service::deepgram);
    // The item is there, locked.
    EXPECT_EQ(status(*row), QStringLiteral("Saved in keyring"));
    // The button named add opens the field here too, although a key is present.
    child<QPushButton>(*row, QStringLiteral("add"))->click();
    child<QLineEdit>(*row, QStringLiteral("newKey"))->setText(QStringLiteral("dg-while-locked"));
    press(*row, QStringLiteral("save"));
    ASSERT_TRUE(row->message().has_value());
    EXPECT_FALSE(row->message()->isEmpty());
    // The message must not repeat the key that was typed.
    EXPECT_FALSE(row->message()->contains(QStringLiteral("dg-while-locked")));
    EXPECT_FALSE(row->isEditing());
    EXPECT_EQ(status(*row), QStringLiteral("Saved in keyring"));

    // The value cannot be read while locked, so the unlock precedes the lookup. Finding the old
    // key proves that the refused save replaced nothing.
    ASSERT_TRUE(unlockKeyring());
    EXPECT_EQ(storedBytes(Service::deepgram), QByteArray("dg-before-lock"));
}

// In a fresh child process whose session bus leads nowhere: the row shows the
// error, and the key is written nowhere.
TEST(APIKeyRowDeathTest, WithoutAKeyringTheRowShowsTheError)
{
    if (!keyringInstalled())
        GTEST_SKIP() << "gnome-keyring-daemon is not installed, so there is no keyring to test against";
    // In this style the child runs the test binary afresh instead of continuing from a fork.
    // QtDBus keeps its session bus connection once made, so the address must be changed in a
    // process that has not connected yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code: 0 when the row's state is as expected, 2 when it is
    // not, 3 when the first read does not settle and 4 when the save does not. The row's message
    // goes to stderr, where the pattern at the end is matched.
    EXPECT_EXIT(
        {
            qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brennovale-no-bus");
            QTemporaryDir folder;
            AppPreferences preferences(
                std::make_unique<QSettings>(folder.filePath(QStringLiteral("p.ini")), QSettings::IniFormat));
            TestEnvironment environment(preferences);
            APIKeyRow row(Service::openAI, environment);
            QSignalSpy settled(&row, &APIKeyRow::settled);
            row.show();
            if (!spinUntil([&] { return settled.count() > 0; }))
                std::exit(3);
            row.findChild<QPushButton*>(QStringLiteral("add"))->click();
            row.findChild<QLineEdit*>(QStringLiteral("newKey"))->setText(QStringLiteral("sk-never-stored"));
            settled.clear();
            row.findChild<QPushButton*>(QStringLiteral("save"))->click();
            if (!spinUntil([&] { return settled.count() > 0 && !row.isBusy(); }))
                std::exit(4);
            const QString shown = row.findChild<QLabel*>(QStringLiteral("message"))->text();
            std::fprintf(stderr, "%s\n", qPrintable(shown));
            const bool clean = row.message() == shown && !shown.contains(QStringLiteral("sk-never-stored"))
                               && !row.isPresent() && !row.isEditing()
                               && row.findChild<QLabel*>(QStringLiteral("status"))->text() == QStringLiteral("Not set");
            std::exit(clean ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "No keyring is available: ");
}

} // namespace
