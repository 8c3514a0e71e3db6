/*
 * Poses a figure part by part in a 3D view, saves the pose as MDF and strings saved poses into a
 * timed sequence that can be played or copied as code. The view widget turns mouse input into
 * signals; the window answers them by moving the camera or changing the figure held in m_studio.
 * An edit first leaves the sequence, then records the current pose in m_history, then changes the
 * figure, then refreshes the controls and renders. Playback poses that same figure, so m_editPose
 * keeps the editing pose until leaveSequence() puts it back. The studio needs a window on the
 * screen, so a figure named at the start is opened from startStudio().
 */
#include "PoseEditor.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

#include "BroadcastKeys.h"
#include "KelUtils.h"
#include "QtWindowSystem.h"
#include "app/App.h"

namespace {

const QString kTitle = QStringLiteral("ﾎﾟｰｽﾞ エディタ");
const QString kMdfFilter = QStringLiteral("モーション (*.mdf);;すべてのファイル (*)");
const QString kAdfFilter = QStringLiteral("フィギュア (*.adf);;すべてのファイル (*)");
constexpr int kRingPoints = 64;
// In widget pixels. ringAt() compares with a strict less-than, so a pointer exactly this far away
// misses.
constexpr double kRingHitPixels = 7.0;
constexpr float kRingSize = 0.09f;  // of the camera's distance
// The index is the ring's index in PoseView::m_rings, which is also the index of the angle a drag
// on that ring turns.
const QColor kRingColours[3] = {QColor(230, 70, 70), QColor(80, 210, 90), QColor(80, 140, 255)};

QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }
// Gives UTF-8 bytes, the same encoding Utf8() reads, so names and paths survive the trip both
// ways.
std::string Local(const QString& text) { return text.toUtf8().toStdString(); }

// Projects p onto the line through a and b and clamps the result to the segment; the value called
// length is the squared length. For a (0,0) and b (10,0), the point (5,3) gives t 0.5 and distance
// 3, while (14,3) gives t 1.4, clamped to 1, and distance 5. A segment of zero length uses t 0,
// which avoids dividing by zero and measures to a.
double SegmentDistance(QPointF p, QPointF a, QPointF b) {
    const QPointF ab = b - a;
    const double length = QPointF::dotProduct(ab, ab);
    double t = length > 0 ? QPointF::dotProduct(p - a, ab) / length : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const QPointF nearest = a + t * ab;
    return std::hypot(p.x() - nearest.x(), p.y() - nearest.y());
}

}  // namespace

// The rings over the camera window; mouse input passes through.
class PoseRingOverlay : public QWidget {
public:
    // The view is the Qt parent, so it deletes the overlay and m_view cannot outlive its target.
    explicit PoseRingOverlay(PoseView* view) : QWidget(view), m_view(view) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (m_view->m_rings.empty()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        for (size_t k = 0; k < m_view->m_rings.size() && k < 3; ++k) {
            const std::vector<QPointF>& ring = m_view->m_rings[k];
            // refreshRings() leaves out points that cannot be projected, so a ring can come with
            // too few points for a line.
            if (ring.size() < 2) continue;
            // The ring being dragged is drawn thicker. With no drag m_ring is -1 and matches no
            // index.
            painter.setPen(QPen(kRingColours[k], int(k) == m_view->m_ring ? 3.5 : 2.0));
            painter.drawPolyline(ring.data(), int(ring.size()));
        }
        painter.setPen(QPen(Qt::white, 1.5));
        painter.setBrush(Qt::white);
        painter.drawEllipse(m_view->m_centre, 3.0, 3.0);
    }

private:
    PoseView* m_view;
};

// ---------------------------------------------------------------------------
// The view

PoseView::PoseView(QWidget* parent) : QWidget(parent), m_handle(QtAdoptWidget(this)) {
    m_overlay = new PoseRingOverlay(this);
    setMinimumSize(320, 240);
    setFocusPolicy(Qt::ClickFocus);
    // Tells Qt that the widget fills its own pixels, so Qt does not erase the background under the
    // 3D picture before a paint.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// Points are in widget pixels. ringAt(), ringTangent() and ringRadius() work on these copies, so
// they must be set again whenever the camera, the size or the pose changes; an empty list leaves
// nothing to draw or to hit.
void PoseView::setRings(const std::vector<std::vector<QPointF>>& rings, QPointF centre) {
    m_rings = rings;
    m_centre = centre;
    m_overlay->update();
}

// Of the rings within reach of the pointer, takes the one covering the largest area on the screen,
// which is the one turned most towards the camera and easiest to drag. Returns -1 when none is
// near enough.
int PoseView::ringAt(QPointF at) const {
    int best = -1;
    // Starts below zero so that a ring seen exactly edge on, with area 0, can still be taken when
    // it is the only one in reach.
    double bestArea = -1.0;
    for (size_t k = 0; k < m_rings.size(); ++k) {
        const std::vector<QPointF>& ring = m_rings[k];
        double nearest = kRingHitPixels, area = 0.0;
        for (size_t i = 1; i < ring.size(); ++i) {
            nearest = std::min(nearest, SegmentDistance(at, ring[i - 1], ring[i]));
            // Shoelace sum over the outline. A closed square of 10 by 10 pixels sums to 200 or
            // -200 depending on its direction, and the fabs and the half below make that 100.
            area += ring[i - 1].x() * ring[i].y() - ring[i].x() * ring[i - 1].y();
        }
        area = std::fabs(area) * 0.5;
        if (nearest < kRingHitPixels && area > bestArea) {
            bestArea = area;
            best = int(k);
        }
    }
    return best;
}

// Unit direction of the ring's segment nearest to the pointer, pointing the way the ring's points
// run. That order decides which way a drag counts as positive. An unknown ring gives (1,0).
QPointF PoseView::ringTangent(int ring, QPointF at) const {
    if (ring < 0 || ring >= int(m_rings.size())) return {1, 0};
    const std::vector<QPointF>& points = m_rings[size_t(ring)];
    double nearest = 1e300;
    QPointF direction(1, 0);
    for (size_t i = 1; i < points.size(); ++i) {
        const double d = SegmentDistance(at, points[i - 1], points[i]);
        const QPointF step = points[i] - points[i - 1];
        const double length = std::hypot(step.x(), step.y());
        // Points that fall together on the screen have no direction, and dividing by their length
        // would blow up, so such segments are passed over.
        if (d < nearest && length > 1e-6) {
            nearest = d;
            direction = step / length;
        }
    }
    return direction;
}

// Distance in pixels from the centre to the farthest ring point. A ring seen at a slant is a
// flattened ellipse, and this picks its long half. The result is at least 1 because the drag
// handler divides by it.
double PoseView::ringRadius(int ring) const {
    if (ring < 0 || ring >= int(m_rings.size())) return 1.0;
    double radius = 1.0;
    for (const QPointF& p : m_rings[size_t(ring)])
        radius = std::max(radius, std::hypot(p.x() - m_centre.x(), p.y() - m_centre.y()));
    return radius;
}

// startStudio() calls this once the studio is open, so that the rings lie over the whole view and
// above its other children.
void PoseView::raiseOverlay() {
    m_overlay->setGeometry(rect());
    m_overlay->raise();
}

void PoseView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget gets a show event each time it is shown again, but the studio must be started once.
    if (m_shown) return;
    m_shown = true;
    // The hall is made on this window once it is on the screen.
    QMetaObject::invokeMethod(this, &PoseView::shown, Qt::QueuedConnection);
}

