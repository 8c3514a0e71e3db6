// The window system of KelUtils over QWidgets: the 3D view and the camera
// windows KelWorld and the scripts create are widgets, each known to the
// rest of zerva by a `KelWindow*` handle that is never reused.
#pragma once

#include <QImage>
#include <QWidget>

#include "KelWindow.h"

// A window made through the window system: shows the last picture presented
// to it and passes its paint requests to the window-message callbacks
// (KelDispatchMessage), where KelWorld rebuilds a camera's device when the
// window's size changed. Mouse input goes through to the parent (the view
// turns drags into stick input).
class KelWidget : public QWidget {
    Q_OBJECT
public:
    KelWidget(KelWindow* handle, QWidget* parent);
    KelWindow* handle() const { return m_handle; }
    void setPicture(const uint32_t* pixels, int width, int height);
    const KelPicture& picture() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void offerPaint();
    KelWindow* m_handle;
    KelPicture m_picture;
    QImage m_image;
    bool m_paintOffered = false;
};

// The window-system table (installed with KelSetWindowSystem).
const KelWindowSystem* QtWindowSystem();

// Makes `widget` (created elsewhere, e.g. the 3D view) a window of the
// window system and answers its handle. Its messages reach `handler`'s
// KelDispatchMessage like those of windows the system made.
KelWindow* QtAdoptWidget(QWidget* widget);
// The widget of `handle` (null once it is gone or for an unknown handle).
QWidget* QtWidgetOf(KelWindow* handle);
// Forgets every window (their widgets are left alone); for tests.
void QtForgetAllWindows();
