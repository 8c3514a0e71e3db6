// The live check of the editor (compile and warnings pass, then the marks)
// against the cost of one typed character (insert, style, paint), on a
// program of 20,000 lines, interleaved. Offscreen: QT_QPA_PLATFORM is set
// to offscreen unless given.
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "SourceEditor.h"

namespace {

// Fills the text with seven-line functions after a two-line head and closes with a four-line main,
// whose missing semicolon is the error when one is asked for. For 20000 lines the loop stops at n
// = 19994 after 2856 functions, and main brings the text to 19998 lines.
QString BigProgram(int lines, bool withError) {
    QString text = QStringLiteral("int total;\nvector where;\n");
    int n = 2;
    int f = 0;
    while (n < lines - 8) {
        text += QStringLiteral(
                    "void step%1(int k)\n{\n    int i;\n    for (i = 0; i < k; i++) {\n"
                    "        total = total + i * 2;\n    }\n}\n")
                    .arg(f++);
        n += 7;
    }
    text += withError ? QStringLiteral("void main()\n{\n    total = 1\n}\n")
                      : QStringLiteral("void main()\n{\n    total = 1;\n}\n");
    return text;
}

double Median(std::vector<double> v) {
    // Sorts its own copy, which must not be empty. Of 25 values it answers v[12]; of an even
    // count, the upper of the two middle ones.
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before QApplication, which picks its platform plugin on construction.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    for (bool withError : {false, true}) {
        SourceEditor editor;
        editor.resize(800, 600);
        editor.show();
        editor.setText(BigProgram(20000, withError));
        QApplication::processEvents();
        editor.setCursorPosition(editor.lines() / 2, 0);
        std::vector<double> typing, checking;
        for (int round = 0; round < 25; ++round) {
            QElapsedTimer clock;
            clock.start();
            // The character comes from the event's text; the key code is 0.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral(" "));
            QApplication::sendEvent(&editor, &press);
            // Paints at once, so that painting falls inside the timed stretch.
            editor.repaint();
            QApplication::processEvents();
            typing.push_back(double(clock.nsecsElapsed()) / 1e6);
            // Checks the text with the space just typed; it grows by one space per round.
            checking.push_back(editor.checkNow());
        }
        const double type = Median(typing), check = Median(checking);
        std::printf("%-22s lines %6d  typed key %8.3f ms  live check %8.3f ms  ratio %6.2f  marks %zu\n",
                    withError ? "program with an error" : "program without error", editor.lines(), type,
                    check, check / type, editor.diagnostics().size());
    }
    return 0;
}
