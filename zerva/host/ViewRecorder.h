// The ファイル menu's "録画…": records the 3D view with its camera windows
// into a video, an animated GIF or numbered PNGs until chosen again.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class MainWindow;
class QAction;
class QLabel;
class QMenu;
class Recording;

class ViewRecorder : public QObject {
    Q_OBJECT
public:
    // Adds the checkable item "録画…" (object name "record") to `menu`; the
    // recorder is a child of `window`.
    ViewRecorder(MainWindow* window, QMenu* menu);
    ~ViewRecorder() override;

    // The window's recorder (null when it has none).
    static ViewRecorder* of(MainWindow* window);

    QAction* action() const { return m_action; }
    // The status bar's red "録画中" pane with the time, shown while recording.
    QLabel* pane() const { return m_pane; }
    bool recording() const { return m_recording != nullptr; }
    qint64 framesWritten() const;

    // Starts recording into `path` at the view's present size: ".mp4",
    // ".webm", ".gif", or a name with "%d" for numbered PNGs. On failure a
    // message box says why and the answer is false.
    bool start(const QString& path);
    // Finishes the file.
    void stop();
    // After an idle step that drew a frame: records the view. The file's
    // frames follow the wall clock at 60 per second (a frame lasts until the
    // next one; frames faster than that are dropped).
    void frameDrawn();

    // The save dialog; tests replace it. Answers a path or an empty string.
    std::function<QString()> choosePath;

private:
    void toggle();
    void updatePane();
    void hidePane();
    void fail(const QString& path, const QString& why);

    MainWindow* m_window;
    QAction* m_action;
    std::unique_ptr<Recording> m_recording;
    QString m_path;
    QElapsedTimer m_clock;
    QLabel* m_pane = nullptr;
    QTimer m_paneTimer;
};
