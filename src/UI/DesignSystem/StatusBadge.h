#pragma once

#include "Core/Models/SessionState.h"

#include <QWidget>

// The session state as a coloured dot and its wording ("Live", "Paused", …), one
// element for accessibility.
class StatusBadge : public QWidget {
    Q_OBJECT

public:
    explicit StatusBadge(QWidget* parent = nullptr);

    void setStatus(const SessionState& state, double lostAudio);
    QString text() const { return m_text; }
    QColor dotColour() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SessionState::Kind m_kind = SessionState::Kind::idle;
    QString m_text;
};
