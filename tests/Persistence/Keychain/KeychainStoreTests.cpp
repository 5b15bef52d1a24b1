/*
 * Runs the key store against a live keyring and checks the result through a second client, the
 * secret-tool program, so a cached answer cannot pass for a stored one. The fixture skips when no
 * keyring daemon is installed, insists on the private test session and then removes the default
 * account's items. Tests plant bytes through the second client to tell a cache hit from a keyring
 * lookup, and one uses a hook inside read to slip a change in between lookup and return. The last
 * two tests do without the fixture: one checks error texts, the other runs in a child process with
 * no reachable bus.
 */
#include "Persistence/Keychain/KeychainStore.h"

#include "Core/Utilities/DiagnosticsLog.h"
#include "support/DatabaseFixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using Service = KeychainStore::Service;
using KeychainError = KeychainStore::KeychainError;

namespace {

// SetUp clears this account alone, so a test that stores under another account has to remove that
// item itself.
const QString account = QStringLiteral("default");

// The keyring as another client sees it: secret-tool finds items by the same
// two attributes, so these helpers check what was really stored.
std::optional<QByteArray> storedBytes(Service service, const QString& forAccount = account)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("lookup"), QStringLiteral("service"), toRaw(service), QStringLiteral("account"),
                forAccount});
    // A timeout, a crash and a non-zero exit, which is how secret-tool reports that it found
    // nothing, all give nullopt. An item that exists but is empty gives an empty array instead,
    // and the blank-key test relies on that difference.
    if (!tool.waitForFinished(10000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    return tool.readAllStandardOutput();
}

// Writes an item as a foreign program would, so the store's cache learns nothing of it. The bytes
// go in unchanged, which lets a test plant text that is not UTF-8. A failed ASSERT here returns
// from this helper and not from the calling test, which goes on with the failure recorded.
void storeBehindTheStoresBack(Service service, const QByteArray& bytes)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("store"), QStringLiteral("--label=test"),
                                               QStringLiteral("service"), toRaw(service),
                                               QStringLiteral("account"), account});
    tool.write(bytes);
    // The tool reads the secret up to the end of its input, so without this close it would wait
    // until the timeout below.
    tool.closeWriteChannel();
    ASSERT_TRUE(tool.waitForFinished(10000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
}

// Counts the items under one service and the default account. A newline is put before the output
// so that a header on the very first line matches the same pattern as later ones: "[/a]...", then
// "[/b]..." on a new line, counts as 2.
int itemCount(Service service)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("search"), QStringLiteral("--all"),
                                               QStringLiteral("service"), toRaw(service),
                                               QStringLiteral("account"), account});
    // No expected count is negative, so a timeout fails the comparison and is not mistaken for an
    // empty keyring.
    if (!tool.waitForFinished(10000))
        return -1;
    // One "[/path]" header line per item.
    return int(("\n" + tool.readAllStandardOutput()).count("\n[/"));
}

// Looks for the program on the search path and says nothing about whether a daemon is running.
bool keyringInstalled() { return !QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty(); }

class KeychainStoreTests : public ::testing::Test {
protected:
    // The order of the guards matters. A skip or a failed ASSERT leaves SetUp at once and the test
    // body does not run, so the removal at the end is reached after the session check has passed.
    void SetUp() override
    {
        if (!keyringInstalled())
            GTEST_SKIP() << "gnome-keyring-daemon is not installed, so there is no keyring to test against";
        // These tests delete the program's keyring items: never against a real session.
        ASSERT_EQ(qgetenv("BRENNOVALE_TEST_SESSION"), "1")
            << "run inside scripts/with-test-services, which gives a private, unlocked keyring";
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("secret-tool")).isEmpty())
            << "secret-tool (libsecret-tools) is missing: run scripts/setup";
        for (Service service : allCases<Service>())
            KeychainStore::remove(service, account); // also empties the cache
    }
};

