// The pose editor's window on Qt's offscreen platform, through its fields
// and commands: a turn typed into the fields (one undo step however often
// it is retyped), undo and redo, mirror with the selection following, save
// and open, and the sequence's copied code. One world per process: one test.
#include <gtest/gtest.h>

#include <QDoubleSpinBox>
#include <QFile>
#include <QSlider>
#include <QTemporaryDir>

#include <cmath>

#include "HostTestSupport.h"
#include "PoseEditor.h"
#include "app/App.h"
#include "host/Host.h"

namespace {

void ExpectAngles(const PartPose& pose, float x, float y, float z) {
    float degrees[3];
    QuaternionToAngles(pose.rotation, degrees);
    EXPECT_NEAR(degrees[0], x, 0.05f);
    EXPECT_NEAR(degrees[1], y, 0.05f);
    EXPECT_NEAR(degrees[2], z, 0.05f);
}

TEST(PoseEditorWindowTest, FieldsUndoMirrorSaveOpenAndCode) {
    EnsureTestApplication();
    HostInstall();
    AppPublishProgramPath();  // as zerva --pose-editor does: names in code are from bin/
    QTemporaryDir folder;
    {
        PoseEditorWindow window(QStringLiteral(ZERVA_SOURCE_DIR "/model/fighter.adf"));
        window.show();
        ASSERT_TRUE(PumpUntil([&] { return window.studio().hasFigure(); }, 20000))
            << "the figure did not load";
        PoseFigure& figure = window.studio().figure();
        ASSERT_EQ(figure.parts().size(), 14u);
        const int larm = figure.FindPart("body.larm");
        const int rarm = figure.FindPart("body.rarm");

        window.selectPart(larm);
        auto* angleX = window.findChild<QDoubleSpinBox*>(QStringLiteral("angleX"));
        auto* angleZ = window.findChild<QDoubleSpinBox*>(QStringLiteral("angleZ"));
        ASSERT_TRUE(angleX && angleZ);
        EXPECT_NEAR(angleZ->value(), 8.0, 0.05);  // the fighter's file tilts its arms 8 degrees
        angleX->setValue(60);
        angleX->setValue(70);
        ExpectAngles(figure.Get(larm), 70, 0, 8);
        window.undo();  // both values were one step
        EXPECT_FALSE(figure.DiffersFromRest(larm));
        EXPECT_NEAR(angleX->value(), 0.0, 0.05);
        window.redo();
        ExpectAngles(figure.Get(larm), 70, 0, 8);

        window.mirror();
        EXPECT_EQ(window.selectedPart(), rarm);
        ExpectAngles(figure.Get(rarm), 70, 0, -8);
        EXPECT_FALSE(figure.DiffersFromRest(larm));
        window.undo();
        ExpectAngles(figure.Get(larm), 70, 0, 8);
        EXPECT_FALSE(figure.DiffersFromRest(rarm));

        const QString mdf = folder.filePath(QStringLiteral("raise.mdf"));
        ASSERT_TRUE(window.saveMdf(mdf));
        QFile saved(mdf);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        const QByteArray text = saved.readAll();
        EXPECT_EQ(text.count("partsname"), 1) << text.constData();  // only the part that differs
        EXPECT_TRUE(text.contains("partsname \"body.larm\"")) << text.constData();

        window.resetPose();
        EXPECT_FALSE(figure.DiffersFromRest(larm));
        ASSERT_TRUE(window.openMdf(mdf));
        ExpectAngles(figure.Get(larm), 70, 0, 8);

        window.addToSequence();  // the pose is the file's: no question
        window.addToSequence();
        window.copyAsCode();
        EXPECT_EQ(window.copiedCode().toStdString(),
                  "int poseRaise;\n"
                  "poseRaise = LoadMotion(\"" +
                      QDir(QStringLiteral(ZERVA_BINARY_DIR "/bin"))
                          .relativeFilePath(mdf)
                          .replace(u'/', u'\\')
                          .toStdString() +
                      "\");\n"
                      "AppendMotion(fighter, poseRaise, 0.5);\n"
                      "AppendMotion(fighter, poseRaise, 0.5);\n");
        // Two steps of 0.5 s: about a second at 60 frames a second (where
        // an end falls on a frame is the player's business).
        auto* scrub = window.findChild<QSlider*>();
        ASSERT_TRUE(scrub);
        EXPECT_GE(scrub->maximum(), 60);
        EXPECT_LE(scrub->maximum(), 62);
        // Scrubbing shows the sequence; an edit brings the pose back.
        window.resetPose();
        scrub->setValue(15);
        float degrees[3];
        QuaternionToAngles(figure.Shown(larm).rotation, degrees);
        EXPECT_GT(degrees[0], 20.0f);  // on its way from the rest pose to 70 degrees
        EXPECT_LT(degrees[0], 50.0f);
        window.resetPart();  // larm is still selected: back to the rest pose, shown
        for (size_t i = 0; i < figure.parts().size(); ++i)
            EXPECT_TRUE(SamePartPose(figure.Shown(int(i)), figure.Rest()[i], 1e-5f))
                << figure.parts()[i].path;
        window.undo();  // the part's reset
        window.undo();  // the pose's reset
        ExpectAngles(figure.Get(larm), 70, 0, 8);
        ExpectAngles(figure.Shown(larm), 70, 0, 8);
    }
    HostUninstall();
}

}  // namespace
