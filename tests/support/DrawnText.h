#pragma once

// The texts a delegate or widget really draws, caught where a painter hands
// them to its paint engine: each run with the baseline it is drawn on. Whatever
// the machine's fonts, a text drawn in one line has one baseline.
#include <QAbstractItemView>
#include <QMap>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QString>
#include <QStyleOptionViewItem>
#include <QTextItem>

#include <algorithm>
#include <vector>

class DrawnText : public QPaintDevice {
public:
    struct Run {
        QPointF position;
        QString text;
    };

    explicit DrawnText(QSize size = {1000, 200})
        : m_size(size)
    {
    }
    ~DrawnText() override = default;

    QPaintEngine* paintEngine() const override { return &m_engine; }

    const std::vector<Run>& runs() const { return m_engine.runs; }

    // The runs drawn within `area` (by their start), joined per baseline, top to
    // bottom: one string per line drawn there.
    QStringList linesIn(const QRectF& area) const
    {
        QMap<qreal, QString> lines;
        for (const Run& run : m_engine.runs) {
            if (area.contains(run.position))
                lines[run.position.y()] += run.text;
        }
        return lines.values();
    }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDepth:
            return 32;
        case PdmNumColors:
            return 1 << 24;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        case PdmWidthMM:
            return m_size.width() * 254 / 960;
        case PdmHeightMM:
            return m_size.height() * 254 / 960;
        default:
            return 0;
        }
    }

private:
    class Engine : public QPaintEngine {
    public:
        Engine()
            : QPaintEngine(QPaintEngine::AllFeatures)
        {
        }
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState& state) override
        {
            if (state.state() & QPaintEngine::DirtyTransform)
                m_transform = state.transform();
        }
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawTextItem(const QPointF& position, const QTextItem& item) override
        {
            runs.push_back({m_transform.map(position), item.text()});
        }
        Type type() const override { return QPaintEngine::User; }

        std::vector<Run> runs;

    private:
        QTransform m_transform;
    };

    QSize m_size;
    mutable Engine m_engine;
};

// The baselines on which row `index` of `view` draws the runs holding any of
// `words`: one for a text drawn in one line.
inline std::vector<qreal> baselinesOf(QAbstractItemView* view, const QModelIndex& index, const QStringList& words)
{
    DrawnText device(view->viewport()->size());
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.widget = view;
    option.font = view->font();
    option.rect = view->visualRect(index);
    {
        QPainter painter(&device);
        view->itemDelegateForIndex(index)->paint(&painter, option, index);
    }
    std::vector<qreal> baselines;
    for (const DrawnText::Run& run : device.runs()) {
        for (const QString& word : words) {
            if (run.text.contains(word)
                && std::find(baselines.begin(), baselines.end(), run.position.y()) == baselines.end())
                baselines.push_back(run.position.y());
        }
    }
    return baselines;
}
