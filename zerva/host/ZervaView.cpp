/*
 * Places the source editor, find bar and message line inside the view, and turns left-button drags
 * into mouse stick input. The first paint queues firstDrawn, so start-up work runs later from the
 * event loop. A left press records the start point, moves feed the offset from it to
 * SetMouseStick, and endDrag centres the stick again. While a drag lasts, the right button acts as
 * emulated button 0.
 */
#include "host/ZervaView.h"

#include <QCursor>
#include <QMouseEvent>

#include "FindBar.h"
#include "QtWindowSystem.h"
#include "SourceEditor.h"
#include "input/Joystick.h"

ZervaView::ZervaView(QWidget* parent)
    : QWidget(parent),
      m_handle(QtAdoptWidget(this)),
      m_editor(new SourceEditor(this)),
      m_messageLine(new QLabel(this)),
      m_findBar(new FindBar(m_editor, this)) {
    // A change in the bar's height moves the editor's top without resizing the view, so
    // resizeEvent would not catch it.
    connect(m_findBar, &FindBar::heightChanged, this, &ZervaView::layoutChildren);
    setMinimumSize(200, 150);
    // Moves without a button end a drag whose release went elsewhere.
    setMouseTracking(true);
    m_editor->hide();
    m_messageLine->hide();
    m_messageLine->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_messageLine->setAutoFillBackground(true);
    m_messageLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont font = m_editor->font();
    // A font sized in pixels reports -1 points, which also becomes 11 here.
    font.setPointSize(qMax(font.pointSize(), 11));
    m_messageLine->setFont(font);
}

void ZervaView::layoutChildren() {
    const int w = width();
    const int h = height();
    // isHidden reports an explicit hide, so the answer holds even before the window itself is
    // shown.
    const int bar = m_findBar->isHidden() ? 0 : m_findBar->sizeHint().height();
    if (bar) m_findBar->setGeometry(10, 10, qMax(0, w - 20), bar);
    // At 800 x 600 the editor is 780 x 540 and ends at y 550, where the message line starts; a
    // 30-pixel bar moves its top to 40 and cuts its height to 510, so the end stays.
    m_editor->setGeometry(10, 10 + bar, qMax(0, w - 20), qMax(0, h - 60 - bar));
    m_messageLine->setGeometry(10, h - 50, qMax(0, w - 20), 40);
}

void ZervaView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChildren();
}

void ZervaView::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!m_firstDrawing) return;
    // Cleared before the signal is queued, so further paints cannot start the world twice.
    m_firstDrawing = false;
    layoutChildren();
    // Start-up shows message boxes and builds devices: not inside a paint.
    QMetaObject::invokeMethod(this, &ZervaView::firstDrawn, Qt::QueuedConnection);
}

void ZervaView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_dragStart = event->position().toPoint();
        QWidget::mousePressEvent(event);
        setCursor(Qt::SizeAllCursor);
        m_dragging = true;
        return;
    }
    if (event->button() == Qt::RightButton && m_dragging) {
        setCursor(Qt::SizeAllCursor);
        SetMouseStickButton(0, 1);
    }
    QWidget::mousePressEvent(event);
}

void ZervaView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        if (m_dragging) {
            SetMouseStickButton(0, 0);
            endDrag();
        }
    }
    if (!m_dragging) return;
    setCursor(Qt::SizeAllCursor);
    const QPoint at = event->position().toPoint();
    // Widget y grows downwards, so it is subtracted the other way round to make up positive: 30
    // pixels right and 60 up gives (30, 60).
    SetMouseStick(at.x() - m_dragStart.x(), m_dragStart.y() - at.y());
}

// Puts the pointer back where the drag began and releases button 0 too, since the right button may
// still be down and its later release is ignored once m_dragging is false.
void ZervaView::endDrag() {
    QCursor::setPos(mapToGlobal(m_dragStart));
    unsetCursor();
    SetMouseStick(0, 0);
    SetMouseStickButton(0, 0);
    m_dragging = false;
}

void ZervaView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        if (m_dragging) {
            QWidget::mouseReleaseEvent(event);
            endDrag();
            return;
        }
    } else if (event->button() == Qt::RightButton && m_dragging) {
        setCursor(Qt::SizeAllCursor);
        SetMouseStickButton(0, 0);
    }
    QWidget::mouseReleaseEvent(event);
}
