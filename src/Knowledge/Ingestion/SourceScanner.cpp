#include "Knowledge/Ingestion/SourceScanner.h"

#include "Core/Utilities/PathExtension.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace {

const QSet<QString>& excludedDirectories()
{
    static const QSet<QString> names{
        u".git"_qs, u".svn"_qs, u".hg"_qs, u"node_modules"_qs, u"vendor"_qs, u"bower_components"_qs,
        u"build"_qs, u"dist"_qs, u"out"_qs, u"target"_qs, u".build"_qs, u"DerivedData"_qs, u"Pods"_qs,
        u"Carthage"_qs, u".next"_qs, u".nuxt"_qs, u".output"_qs, u".svelte-kit"_qs, u"coverage"_qs,
        u"__pycache__"_qs, u".venv"_qs, u"venv"_qs, u"env"_qs, u".tox"_qs, u".mypy_cache"_qs,
        u".pytest_cache"_qs, u".idea"_qs, u".vscode"_qs, u".gradle"_qs, u".terraform"_qs, u".cache"_qs,
        u"tmp"_qs, u"temp"_qs, u"logs"_qs, u"storage"_qs, u"bootstrap/cache"_qs, u".dart_tool"_qs,
        u".swiftpm"_qs, u".expo"_qs, u"public/build"_qs, u"public/hot"_qs,
    };
    return names;
}

const QSet<QString>& codeExtensions()
{
    static const QSet<QString> extensions{
        u"swift"_qs, u"php"_qs, u"js"_qs, u"jsx"_qs, u"mjs"_qs, u"cjs"_qs, u"ts"_qs, u"tsx"_qs, u"vue"_qs,
        u"svelte"_qs, u"py"_qs, u"rb"_qs, u"go"_qs, u"rs"_qs, u"java"_qs, u"kt"_qs, u"kts"_qs, u"c"_qs,
        u"h"_qs, u"cc"_qs, u"cpp"_qs, u"hpp"_qs, u"m"_qs, u"mm"_qs, u"cs"_qs, u"scala"_qs, u"sql"_qs,
        u"sh"_qs, u"bash"_qs, u"zsh"_qs, u"css"_qs, u"scss"_qs, u"less"_qs, u"html"_qs, u"htm"_qs,
        u"dart"_qs, u"lua"_qs, u"r"_qs, u"pl"_qs, u"ex"_qs, u"exs"_qs, u"erl"_qs, u"hs"_qs, u"gradle"_qs,
        u"tf"_qs, u"graphql"_qs, u"gql"_qs, u"proto"_qs, u"blade"_qs,
    };
    return extensions;
}

bool isExcludedDirectoryName(const QString& name) { return excludedDirectories().contains(name); }

