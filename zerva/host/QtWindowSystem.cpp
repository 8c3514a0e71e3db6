/*
 * Maps opaque handles to QWidgets and implements the window-system function table on top of that
 * map. Creating or adopting a widget registers a record, and the widget's destroyed signal removes
 * it, so later calls with that handle find no record. Presented pixels go into a KelWidget, which
 * paints them and afterwards, from the event loop, dispatches WM_PAINT to the callbacks. Posted
 * messages take another path: they wait in a queue of their own until Peek hands them out.
 */
#include "QtWindowSystem.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <map>

#include "KelUtils.h"

namespace {

// The QPointer turns null when Qt deletes the widget, so a record never holds a dangling pointer.
struct WindowRecord {
    QPointer<QWidget> widget;
    KelWindow* parent = nullptr;
    std::vector<KelWindow*> children;  // in creation order
    bool owned = false;                // made by the window system
};

// Never freed: KelWorld may still call in during process exit.
struct WindowSystemState {
    std::map<KelWindow*, WindowRecord> windows;
    std::deque<KelMsg> queue;
    uintptr_t nextId = 1;
};

WindowSystemState& State() {
    static auto* state = new WindowSystemState;
    return *state;
}

// Handles are plain numbers (16, 32, 48 and so on), not addresses to dereference. The counter is
// not reset by QtForgetAllWindows, so an old handle can't come to name a new window.
KelWindow* NewHandle() { return reinterpret_cast<KelWindow*>(State().nextId++ * 16); }

// A record whose widget is gone counts as not found, so callers may use the widget of a found
// record without another null test.
WindowRecord* Find(KelWindow* handle) {
    auto it = State().windows.find(handle);
    if (it == State().windows.end() || !it->second.widget) return nullptr;
    return &it->second;
}

QWidget* WidgetOf(KelWindow* handle) {
    WindowRecord* record = Find(handle);
    return record ? record->widget.data() : nullptr;
}

KelWindow* Register(QWidget* widget, KelWindow* handle, KelWindow* parent, bool owned) {
    WindowRecord record;
    record.widget = widget;
    record.parent = parent;
    record.owned = owned;
    State().windows[handle] = record;
    if (WindowRecord* up = Find(parent)) up->children.push_back(handle);
    // The lambda keeps the handle and looks the record up again, since QtForgetAllWindows may have
    // removed it by then. The parent's list is updated before the erase, because `it` supplies the
    // parent.
    QObject::connect(widget, &QObject::destroyed, [handle] {
        auto& windows = State().windows;
        auto it = windows.find(handle);
        if (it == windows.end()) return;
        if (auto up = windows.find(it->second.parent); up != windows.end())
            std::erase(up->second.children, handle);
        windows.erase(it);
    });
    return handle;
}

KelWindow* Create(KelWindow* parent, const char* title, int x, int y, int width, int height, bool visible) {
    QWidget* parentWidget = WidgetOf(parent);
    KelWindow* handle = NewHandle();
    auto* widget = new KelWidget(handle, parentWidget);
    widget->setWindowTitle(QString::fromUtf8(title ? title : ""));
    widget->setGeometry(x, y, width > 0 ? width : 0, height > 0 ? height : 0);
    // An unknown or dead parent makes a top-level window, recorded without a parent.
    Register(widget, handle, parentWidget ? parent : nullptr, true);
    if (visible) {
        widget->show();
        widget->raise();
    }
    return handle;
}

void Destroy(KelWindow* handle) {
    WindowRecord* record = Find(handle);
    if (!record) return;
    QWidget* widget = record->widget;
    // Descendants go with their widget; their records follow through
    // their destroyed signals.
    if (record->owned) {
        // The destroyed handler erases the record during this delete, so `record` must not be used
        // afterwards.
        delete widget;
    } else {
        // An adopted widget belongs to its creator: it is hidden, and its handle keeps working.
        widget->hide();
    }
}

void Move(KelWindow* handle, int x, int y, int width, int height) {
    if (QWidget* w = WidgetOf(handle)) w->setGeometry(x, y, width > 0 ? width : 0, height > 0 ? height : 0);
}

void Show(KelWindow* handle, bool visible) {
    if (QWidget* w = WidgetOf(handle)) w->setVisible(visible);
}

bool IsVisible(KelWindow* handle) {
    QWidget* w = WidgetOf(handle);
    // Unlike isVisible(), isHidden() disregards the ancestors: a shown child of a hidden parent
    // still counts as visible.
    return w && !w->isHidden();
}

KelWindow* Parent(KelWindow* handle) {
    WindowRecord* record = Find(handle);
    return record && Find(record->parent) ? record->parent : nullptr;
}

std::vector<KelWindow*> Children(KelWindow* handle) {
    WindowRecord* record = Find(handle);
    if (!record) return {};
    std::vector<KelWindow*> alive;
    for (KelWindow* child : record->children)
        if (Find(child)) alive.push_back(child);
    return alive;
}

KelRect WindowRect(KelWindow* handle) {
    QWidget* w = WidgetOf(handle);
    if (!w) return {0, 0, 0, 0};
    const QRect g = w->geometry();
    // Right and bottom are exclusive: x 10 and width 100 give 110, where QRect::right() would give
    // 109.
    return {g.x(), g.y(), g.x() + g.width(), g.y() + g.height()};
}

KelRect ClientRect(KelWindow* handle) {
    QWidget* w = WidgetOf(handle);
    if (!w) return {0, 0, 0, 0};
    return {0, 0, w->width(), w->height()};
}

void SetTitle(KelWindow* handle, const char* title) {
    if (QWidget* w = WidgetOf(handle)) w->setWindowTitle(QString::fromUtf8(title ? title : ""));
}

void Invalidate(KelWindow* handle) {
    if (QWidget* w = WidgetOf(handle)) w->update();
}

void Present(KelWindow* handle, const uint32_t* pixels, int width, int height) {
    QWidget* w = WidgetOf(handle);
    // An adopted widget that is no KelWidget fails the cast, and the picture is dropped.
    if (auto* kel = qobject_cast<KelWidget*>(w)) kel->setPicture(pixels, width, height);
}

const KelPicture* LastPicture(KelWindow* handle) {
    static const KelPicture empty;
    if (auto* kel = qobject_cast<KelWidget*>(WidgetOf(handle))) return &kel->picture();
    return &empty;
}

bool Post(KelWindow* handle, unsigned message, uint32_t wParam, int32_t lParam) {
    // A null handle is accepted; Peek does not treat such a message as stale.
    if (handle && !Find(handle)) return false;
    State().queue.push_back({handle, message, wParam, lParam});
    return true;
}

// Messages of dead windows are dropped when they reach the front, so the queue may still hold some
// further back. With `remove` false the message stays, and the next call answers it again.
bool Peek(KelMsg* out, bool remove) {
    auto& queue = State().queue;
    while (!queue.empty() && queue.front().window && !Find(queue.front().window)) queue.pop_front();
    if (queue.empty()) return false;
    if (out) *out = queue.front();
    if (remove) queue.pop_front();
    return true;
}

bool Wait(int timeoutMs) {
    // A negative timeout waits without end. With 0 the queue is looked at once, and an empty one
    // answers false without processing events.
    QDeadlineTimer deadline(timeoutMs < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(timeoutMs));
    while (!Peek(nullptr, false)) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, timeoutMs < 0 ? 50 : 10);
    }
    return true;
}

