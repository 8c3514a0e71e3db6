// The desktop application's ファイル menu item "録画…" on Qt's offscreen
// platform: records the 3D view with its camera windows until chosen again.
#include <QAction>
#include <QMenu>

#include <filesystem>

#include "HostTestSupport.h"
#include "VideoReader.h"
#include "ViewRecorder.h"

namespace {

TEST_F(HostWindowTest, RecordMenuItemRecordsTheViewUntilChosenAgain) {
    Start(kRunningProgram);
    ViewRecorder* recorder = ViewRecorder::of(window.get());
    ASSERT_NE(recorder, nullptr);
    QAction* item = window->action(QStringLiteral("record"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), QStringLiteral("録画…"));
    EXPECT_TRUE(window->fileMenu()->actions().contains(item));

    // Cancelling the dialog records nothing.
    recorder->choosePath = [] { return QString(); };
    item->trigger();
    EXPECT_FALSE(recorder->recording());
    EXPECT_FALSE(item->isChecked());

    const QString path = folder->filePath(QStringLiteral("view.mp4"));
    recorder->choosePath = [path] { return path; };
    item->trigger();
    ASSERT_TRUE(recorder->recording());
    EXPECT_TRUE(item->isChecked());
    ASSERT_TRUE(PumpUntil([recorder] { return recorder->framesWritten() >= 12; }));
    item->trigger();
    EXPECT_FALSE(recorder->recording());
    EXPECT_FALSE(item->isChecked());

    const DecodedVideo video = DecodeVideo(path.toStdString());
    ASSERT_EQ(video.error, "");
    ASSERT_GE(video.frames.size(), 12u);
    const QSize size = window->view()->size();
    EXPECT_EQ(video.frames[0].width, (size.width() + 1) & ~1);
    EXPECT_EQ(video.frames[0].height, (size.height() + 1) & ~1);
    // The camera window (10, 10, 200 x 150) shows the stage's colour; the view around it is black.
    const DecodedFrame& last = video.frames.back();
    const uint32_t inside = last.At(100, 80), outside = last.At(size.width() - 8, size.height() - 8);
    EXPECT_NEAR(int(inside >> 16 & 0xFF), 0x30, 6);
    EXPECT_NEAR(int(inside >> 8 & 0xFF), 0x40, 6);
    EXPECT_NEAR(int(inside & 0xFF), 0x60, 6);
    EXPECT_LT(outside & 0xFF, 8u);

    // A file that cannot be written is reported and nothing records.
    messages.clear();
    recorder->choosePath = [this] { return folder->filePath(QStringLiteral("no/such/folder/view.webm")); };
    item->trigger();
    EXPECT_FALSE(recorder->recording());
    EXPECT_FALSE(item->isChecked());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("に録画できません。"))) << messages[0].toStdString();
}

}  // namespace
