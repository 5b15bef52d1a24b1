#include "UI/Windows/MeetingReminder.h"

#include "Audio/AlertSound/AlertSound.h"

MeetingReminder::MeetingReminder(QObject* parent)
    : QObject(parent)
{
}

MeetingReminder::~MeetingReminder() = default;

void MeetingReminder::playAlert(const QString& name)
{
    AlertSound::play(name);
}