void PoseView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_overlay->setGeometry(rect());
    // Also sent before the studio exists; the window ignores it then, and startStudio() reads the
    // size from the view itself.
    emit resized(width(), height());
}

void PoseView::mousePressEvent(QMouseEvent* event) {
    m_pressAt = m_lastAt = event->position().toPoint();
    m_button = event->button();
    m_moved = false;
    m_ring = -1;
    if (m_button == Qt::LeftButton) {
        // m_ring must be known before the signal goes out, and the window's handler asks this view
        // for the tangent and radius at the same point straight away.
        m_ring = ringAt(event->position());
        if (m_ring >= 0) {
            emit ringPressed(m_ring, event->position());
            m_overlay->update();
        }
    }
    event->accept();
}

void PoseView::mouseMoveEvent(QMouseEvent* event) {
    if (m_button == Qt::NoButton) return;
    const QPoint at = event->position().toPoint();
    // Up to 3 pixels of movement, counted as horizontal plus vertical, still make a click: (2,1)
    // is a click and (2,2) starts a drag. Once set, the flag stays set until the next press, so
    // coming back to the start does not turn a drag into a click.
    if ((at - m_pressAt).manhattanLength() > 3) m_moved = true;
    const QPoint delta = at - m_lastAt;
    // Updated even below the drag threshold, so the first orbit or pan step covers just the last
    // move and the camera does not jump.
    m_lastAt = at;
    if (m_ring >= 0) {
        // Ring drags have no threshold and send the absolute position, because the window works
        // out the turn from the point of the press. Orbit and pan send steps instead.
        emit ringDragged(event->position());
    } else if (m_moved && m_button == Qt::LeftButton) {
        emit orbited(delta);
    } else if (m_moved) {
        emit panned(delta);
    }
}

void PoseView::mouseReleaseEvent(QMouseEvent* event) {
    // Letting go of another button must not end the drag that m_button started.
    if (event->button() != m_button) return;
    // A press on a ring ends here and not as a click, so it never picks the part lying behind the
    // ring.
    if (m_ring >= 0) {
        m_ring = -1;
        emit ringReleased();
        m_overlay->update();
    } else if (m_button == Qt::LeftButton && !m_moved) {
        emit clicked(event->position().toPoint());
    }
    m_button = Qt::NoButton;
}

void PoseView::wheelEvent(QWheelEvent* event) {
    // Qt reports 120 for one notch of a common wheel. A delta of 240 gives 2 steps, which the
    // window turns into a zoom factor of 0.81.
    const int steps = event->angleDelta().y() / 120;
    if (steps != 0) emit zoomed(steps);
    event->accept();
}

// ---------------------------------------------------------------------------
// The window

PoseEditorWindow::PoseEditorWindow(const QString& figure) : m_startFigure(figure) {
    setWindowTitle(kTitle);
    buildUi();
    resize(1100, 760);
    connect(&m_playTimer, &QTimer::timeout, this, &PoseEditorWindow::playTick);
    // The interval sets how often the picture is renewed, not the speed: playTick() takes the
    // frame from a clock, so late ticks skip frames without slowing the motion.
    m_playTimer.setInterval(15);
}

PoseEditorWindow::~PoseEditorWindow() {
    m_playTimer.stop();
    // The player was set up with the address of the studio's figure, so it is cleared while that
    // figure still exists.
    m_player.Clear();
    // The scene goes before the windows it draws into.
    if (m_studioOpen) AppReleaseWorld();
}