// The file's own status, never its link target's.
bool fileStatus(const QString& path, struct stat& status)
{
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

QString lastComponent(const QString& path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

QStringList directoryEntries(const QString& path)
{
    QStringList names;
    DIR* directory = ::opendir(QFile::encodeName(path).constData());
    if (!directory)
        return names;
    while (const dirent* entry = ::readdir(directory)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        names.append(QFile::decodeName(name));
    }
    ::closedir(directory);
    names.sort(); // a stable order, whatever the file system's
    return names;
}

} // namespace

// One scan's result and taken paths.
class SourceScanner::Collector {
public:
    Result result;

    // Once set, no later candidate can change the result: the scan stops.
    bool finished() const { return result.truncated; }

    void consider(const QString& path)
    {
        if (m_taken.size() >= maxFiles) {
            result.truncated = true;
            return;
        }
        const QString clean = QDir::cleanPath(path);
        if (m_taken.contains(clean))
            return;
        const std::optional<DocumentKind> kind = kindOfName(lastComponent(clean));
        struct stat status {};
        if (!kind || !fileStatus(clean, status) || !S_ISREG(status.st_mode) || status.st_size < 1
            || status.st_size > sizeLimit(*kind)) {
            ++result.skipped;
            return;
        }
        m_taken.insert(clean);
        result.files.append(QUrl::fromLocalFile(clean));
    }

    // Depth first, each folder's entries in name order. Links are neither
    // followed nor taken; excluded folders are cut off with everything below them.
    void enumerate(const QString& root)
    {
        struct Folder {
            QString path;
            QStringList names;
            qsizetype next = 0;
        };
        std::vector<Folder> folders;
        folders.push_back({root, directoryEntries(root)});
        while (!folders.empty() && !finished()) {
            Folder& folder = folders.back();
            if (folder.next >= folder.names.size()) {
                folders.pop_back();
                continue;
            }
            const QString name = folder.names[folder.next++];
            const QString path = folder.path + u'/' + name;
            struct stat status {};
            if (!fileStatus(path, status)) {
                consider(path);
                continue;
            }
            if (S_ISLNK(status.st_mode))
                continue;
            if (S_ISDIR(status.st_mode)) {
                if (isExcludedDirectoryName(name)
                    || isExcludedDirectoryName(lastComponent(folder.path) + u'/' + name))
                    continue;
                folders.push_back({path, directoryEntries(path)}); // invalidates `folder`
                continue;
            }
            consider(path);
        }
    }

private:
    QSet<QString> m_taken;
};

SourceScanner::Result SourceScanner::scan(const QList<QUrl>& urls, std::chrono::milliseconds gitLimit)
{
    Collector collector;
    for (const QUrl& url : urls) {
        if (collector.finished())
            break;
        const QString path = QDir::cleanPath(url.toLocalFile());
        struct stat status {};
        if (path.isEmpty() || !fileStatus(path, status))
            continue; // nothing there: not counted
        // A link the user chose to a folder (a linked Documents folder) is that
        // folder, as the file manager shows it; it is read through the link's
        // path, and links inside it are never followed.
        struct stat target {};
        if (S_ISLNK(status.st_mode) && ::stat(QFile::encodeName(path).constData(), &target) == 0
            && S_ISDIR(target.st_mode))
            status = target;
        if (!S_ISDIR(status.st_mode)) {
            collector.consider(path);
            continue;
        }
        if (const std::optional<QStringList> listed = gitFiles(path, gitLimit)) {
            for (const QString& file : *listed) {
                if (collector.finished())
                    break;
                if (!isInExcludedDirectory(file, path))
                    collector.consider(file);
            }
        } else {
            collector.enumerate(path);
        }
    }
    return collector.result;
}

std::optional<DocumentKind> SourceScanner::kind(const QUrl& url)
{
    return kindOfName(url.fileName());
}

std::optional<DocumentKind> SourceScanner::kindOfName(QStringView fileName)
{
    const QString name = fileName.toString().toLower();
    if (isExcludedFile(name))
        return std::nullopt;
    const QString extension = pathExtension(name);
    if (extension == u"md" || extension == u"markdown" || extension == u"mdx")
        return DocumentKind::markdown;
    if (extension == u"txt" || extension == u"text" || extension == u"rst" || extension == u"adoc"
        || extension == u"org")
        return DocumentKind::text;
    if (extension == u"pdf")
        return DocumentKind::pdf;
    if (extension == u"docx" || extension == u"doc" || extension == u"rtf" || extension == u"odt")
        return DocumentKind::richText;
    if (extension == u"csv" || extension == u"tsv")
        return DocumentKind::table;
    if (extension == u"json" || extension == u"jsonl" || extension == u"yaml" || extension == u"yml"
        || extension == u"toml" || extension == u"xml")
        return DocumentKind::data;
    if (extension.isEmpty()) {
        if (name.startsWith(u"readme") || name == u"license" || name == u"changelog")
            return DocumentKind::text;
        return std::nullopt;
    }
    if (codeExtensions().contains(extension))
        return DocumentKind::code;
    return std::nullopt;
}

bool SourceScanner::isExcludedFile(QStringView name)
{
    static constexpr std::array<QStringView, 2> prefixes{u".env", u".ds_store"};
    static constexpr std::array<QStringView, 18> suffixes{
        u".pem", u".key", u".p12", u".pfx", u".keystore", u".jks", u".cer", u".crt", u".der",
        u".gpg", u".asc", u".ovpn", u".kdbx", u".sqlite", u".db", u".min.js", u".min.css", u".map",
    };
    static constexpr std::array<QStringView, 11> secretPrefixes{
        u"id_rsa", u"id_dsa", u"id_ecdsa", u"id_ed25519", u"credentials", u"secrets",
        u".npmrc", u".pypirc", u".netrc", u".htpasswd", u"service-account",
    };
    static constexpr std::array<QStringView, 11> lockFiles{
        u"package-lock.json", u"yarn.lock", u"pnpm-lock.yaml", u"composer.lock", u"podfile.lock", u"cargo.lock",
        u"gemfile.lock", u"poetry.lock", u"package.resolved", u"mix.lock", u"go.sum",
    };
    const auto any = [](const auto& list, auto test) { return std::any_of(list.begin(), list.end(), test); };
    return any(prefixes, [&](QStringView prefix) { return name.startsWith(prefix); })
        || any(suffixes, [&](QStringView suffix) { return name.endsWith(suffix); })
        || any(secretPrefixes, [&](QStringView prefix) { return name.startsWith(prefix); })
        || any(lockFiles, [&](QStringView lockFile) { return name == lockFile; });
}

qint64 SourceScanner::sizeLimit(DocumentKind kind)
{
    constexpr qint64 mebibyte = 1024 * 1024;
    return kind == DocumentKind::pdf || kind == DocumentKind::richText ? 60 * mebibyte : 10 * mebibyte;
}

bool SourceScanner::isInExcludedDirectory(const QString& path, const QString& root)
{
    const QStringList components = path.mid(QDir::cleanPath(root).size()).split(u'/', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < components.size(); ++i) {
        if (isExcludedDirectoryName(components[i]))
            return true;
        if (i > 0 && isExcludedDirectoryName(components[i - 1] + u'/' + components[i]))
            return true;
    }
    return false;
}

std::optional<QStringList> SourceScanner::gitFiles(const QString& folder, std::chrono::milliseconds limit)
{
    const QString git = QStandardPaths::findExecutable(QStringLiteral("git"));
    if (git.isEmpty())
        return std::nullopt;

    QProcess process;
    process.setProgram(git);
    // A dropped repository's own configuration is read by git, and
    // core.fsmonitor names a program that ls-files would run: never let it.
    process.setArguments({u"-c"_qs, u"core.fsmonitor=false"_qs, u"-C"_qs, folder, u"ls-files"_qs, u"-z"_qs,
                          u"--cached"_qs, u"--others"_qs, u"--exclude-standard"_qs});
    // Variables that point git at another repository or index are not ours to pass on.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : environment.keys()) {
        if (name.startsWith(u"GIT_"))
            environment.remove(name);
    }
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(-1))
        return std::nullopt;
    if (!process.waitForFinished(int(limit.count()))) {
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;

    const QByteArray output = process.readAllStandardOutput();
    QStringList files;
    for (const QByteArray& piece : output.split('\0')) {
        if (piece.isEmpty())
            continue;
        QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
        const QString relative = utf8.decode(piece);
        if (utf8.hasError())
            continue;
        files.append(QDir::cleanPath(folder + u'/' + relative));
    }
    return files;
}
