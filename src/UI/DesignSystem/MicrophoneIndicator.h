#pragma once

#include "Core/Models/SessionState.h"
#include "UI/DesignSystem/DS.h"

#include <QWidget>

class QLabel;
class LevelMeter;

// The microphone's state beside the status badge: nothing while it is off, its
// symbol while it starts, reconnects or failed, the symbol and a level meter while
// it is live (the symbol alone in compact mode). The tooltip says what it means.
class MicrophoneIndicator : public QWidget {
    Q_OBJECT

public:
    explicit MicrophoneIndicator(QWidget* parent = nullptr);

    void setStatus(const MicrophoneStatus& status, float level, bool compact);
    const DS::MicrophoneLook& look() const { return m_look; }
    LevelMeter* meter() const { return m_meter; }

private:
    QLabel* m_symbol;
    LevelMeter* m_meter;
    DS::MicrophoneLook m_look;
};