// Creates the actions, widgets and connections once. Many handlers can fire before the 3D studio
// exists, and render() does nothing until it does. refreshCommands() comes last because it needs
// the undo and redo actions.
void PoseEditorWindow::buildUi() {
    using K = QKeySequence;
    // Makes an action owned by the window. The slot may be a member function or a lambda, and an
    // empty key sequence leaves the action without a shortcut.
    auto action = [this](const char* name, const QString& text, const QKeySequence& key, auto slot) {
        auto* a = new QAction(text, this);
        a->setObjectName(QString::fromUtf8(name));
        if (!key.isEmpty()) a->setShortcut(key);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };

    QMenu* file = menuBar()->addMenu(QStringLiteral("ﾌｧｲﾙ(&F)"));
    file->addAction(action(
        "openFigure", QStringLiteral("フィギュアを開く(&F)..."), K(Qt::CTRL | Qt::SHIFT | Qt::Key_O), [this] {
            const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("フィギュアを開く"),
                                                              QFileInfo(m_figurePath).path(), kAdfFilter,
                                                              nullptr, QFileDialog::DontUseNativeDialog);
            if (!path.isEmpty()) openFigure(path);
        }));
    file->addAction(action("openMdf", QStringLiteral("MDF を開く(&O)..."), K(Qt::CTRL | Qt::Key_O), [this] {
        const QString path =
            QFileDialog::getOpenFileName(this, QStringLiteral("MDF を開く"), QFileInfo(m_figurePath).path(),
                                         kMdfFilter, nullptr, QFileDialog::DontUseNativeDialog);
        if (!path.isEmpty()) openMdf(path);
    }));
    file->addAction(
        action("saveMdf", QStringLiteral("MDF として保存(&S)..."), K(Qt::CTRL | Qt::Key_S), [this] {
            const QString path = chooseMdfToSave();
            if (!path.isEmpty()) saveMdf(path);
        }));
    file->addSeparator();
    file->addAction(action("close", QStringLiteral("閉じる(&X)"), K(Qt::CTRL | Qt::Key_W), &QWidget::close));

    QMenu* edit = menuBar()->addMenu(QStringLiteral("編集(&E)"));
    m_undoAction =
        action("undo", QStringLiteral("元に戻す(&U)"), K(Qt::CTRL | Qt::Key_Z), &PoseEditorWindow::undo);
    m_redoAction =
        action("redo", QStringLiteral("やり直し(&R)"), K(Qt::CTRL | Qt::Key_Y), &PoseEditorWindow::redo);
    // setShortcuts replaces the shortcut given above, so Ctrl+Y has to be listed again beside
    // Ctrl+Shift+Z.
    m_redoAction->setShortcuts({K(Qt::CTRL | Qt::Key_Y), K(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)});
    edit->addAction(m_undoAction);
    edit->addAction(m_redoAction);
    edit->addSeparator();
    edit->addAction(
        action("resetPart", QStringLiteral("パーツをリセット"), K(), &PoseEditorWindow::resetPart));
    edit->addAction(
        action("resetPose", QStringLiteral("ポーズをリセット"), K(), &PoseEditorWindow::resetPose));
    edit->addSeparator();
    edit->addAction(
        action("mirror", QStringLiteral("左右反転(&M)"), K(Qt::CTRL | Qt::Key_M), &PoseEditorWindow::mirror));
    edit->addAction(
        action("mirrorMap", QStringLiteral("左右の対応..."), K(), &PoseEditorWindow::editMirrorMap));

    QMenu* sequence = menuBar()->addMenu(QStringLiteral("シーケンス(&Q)"));
    sequence->addAction(action("addStep", QStringLiteral("ポーズを追加(&A)"), K(Qt::CTRL | Qt::Key_T),
                               &PoseEditorWindow::addToSequence));
    // The running timer is the record of whether the sequence plays; the button below toggles on
    // the same test.
    sequence->addAction(action("play", QStringLiteral("再生/停止(&P)"), K(Qt::Key_Space),
                               [this] { setPlaying(!m_playTimer.isActive()); }));
    sequence->addAction(action("copyCode", QStringLiteral("コードとしてコピー(&C)"),
                               K(Qt::CTRL | Qt::SHIFT | Qt::Key_C), &PoseEditorWindow::copyAsCode));
    sequence->addAction(action("frameFigure", QStringLiteral("全体を表示(&V)"), K(Qt::Key_Home), [this] {
        m_studio.FrameFigure();
        render();
    }));

    // The parts.
    m_tree = new QTreeWidget;
    m_tree->setHeaderLabel(QStringLiteral("パーツ"));
    m_tree->setMinimumWidth(190);
    // refreshTree() sets the current item itself and would come back here through selectPart()
    // without end; m_updatingFields breaks that circle. The item's user data holds the part's
    // index.
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (!m_updatingFields && item) selectPart(item->data(0, Qt::UserRole).toInt());
    });

    // The view.
    m_view = new PoseView;
    connect(m_view, &PoseView::shown, this, &PoseEditorWindow::startStudio);
    connect(m_view, &PoseView::resized, this, [this](int w, int h) {
        if (!m_studioOpen) return;
        m_studio.Resize(w, h);
        render();
    });
    connect(m_view, &PoseView::clicked, this, [this](QPoint at) {
        float origin[3], direction[3];
        // Without a ray the selection stays as it was. Otherwise the picked part goes on to
        // selectPart(), where a negative index means no selection.
        if (!m_studio.RayAt(at.x(), at.y(), origin, direction)) return;
        selectPart(m_studio.figure().PickRay(origin, direction));
    });
    connect(m_view, &PoseView::orbited, this, [this](QPoint d) {
        m_studio.Orbit(-0.5f * float(d.x()), 0.5f * float(d.y()));
        render();
    });
    connect(m_view, &PoseView::panned, this, [this](QPoint d) {
        // Scales the pan with the camera's distance. At distance 6 and a height of 600 pixels one
        // pixel is 0.01, so a drag of 30 pixels moves 0.3. The lower bound of 1 avoids dividing by
        // zero.
        const float unit = m_studio.distance() / float(std::max(1, m_view->height()));
        m_studio.Pan(-unit * float(d.x()), unit * float(d.y()));
        render();
    });
    connect(m_view, &PoseView::zoomed, this, [this](int steps) {
        // Powers of one factor let equal steps in and out cancel: 0.9 for one step forward, about
        // 1.11 for one step back, product 1.
        m_studio.Zoom(std::pow(0.9f, float(steps)));
        render();
    });
    connect(m_view, &PoseView::ringPressed, this, [this](int ring, QPointF at) {
        if (m_selected < 0) return;
        // Must come before the pose is read, since it may put the editing pose back into the
        // figure.
        leaveSequence();
        m_dragRing = ring;
        // Keeps the pose, the point, the direction and the radius of the press. Each move is
        // worked out anew from these, so rounding does not pile up over a long drag and going back
        // to the start gives the starting pose.
        m_dragStart = m_studio.figure().Get(m_selected);
        m_dragFrom = at;
        m_dragTangent = m_view->ringTangent(ring, at);
        m_dragRadius = m_view->ringRadius(ring);
        m_history.Seal();
    });
    connect(m_view, &PoseView::ringDragged, this, [this](QPointF at) {
        if (m_dragRing < 0 || m_selected < 0) return;
        // The ring runs along the pointer: moving it one ring radius along
        // the ring's way at the point taken turns the part one radian.
        const QPointF moved = at - m_dragFrom;
        // Only the part of the movement along the tangent counts. With a radius of 100 pixels, 50
        // pixels along it turn 0.5 radian, about 28.6 degrees, and movement straight across the
        // ring turns nothing.
        const double turn = QPointF::dotProduct(moved, m_dragTangent) / m_dragRadius;
        float degrees[3] = {0, 0, 0};
        degrees[m_dragRing] = float(turn * 180.0 / M_PI);
        float step[4];
        AnglesToQuaternion(degrees, step);
        // The turn about the axis comes after the part's own (parent axes).
        const float* q = m_dragStart.rotation;
        PartPose pose = m_dragStart;
        // Quaternion product of step and the starting rotation, with the scalar part at index 0.
        // The order matters: swapping the factors would turn the part about its own axes. With no
        // movement step is (1,0,0,0) and q comes out unchanged.
        pose.rotation[0] = step[0] * q[0] - step[1] * q[1] - step[2] * q[2] - step[3] * q[3];
        pose.rotation[1] = step[0] * q[1] + q[0] * step[1] + (step[2] * q[3] - step[3] * q[2]);
        pose.rotation[2] = step[0] * q[2] + q[0] * step[2] + (step[3] * q[1] - step[1] * q[3]);
        pose.rotation[3] = step[0] * q[3] + q[0] * step[3] + (step[1] * q[2] - step[2] * q[1]);
        NormalizeQuaternion(pose.rotation);
        // Comes before Set() because it records the pose the figure has now. The moves of one drag
        // share this key, and Seal() is called at the press and at the release.
        beginChange(QStringLiteral("ring"));
        m_studio.figure().Set(m_selected, pose);
        changed();
    });
    connect(m_view, &PoseView::ringReleased, this, [this] {
        // From here ringDragged has no ring to turn and returns at once.
        m_dragRing = -1;
        m_history.Seal();
    });

    // The selected part's fields.
    auto* fields = new QWidget;
    auto* form = new QVBoxLayout(fields);
    m_partLabel = new QLabel(QStringLiteral("パーツを選んでください"));
    m_partLabel->setWordWrap(true);
    form->addWidget(m_partLabel);
    auto* turnBox = new QGroupBox(QStringLiteral("回転 (度, 親の軸)"));
    auto* turnForm = new QFormLayout(turnBox);
    const char* axisNames[3] = {"X", "Y", "Z"};
    for (int i = 0; i < 3; ++i) {
        m_angle[i] = new QDoubleSpinBox;
        m_angle[i]->setObjectName(QStringLiteral("angle%1").arg(axisNames[i]));
        m_angle[i]->setRange(-180.0, 180.0);
        m_angle[i]->setDecimals(1);
        m_angle[i]->setSingleStep(5.0);
        // Stepping up past 180 goes on from -180, so a part can be turned round and round with the
        // arrows.
        m_angle[i]->setWrapping(true);
        // Reports a typed value when the entry is finished. Otherwise typing 45 would first turn
        // the part to 4 degrees and record that as a change.
        m_angle[i]->setKeyboardTracking(false);
        auto* label = new QLabel(QStringLiteral("&%1").arg(axisNames[i]));
        label->setBuddy(m_angle[i]);
        turnForm->addRow(label, m_angle[i]);
        connect(m_angle[i], &QDoubleSpinBox::valueChanged, this, [this] { applyFields(); });
    }
    form->addWidget(turnBox);
    auto* moveBox = new QGroupBox(QStringLiteral("位置 (親から)"));
    auto* moveForm = new QFormLayout(moveBox);
    for (int i = 0; i < 3; ++i) {
        m_position[i] = new QDoubleSpinBox;
        m_position[i]->setObjectName(QStringLiteral("position%1").arg(axisNames[i]));
        m_position[i]->setRange(-100.0, 100.0);
        m_position[i]->setDecimals(3);
        m_position[i]->setSingleStep(0.05);
        m_position[i]->setKeyboardTracking(false);
        auto* label = new QLabel(QStringLiteral("&%1").arg(i + 1));
        label->setBuddy(m_position[i]);
        // The final label, such as "X (&1)". The digits serve as keyboard mnemonics because the
        // angle fields already use the letters X, Y and Z.
        label->setText(QStringLiteral("%1 (&%2)").arg(axisNames[i]).arg(i + 1));
        moveForm->addRow(label, m_position[i]);
        connect(m_position[i], &QDoubleSpinBox::valueChanged, this, [this] { applyPositionFields(); });
    }
    form->addWidget(moveBox);
    auto* resetPartButton = new QPushButton(QStringLiteral("パーツをリセット"));
    auto* resetPoseButton = new QPushButton(QStringLiteral("ポーズをリセット"));
    auto* mirrorButton = new QPushButton(QStringLiteral("左右反転"));
    connect(resetPartButton, &QPushButton::clicked, this, &PoseEditorWindow::resetPart);
    connect(resetPoseButton, &QPushButton::clicked, this, &PoseEditorWindow::resetPose);
    connect(mirrorButton, &QPushButton::clicked, this, &PoseEditorWindow::mirror);
    form->addWidget(resetPartButton);
    form->addWidget(resetPoseButton);
    form->addWidget(mirrorButton);
    m_onlyDiffering = new QCheckBox(QStringLiteral("変えたパーツだけ保存"));
    m_onlyDiffering->setObjectName(QStringLiteral("onlyDiffering"));
    m_onlyDiffering->setChecked(true);
    form->addWidget(m_onlyDiffering);
    form->addStretch();

    // The sequence strip.
    auto* strip = new QWidget;
    auto* stripLayout = new QVBoxLayout(strip);
    stripLayout->setContentsMargins(4, 0, 4, 0);
    m_sequenceTable = new QTableWidget(0, 2);
    m_sequenceTable->setHorizontalHeaderLabels({QStringLiteral("ポーズ"), QStringLiteral("秒")});
    m_sequenceTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_sequenceTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_sequenceTable->setMaximumHeight(130);
    stripLayout->addWidget(m_sequenceTable);
    auto* controls = new QHBoxLayout;
    auto* addButton = new QPushButton(QStringLiteral("追加"));
    auto* removeButton = new QPushButton(QStringLiteral("削除"));
    m_playButton = new QPushButton(QStringLiteral("再生"));
    m_loop = new QCheckBox(QStringLiteral("ループ"));
    m_scrub = new QSlider(Qt::Horizontal);
    // The slider counts frames. prepareSequence() sets its real end once there are steps.
    m_scrub->setRange(0, 0);
    m_timeLabel = new QLabel(QStringLiteral("0.00 / 0.00 秒"));
    m_figureVariable = new QLineEdit(QStringLiteral("fighter"));
    m_figureVariable->setMaximumWidth(110);
    m_figureVariable->setToolTip(QStringLiteral("コードの中のフィギュアの変数名"));
    auto* copyButton = new QPushButton(QStringLiteral("コードとしてコピー"));
    controls->addWidget(addButton);
    controls->addWidget(removeButton);
    controls->addWidget(m_playButton);
    controls->addWidget(m_loop);
    controls->addWidget(m_scrub, 1);
    controls->addWidget(m_timeLabel);
    controls->addWidget(new QLabel(QStringLiteral("変数")));
    controls->addWidget(m_figureVariable);
    controls->addWidget(copyButton);
    stripLayout->addLayout(controls);
    connect(addButton, &QPushButton::clicked, this, &PoseEditorWindow::addToSequence);
    connect(removeButton, &QPushButton::clicked, this, [this] {
        const int row = m_sequenceTable->currentRow();
        // Table rows and m_steps share their index; currentRow() is -1 when nothing is chosen.
        if (row < 0 || row >= int(m_steps.size())) return;
        leaveSequence();
        m_steps.erase(m_steps.begin() + row);
        m_sequenceDirty = true;
        // The whole table is made again because the duration fields remember their row number,
        // which shifts for the rows after the erased one.
        rebuildSequenceTable();
    });
    connect(m_playButton, &QPushButton::clicked, this, [this] { setPlaying(!m_playTimer.isActive()); });
    connect(m_scrub, &QSlider::valueChanged, this, [this](int frame) {
        // While the sequence plays, playTick() chooses the frames, so the slider shows one itself
        // only when the user holds it or playback has stopped.
        if (m_scrub->isSliderDown() || !m_playTimer.isActive()) showSequenceFrame(frame);
    });
    connect(copyButton, &QPushButton::clicked, this, &PoseEditorWindow::copyAsCode);

    auto* upper = new QSplitter(Qt::Horizontal);
    upper->addWidget(m_tree);
    upper->addWidget(m_view);
    upper->addWidget(fields);
    // Spare width goes to the view, and below spare height goes to the upper half, so the lists
    // and the strip keep their size.
    upper->setStretchFactor(1, 1);
    auto* whole = new QSplitter(Qt::Vertical);
    whole->addWidget(upper);
    whole->addWidget(strip);
    whole->setStretchFactor(0, 1);
    setCentralWidget(whole);
    statusBar()->showMessage(QStringLiteral("クリックでパーツを選び、輪を引くか角度を入れて回します。"));
    refreshCommands();
}