// Each round starts from a removed item, and the two checks before the save prove it, so what is
// read later must come from this save.
TEST_F(KeychainStoreTests, SaveStoresTheTrimmedKeyAndReadReturnsIt)
{
    struct Case {
        QString input;
        QByteArray stored;
    };
    // The first input has 12 characters and 9 are stored: two blanks and the line feed go. The
    // second keeps its inner blanks, and the third shows that text outside ASCII is stored as
    // UTF-8 and read back unchanged.
    for (const Case& c : {Case{QStringLiteral("  sk-live-1\n"), "sk-live-1"},
                          Case{QStringLiteral("\tkey with inner blank\r\n"), "key with inner blank"},
                          Case{QStringLiteral("ключ-ক"), "ключ-ক"}}) {
        SCOPED_TRACE(c.input.toStdString());
        KeychainStore::remove(Service::openAI, account);
        EXPECT_EQ(KeychainStore::read(Service::openAI, account), std::nullopt);
        EXPECT_FALSE(KeychainStore::exists(Service::openAI, account));

        KeychainStore::save(c.input, Service::openAI, account);
        EXPECT_EQ(storedBytes(Service::openAI), c.stored);
        EXPECT_EQ(KeychainStore::read(Service::openAI, account), QString::fromUtf8(c.stored));
        EXPECT_TRUE(KeychainStore::exists(Service::openAI, account));
    }
}

// A blank key separates the two questions a caller can ask: exists is true because an item is
// there, while read gives nothing because it holds no key. So exists alone does not tell that a
// key can be used.
TEST_F(KeychainStoreTests, BlankKeyIsSavedAsAnEmptyItemThatReadsAsNothing)
{
    for (const QString& blank : {QString(), QStringLiteral("   "), QStringLiteral(" \n\t\r\n")}) {
        KeychainStore::remove(Service::deepgram, account);
        EXPECT_NO_THROW(KeychainStore::save(blank, Service::deepgram, account));
        EXPECT_TRUE(KeychainStore::exists(Service::deepgram, account));
        EXPECT_EQ(storedBytes(Service::deepgram), QByteArray(""));
        EXPECT_EQ(KeychainStore::read(Service::deepgram, account), std::nullopt);
    }
}

TEST_F(KeychainStoreTests, ReadsComeFromTheCacheUntilTheStoreChangesTheItem)
{
    // A miss is not remembered.
    EXPECT_EQ(KeychainStore::read(Service::deepgram, account), std::nullopt);
    // The read above has already come back empty. Had that miss been cached, the read after this
    // line would still give nothing.
    storeBehindTheStoresBack(Service::deepgram, "from-elsewhere");
    EXPECT_EQ(KeychainStore::read(Service::deepgram, account), QStringLiteral("from-elsewhere"));

    // A hit is: a change made behind the store's back is not seen...
    storeBehindTheStoresBack(Service::deepgram, "changed-elsewhere");
    EXPECT_EQ(KeychainStore::read(Service::deepgram, account), QStringLiteral("from-elsewhere"));
    // This holds for the cached value and for the changed item alike, so it does not tell which of
    // the two exists looks at.
    EXPECT_TRUE(KeychainStore::exists(Service::deepgram, account));

    // ...but the store's own save and remove are. The save replaces the item made
    // elsewhere rather than adding a second one that a lookup might prefer.
    KeychainStore::save(QStringLiteral("second"), Service::deepgram, account);
    EXPECT_EQ(itemCount(Service::deepgram), 1);
    EXPECT_EQ(KeychainStore::read(Service::deepgram, account), QStringLiteral("second"));
    KeychainStore::remove(Service::deepgram, account);
    // A remove that left the cache alone would still answer "second" here.
    EXPECT_EQ(KeychainStore::read(Service::deepgram, account), std::nullopt);
    EXPECT_FALSE(KeychainStore::exists(Service::deepgram, account));
}

