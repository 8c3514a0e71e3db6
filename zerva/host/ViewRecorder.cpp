/*
 * Records the main window's view to a video or numbered pictures. The menu action calls toggle,
 * which asks for a path and calls start; frameDrawn then adds composed pictures until stop
 * finishes the recording. The state hangs on m_recording: while it is null, frameDrawn does
 * nothing and stop only hides the pane.
 */
#include "ViewRecorder.h"

#include <QLabel>
#include <QStatusBar>

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>

#include "KelWindow.h"
#include "host/MainWindow.h"
#include "machine/Machine.h"
#include "record/Recording.h"

namespace {

constexpr int kFramesPerSecond = 60;

const char* kFilters = "MP4 (*.mp4);;WebM (*.webm);;GIF (*.gif);;PNG (*.png)";

// The dialog's answer as a recording name: the chosen filter's extension
// when the name has none; numbered pictures for PNG.
QString RecordingName(QString path, const QString& filter) {
    // A cancelled dialog gives an empty path, which must stay empty for toggle to notice.
    if (path.isEmpty()) return path;
    const QString suffix = QFileInfo(path).suffix().toLower();
    // "shot.png" becomes "shot%04d.png"; a path that already holds a % is kept as its own number
    // pattern.
    if (filter.startsWith(u"PNG"_qs) || suffix == u"png"_qs) {
        if (!path.contains(u'%')) {
            if (suffix == u"png"_qs) path.chop(4);
            path += u"%04d.png"_qs;
        }
        return path;
    }
    // A typed suffix wins over the filter.
    if (suffix.isEmpty()) {
        if (filter.startsWith(u"WebM"_qs))
            path += u".webm"_qs;
        else if (filter.startsWith(u"GIF"_qs))
            path += u".gif"_qs;
        else
            path += u".mp4"_qs;
    }
    return path;
}

}  // namespace

ViewRecorder::ViewRecorder(MainWindow* window, QMenu* menu) : QObject(window), m_window(window) {
    // of() looks the recorder up by this name among the window's direct children.
    setObjectName(u"viewRecorder"_qs);
    m_action = new QAction(QStringLiteral("録画…"), window);
    m_action->setObjectName(u"record"_qs);
    m_action->setStatusTip(QStringLiteral("3D ビューを録画します。録画中に選ぶと録画を終えます。"));
    m_action->setCheckable(true);
    // setChecked does not emit triggered, so start and stop can set the check mark without calling
    // toggle again.
    connect(m_action, &QAction::triggered, this, &ViewRecorder::toggle);
    menu->addAction(m_action);

    // While recording: a red pane in the status bar with the time so far.
    m_pane = new QLabel;
    m_pane->setObjectName(u"recordingPane"_qs);
    m_pane->setStyleSheet(
        u"QLabel { background: #C00000; color: white; padding: 0 6px; font-weight: bold; }"_qs);
    m_pane->hide();
    window->statusBar()->addPermanentWidget(m_pane);
    m_paneTimer.setInterval(500);
    connect(&m_paneTimer, &QTimer::timeout, this, &ViewRecorder::updatePane);

    choosePath = [this] {
        QString filter;
        const QString path = QFileDialog::getSaveFileName(m_window, QStringLiteral("録画"), QString(),
                                                          QString::fromUtf8(kFilters), &filter);
        return RecordingName(path, filter);
    };
}

ViewRecorder::~ViewRecorder() { stop(); }

ViewRecorder* ViewRecorder::of(MainWindow* window) {
    return window ? window->findChild<ViewRecorder*>(u"viewRecorder"_qs, Qt::FindDirectChildrenOnly)
                  : nullptr;
}

qint64 ViewRecorder::framesWritten() const { return m_recording ? m_recording->PicturesWritten() : 0; }

void ViewRecorder::toggle() {
    if (recording()) {
        stop();
        return;
    }
    const QString path = choosePath ? choosePath() : QString();
    // The click has already checked the action, so a cancelled or failed start must uncheck it.
    if (path.isEmpty() || !start(path)) m_action->setChecked(false);
}

bool ViewRecorder::start(const QString& path) {
    // Finishes a recording still running before another is opened.
    stop();
    const QSize size = m_window->view()->size();
    std::string error;
    m_recording =
        Recording::Open({path.toStdString(), size.width(), size.height(), kFramesPerSecond}, &error);
    if (!m_recording) {
        fail(path, QString::fromStdString(error));
        return false;
    }
    m_path = path;
    m_clock.start();
    m_action->setChecked(true);
    updatePane();
    m_pane->show();
    m_paneTimer.start();
    return true;
}

void ViewRecorder::updatePane() {
    // 65400 ms gives 65 seconds, shown as 1:05.
    const qint64 seconds = m_clock.isValid() ? m_clock.elapsed() / 1000 : 0;
    m_pane->setText(
        QStringLiteral("● 録画中 %1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0')));
}

void ViewRecorder::hidePane() {
    m_paneTimer.stop();
    m_pane->hide();
}

void ViewRecorder::stop() {
    hidePane();
    if (!m_recording) return;
    const bool finished = m_recording->Finish();
    // Copied before reset() destroys the recording. The failure is reported last, when m_recording
    // is already null.
    const QString error = QString::fromStdString(m_recording->Error());
    m_recording.reset();
    m_action->setChecked(false);
    if (!finished) fail(m_path, error);
}

void ViewRecorder::frameDrawn() {
    // A frame is drawn when the slice ended on Render with the program still running.
    if (!m_recording || !ActiveContext()) return;
    // The number follows the clock, not the count of calls: 500 ms gives frame 30. Quick calls can
    // share a number, and slow drawing skips some.
    const qint64 frame = m_clock.elapsed() * kFramesPerSecond / 1000;
    if (!m_recording->Add(KelWinCompose(m_window->view()->handle()), frame)) {
        // A failed Add ends the recording here without Finish.
        const QString error = QString::fromStdString(m_recording->Error());
        m_recording.reset();
        m_action->setChecked(false);
        hidePane();
        fail(m_path, error);
    }
}

void ViewRecorder::fail(const QString& path, const QString& why) {
    // Passing both values to one arg call keeps a "%04d" in the path from being read as a place
    // marker.
    KelMessageBox(QStringLiteral("%1 に録画できません。\n%2").arg(path, why).toUtf8().constData(), "wendle");
}
