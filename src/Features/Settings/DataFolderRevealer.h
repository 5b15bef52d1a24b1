#pragma once

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>

// Shows a file selected in the desktop's file manager: through the
// org.freedesktop.FileManager1 interface on the session bus, else by opening the
// folder that holds it.
class DataFolderRevealer {
public:
    using Opener = std::function<bool(const QUrl&)>;

    // `openFolder` opens a folder when no file manager answers (the desktop's
    // default handler unless a test gives another).
    explicit DataFolderRevealer(Opener openFolder = {});

    // True when the file manager or the folder opener took the request.
    QCoro::Task<bool> reveal(QString file) const;

private:
    Opener m_openFolder;
};