TEST_F(KeychainStoreTests, RemoveOfAMissingItemIsNoErrorAndItemsAreIndependent)
{
    // SetUp has already removed the item, so both calls meet a missing one.
    EXPECT_NO_THROW(KeychainStore::remove(Service::openAI, account));
    EXPECT_NO_THROW(KeychainStore::remove(Service::openAI, account));

    KeychainStore::save(QStringLiteral("speech-key"), Service::deepgram, account);
    KeychainStore::save(QStringLiteral("model-key"), Service::openAI, account);
    // Same service, different account: removing the default account's item below must match on
    // both attributes to leave this one in place.
    KeychainStore::save(QStringLiteral("other-account"), Service::openAI, QStringLiteral("other"));
    EXPECT_EQ(storedBytes(Service::deepgram), QByteArray("speech-key"));

    KeychainStore::remove(Service::openAI, account);
    EXPECT_FALSE(KeychainStore::exists(Service::openAI, account));
    EXPECT_EQ(KeychainStore::read(Service::deepgram, account), QStringLiteral("speech-key"));
    EXPECT_EQ(KeychainStore::read(Service::openAI, QStringLiteral("other")), QStringLiteral("other-account"));
    KeychainStore::remove(Service::openAI, QStringLiteral("other"));
    EXPECT_EQ(storedBytes(Service::openAI, QStringLiteral("other")), std::nullopt);
}

// A key with a line break inside once became two HTTP headers, the second of the
// key's choosing. Whitespace around the key is trimmed as before; inside it, any
// control character refuses the save and leaves the stored key as it was.
TEST_F(KeychainStoreTests, AKeyHoldingAControlCharacterIsRefused)
{
    // Gives every refused save something to damage; the same value is checked after each case.
    KeychainStore::save(QStringLiteral("good-key"), Service::deepgram, account);
    ASSERT_EQ(KeychainStore::read(Service::deepgram, account), QStringLiteral("good-key"));
    struct Case {
        const char* name;
        QString value;
    };
    // A hex escape takes in as many hex digits as follow it, and "k" is not one, so "\x1bkey" is
    // the escape character and then "key". The next-line character, U+0085, lies above ASCII, so a
    // check that stopped at 0x1F and 0x7F would let it through.
    const Case cases[] = {
        {"line feed", QStringLiteral("dg-key\nx-injected: yes")},
        {"carriage return", QStringLiteral("dg-key\r\nx-injected: yes")},
        {"tab", QStringLiteral("dg\tkey")},
        {"NUL", QStringLiteral("dg") + QChar(0) + QStringLiteral("key")},
        {"escape", QStringLiteral("dg\x1bkey")},
        {"delete", QStringLiteral("dg\x7fkey")},
        {"next line", QStringLiteral("dg") + QChar(0x0085) + QStringLiteral("key")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            KeychainStore::save(c.value, Service::deepgram, account);
            // This records a failure without leaving the test, so the stored value is still
            // checked and the remaining cases still run.
            ADD_FAILURE() << "saved";
        } catch (const KeychainError& error) {
            EXPECT_EQ(error.status(), KeychainError::invalidKey);
            EXPECT_EQ(error.description(), "The API key contains a line break or another control character. "
                                           "Paste the key again as one line.");
        }
        // The keyring and the store are both asked, since a refused save could have changed either
        // the item or the cached value.
        EXPECT_EQ(storedBytes(Service::deepgram), QByteArray("good-key"));
        EXPECT_EQ(KeychainStore::read(Service::deepgram, account), QStringLiteral("good-key"));
    }
}