// Runs from the view's queued shown signal. If the studio cannot be opened, m_studioOpen stays
// false, render() does nothing and openFigure() merely keeps the path.
void PoseEditorWindow::startStudio() {
    if (m_studioOpen) return;
    m_studioOpen = m_studio.Open(m_view->handle(), m_view->width(), m_view->height());
    if (!m_studioOpen) {
        statusBar()->showMessage(QStringLiteral("3D の表示を作れません。"));
        return;
    }
    m_view->raiseOverlay();
    QString figure = m_startFigure;
    if (figure.isEmpty()) {
        const char* directory = KelCBGetText(kKeyPathExe);
        // No separator is inserted, so the directory text has to end with one. A null text becomes
        // an empty one, and the sample is used only if the file exists.
        const QString sample =
            QString::fromUtf8(directory ? directory : "") + QStringLiteral("model/fighter.adf");
        if (QFileInfo::exists(sample)) figure = sample;
    }
    if (!figure.isEmpty()) openFigure(figure);
    render();
}

// Call after a change of pose, camera, size or selection. The rings are projected with the current
// camera, so they are refreshed together with the picture; otherwise they would drift away from
// the joint.
void PoseEditorWindow::render() {
    if (!m_studioOpen) return;
    refreshRings();
    m_studio.Render();
}

