#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Named alert sounds of the freedesktop sound theme ("complete", "bell", …),
// played through libcanberra on the audio server. An alert is heard twice: the
// sound, then a copy of it shortly after (replayDelay).
//
// Everything that touches the disk or the audio server runs on the thread
// "brennovale.alert", so play() never blocks its caller.
class AlertSound {
public:
    // The sound played when the asked one does not exist: the registered default
    // of "meet.reminderSoundName".
    static constexpr const char* fallbackName = "complete";

    struct Sound {
        QString name;    // the sound-theme name that was found
        QString file;    // the file the theme gives for it
        double duration; // seconds; 0 when the file's length cannot be read
    };

    // Plays the sound of the given name (else the fallback, else nothing) and
    // replays it after replayDelay(duration). Returns at once.
    static void play(const QString& name);

    // The sound that play(name) plays: the name, else the fallback, else none.
    static std::optional<Sound> resolve(const QString& name, const QStringList& dataDirs = standardDataDirs());

    // The file of a sound-theme name in the "freedesktop" theme (and the themes it
    // inherits), looked up in `dataDirs`/sounds as the sound-theme rules say: the
    // stereo directories, then the theme-less sounds; a name not found is tried
    // again without its last dash-separated part ("message-new-instant", then
    // "message-new", then "message"). A sound the theme disables has no file.
    static std::optional<QString> findFile(const QString& name, const QStringList& dataDirs);

    // $XDG_DATA_HOME and $XDG_DATA_DIRS, in that order.
    static QStringList standardDataDirs();

    // Seconds from the start of the sound to the start of its copy: 0.5 for a
    // sound of at most 0.4 s, else its length (at most 1.2 s) plus 0.1.
    static double replayDelay(double durationSeconds);

    // The length of a sound file in seconds; 0 when it cannot be read.
    static double duration(const QString& file);

    // Waits until every sound asked for so far has been handed to the audio
    // server (tests).
    static void drain();
};
