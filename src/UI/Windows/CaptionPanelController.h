#pragma once

#include "UI/Windows/CaptionEnvironment.h"
#include "UI/Windows/CaptionPanel.h"
#include "UI/Windows/FloatingCaptionView.h"

#include <QObject>
#include <QPointer>
#include <QRect>

#include <optional>

class AppPreferences;

// Makes the caption panel when it is first needed, keeps its level and opacity in
// step with the preferences, saves its frame under "CaptionPanel" and shows or
// hides it. Lives on the GUI thread; one instance, owned by the composition root.
class CaptionPanelController : public QObject {
    Q_OBJECT

public:
    // The ideal width of the assistant column beside the transcript.
    static constexpr int answerColumnWidth = 330;
    // The width the transcript keeps beside the assistant column.
    static constexpr int captionsMinWidth = 500;
    // The settings key of the panel's saved frame.
    static constexpr char frameKey[] = "CaptionPanel";
    // Distance of a first panel from the top and right edges of the usable area.
    static constexpr int cornerInset = 24;

    explicit CaptionPanelController(AppPreferences& preferences, QObject* parent = nullptr);
    ~CaptionPanelController() override;

    // Remembers what the panel's content reads and follows "captions.alwaysOnTop"
    // and "captions.opacity" from now on. Called once.
    void attach(CaptionEnvironment environment);

    // Hides a visible panel; shows a hidden one (made first when needed), without
    // activating the application.
    void toggle();
    // Brings the panel (made first when needed) to the front without activating
    // the application.
    void show();

    // Whether the assistant holds a line. With a line in expanded mode the shown
    // panel widens for the assistant column; without one (or in compact mode) it
    // gives the width back. Delivered on the event loop, repeats dropped.
    void setLineSelected(bool selected);

    // The new frame and widening when the answer column opens or closes; nothing
    // when the frame stays. `screen` is the usable area of the panel's screen.
    // `shiftedBy` is how far the opening moved the left edge to the left, so the
    // closing puts the panel back where it was, whichever half of the screen the
    // widened panel covers.
    struct ColumnFit {
        QRect frame;
        int widenedBy = 0;
        int shiftedBy = 0;
        bool operator==(const ColumnFit&) const = default;
    };
    static std::optional<ColumnFit> answerColumnFit(bool open, const QRect& frame, const std::optional<QRect>& screen,
                                                    int widenedBy, int shiftedBy, int minimumWidth);
    int widenedBy() const { return m_widenedBy; }

    // The panel once made; never released again.
    CaptionPanel* panel() const { return m_panel; }
    FloatingCaptionView* content() const { return m_content; }

signals:
    // The panel was made (the assistant column and the reminder hook in here).
    void panelCreated(CaptionPanel* panel);

private:
    CaptionPanel* makePanel();
    void positionTopRight(CaptionPanel* panel);
    bool restoreFrame(CaptionPanel* panel);
    void saveFrame();
    void scheduleFit();
    void fitAnswerColumn(bool open);

    QPointer<AppPreferences> m_preferences;
    CaptionEnvironment m_environment;
    bool m_attached = false;
    QPointer<CaptionPanel> m_panel;
    QPointer<FloatingCaptionView> m_content;
    bool m_lineSelected = false;
    std::optional<bool> m_fitted; // the last "open" fitted, so repeats are dropped
    bool m_fitQueued = false;
    int m_widenedBy = 0;
    int m_shiftedBy = 0;
};