bool PoseEditorWindow::openFigure(const QString& path) {
    if (!m_studioOpen) {
        // Called too early, the path is kept as the start figure and startStudio() opens it. The
        // result is false because nothing is loaded yet.
        m_startFigure = path;
        return false;
    }
    setPlaying(false);
    // The steps and the player belong to the previous figure, so they are dropped before the new
    // one is loaded.
    m_player.Clear();
    m_steps.clear();
    m_sequenceDirty = true;
    m_showingSequence = false;
    rebuildSequenceTable();
    if (!m_studio.LoadFigure(Local(path))) {
        QMessageBox::warning(this, kTitle, QStringLiteral("%1 を開けません。").arg(path));
        return false;
    }
    m_figurePath = QFileInfo(path).absoluteFilePath();
    // A name such as ".adf" has an empty base name, and the generated code still needs a variable.
    m_figureVariable->setText(QFileInfo(path).completeBaseName().isEmpty()
                                  ? QStringLiteral("figure")
                                  : QFileInfo(path).completeBaseName());
    // Recorded poses, the last pose file and the selected index all refer to the previous figure's
    // parts.
    m_history.Clear();
    m_poseFile.clear();
    m_selected = -1;
    setWindowTitle(kTitle + QStringLiteral(" - ") + QFileInfo(path).fileName());
    refreshTree();
    refreshFields();
    refreshCommands();
    render();
    statusBar()->showMessage(
        QStringLiteral("%1 を開きました (%2 パーツ)").arg(path).arg(m_studio.figure().parts().size()));
    return true;
}

bool PoseEditorWindow::openMdf(const QString& path) {
    std::string bytes;
    if (!m_studio.hasFigure() || !ReadPoseFile(Local(path), &bytes)) {
        QMessageBox::warning(this, kTitle, QStringLiteral("%1 を開けません。").arg(path));
        return false;
    }
    // The pose recorded next must be the editing pose and not a frame of the sequence.
    leaveSequence();
    beginChange();
    const int keyed = m_studio.figure().ApplyMdf(bytes.data(), bytes.size());
    m_history.Seal();
    m_poseFile = QFileInfo(path).absoluteFilePath();
    // Remembers the pose as the figure holds it after the file was applied. addToSequence()
    // compares against this to tell whether the current pose is already in a file.
    m_poseFilePose = m_studio.figure().Current();
    changed();
    statusBar()->showMessage(QStringLiteral("%1: %2 パーツのポーズ").arg(path).arg(keyed));
    return true;
}

QString PoseEditorWindow::chooseMdfToSave() {
    // Starts from the last pose file, with its name filled in, or else from the figure's folder.
    const QString folder = m_poseFile.isEmpty() ? QFileInfo(m_figurePath).path() : m_poseFile;
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("MDF として保存"), folder, kMdfFilter,
                                                nullptr, QFileDialog::DontUseNativeDialog);
    // "guard" becomes "guard.mdf", while a name that already has a suffix is kept as typed. A
    // cancelled dialog gives an empty path, which must stay empty for the callers' test.
    if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".mdf");
    return path;
}

bool PoseEditorWindow::saveMdf(const QString& path) {
    if (!m_studio.hasFigure()) return false;
    // While the sequence is shown the figure holds a playback frame; leaving first makes sure the
    // user's own pose is written.
    leaveSequence();
    MdfWriteOptions options;
    options.onlyDiffering = m_onlyDiffering->isChecked();
    options.comment =
        Local(QFileInfo(path).completeBaseName() + QStringLiteral(": made in the pose editor for ") +
              QFileInfo(m_figurePath).fileName());
    const Pose pose = m_studio.figure().Current();
    if (!WritePoseFile(Local(path), WriteMdf(m_studio.figure(), pose, options))) {
        QMessageBox::warning(this, kTitle, QStringLiteral("%1 に保存できません。").arg(path));
        return false;
    }
    // Set after the write has succeeded, so m_poseFile and m_poseFilePose describe a pose that is
    // really on disk. addToSequence() relies on this.
    m_poseFile = QFileInfo(path).absoluteFilePath();
    m_poseFilePose = pose;
    statusBar()->showMessage(QStringLiteral("%1 に保存しました").arg(path));
    return true;
}

