#pragma once

#include <QLabel>
#include <QToolButton>
#include <QWidget>

#include <chrono>
#include <functional>

class QLayout;

// Empties a layout that is drawn anew. The old widgets leave at once but are
// deleted later: the button whose press caused the redraw may still be in its
// own click handler.
void clearLayout(QLayout* layout);

// The small views every tab of the assistant panel uses: section titles, titled
// text, the waiting row, the failure row with "Try Again", and the copy button.

// A section title: upper case, small, semibold, secondary colour.
class FieldTitle : public QLabel {
    Q_OBJECT
public:
    explicit FieldTitle(const QString& text, QWidget* parent = nullptr);
};

// A titled block of text.
class Field : public QWidget {
    Q_OBJECT
public:
    Field(const QString& title, const QString& text, QWidget* parent = nullptr);
};

// A busy indicator with a short message.
class LoadingRow : public QWidget {
    Q_OBJECT
public:
    explicit LoadingRow(const QString& text, QWidget* parent = nullptr);
    QString text() const;
};

// An error message, unchanged, and a "Try Again" button that runs `retry`.
class FailureRow : public QWidget {
    Q_OBJECT
public:
    FailureRow(const QString& message, std::function<void()> retry, QWidget* parent = nullptr);
    QString message() const;
};

// Copies a text to the clipboard and shows "Copied" for a moment. Each press
// starts its own reset, which no later press cancels; the reset belongs to the
// button, so a button that is gone by then resets nothing.
class CopyButton : public QToolButton {
    Q_OBJECT
public:
    // How long the mark stays (tests shorten it).
    static std::chrono::milliseconds resetDelay;

    CopyButton(const QString& text, bool compact, QWidget* parent = nullptr);
    bool isCopied() const { return m_copied; }

signals:
    void copiedChanged(bool copied);

private:
    void copy();
    void setCopied(bool copied);

    QString m_text;
    bool m_compact;
    bool m_copied = false;
};

// A one-line label that shortens its text in the middle when it does not fit.
class MiddleElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit MiddleElidedLabel(const QString& text, QWidget* parent = nullptr);
    QString fullText() const { return m_full; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString m_full;
};

// A label that shows at most `lines` lines of its wrapped text, the last one
// ending in an ellipsis when text was left out.
class LineLimitedLabel : public QLabel {
    Q_OBJECT
public:
    LineLimitedLabel(const QString& text, int lines, QWidget* parent = nullptr);
    QString fullText() const { return m_full; }
    void setLineLimit(int lines); // 0: no limit
    void setFullText(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int textWidth() const;
    QString shownText(int width) const;
    QString m_full;
    int m_lines;
};
