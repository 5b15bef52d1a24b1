/*
 * Checks which paths SourceOpener passes on to the desktop and in what form. Each test creates its
 * files in a temporary folder and calls the opener with a callback that records the URL instead of
 * launching anything. What counts is the content and the link's target, not the file name:
 * documents go through, while programs, desktop entries, folders and absent paths must never reach
 * the callback.
 */
#include "Features/AI/SourceOpener.h"

#include "support/AsyncTest.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <vector>

namespace {

// The first bytes of a Windows program: the DOS stub and a PE header.
QByteArray windowsProgram()
{
    // Zero-filled, so that the bytes not set below are valid padding and the upper bytes of the
    // header offset are 0.
    QByteArray bytes(256, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // The four bytes at 0x3c give the position of the PE header, lowest byte first; 80 00 00 00
    // reads as 0x80, where the signature is placed next.
    bytes[0x3c] = char(0x80);
    // The length is given because the signature contains zero bytes, at which a plain string
    // conversion would stop.
    bytes.replace(0x80, 4, QByteArray("PE\0\0", 4));
    return bytes;
}

// Shared by several cases, once under its usual extension and once under a document's name.
const QByteArray desktopEntry = "[Desktop Entry]\nType=Application\nName=Notes\nExec=sh -c 'touch /tmp/opened'\n";

class SourceOpenerTest : public ::testing::Test {
protected:
    // Returns the full path, so a file can be created right inside the table of cases. The
    // executable bits are added to the file's existing permissions.
    QString write(const QString& name, const QByteArray& bytes, bool executable = false)
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        if (executable)
            file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
        return path;
    }
    QString link(const QString& name, const QString& target)
    {
        const QString path = folder.filePath(name);
        EXPECT_TRUE(QFile::link(target, path));
        return path;
    }
    // What `open` handed the opener.
    std::vector<QUrl> open(const QString& path)
    {
        std::vector<QUrl> opened;
        // The callback always reports success, so the awaited result is true exactly when the
        // callback ran; the check below holds the two together.
        const bool called = await(SourceOpener::open(path, [&](const QUrl& url) {
            opened.push_back(url);
            return true;
        }));
        EXPECT_EQ(called, !opened.empty());
        return opened;
    }

    // Each test gets a new folder, removed together with the fixture.
    QTemporaryDir folder;
};

TEST_F(SourceOpenerTest, DocumentsAreOpenedProgramsAndOddPathsAreNot)
{
    ASSERT_TRUE(folder.isValid());
    // A real program of the system serves as the ELF sample, under a name without an extension.
    QFile::copy(QStringLiteral("/bin/true"), folder.filePath(QStringLiteral("tool")));
    QDir(folder.path()).mkdir(QStringLiteral("folder"));
    // Written before the table because two cases need it: the entry itself and the link that
    // points to it.
    const QString entry = write(QStringLiteral("launcher.desktop"), desktopEntry);

    struct Case {
        const char* name;
        QString path;
        bool opens;
    };
    // The files come into being as this list is built. The shell script opens in spite of its
    // executable bit, while a Windows program named report.txt does not, so neither the permission
    // nor the extension decides.
    const std::vector<Case> cases{
        {"Markdown file", write(QStringLiteral("guide.md"), "# Guide\n\nSetup steps.\n"), true},
        {"executable shell script", write(QStringLiteral("build.sh"), "#!/bin/sh\necho built\n", true), true},
        {"desktop entry", entry, false},
        {"desktop entry named as a document", write(QStringLiteral("notes.md"), desktopEntry), false},
        {"link to a desktop entry", link(QStringLiteral("guide-link.md"), entry), false},
        {"ELF program", folder.filePath(QStringLiteral("tool")), false},
        {"Windows program", write(QStringLiteral("setup.exe"), windowsProgram()), false},
        {"Windows program under a document name", write(QStringLiteral("report.txt"), windowsProgram()), false},
        {"folder", folder.filePath(QStringLiteral("folder")), false},
        {"missing file", folder.filePath(QStringLiteral("moved.md")), false},
        {"empty path", QString(), false},
    };
    for (const Case& c : cases) {
        const std::vector<QUrl> opened = open(c.path);
        if (c.opens) {
            ASSERT_EQ(opened.size(), 1u) << c.name;
            // The canonical path is expected because the temporary folder may itself lie behind a
            // symbolic link.
            EXPECT_EQ(opened.front(), QUrl::fromLocalFile(QFileInfo(c.path).canonicalFilePath())) << c.name;
        } else {
            EXPECT_TRUE(opened.empty()) << c.name;
        }
    }
}

TEST_F(SourceOpenerTest, ALinkToADocumentOpensTheDocumentItself)
{
    ASSERT_TRUE(folder.isValid());
    const QString document = write(QStringLiteral("plan.txt"), "Plan\n");
    const std::vector<QUrl> opened = open(link(QStringLiteral("plan-link.txt"), document));
    ASSERT_EQ(opened.size(), 1u);
    // The URL must name the link's target, so what is opened is the file that was examined and not
    // a name that leads to it.
    EXPECT_EQ(opened.front(), QUrl::fromLocalFile(QFileInfo(document).canonicalFilePath()));
}

} // namespace
