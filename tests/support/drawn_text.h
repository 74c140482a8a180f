/*
 * Renders a widget into a paint device whose engine keeps only text. Each drawTextItem call
 * records the item's string with its start point, mapped through the painter's latest transform;
 * every other drawing call is dropped. The constructor does the whole render, so pieces() and
 * characters() only read a finished list.
 */
#pragma once
// What a widget's paint draws as text, and where: for asserting what a view shows without
// reading pixels.

#include <QPaintDevice>
#include <QPaintEngine>
#include <QTextItem>
#include <QWidget>

#include <vector>

// What a widget's paint draws as text, with where each piece begins.
class DrawnText : public QPaintDevice {
public:
    struct Piece {
        QPointF at;
        QString text;
    };
    // size_ is declared before engine_ and set in the initializer, so metric() already reports the
    // widget's size when render() asks for it.
    explicit DrawnText(QWidget* widget) : size_(widget->size()) { widget->render(this); }
    const std::vector<Piece>& pieces() const { return engine_.pieces; }
    qsizetype characters() const {
        qsizetype n = 0;
        for (const Piece& p : pieces())
            n += p.text.size();
        return n;
    }
    QPaintEngine* paintEngine() const override { return &engine_; }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth:
            return size_.width();
        case PdmHeight:
            return size_.height();
        case PdmDevicePixelRatioScaled:
            // Reports a device pixel ratio of 1, in the scaled form that this metric is given in.
            return static_cast<int>(devicePixelRatioFScale());
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            // A fixed resolution makes point-sized fonts come out the same on any machine's
            // screen.
            return 96;
        case PdmDepth:
            return 32;
        default:
            return 1;
        }
    }

private:
    struct Engine : QPaintEngine {
        std::vector<Piece> pieces;
        QTransform transform;
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState& changed) override {
            // Text positions arrive in the painter's coordinates, so the last transform is kept to
            // map them. For example, under a translation of (10, 20), a piece drawn at (2, 15) is
            // stored at (12, 35).
            if (changed.state() & DirtyTransform)
                transform = changed.transform();
        }
        void drawTextItem(const QPointF& p, const QTextItem& item) override {
            pieces.push_back({transform.map(p), item.text()});
        }
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawRects(const QRectF*, int) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawLines(const QLineF*, int) override {}
        void drawImage(const QRectF&, const QImage&, const QRectF&,
                       Qt::ImageConversionFlags) override {}
        Type type() const override { return User; }
    };
    QSize size_;
    // Mutable because paintEngine() is const but must hand out a pointer the painter can change.
    mutable Engine engine_;
};
