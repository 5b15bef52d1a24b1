#pragma once

#include "Core/Models/MeetingLanguage.h"

#include <QWidget>

class QPainter;

// The meeting language's short name on a capsule ("EN", "বাং"), its full name in
// the tooltip.
class LanguageBadge : public QWidget {
    Q_OBJECT

public:
    explicit LanguageBadge(QWidget* parent = nullptr);

    MeetingLanguage language() const { return m_language; }
    void setLanguage(MeetingLanguage language);
    QString text() const;

    QSize sizeHint() const override;
    // The badge as item delegates draw it, in the list's rows.
    static QSize sizeFor(MeetingLanguage language);
    static void paint(QPainter* painter, const QRect& rect, MeetingLanguage language, const QPalette& palette);
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MeetingLanguage m_language = MeetingLanguage::english;
};