// Both a pick in the view and a choice in the tree end here. An index past the last part, like a
// negative one, means no selection.
void PoseEditorWindow::selectPart(int part) {
    if (part >= int(m_studio.figure().parts().size())) part = -1;
    m_selected = part;
    // Closes the current history entry, so edits made before and after a change of selection are
    // not joined.
    m_history.Seal();
    refreshTree();
    refreshFields();
    render();
}

// Marks the parts that differ from their rest pose in bold and shows m_selected as the current
// item. m_updatingFields is set because setCurrentItem() fires the signal that selects a part.
void PoseEditorWindow::refreshTree() {
    m_updatingFields = true;
    const std::vector<PosePart>& parts = m_studio.figure().parts();
    if (m_tree->topLevelItemCount() == 0 && !parts.empty()) {
        std::vector<QTreeWidgetItem*> items;
        for (size_t i = 0; i < parts.size(); ++i) {
            // The parent's item is looked up by index, so a parent must stand before its children
            // in parts().
            auto* item = parts[i].parent < 0 ? new QTreeWidgetItem(m_tree)
                                             : new QTreeWidgetItem(items[size_t(parts[i].parent)]);
            item->setText(0, Utf8(parts[i].name));
            item->setToolTip(0, Utf8(parts[i].path));
            item->setData(0, Qt::UserRole, int(i));
            items.push_back(item);
        }
        m_tree->expandAll();
    } else if (parts.empty()) {
        m_tree->clear();
    }
    QTreeWidgetItemIterator it(m_tree);
    while (*it) {
        const int index = (*it)->data(0, Qt::UserRole).toInt();
        QFont font = (*it)->font(0);
        font.setBold(m_studio.figure().DiffersFromRest(index));
        (*it)->setFont(0, font);
        if (index == m_selected) m_tree->setCurrentItem(*it);
        ++it;
    }
    if (m_selected < 0) m_tree->setCurrentItem(nullptr);
    m_updatingFields = false;
}

// Shows the selected part's pose. The flag keeps setValue() from coming back through applyFields()
// and applyPositionFields() as if the user had typed the numbers.
void PoseEditorWindow::refreshFields() {
    m_updatingFields = true;
    const bool any = m_selected >= 0;
    for (int i = 0; i < 3; ++i) {
        m_angle[i]->setEnabled(any);
        m_position[i]->setEnabled(any);
    }
    if (any) {
        const PosePart& part = m_studio.figure().parts()[size_t(m_selected)];
        const PartPose pose = m_studio.figure().Get(m_selected);
        float degrees[3];
        QuaternionToAngles(pose.rotation, degrees);
        for (int i = 0; i < 3; ++i) {
            m_angle[i]->setValue(degrees[i]);
            m_position[i]->setValue(pose.position[i]);
        }
        // The label shows rich text, so a "<" in a part's path would be read as a tag without the
        // escape.
        m_partLabel->setText(QStringLiteral("<b>%1</b>").arg(Utf8(part.path).toHtmlEscaped()));
    } else {
        m_partLabel->setText(QStringLiteral("パーツを選んでください"));
    }
    m_updatingFields = false;
}

// Rings are for editing, so there are none without a selected part, during the sequence or when
// the joint's frame is not available.
void PoseEditorWindow::refreshRings() {
    if (m_selected < 0 || m_showingSequence) {
        m_view->setRings({}, QPointF());
        return;
    }
    float origin[3], axes[3][3];
    if (!m_studio.JointFrame(m_selected, origin, axes)) {
        m_view->setRings({}, QPointF());
        return;
    }
    // Growing with the camera's distance, the rings keep about the same size on the screen at any
    // zoom: radius 0.9 at distance 10, 1.8 at 20.
    const float radius = kRingSize * m_studio.distance();
    std::vector<std::vector<QPointF>> rings(3);
    for (int k = 0; k < 3; ++k) {
        // Ring k lies in the plane of the other two axes and runs from u towards v: axes 1 and 2
        // for ring 0, 2 and 0 for ring 1, 0 and 1 for ring 2. This cyclic order sets the sense of
        // the tangent used by a drag.
        const float* u = axes[(k + 1) % 3];
        const float* v = axes[(k + 2) % 3];
        // The bound is included, giving up to 65 points for 64 segments; the last falls on the
        // first and closes the line.
        for (int i = 0; i <= kRingPoints; ++i) {
            const float t = float(i) * 2.0f * float(M_PI) / float(kRingPoints);
            float point[3], x, y;
            for (int c = 0; c < 3; ++c)
                point[c] = origin[c] + radius * (std::cos(t) * u[c] + std::sin(t) * v[c]);
            if (m_studio.Project(point, &x, &y)) rings[size_t(k)].push_back(QPointF(x, y));
        }
    }
    float cx = 0, cy = 0;
    m_studio.Project(origin, &cx, &cy);
    m_view->setRings(rings, QPointF(cx, cy));
}

// Has to follow each change to the history, or the menu would offer an undo or redo that is no
// longer there.
void PoseEditorWindow::refreshCommands() {
    m_undoAction->setEnabled(m_history.CanUndo());
    m_redoAction->setEnabled(m_history.CanRedo());
}

// Call this before changing the figure and after leaveSequence(): it records the current pose as
// the one undo returns to. Small edits of the same kind pass the same key.
void PoseEditorWindow::beginChange(const QString& mergeKey) {
    m_history.Record(m_studio.figure().Current(), Local(mergeKey));
}

// For changes made from outside the number fields, since it writes the new pose into them.
void PoseEditorWindow::changed() {
    refreshTree();
    refreshFields();
    refreshCommands();
    render();
}

void PoseEditorWindow::applyFields() {
    // Skips values that refreshFields() is writing and fields with no part behind them.
    if (m_updatingFields || m_selected < 0) return;
    // Puts back the editing pose but leaves the fields alone, so the numbers just typed can still
    // be read below.
    leaveSequence();
    PartPose pose = m_studio.figure().Get(m_selected);
    const float degrees[3] = {float(m_angle[0]->value()), float(m_angle[1]->value()),
                              float(m_angle[2]->value())};
    // Replaces the rotation and keeps the part's position.
    AnglesToQuaternion(degrees, pose.rotation);
    // The key holds the part's index, as in "angles 4", so edits to different parts or to
    // positions do not share it.
    beginChange(QStringLiteral("angles %1").arg(m_selected));
    m_studio.figure().Set(m_selected, pose);
    // Not changed(): one rotation can be written as several sets of angles, and refreshing the
    // fields could replace the ones the user typed.
    refreshTree();
    refreshCommands();
    render();
}

