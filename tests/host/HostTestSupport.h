// The main window on Qt's offscreen platform, for the window tests.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <string>

#include "host/MainWindow.h"

// Makes the QApplication once (offscreen, settings in a private folder).
void EnsureTestApplication();
// Runs the event loop for `ms` milliseconds.
void Pump(int ms);
// Runs the event loop until `done` answers true or `ms` passed.
bool PumpUntil(const std::function<bool()>& done, int ms = 5000);

class HostWindowTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Shows the window with `program` as the document and waits for the
    // world to start.
    void Start(const std::string& program);
    QString WriteFile(const QString& name, const QByteArray& bytes);
    static QByteArray ReadFile(const QString& path);

    std::unique_ptr<MainWindow> window;
    std::unique_ptr<QTemporaryDir> folder;
    int saveAnswer = 0;  // what the save question answers (QMessageBox button)
    int saveQuestions = 0;
    static QStringList messages;  // "caption: text" of every message box
};

// A program that keeps running: a stage, a camera of 200 x 150 and a loop
// that renders.
extern const char kRunningProgram[];
