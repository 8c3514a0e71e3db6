// The main window's client area: the 3D view with the source editor, the
// find bar and the message line over it.
#pragma once

#include <QLabel>
#include <QPoint>
#include <QWidget>

#include "KelWindow.h"

class SourceEditor;
class FindBar;

// The client area: the window the world renders into and the parent of the
// camera windows, the source editor and the message line. Left-button drags
// on it are the mouse stick.
class ZervaView : public QWidget {
    Q_OBJECT
public:
    explicit ZervaView(QWidget* parent = nullptr);
    KelWindow* handle() const { return m_handle; }
    SourceEditor* editor() const { return m_editor; }
    QLabel* messageLine() const { return m_messageLine; }
    FindBar* findBar() const { return m_findBar; }
    bool dragging() const { return m_dragging; }
    QPoint dragStart() const { return m_dragStart; }

    // Editor at (10, 10) sized (w - 20, h - 60), below the find bar while
    // that shows; message line at (10, h - 50) sized (w - 20, 40).
    void layoutChildren();

signals:
    // The first drawing happened; the world may start.
    void firstDrawn();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void endDrag();
    KelWindow* m_handle;
    SourceEditor* m_editor;
    QLabel* m_messageLine;
    FindBar* m_findBar;
    bool m_firstDrawing = true;
    bool m_dragging = false;
    QPoint m_dragStart;
};
