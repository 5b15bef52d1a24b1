#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <chrono>

class QLocalServer;

// Keeps one running copy of the program per data folder. The copy that runs holds
// a lock on the file "brennovale.lock" in the data folder (a kernel lock on the
// open file, so it ends with the process however the process ends: a lock left
// by a crashed copy is no lock, even when its process id has been given to
// another program since) and listens on a local socket named from the folder's
// path. A later launch on the same folder finds the lock taken, asks the running
// copy through the socket to bring its main window to the front, and ends without
// opening the database. The file also names its holder (process id, start time,
// data folder), so a copy that does not answer can be named to the user.
//
// A folder that cannot hold the lock (read-only, full, the lock file not
// writable) is no folder to write to: the launch runs without writing
// (`readOnly`), unless a copy already running on it answers.
class RunningCopy : public QObject {
    Q_OBJECT

public:
    enum class Outcome {
        // This process holds the folder: go on and start.
        run,
        // The folder cannot hold the lock and no other copy answered: start, but
        // write nothing to the folder (`lockFailure` says why).
        readOnly,
        // Another copy runs on the folder and was asked to show itself: end now.
        handedOver,
        // Another copy holds the folder but did not answer: tell the user
        // (`notice`) and end.
        unreachable,
    };

    // What a launch that cannot run tells the user, in a message box.
    struct Notice {
        QString title;
        QString text;
        QString informativeText;
    };

    // How long a launch keeps asking a copy that holds the folder; a copy listens
    // right after it took the lock, but a loaded machine may be slow to answer.
    static constexpr std::chrono::milliseconds defaultHandOverTime{10000};

    // Claims `dataFolder` (which must exist) for this process, or hands over to
    // the copy that holds it.
    explicit RunningCopy(const QString& dataFolder, std::chrono::milliseconds handOverTime = defaultHandOverTime,
                         QObject* parent = nullptr);
    ~RunningCopy() override;

    RunningCopy(const RunningCopy&) = delete;
    RunningCopy& operator=(const RunningCopy&) = delete;

    Outcome outcome() const { return m_outcome; }
    const QString& dataFolder() const { return m_folder; }
    // The process id of the copy that holds the folder (unreachable), when the
    // lock names it and that process is still the one that wrote it; else 0.
    qint64 holder() const { return m_holder; }
    // When that copy started (invalid when not known).
    const QDateTime& holderStarted() const { return m_holderStarted; }
    // Why the folder could not be locked (readOnly).
    const QString& lockFailure() const { return m_lockFailure; }
    // The message box of an unreachable holder.
    Notice notice() const;

    // The lock file and the socket of a data folder.
    static QString lockPath(const QString& dataFolder);
    static QString socketPath(const QString& dataFolder);

signals:
    // A later launch asked this copy to show its main window.
    void showRequested();

private:
    enum class Claim { taken, held, impossible };
    Claim claim(const QString& path);
    void readHolder(int descriptor);
    bool askToShow(const QString& socket) const;
    void listen(const QString& socket);

    QString m_folder;
    int m_lock = -1; // the locked lock file while this copy holds the folder
    QLocalServer* m_server = nullptr;
    Outcome m_outcome = Outcome::run;
    qint64 m_holder = 0;
    QDateTime m_holderStarted;
    QString m_lockFailure;
};