void PoseEditorWindow::applyPositionFields() {
    if (m_updatingFields || m_selected < 0) return;
    leaveSequence();
    // The rotation is carried over as a quaternion and does not pass through the angle fields.
    PartPose pose = m_studio.figure().Get(m_selected);
    for (int i = 0; i < 3; ++i) pose.position[i] = float(m_position[i]->value());
    beginChange(QStringLiteral("position %1").arg(m_selected));
    m_studio.figure().Set(m_selected, pose);
    refreshTree();
    refreshCommands();
    render();
}

void PoseEditorWindow::undo() {
    leaveSequence();
    Pose pose;
    // The current pose is handed over together with the request for the earlier one, so it has to
    // be the editing pose, hence leaveSequence() first. When there is nothing to undo the figure
    // stays as it is.
    if (!m_history.Undo(m_studio.figure().Current(), &pose)) return;
    m_studio.figure().Apply(pose);
    changed();
}

void PoseEditorWindow::redo() {
    leaveSequence();
    Pose pose;
    // Mirrors undo(), with the current pose handed over in the same way.
    if (!m_history.Redo(m_studio.figure().Current(), &pose)) return;
    m_studio.figure().Apply(pose);
    changed();
}

void PoseEditorWindow::mirror() {
    if (!m_studio.hasFigure()) return;
    leaveSequence();
    beginChange();
    // Seals at once, so the mirroring stands as its own entry. Both resets below do the same.
    m_history.Seal();
    m_studio.figure().Apply(MirrorPose(m_studio.figure(), m_studio.figure().Current(), m_mirrorMap));
    if (m_selected >= 0) {
        // The selection follows the pose to the part on the other side. A part whose mirrored path
        // is not found, such as one in the middle with no partner, stays selected.
        const int partner = m_studio.figure().FindPart(
            MirrorPath(m_studio.figure().parts()[size_t(m_selected)].path, m_mirrorMap));
        if (partner >= 0) m_selected = partner;
    }
    changed();
}

void PoseEditorWindow::resetPart() {
    if (m_selected < 0) return;
    leaveSequence();
    beginChange();
    m_history.Seal();
    // The rest pose comes from the figure's part list and sets position and rotation together.
    m_studio.figure().Set(m_selected, m_studio.figure().parts()[size_t(m_selected)].rest);
    changed();
}

void PoseEditorWindow::resetPose() {
    if (!m_studio.hasFigure()) return;
    leaveSequence();
    beginChange();
    m_history.Seal();
    m_studio.figure().Apply(m_studio.figure().Rest());
    changed();
}

void PoseEditorWindow::editMirrorMap() {
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("左右の対応"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("1 行に 1 組: 左の名前=右の名前")));
    auto* text = new QPlainTextEdit(Utf8(MirrorMapText(m_mirrorMap)));
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel |
                                         QDialogButtonBox::RestoreDefaults);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Only fills the text box with the defaults. The map itself changes when the dialog is
    // accepted, so Cancel still discards them.
    connect(buttons->button(QDialogButtonBox::RestoreDefaults), &QPushButton::clicked, text,
            [text] { text->setPlainText(Utf8(MirrorMapText(DefaultMirrorMap()))); });
    if (dialog.exec() != QDialog::Accepted) return;
    std::vector<int> bad;
    MirrorMap map = ParseMirrorMap(Local(text->toPlainText()), &bad);
    // Lines that could not be read are reported by number, and the pairs from the remaining lines
    // are still used.
    if (!bad.empty()) {
        QStringList lines;
        for (int line : bad) lines << QString::number(line);
        QMessageBox::warning(
            this, kTitle,
            QStringLiteral("「=」のない行を飛ばしました: %1 行目").arg(lines.join(QStringLiteral(", "))));
    }
    m_mirrorMap = map;
}

// ---------------------------------------------------------------------------
// The sequence

void PoseEditorWindow::addToSequence() {
    if (!m_studio.hasFigure()) return;
    leaveSequence();
    const Pose pose = m_studio.figure().Current();
    // A step stores a file name and not a pose, so the current pose must be in a file first. The
    // size test comes before the loop so that m_poseFilePose is not read past its end; a different
    // size counts as not saved.
    bool saved = !m_poseFile.isEmpty() && m_poseFilePose.size() == pose.size();
    for (size_t i = 0; saved && i < pose.size(); ++i) saved = SamePartPose(pose[i], m_poseFilePose[i]);
    if (!saved) {
        const QString path = chooseMdfToSave();
        // Cancelling or a failed write adds no step. After success saveMdf() has set m_poseFile,
        // which the new step uses.
        if (path.isEmpty() || !saveMdf(path)) return;
    }
    m_steps.push_back({Local(m_poseFile), 0.5f});
    m_sequenceDirty = true;
    rebuildSequenceTable();
    statusBar()->showMessage(QStringLiteral("%1 をシーケンスに追加しました").arg(m_poseFile));
}

// Fills the table from m_steps, one row for each step, and then prepares the player. Call it after
// adding or removing steps, with m_sequenceDirty set, or the player keeps the old ones.
void PoseEditorWindow::rebuildSequenceTable() {
    m_sequenceTable->setRowCount(int(m_steps.size()));
    for (size_t i = 0; i < m_steps.size(); ++i) {
        auto* name = new QTableWidgetItem(QFileInfo(Utf8(m_steps[i].file)).fileName());
        name->setToolTip(Utf8(m_steps[i].file));
        name->setFlags(name->flags() & ~Qt::ItemIsEditable);
        m_sequenceTable->setItem(int(i), 0, name);
        auto* seconds = new QDoubleSpinBox;
        seconds->setRange(0.0, 60.0);
        seconds->setDecimals(2);
        seconds->setSingleStep(0.05);
        // Set before the connection is made, so filling the table does not count as a change of
        // duration.
        seconds->setValue(m_steps[i].seconds);
        connect(seconds, &QDoubleSpinBox::valueChanged, this, [this, i](double value) {
            // The field remembers its row, and a late signal could arrive after steps were
            // removed.
            if (i >= m_steps.size()) return;
            leaveSequence();
            m_steps[i].seconds = float(value);
            m_sequenceDirty = true;
            prepareSequence();
        });
        m_sequenceTable->setCellWidget(int(i), 1, seconds);
    }
    prepareSequence();
}

