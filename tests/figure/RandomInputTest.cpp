// Figures and motions from generated text, played and deleted at random:
// the table stays consistent and the player only ever holds live records.
// (Run under the sanitizer build, this also checks every memory access.)
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "WorldFixture.h"
#include "figure/Figure.h"
#include "scene/MdfReader.h"
#include "scene/MotionPlayer.h"
#include "scene/ObjectTable.h"

namespace {

// The two ends of this fixture meet in the test: Statement and Text make the input, CheckTable
// judges the state after each step.
class RandomInputTest : public WorldFixture {
protected:
    // Draws one fragment: keywords, quoted names, delimiters, line ends and numbers, some
    // deliberately incomplete such as a lone quote or parenthesis. A new fragment needs no other
    // change, as the modulus comes from the array size.
    std::string Token() {
        static const char* const kTokens[] = {"partsname",
                                              "filename",
                                              "position",
                                              "quaternion",
                                              "direction",
                                              "scale",
                                              "wscale",
                                              "hscale",
                                              "dscale",
                                              "reflex",
                                              "texture",
                                              "shading",
                                              "basecolor",
                                              "\"a\"",
                                              "\"a.b\"",
                                              "\"a.b.c\"",
                                              "\"b\"",
                                              "\"box.x\"",
                                              "\"stripes.ppm\"",
                                              "\"",
                                              "(",
                                              ")",
                                              ",",
                                              "=",
                                              "#",
                                              "\n",
                                              "\r\n",
                                              " ",
                                              "0",
                                              "1",
                                              "-2.5",
                                              "1e3",
                                              "ff",
                                              "0x10",
                                              "((0,0,1),(0,1,0))",
                                              "(1, 2, 3)",
                                              "(1, 0, 0, 0)",
                                              "= 2\n",
                                              "x",
                                              ".",
                                              "\t"};
        return kTokens[random_() % (sizeof kTokens / sizeof kTokens[0])];
    }
    // Mostly well-formed statements about a few part paths, with stray
    // tokens in between.
    std::string Statement() {
        // The paths overlap, so random order can name a part before its parent: "a.b.c" may turn
        // up when no "a.b" has been given.
        static const char* const kPaths[] = {"a", "b", "a.b", "a.c", "a.b.c", "b.d", "z.y"};
        const std::string path = kPaths[random_() % (sizeof kPaths / sizeof kPaths[0])];
        // Yields -3 to 3. The generator's result is unsigned, so the cast has to come before the
        // subtraction: a draw of 9 gives 9 % 7 = 2, then 2 - 3 = -1, where unsigned arithmetic
        // would wrap.
        auto number = [&] { return std::to_string(static_cast<int>(random_() % 7) - 3); };
        switch (random_() % 8) {
            case 0: return "partsname \"" + path + "\"\nfilename \"box.x\"\n";
            case 1: return "partsname \"" + path + "\"\n";
            case 2: return "position (" + number() + ", " + number() + ", " + number() + ")\n";
            case 3: return "quaternion (1, " + number() + ", 0, " + number() + ")\n";
            case 4: return "scale = " + number() + "\n";
            case 5: return "direction ((" + number() + ",0,1),(0,1," + number() + "))\n";
            // Draws 6 and 7 both land here, so about a quarter of the statements are stray tokens.
            default: return Token();
        }
    }
    // Nothing is put between the pieces. A token without a line end runs into what follows: "x"
    // before "scale = 2\n" becomes "xscale = 2\n".
    std::string Text(int statements) {
        std::string text;
        for (int i = 0; i < statements; ++i) text += Statement();
        return text;
    }
    // A failed ASSERT leaves only this method; the loop in the test goes on with its next step.
    void CheckTable() {
        for (int handle = 0; handle < ObjectCount(); ++handle) {
            // Handles are slot numbers below ObjectCount(); a slot without a record answers null
            // and is passed over.
            SceneObject* record = FindObject(handle);
            if (!record) continue;
            // A non-zero first element of kind marks a record as live. A parent or link left
            // pointing at a deleted record would fail here, or trip the sanitizer on the read.
            if (record->parent) {
                ASSERT_NE(record->parent->kind[0], 0) << handle;
            }
            if (record->link) {
                ASSERT_NE(record->link->kind[0], 0) << handle;
            }
        }
        for (int i = 0; i < ActiveMotionCount(); ++i) {
            SceneObject* entry = ActiveMotion(i);
            ASSERT_TRUE(IsKind(entry, kKindMotion));
            // The keys of a motion hang one below the other, so the walk goes down through
            // firstChild and not along siblings.
            for (SceneObject* key = entry->firstChild; IsKind(key, kKindMotion); key = key->firstChild) {
                if (key->parent) {
                    ASSERT_NE(key->parent->kind[0], 0);
                }
            }
        }
    }
    // The fixed seed repeats the same sequence in every run, so a failing round can be reproduced.
    std::mt19937 random_{7};
};

TEST_F(RandomInputTest, PlayingAndDeletingKeepsEveryReferenceLive) {
    const std::string directory = DataDirectory() + "Model/";
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        // Holds three figures and three motions, mixed on purpose. The draws below may pass a
        // figure where a motion is expected, the same handle twice, or the handle of a record
        // already deleted.
        std::vector<int> handles;
        for (int i = 0; i < 3; ++i) {
            std::string adf = Text(60);
            int figure = LoadAdfText(stage_, adf.data(), adf.size(), directory);
            // However garbled the text, loading must still produce a record; bad statements may
            // only be dropped.
            ASSERT_GE(figure, 0);
            handles.push_back(figure);
            std::string mdf = Text(60);
            SceneObject* motion = ParseMotion(mdf.data(), mdf.size());
            ASSERT_NE(motion, nullptr);
            handles.push_back(motion->handle);
        }
        for (int step = 0; step < 40; ++step) {
            int a = handles[random_() % handles.size()];
            int b = handles[random_() % handles.size()];
            // One of 0, 0.5, 1 or 1.5 seconds, so zero-length transitions occur too.
            float seconds = static_cast<float>(random_() % 4) * 0.5f;
            switch (random_() % 7) {
                case 0: AppendMotion(a, b, seconds); break;
                case 1: AddMotion(a, b, seconds); break;
                case 2: StopMotion(a); break;
                case 3: FinishMotion(a); break;
                // Draws from the whole table, not just the six handles, so parts, keys and the
                // stage itself can go while motions refer to them.
                case 4: DeleteObject(static_cast<int>(random_() % ObjectCount())); break;
                // Draws 4 to 6 of the switch differ: 5 and 6 both come here, so time passes in
                // about two steps of seven. At 0.3 seconds a time, a 1.5 second transition spans
                // several of them.
                default:
                    AdvanceClock(0.3);
                    PlayMotions();
                    break;
            }
            CheckTable();
        }
        ResetObjects();
        EXPECT_EQ(ActiveMotionCount(), 0);
        // The reset emptied the table, the stage included, so the next round needs a new stage
        // handle.
        stage_ = NewStage();
    }
}

}  // namespace
