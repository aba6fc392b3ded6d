// Keeps child widgets at fixed distances from the edges of their parent, the
// way the designed layout anchors them: a child anchored to both opposite
// edges stretches, one anchored to the far edge moves, and one anchored only
// to the near edge stays put.
#pragma once

#include <QObject>
#include <QRect>
#include <QSize>
#include <QVector>

class QWidget;

namespace zorvinka::app {

class EdgeAnchors : public QObject {
public:
    // Watches parent's resizes; parent must be laid out at its designed size.
    explicit EdgeAnchors(QWidget* parent);

    // Records child's designed geometry against the parent's current size.
    void Anchor(QWidget* child, Qt::Edges edges);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        QWidget* child;
        Qt::Edges edges;
        QRect designed;
    };
    void Apply();

    QWidget* parent_;
    QSize designedParent_;
    QVector<Entry> entries_;
};

}  // namespace zorvinka::app