// A read that missed the cache asks the keyring without holding the cache's lock.
// A save or remove that finishes while it waits must win: the read's older answer
// is returned to its own caller but never cached.
TEST_F(KeychainStoreTests, AReadThatStartedBeforeAChangeDoesNotCacheTheOldKey)
{
    struct Change {
        const char* name;
        std::function<void()> change;
        // What reads must give once the change is done; nullopt stands for a removed key.
        std::optional<QString> after;
    };
    const Change changes[] = {
        {"remove", [] { KeychainStore::remove(Service::openAI, account); }, std::nullopt},
        {"save", [] { KeychainStore::save(QStringLiteral("new-key"), Service::openAI, account); },
         QStringLiteral("new-key")},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        // The scenario needs a save that leaves its value out of the cache. If "old-key" were
        // cached here, the read below would answer without a lookup, the hook would not run and
        // the assertion on changed would fail.
        KeychainStore::save(QStringLiteral("old-key"), Service::openAI, account);
        bool changed = false;
        KeychainStore::setAfterLookupForTesting([&] {
            // exchange returns the old value, false on the first call and true afterwards, so the
            // change is made once even if the hook runs again.
            if (!std::exchange(changed, true))
                c.change();
        });
        const std::optional<QString> first = KeychainStore::read(Service::openAI, account);
        // The hook refers to local variables of this round, so it has to be taken out before they
        // go. It also must not run during the reads that follow.
        KeychainStore::setAfterLookupForTesting({});
        ASSERT_TRUE(changed);
        EXPECT_EQ(first, QStringLiteral("old-key")) << "what the keyring held when the read asked";
        // Asked twice because the first of these reads may go to the keyring and fill the cache,
        // while the second may be answered from the cache. Both must show the changed state.
        EXPECT_EQ(KeychainStore::read(Service::openAI, account), c.after);
        EXPECT_EQ(KeychainStore::read(Service::openAI, account), c.after);
    }
}

TEST_F(KeychainStoreTests, BytesThatAreNotUTF8ReadAsNothing)
{
    // The byte 0xFF occurs nowhere in valid UTF-8, so decoding has to fail. The item is still
    // there, which is why exists is true while read gives nothing.
    storeBehindTheStoresBack(Service::openAI, QByteArray("\xff\xfe\x80key"));
    EXPECT_TRUE(KeychainStore::exists(Service::openAI, account));
    EXPECT_EQ(KeychainStore::read(Service::openAI, account), std::nullopt);
}

TEST_F(KeychainStoreTests, ConcurrentFirstReadsAllGetTheKey)
{
    KeychainStore::save(QStringLiteral("shared-key"), Service::openAI, account);
    // Sized before any thread starts, so the references stay valid and each thread writes its own
    // element without a lock.
    std::vector<std::optional<QString>> results(8);
    std::vector<std::thread> readers;
    for (auto& result : results)
        readers.emplace_back([&result] { result = KeychainStore::read(Service::openAI, account); });
    // Joining first makes each thread's result visible to the loop that reads them.
    for (auto& reader : readers)
        reader.join();
    for (const auto& result : results)
        EXPECT_EQ(result, QStringLiteral("shared-key"));
}

