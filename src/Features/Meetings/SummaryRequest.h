#pragma once

#include <QObject>
#include <QString>

#include <optional>

// The id of the meeting whose summary the main window is to open. The "open
// summary" shortcut and the project page's review banner set it; the project page
// switches to its meetings, and the project's meeting list opens the meeting's
// sheet on its Summary tab and clears it. The composition root owns the one
// instance; views hold it weakly.
class SummaryRequest : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    const std::optional<QString>& meetingID() const { return m_meetingID; }
    // Every assignment is announced, also a repeated one.
    void set(const std::optional<QString>& meetingID)
    {
        m_meetingID = meetingID;
        emit changed(m_meetingID);
    }

signals:
    void changed(const std::optional<QString>& meetingID);

private:
    std::optional<QString> m_meetingID;
};
