#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;

// Keeps one running copy of the program per data folder. The copy that runs holds
// a lock file in the data folder ("brennovale.lock", locked for as long as the
// process lives) and listens on a local socket named from the folder's path; a
// later launch on the same folder finds the lock taken, asks the running copy
// through the socket to bring its main window to the front, and ends without
// opening the database. A lock left by a copy that was killed is taken over.
class RunningCopy : public QObject {
    Q_OBJECT

public:
    enum class Outcome {
        // This process is the folder's running copy (or the folder cannot hold a
        // lock and no other copy answered): go on and start.
        run,
        // Another copy runs on the folder and was asked to show itself: end now.
        handedOver,
        // Another copy holds the folder but did not answer: end now.
        unreachable,
    };

    // Claims `dataFolder` (which must exist) for this process, or hands over to
    // the copy that holds it.
    explicit RunningCopy(const QString& dataFolder, QObject* parent = nullptr);
    ~RunningCopy() override;

    RunningCopy(const RunningCopy&) = delete;
    RunningCopy& operator=(const RunningCopy&) = delete;

    Outcome outcome() const { return m_outcome; }
    // The process id of the copy that holds the folder (handedOver, unreachable).
    qint64 holder() const { return m_holder; }

    // The lock file and the socket of a data folder.
    static QString lockPath(const QString& dataFolder);
    static QString socketPath(const QString& dataFolder);

signals:
    // A later launch asked this copy to show its main window.
    void showRequested();

private:
    bool askToShow(const QString& socket) const;
    void listen(const QString& socket);

    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
    Outcome m_outcome = Outcome::run;
    qint64 m_holder = 0;
};
