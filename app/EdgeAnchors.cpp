// Geometry is always derived from the designed rectangle and the size change,
// never from the current one, so repeated or late resize events cannot drift.
#include "EdgeAnchors.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>

namespace zorvinka::app {

EdgeAnchors::EdgeAnchors(QWidget* parent) : QObject(parent), parent_(parent), designedParent_(parent->size())
{
    parent->installEventFilter(this);
}

void EdgeAnchors::Anchor(QWidget* child, Qt::Edges edges) { entries_.push_back({child, edges, child->geometry()}); }

bool EdgeAnchors::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parent_ && event->type() == QEvent::Resize) Apply();
    return QObject::eventFilter(watched, event);
}

namespace {

// One axis: start and length from the designed values and the parent's growth.
void Follow(bool nearEdge, bool farEdge, int growth, int& start, int& length)
{
    if (nearEdge && farEdge)
        length = std::max(0, length + growth);
    else if (farEdge)
        start += growth;
}

}  // namespace

void EdgeAnchors::Apply()
{
    const int dx = parent_->width() - designedParent_.width();
    const int dy = parent_->height() - designedParent_.height();
    for (const Entry& e : entries_) {
        int x = e.designed.x(), w = e.designed.width();
        int y = e.designed.y(), h = e.designed.height();
        Follow(e.edges.testFlag(Qt::LeftEdge), e.edges.testFlag(Qt::RightEdge), dx, x, w);
        Follow(e.edges.testFlag(Qt::TopEdge), e.edges.testFlag(Qt::BottomEdge), dy, y, h);
        e.child->setGeometry(x, y, w, h);
    }
}

}  // namespace zorvinka::app