void Dispatch(const KelMsg* msg) {
    if (!msg) return;
    QWidget* w = WidgetOf(msg->window);
    if (!w) return;
    switch (msg->message) {
        // This schedules a repaint; for a KelWidget the WM_PAINT callbacks follow later through
        // offerPaint.
        case WM_PAINT: w->update(); break;
        case WM_CLOSE: w->close(); break;
        default: break;
    }
}

// The world library matches drivers against 32-bit screens; pictures are
// converted for any real screen depth, so the system answers 32.
int ScreenDepth() { return 32; }

// The entries are positional: their order must match the fields of KelWindowSystem.
const KelWindowSystem kQtWindowSystem = {
    Create,   Destroy,    Move,    Show,        IsVisible, Parent, Children, WindowRect, ClientRect,
    SetTitle, Invalidate, Present, LastPicture, Post,      Peek,   Wait,     Dispatch,   ScreenDepth,
};

}  // namespace

KelWidget::KelWidget(KelWindow* handle, QWidget* parent) : QWidget(parent), m_handle(handle) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Qt no longer clears the background, so paintEvent has to fill the whole rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void KelWidget::setPicture(const uint32_t* pixels, int width, int height) {
    if (!pixels || width <= 0 || height <= 0) return;
    const size_t count = size_t(width) * size_t(height);
    m_picture.width = width;
    m_picture.height = height;
    m_picture.pixels.assign(pixels, pixels + count);
    // The QImage borrows the buffer of m_picture without copying it, so it must be rebuilt after
    // each assign, which may move the pixels. A row is width * 4 bytes, and RGB32 ignores the top
    // byte of a pixel.
    m_image = QImage(reinterpret_cast<const uchar*>(m_picture.pixels.data()), width, height, width * 4,
                     QImage::Format_RGB32);
    update();
}

void KelWidget::offerPaint() {
    // Cleared before the dispatch, so a paint that happens during the callbacks can queue another
    // offer.
    m_paintOffered = false;
    KelDispatchMessage(m_handle, WM_PAINT, 0, 0);
}

void KelWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    update();
}

void KelWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!m_image.isNull()) painter.drawImage(0, 0, m_image);
    // The callbacks may rebuild devices or show message boxes: they run
    // after the paint, never inside it.
    if (!m_paintOffered) {
        // Further paints before the timer fires share this one offer.
        m_paintOffered = true;
        QPointer<KelWidget> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self) self->offerPaint();
        });
    }
}

const KelWindowSystem* QtWindowSystem() { return &kQtWindowSystem; }

KelWindow* QtAdoptWidget(QWidget* widget) {
    if (!widget) return nullptr;
    return Register(widget, NewHandle(), nullptr, false);
}

QWidget* QtWidgetOf(KelWindow* handle) { return WidgetOf(handle); }

void QtForgetAllWindows() {
    // Widgets still alive keep their destroyed handlers, which later find no record and return.
    State().windows.clear();
    State().queue.clear();
}