// Brings the player and the slider up to date with m_steps and tells whether there is anything to
// play. While nothing is marked dirty it returns at once, so showing a frame can call it each
// time.
bool PoseEditorWindow::prepareSequence() {
    if (!m_sequenceDirty) return !m_player.empty();
    m_sequenceDirty = false;
    const bool wasShowing = m_showingSequence;
    // After this the figure holds the editing pose, so the pose kept below is not a playback
    // frame.
    if (wasShowing) leaveSequence();
    std::vector<std::string> bytes;
    for (const SequenceStep& step : m_steps) {
        // A file that cannot be read still gets an entry, an empty one, so that bytes and m_steps
        // keep the same indices.
        bytes.emplace_back();
        if (!ReadPoseFile(step.file, &bytes.back()))
            statusBar()->showMessage(QStringLiteral("%1 を読めません").arg(Utf8(step.file)));
    }
    const Pose keep = m_studio.figure().Current();
    m_player.Setup(&m_studio.figure(), m_steps, bytes);
    long end = 0;
    if (!m_player.empty()) end = m_player.EndFrame();
    // Working out the end played the figure: put the editing pose back.
    m_player.Stop();
    m_studio.figure().Apply(keep);
    // A value change would call showSequenceFrame() and put the sequence on the screen while the
    // user is only editing it.
    m_scrub->blockSignals(true);
    m_scrub->setRange(0, int(end));
    m_scrub->setValue(0);
    m_scrub->blockSignals(false);
    m_timeLabel->setText(
        QStringLiteral("0.00 / %1 秒").arg(double(end) / kSequenceFramesPerSecond, 0, 'f', 2));
    render();
    return !m_player.empty();
}

void PoseEditorWindow::showSequenceFrame(long frame) {
    // Comes before the editing pose is stored, because preparing may leave the sequence and put
    // that pose back.
    if (!prepareSequence()) return;
    // The pose is stored on the first frame only. Later the figure holds a playback frame, and
    // storing that would lose the user's work.
    if (!m_showingSequence) {
        m_editPose = m_studio.figure().Current();
        m_showingSequence = true;
    }
    m_player.ShowFrame(frame);
    m_timeLabel->setText(QStringLiteral("%1 / %2 秒")
                             .arg(double(frame) / kSequenceFramesPerSecond, 0, 'f', 2)
                             .arg(double(m_scrub->maximum()) / kSequenceFramesPerSecond, 0, 'f', 2));
    refreshRings();
    m_studio.Render();
}

// Does nothing unless a frame is on show, so editing methods can call it first without a test.
// Stops playback and puts the editing pose back.
void PoseEditorWindow::leaveSequence() {
    if (!m_showingSequence) return;
    m_playTimer.stop();
    m_playButton->setText(QStringLiteral("再生"));
    // Cleared before render(), so that the rings of the selected part are drawn again.
    m_showingSequence = false;
    m_player.Stop();
    m_studio.figure().Apply(m_editPose);
    render();
}

void PoseEditorWindow::setPlaying(bool playing) {
    // Pausing leaves the current frame on the screen and m_showingSequence set; the editing pose
    // returns with the next call that leaves the sequence.
    if (!playing) {
        m_playTimer.stop();
        m_playButton->setText(QStringLiteral("再生"));
        return;
    }
    if (!prepareSequence()) {
        statusBar()->showMessage(QStringLiteral("シーケンスが空です: 「追加」でポーズを入れてください"));
        return;
    }
    // Resumes where the slider stands, or starts over from the end. With an end of 120, a slider
    // at 60 plays on from 60 and one at 120 from 0.
    m_playFrom = m_scrub->value() >= m_scrub->maximum() ? 0 : m_scrub->value();
    m_playClock.start();
    m_playTimer.start();
    m_playButton->setText(QStringLiteral("停止"));
    // Shows the first frame now instead of waiting for the first tick.
    showSequenceFrame(m_playFrom);
}

void PoseEditorWindow::playTick() {
    const long end = m_scrub->maximum();
    // Counts from the frame where the clock was started, so after 500 ms it adds the frames of
    // half a second, however many ticks there were.
    long frame = m_playFrom + long(m_playClock.elapsed() * kSequenceFramesPerSecond / 1000);
    if (frame > end) {
        // Looping restarts the clock and the starting frame together; resetting one alone would
        // jump. A sequence that ends at frame 0 has nothing to repeat and stops.
        if (m_loop->isChecked() && end > 0) {
            m_playFrom = 0;
            m_playClock.start();
            frame = 0;
        } else {
            // Time may have run past the end between two ticks, so the last frame is shown exactly
            // and stays on the screen.
            frame = end;
            m_playTimer.stop();
            m_playButton->setText(QStringLiteral("再生"));
        }
    }
    // The frame is shown below, so the slider's own handler must not show it a second time.
    m_scrub->blockSignals(true);
    m_scrub->setValue(int(frame));
    m_scrub->blockSignals(false);
    showSequenceFrame(frame);
}

// Works from the list of steps alone; the figure and the player are not touched, so a running
// playback goes on.
void PoseEditorWindow::copyAsCode() {
    if (m_steps.empty()) {
        statusBar()->showMessage(QStringLiteral("シーケンスが空です: 「追加」でポーズを入れてください"));
        return;
    }
    const char* directory = KelCBGetText(kKeyPathExe);
    QString variable = m_figureVariable->text().trimmed();
    // An empty or blank field would leave the generated calls without an object, so a default name
    // steps in.
    if (variable.isEmpty()) variable = QStringLiteral("figure");
    m_copiedCode = Utf8(SequenceCode(m_steps, Local(variable), directory ? directory : ""));
    QGuiApplication::clipboard()->setText(m_copiedCode);
    statusBar()->showMessage(
        QStringLiteral("LoadMotion と AppendMotion の %1 行をクリップボードにコピーしました")
            .arg(m_copiedCode.count(u'\n')));
}

// ---------------------------------------------------------------------------

QAction* PoseEditorAction(QObject* parent) {
    auto* action = new QAction(QStringLiteral("ﾎﾟｰｽﾞ エディタ..."), parent);
    action->setObjectName(QStringLiteral("poseEditor"));
    action->setStatusTip(QStringLiteral("フィギュアのポーズとモーションを作ります"));
    // Starts this same program again as a process of its own, so the editor's window and 3D world
    // are separate from the caller's and outlive it.
    QObject::connect(action, &QAction::triggered, action, [] {
        QProcess::startDetached(QCoreApplication::applicationFilePath(), {QStringLiteral("--pose-editor")});
    });
    return action;
}

// Needs an existing QApplication, whose event loop it runs until the editor ends, and returns that
// loop's exit status.
int RunPoseEditor(const QString& figure) {
    AppPublishProgramPath();
    int status = 0;
    {
        // The inner block destroys the window right after the event loop ends, so its destructor
        // releases the 3D world while the application object still exists.
        PoseEditorWindow window(figure);
        window.show();
        status = qApp->exec();
    }
    return status;
}
