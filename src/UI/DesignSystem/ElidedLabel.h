#pragma once

#include <QLabel>

// A plain-text label that shows as much of its text as fits in at most
// `maximumLines` lines, the last one cut with "…": a long title never widens its
// window, and a long excerpt never shows part of a line more than it should. It
// asks for no width of its own; the whole text is its tooltip and accessible name.
class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(int maximumLines = 1, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return m_fullText; }
    // Whether the text shown now is cut.
    bool isElided() const { return text() != m_fullText; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The text as shown in `width` pixels.
    QString fitted(int width) const;
    void refit();

    int m_maximumLines;
    QString m_fullText;
};