// Saving, reading and working with a key leaves it in no file, no log line and no
// error text: the database, the diagnostics log, the settings and everything else
// under the private home (the keyring's own file is encrypted) are searched.
TEST_F(KeychainStoreTests, KeyNeverReachesLogsSettingsDatabaseOrAnyFileInTheClear)
{
    // The random part keeps text left by an earlier run or another test from matching the search.
    const QString key = QStringLiteral("sk-proj-") + QUuid::createUuid().toString(QUuid::WithoutBraces);

    // A Qt message handler is a plain function pointer, so the lambda can capture nothing and its
    // list and lock have to be static. The lock is needed because messages may come from other
    // threads.
    static std::mutex linesMutex;
    static QStringList lines;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
        std::lock_guard lock(linesMutex);
        lines.append(m);
    });

    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    {
        // The database, the log and the settings live in this inner block, so they are gone before
        // the files are searched.
        Database db(temp.filePath(QStringLiteral("brennovale.sqlite")));
        await(db.migrate(Migrations::all()));
        DiagnosticsLog log(temp.filePath(QStringLiteral("Logs")));
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("brennovale.com"),
                           QStringLiteral("Brennovale"));

        // The blank and the line feed make the save do its trimming, so the raw input passes
        // through the code as well as the stored key.
        KeychainStore::save(QStringLiteral(" ") + key + QStringLiteral("\n"), Service::openAI, account);
        const auto readBack = KeychainStore::read(Service::openAI, account);
        ASSERT_EQ(readBack, key);
        EXPECT_TRUE(KeychainStore::exists(Service::openAI, account));
        settings.setValue(QStringLiteral("ai.model"), QStringLiteral("gpt-4o-mini"));
        settings.sync();
        // The log line carries the length, here 8 for the prefix plus 36 for the identifier, 44,
        // and not the key.
        log.write(QStringLiteral("AI: key saved, %1 characters").arg(readBack->size()));
        await(db.execute(QStringLiteral("INSERT INTO projects (id, name, created_at, updated_at) VALUES (?, ?, '', '')"),
                         {QStringLiteral("P"), QStringLiteral("Demo")}));
        log.drain();
    }
    qInstallMessageHandler(previous);

    const QByteArray needle = key.toUtf8();
    {
        std::lock_guard lock(linesMutex);
        for (const QString& line : lines)
            EXPECT_FALSE(line.contains(key)) << line.toStdString();
    }
    int searched = 0;
    // The home folder is searched along with the temporary one because the keyring file is
    // expected there.
    for (const QString& root : {temp.path(), QDir::homePath()}) {
        // Without the Hidden filter the search would pass over dot folders such as .local and
        // .config.
        QDirIterator files(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (!file.open(QIODevice::ReadOnly))
                continue; // a file of a test running beside this one may vanish
            ++searched;
            EXPECT_FALSE(file.readAll().contains(needle)) << file.fileName().toStdString();
        }
    }
    // Keeps the test from passing because it opened next to nothing.
    EXPECT_GE(searched, 3); // at least the database, the log and the keyring file
    KeychainStore::remove(Service::openAI, account);
}

TEST(KeychainErrorTests, DescriptionIsTheLibrarysMessageElseTheStatus)
{
    // With no message the number is all there is to show. The next two checks cover a message
    // standing alone and, for notAvailable, a message behind a fixed introduction.
    EXPECT_EQ(KeychainError(-25299).description(), QStringLiteral("Keyring error -25299"));
    EXPECT_EQ(KeychainError(7, QStringLiteral("Cannot create an item in a locked collection")).description(),
              QStringLiteral("Cannot create an item in a locked collection"));
    EXPECT_EQ(KeychainError(KeychainError::notAvailable, QStringLiteral("Could not connect")).description(),
              QStringLiteral("No keyring is available: Could not connect"));
}

// Runs in a fresh child process, whose session bus address leads nowhere: saving
// must fail visibly (no fallback to a file), reading and checking give nothing.
TEST(KeychainStoreDeathTest, WithoutAKeyringSaveFailsWithAClearError)
{
    if (!keyringInstalled())
        GTEST_SKIP() << "gnome-keyring-daemon is not installed, so there is no keyring to test against";
    // The threadsafe style starts the test program anew for the child, so no bus connection made
    // by an earlier test can be carried into it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brennovale-no-bus");
            const QString key = QStringLiteral("sk-never-stored");
            try {
                // The child's exit code tells the outcome: 1 when the save went through, 2 when it
                // failed but the status, the text or a later read was wrong, and 0 when all of
                // them fit.
                KeychainStore::save(key, Service::openAI, account);
                std::fprintf(stderr, "saved without a keyring\n");
                std::exit(1);
            } catch (const KeychainError& error) {
                const bool clean = error.status() == KeychainError::notAvailable
                                   && !error.description().contains(key)
                                   && !KeychainStore::read(Service::openAI, account)
                                   && !KeychainStore::exists(Service::openAI, account);
                // EXPECT_EXIT matches its pattern against the child's standard error, so the
                // description has to be printed there.
                std::fprintf(stderr, "%s\n", qPrintable(error.description()));
                std::exit(clean ? 0 : 2);
            }
        },
        ::testing::ExitedWithCode(0), "^No keyring is available: Could not connect");
}

} // namespace
