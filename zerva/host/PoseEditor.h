// ﾎﾟｰｽﾞ エディタ: poses and motions of a figure without typing numbers.
//
// The editor runs as a process of its own (`zerva --pose-editor [FIGURE]`;
// the main window's menu item starts one), so that it has the scene, the
// object table, the motion player and the machine clock to itself: a
// program started in the main window empties the object table and runs its
// own motions on that clock. Its view is drawn by the same renderer into a
// camera window, as a program's cameras are.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

#include "pose/Pose.h"

class QAction;
class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSlider;
class QTableWidget;
class QTreeWidget;
struct KelWindow;

// The 3D view: the camera window of the pose studio, the rotation rings
// drawn over it, and the mouse (left: pick, drag a ring or orbit; right or
// middle: pan; wheel: zoom).
class PoseView : public QWidget {
    Q_OBJECT
public:
    explicit PoseView(QWidget* parent = nullptr);
    KelWindow* handle() const { return m_handle; }
    // Rings in window pixels: for each axis (x, y, z) a closed polyline;
    // empty when no part is selected.
    void setRings(const std::vector<std::vector<QPointF>>& rings, QPointF centre);
    const std::vector<std::vector<QPointF>>& rings() const { return m_rings; }
    // The ring (0..2) within a few pixels of `at`, or -1; where rings
    // cross, the one that shows the most of itself (the easiest to drag).
    int ringAt(QPointF at) const;
    // The screen direction in which `ring` turns positively at its point
    // nearest to `at` (unit length), and the ring's largest radius on the
    // screen in pixels.
    QPointF ringTangent(int ring, QPointF at) const;
    double ringRadius(int ring) const;
    QPointF ringCentre() const { return m_centre; }
    // Keeps the rings above the camera window once it exists.
    void raiseOverlay();

signals:
    void shown();
    void resized(int width, int height);
    void clicked(QPoint at);
    void orbited(QPoint delta);
    void panned(QPoint delta);
    void zoomed(int steps);
    void ringPressed(int ring, QPointF at);
    void ringDragged(QPointF at);
    void ringReleased();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    friend class PoseRingOverlay;
    KelWindow* m_handle;
    QWidget* m_overlay;
    std::vector<std::vector<QPointF>> m_rings;
    QPointF m_centre;
    QPoint m_pressAt, m_lastAt;
    Qt::MouseButton m_button = Qt::NoButton;
    bool m_moved = false;
    int m_ring = -1;
    bool m_shown = false;
};

class PoseEditorWindow : public QMainWindow {
    Q_OBJECT
public:
    // `figure`: an ADF file to open at start (empty: the sample fighter
    // beside the program, when it is there).
    explicit PoseEditorWindow(const QString& figure = QString());
    ~PoseEditorWindow() override;

    PoseStudio& studio() { return m_studio; }
    int selectedPart() const { return m_selected; }
    void selectPart(int part);
    // What the copy command put into the clipboard last.
    const QString& copiedCode() const { return m_copiedCode; }

    // The commands, as the menus call them.
    bool openFigure(const QString& path);
    bool openMdf(const QString& path);
    bool saveMdf(const QString& path);
    void addToSequence();
    void copyAsCode();
    void undo();
    void redo();
    void mirror();
    void resetPart();
    void resetPose();

private:
    void buildUi();
    void startStudio();
    void render();
    void refreshFields();
    void refreshTree();
    void refreshRings();
    void refreshCommands();
    // Records the pose before a change for undo (same key: one step).
    void beginChange(const QString& mergeKey = QString());
    void changed();
    void applyFields();
    void applyPositionFields();
    void leaveSequence();
    void showSequenceFrame(long frame);
    bool prepareSequence();
    void rebuildSequenceTable();
    void playTick();
    void setPlaying(bool playing);
    QString chooseMdfToSave();
    void editMirrorMap();

    PoseView* m_view = nullptr;
    QTreeWidget* m_tree = nullptr;
    QLabel* m_partLabel = nullptr;
    QDoubleSpinBox* m_angle[3] = {};
    QDoubleSpinBox* m_position[3] = {};
    QCheckBox* m_onlyDiffering = nullptr;
    QTableWidget* m_sequenceTable = nullptr;
    QPushButton* m_playButton = nullptr;
    QCheckBox* m_loop = nullptr;
    QSlider* m_scrub = nullptr;
    QLabel* m_timeLabel = nullptr;
    QLineEdit* m_figureVariable = nullptr;
    QAction* m_undoAction = nullptr;
    QAction* m_redoAction = nullptr;

    QString m_startFigure;
    QString m_figurePath;
    QString m_poseFile;  // the MDF the pose was last opened from or saved to
    Pose m_poseFilePose;
    PoseStudio m_studio;
    bool m_studioOpen = false;
    PoseHistory m_history;
    MirrorMap m_mirrorMap = DefaultMirrorMap();
    int m_selected = -1;
    bool m_updatingFields = false;

    // The ring being dragged: its axis, the turn it started from, where
    // the pointer took it and the way the ring runs there.
    int m_dragRing = -1;
    PartPose m_dragStart;
    QPointF m_dragFrom, m_dragTangent;
    double m_dragRadius = 1;

    std::vector<SequenceStep> m_steps;
    SequencePlayer m_player;
    bool m_sequenceDirty = true;
    bool m_showingSequence = false;
    Pose m_editPose;
    QTimer m_playTimer;
    QElapsedTimer m_playClock;
    long m_playFrom = 0;
    QString m_copiedCode;
};

// The menu item of the main window that starts a pose editor process.
QAction* PoseEditorAction(QObject* parent);

// `zerva --pose-editor [FIGURE]`: the editor as the process's only window
// (a QApplication and the Qt window system must exist). Answers the exit
// status.
int RunPoseEditor(const QString& figure);
