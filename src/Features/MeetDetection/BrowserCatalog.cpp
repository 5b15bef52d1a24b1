/*
 * Decides whether a process or window belongs to a web browser, going by what the desktop itself
 * records: the applications tied to https links in desktop files and mimeapps lists. A reload
 * gathers the ids of those applications and reduces them to two sets, lower-case class names and
 * resolved program paths. A question is matched against the paths first and the class names after,
 * and its verdict is remembered until the next reload clears it. Files that cannot be opened count
 * as empty, so an absent list or folder just adds nothing.
 */
#include "Features/MeetDetection/BrowserCatalog.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

constexpr auto httpsHandler = "x-scheme-handler/https";

QStringList environmentList(const char* home, const QString& homeFallback, const char* dirs,
                            const QString& dirsFallback)
{
    // The user's own folder comes first and the system's follow in the order given, which is the
    // precedence reload relies on. A variable that is set but empty takes the fallback, like an
    // unset one.
    QStringList list;
    const QString first = qEnvironmentVariable(home);
    list << (first.isEmpty() ? homeFallback : first);
    QString rest = qEnvironmentVariable(dirs);
    if (rest.isEmpty())
        rest = dirsFallback;
    // Empty parts are skipped, so "/a::/b" gives two folders; an empty one would make reload look
    // in "/applications" at the root.
    for (const QString& dir : rest.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        list << dir;
    return list;
}

// The keys of one group of a desktop or mimeapps file (no localised keys).
QHash<QString, QString> readGroup(const QString& path, QLatin1String group)
{
    QHash<QString, QString> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return values;
    bool inGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // The whole header is compared, so "[Desktop Action new-window]" ends "[Desktop
            // Entry]" and the Exec of an action is not taken for the application's own.
            inGroup = line == QLatin1Char('[') + group + QLatin1Char(']');
            continue;
        }
        if (!inGroup)
            continue;
        // The split is at the first equals sign, so "Exec=env A=1 surf" keeps "env A=1 surf" as
        // its value. Lines without a sign, or with nothing before it, are passed over.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        // The first value of a key stands, also when the group appears again further down.
        if (!values.contains(key))
            values.insert(key, line.mid(equals + 1).trimmed());
    }
    return values;
}

QStringList splitList(const QString& value)
{
    // These lists customarily end in a semicolon, which would otherwise add an empty entry.
    return value.split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

// The program of an Exec line: its first word (quotes honoured), after "env" and
// its VAR=value words.
QString execProgram(const QString& exec)
{
    // For example, env LANG=C "/opt/my surf/run" %u splits into four words, and the result is
    // /opt/my surf/run.
    QStringList words;
    QString word;
    bool quoted = false;
    // Set once a quote is met, so that an empty pair of quotes still counts as a word.
    bool any = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
            any = true;
        } else if (c == QLatin1Char('\\') && quoted && i + 1 < exec.size()) {
            // Within quotes a backslash makes the next character literal, so an escaped quote does
            // not end the quoted part. Outside quotes the backslash is kept as an ordinary
            // character.
            word += exec[++i];
        } else if (c.isSpace() && !quoted) {
            if (any || !word.isEmpty())
                words << word;
            word.clear();
            any = false;
        } else {
            word += c;
        }
    }
    // The last word has no space after it to close it.
    if (any || !word.isEmpty())
        words << word;
    qsizetype index = 0;
    // The file name is compared, so "/usr/bin/env" is recognised as well as "env".
    if (index < words.size() && QFileInfo(words[index]).fileName() == QLatin1String("env")) {
        ++index;
        while (index < words.size() && words[index].contains(QLatin1Char('=')))
            ++index;
    }
    return index < words.size() ? words[index] : QString();
}

// Programs that start other applications: their path says nothing of the browser.
bool isLauncher(const QString& name)
{
    // Were these let through, a browser started as "flatpak run …" would put flatpak itself into
    // the program set, and any process running flatpak would pass for a browser.
    static const QSet<QString> launchers{QStringLiteral("env"),   QStringLiteral("flatpak"), QStringLiteral("snap"),
                                         QStringLiteral("sh"),    QStringLiteral("bash"),    QStringLiteral("dash"),
                                         QStringLiteral("bwrap"), QStringLiteral("gtk-launch"),
                                         QStringLiteral("xdg-open")};
    return launchers.contains(name);
}

QString canonicalProgram(const QString& program)
{
    if (program.isEmpty())
        return {};
    // A bare name is looked up in PATH; anything with a slash is taken as a path.
    const QString path = program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        return {};
    // Links are resolved because a running process is known by its real file, not by the link it
    // was started through. The result is empty when the file does not exist.
    return QFileInfo(path).canonicalFilePath();
}

} // namespace

BrowserCatalog::Locations BrowserCatalog::Locations::standard()
{
    return {environmentList("XDG_DATA_HOME", QDir::homePath() + QStringLiteral("/.local/share"), "XDG_DATA_DIRS",
                            QStringLiteral("/usr/local/share:/usr/share")),
            environmentList("XDG_CONFIG_HOME", QDir::homePath() + QStringLiteral("/.config"), "XDG_CONFIG_DIRS",
                            QStringLiteral("/etc/xdg"))};
}

// The function must hold a callable: isBrowser calls it for a positive pid, and an empty
// std::function throws when called.
BrowserCatalog::BrowserCatalog(Locations locations, std::function<QString(qint64)> executableOf)
    : m_locations(std::move(locations))
    , m_executableOf(std::move(executableOf))
{
}

