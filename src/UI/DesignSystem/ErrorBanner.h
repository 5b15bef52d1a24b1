#pragma once

#include <QLabel>
#include <QWidget>

// The orange warning row: a warning symbol and a selectable message, used at the
// bottom of the caption panel and by the main window for its error texts.
class ErrorBanner : public QWidget {
    Q_OBJECT

public:
    explicit ErrorBanner(const QString& message = {}, QWidget* parent = nullptr);

    QString message() const { return m_text->text(); }
    void setMessage(const QString& message);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_symbol;
    QLabel* m_text;
};
