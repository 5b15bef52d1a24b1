#pragma once

#include "Core/Models/RetrievedContext.h"
#include "Features/AI/SourceOpener.h"

#include <QFrame>

class LineLimitedLabel;
class QPushButton;

// One numbered source of the "Context" tab: its id badge, kind symbol, citation
// and date; the excerpt (three lines until "More" is pressed); how it was found;
// and, for a file, "Open".
class SourceCard : public QFrame {
    Q_OBJECT
public:
    SourceCard(RetrievedContext::Source source, SourceOpener::Opener opener, QWidget* parent = nullptr);

    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);

signals:
    // "Open" has handed the file to the desktop, or found it may not be opened.
    void openFinished(bool opened);

private:
    QCoro::Task<> open();

    RetrievedContext::Source m_source;
    SourceOpener::Opener m_opener;
    bool m_expanded = false;
    LineLimitedLabel* m_excerpt = nullptr;
    QPushButton* m_more = nullptr;
};