bool BrowserCatalog::isMeetWebApp(const QString& instance)
{
    return instance == QLatin1String(meetWebAppClass);
}

bool BrowserCatalog::isBrowser(qint64 pid, const QString& instance, const QString& className)
{
    // The line breaks keep the parts apart: without them pid 1 with instance "2x" and pid 12 with
    // instance "x" would share a key.
    const QString cacheKey = QString::number(pid) + QLatin1Char('\n') + instance + QLatin1Char('\n') + className;
    if (const auto cached = m_verdicts.constFind(cacheKey); cached != m_verdicts.constEnd())
        return *cached;
    // The timer is invalid until the first load, so the first question triggers one. This has to
    // happen before the verdict is worked out, since it replaces the sets consulted below. The
    // cast makes the multiplication 64-bit.
    if (!m_loadedAt.isValid() || m_loadedAt.elapsed() > qint64(reloadSeconds) * 1000)
        reload();

    bool verdict = isMeetWebApp(instance);
    if (!verdict && pid > 0) {
        // An empty path means the program is unknown, and the class names then decide.
        const QString executable = m_executableOf(pid);
        verdict = !executable.isEmpty() && m_executables.contains(executable);
    }
    if (!verdict)
        verdict = (!instance.isEmpty() && m_classes.contains(instance.toLower()))
                  || (!className.isEmpty() && m_classes.contains(className.toLower()));
    m_verdicts.insert(cacheKey, verdict);
    return verdict;
}

void BrowserCatalog::reload()
{
    // Started whatever the search finds, so a system without a matching browser is not scanned
    // again on each new question.
    m_loadedAt.start();
    m_verdicts.clear();

    // Desktop files by id; the first folder that has an id wins.
    QHash<QString, QString> entries;
    for (const QString& base : m_locations.dataDirs) {
        const QString folder = base + QStringLiteral("/applications");
        QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // A file in a subfolder gets the folder into its id, as the desktop entry standard has
            // it: "kde/surf.desktop" becomes "kde-surf.desktop". The mimeapps lists use this form.
            QString id = QDir(folder).relativeFilePath(path);
            id.replace(QLatin1Char('/'), QLatin1Char('-'));
            if (!entries.contains(id))
                entries.insert(id, path);
        }
    }

    // Ids come from two sources, the associations in the mimeapps lists and the MimeType of the
    // desktop files; the set makes an id found in both count once.
    QSet<QString> browserIDs;
    QStringList mimeLists;
    for (const QString& dir : m_locations.configDirs)
        mimeLists << dir + QStringLiteral("/mimeapps.list");
    for (const QString& dir : m_locations.dataDirs)
        mimeLists << dir + QStringLiteral("/applications/mimeapps.list");
    for (const QString& list : mimeLists) {
        for (const QLatin1String group : {QLatin1String("Default Applications"), QLatin1String("Added Associations")}) {
            for (const QString& id : splitList(readGroup(list, group).value(QLatin1String(httpsHandler))))
                browserIDs.insert(id);
        }
    }
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        const auto values = readGroup(it.value(), QLatin1String("Desktop Entry"));
        if (splitList(values.value(QStringLiteral("MimeType"))).contains(QLatin1String(httpsHandler)))
            browserIDs.insert(it.key());
    }

    QSet<QString> classes;
    QSet<QString> executables;
    for (const QString& id : browserIDs) {
        const QString path = entries.value(id);
        // A list may still name an application that has no desktop file any more.
        if (path.isEmpty())
            continue;
        const auto values = readGroup(path, QLatin1String("Desktop Entry"));
        // As the first folder's file stands for the id, a user's copy marked Hidden also takes out
        // the system's entry.
        if (values.value(QStringLiteral("Hidden")) == QLatin1String("true"))
            continue;
        // The ids left here were found among the *.desktop files, so the chop removes just that
        // suffix. "org.example.Surf.desktop" gives the classes "org.example.surf" and, from the
        // last part, "surf".
        const QString stem = id.chopped(int(qstrlen(".desktop")));
        classes.insert(stem.toLower());
        if (stem.contains(QLatin1Char('.')))
            classes.insert(stem.section(QLatin1Char('.'), -1).toLower());
        if (const QString wmClass = values.value(QStringLiteral("StartupWMClass")); !wmClass.isEmpty())
            classes.insert(wmClass.toLower());
        // TryExec holds a program and not a command line, so it is not split into words.
        for (const QString& program : {execProgram(values.value(QStringLiteral("Exec"))),
                                       values.value(QStringLiteral("TryExec"))}) {
            const QString name = QFileInfo(program).fileName();
            if (program.isEmpty() || isLauncher(name))
                continue;
            classes.insert(name.toLower());
            // The class name above is kept even when the program cannot be found; the path set
            // takes files that exist.
            if (const QString canonical = canonicalProgram(program); !canonical.isEmpty())
                executables.insert(canonical);
        }
    }
    // The sets are replaced whole, so applications removed since the last load drop out.
    m_classes = std::move(classes);
    m_executables = std::move(executables);
}

QString BrowserCatalog::processExecutable(qint64 pid)
{
    // The target is empty when the process has ended or its link may not be read.
    QString target = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    // Linux adds this suffix when the running file was removed or replaced, as an update does
    // while the browser is open. With it left on, "/opt/surf/surf (deleted)" would match no known
    // program.
    if (target.endsWith(QLatin1String(" (deleted)")))
        target.chop(int(qstrlen(" (deleted)")));
    return target;
}
