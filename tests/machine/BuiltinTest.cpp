// Core built-ins (math, time, Sleep, Render) and the registration table with
// its call convention.
#include <cmath>
#include <string>

#include "MachineFixture.h"
#include "machine/Builtins.h"

namespace {

// Checks the table of built-ins, the results of the core ones and the convention by which
// registered handlers receive arguments and return values. Programs are assembled with
// CodeBuilder: arguments are separated by PUSH, the built-in's opcode follows, and a closing
// Render ends the slice so that the cells can be inspected. A call is expected to leave its result
// in the slot of its first argument and to empty the cells above. Time comes from a fake clock
// that moves only when told to and records requested sleeps.
class BuiltinTest : public MachineTest {};

TEST_F(BuiltinTest, TableHasTheRecordsInOrder) {
    EXPECT_EQ(builtinTable.size(), 69u);
    EXPECT_STREQ(builtinTable.front().name, "sin");
    EXPECT_STREQ(builtinTable[4].name, "atan2");
    // This neighbouring pair differs only in case, so both the order and the case-sensitive lookup
    // matter here.
    EXPECT_STREQ(builtinTable[53].name, "pitch");
    EXPECT_STREQ(builtinTable[54].name, "Pitch");
    EXPECT_STREQ(builtinTable.back().name, "exit");
    // The result is a type tag, '\0' for none; '0' is a separate marker that must not be mixed up
    // with it. Argument letters stand in call order, so "ivf" is an integer, a vector and a float.
    struct Case {
        const char* name;
        uint8_t opcode;
        char result;
        const char* arguments;
    };
    // Opcodes are written as numbers instead of op:: constants, so a changed constant cannot
    // silently change the expectation too.
    const std::vector<Case> cases = {
        {"atan2", 0x4A, 'f', "ff"},
        {"vector", 0x32, 'v', "fff"},
        {"Yaw", 0x81, '\0', "iff"},
        {"rollLeft", 0x84, '\0', "iff"},
        {"CreateCamera", 0xA1, 'i', "iiiii"},
        {"LoadMesh", 0xA2, 'i', "is"},
        {"LoadMotion", 0xA7, 'i', "s"},
        {"AppendMotion", 0xAC, '0', "iif"},
        {"FinishMotion", 0xAE, '0', "i"},
        {"Move", 0x54, '\0', "ivf"},
        {"GetLocation", 0x89, 'v', "i"},
        {"Distance", 0xE3, 'f', "ii"},
        {"GetTime", 0xD2, 'f', ""},
        {"exit", 0x00, '\0', ""},
        {"yup", 0xE5, '\0', "i"},
        {"GetStickButton", 0xD5, 'i', "i"},
        {"Zoom", 0xD6, '\0', "if"},
        {"Scale", 0xD7, '\0', "if"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const BuiltinRecord* r = FindBuiltin(k.name);
        // Stops here on an unknown name, since the next checks dereference the record.
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->opcode, k.opcode);
        EXPECT_EQ(r->resultType, k.result);
        EXPECT_STREQ(r->arguments, k.arguments);
    }
    EXPECT_EQ(FindBuiltin("Sin"), nullptr) << "names are case-sensitive";
    EXPECT_EQ(FindBuiltin("position"), nullptr);
    EXPECT_EQ(FindBuiltin(""), nullptr);
    for (const BuiltinRecord& r : builtinTable) {
        EXPECT_LE(std::string(r.name).size(), 43u);
        EXPECT_LE(std::string(r.arguments).size(), 15u);
        // Compares addresses: with a duplicate name the lookup returns one record for both, and
        // the check fails for the other. The loop must therefore iterate by reference.
        EXPECT_EQ(FindBuiltin(r.name), &r) << "each name appears once";
    }
}

TEST_F(BuiltinTest, MathInDegrees) {
    struct Case {
        const char* call;
        uint8_t opcode;
        std::vector<float> arguments;
        bool integerArgument;
        float result;
    };
    const float nan = std::nanf("");
    // The atan2 rows fix the argument order, y before x: (1, -1) lies in the second quadrant and
    // gives 135. Arguments outside the domain yield NaN instead of a fault, and integer arguments
    // are converted first.
    const std::vector<Case> cases = {
        {"sin(90)", op::Sin, {90}, false, 1.0f},
        {"sin(30)", op::Sin, {30}, false, 0.5f},
        {"cos(180)", op::Cos, {180}, false, -1.0f},
        {"tan(45)", op::Tan, {45}, false, 1.0f},
        {"asin(1)", op::Asin, {1}, false, 90.0f},
        {"acos(-1)", op::Acos, {-1}, false, 180.0f},
        {"atan(1)", op::Atan, {1}, false, 45.0f},
        {"atan2(1, -1)", op::Atan2, {1, -1}, false, 135.0f},
        {"atan2(-1, -1)", op::Atan2, {-1, -1}, false, -135.0f},
        {"asin(2)", op::Asin, {2}, false, nan},
        {"sqrt(-1)", op::Sqrt, {-1}, false, nan},
        {"sqrt(16)", op::Sqrt, {16}, false, 4.0f},
        {"sqrt(2) with an int argument", op::Sqrt, {2}, true, 1.4142135f},
        {"sin(90) with an int argument", op::Sin, {90}, true, 1.0f},
        {"0x43", 0x43, {5}, true, 0.0f},
        {"0x4F", 0x4F, {5}, false, 0.0f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.call);
        FreshMachine();
        CodeBuilder c;
        for (size_t i = 0; i < k.arguments.size(); ++i) {
            // PUSH goes only between arguments; the last one stays in the top slot, where the
            // opcode expects it.
            if (i > 0) c.Op(op::PUSH);
            if (k.integerArgument) {
                c.Int(static_cast<int32_t>(k.arguments[i]));
            } else {
                c.Float(k.arguments[i]);
            }
        }
        c.Op(k.opcode).Op(op::Render);
        ASSERT_EQ(Run(c), SliceResult::Rendered);
        EXPECT_EQ(TopIndex(), kStackStartCell);
        EXPECT_EQ(TopTag(), 'f');
        // For atan2 this cell held the second argument, so an empty tag shows that it was
        // consumed.
        EXPECT_EQ(Tag(kStackStartCell + 1), 0);
        // NaN compares unequal to everything and would fail EXPECT_NEAR.
        if (std::isnan(k.result)) {
            EXPECT_TRUE(std::isnan(TopFloat()));
        } else {
            // The tolerance grows with the result: 0.00002 up to 1, but 0.0036 for 180.
            EXPECT_NEAR(TopFloat(), k.result, 2e-5f * std::max(1.0f, std::fabs(k.result)));
        }
    }
}

TEST_F(BuiltinTest, ConversionConstantsAreTheSinglePrecisionOnes) {
    // asin(1) is pi/2 * 57.29577791868204, not exactly 90.
    ASSERT_EQ(Run(CodeBuilder().Float(1.0f).Op(op::Asin).Op(op::Render)), SliceResult::Rendered);
    // Exact equality is intended, because the tolerance in MathInDegrees would hide a constant of
    // different precision.
    EXPECT_EQ(TopFloat(), static_cast<float>(std::asin(1.0) * 57.29577791868204));
    FreshMachine();
    ASSERT_EQ(Run(CodeBuilder().Float(1.0f).Op(op::Sin).Op(op::Render)), SliceResult::Rendered);
    // The product is rounded to single precision before it is widened for sin; multiplying in
    // double could change the last bits.
    EXPECT_EQ(TopFloat(), static_cast<float>(std::sin(static_cast<double>(1.0f * 0.017453292f))));
}

TEST_F(BuiltinTest, GetTimeReadsTheMachineClock) {
    // The clock moves before the program is started, so the expected 1.25 shows that GetTime does
    // not count from the program's start.
    fake_clock::AdvanceSeconds(1.25);
    ASSERT_EQ(Run(CodeBuilder().Op(op::GetTime).Op(op::Render)), SliceResult::Rendered);
    EXPECT_EQ(TopTag(), 'f');
    EXPECT_FLOAT_EQ(TopFloat(), 1.25f);
    EXPECT_DOUBLE_EQ(ElapsedSeconds(), 1.25);
}

// Sleep(s) sleeps s minus the time since the last Render (or the start).
TEST_F(BuiltinTest, SleepPacesFromTheLastRender) {
    struct Case {
        const char* name;
        double sinceFrame;  // seconds between Render and Sleep
        float seconds;
        int64_t expectedMs;  // -1: no sleep
    };
    // The wait is seconds minus sinceFrame: 0.5 - 0.1 gives 400 ms, while 0.05 - 0.08 is negative
    // and no sleep is requested. Exactly zero is not negative, so Sleep(0) still makes a request
    // of 0 ms.
    const std::vector<Case> cases = {
        {"Sleep(0.5) right after the frame", 0.0, 0.5f, 500},
        {"Sleep(0.5) 0.1 s after the frame", 0.1, 0.5f, 400},
        {"Sleep(0.05) 0.08 s after the frame", 0.08, 0.05f, -1},
        {"Sleep(100) is capped", 0.0, 100.0f, 30000},
        {"Sleep(-1) returns at once", 0.0, -1.0f, -1},
        {"Sleep(0) right after the frame", 0.0, 0.0f, 0},
    };
    static double* gap;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FreshMachine();
        double sinceFrame = k.sinceFrame;
        gap = &sinceFrame;
        // The render hook takes no time; the program then works for sinceFrame.
        SetRenderSceneHook([] {});
        CodeBuilder c;
        c.Op(op::Render).Op(op::GetTime).Float(k.seconds).Op(op::Sleep).Op(op::Render);
        context_ = Start(c);
        // If Sleep measured from the start, these 3 s would exceed 0.5 and it would not sleep at
        // all, so the two reference points can be told apart.
        fake_clock::AdvanceSeconds(3.0);  // the first frame comes 3 s after the start
        ASSERT_EQ(RunSlice(), SliceResult::Rendered);
        // The first slice ended at Render, so this time passes between that frame and the Sleep in
        // the next slice.
        fake_clock::AdvanceSeconds(*gap);
        ASSERT_EQ(RunSlice(), SliceResult::Rendered);
        if (k.expectedMs < 0) {
            EXPECT_TRUE(fake_clock::sleeps.empty());
            // Sleep has two outcomes for its argument: the float stays when no sleep is made and
            // is removed when one is.
            EXPECT_EQ(TopTag(), 'f') << "the top slot is left as it was";
        } else {
            ASSERT_EQ(fake_clock::sleeps.size(), 1u);
            // One millisecond of slack absorbs the rounding of seconds to whole milliseconds.
            EXPECT_NEAR(static_cast<double>(fake_clock::sleeps[0]), static_cast<double>(k.expectedMs), 1.0);
            EXPECT_EQ(TopTag(), 0) << "Sleep empties the top slot";
        }
    }
}

TEST_F(BuiltinTest, SleepAfterDispatchMeasuresFromTheStart) {
    context_ = Start(CodeBuilder().Float(0.5f).Op(op::Sleep).Op(op::Render));
    // No frame has been drawn yet and the clock has not moved since Start, so the full half second
    // is requested.
    ASSERT_EQ(RunSlice(), SliceResult::Rendered);
    ASSERT_EQ(fake_clock::sleeps.size(), 1u);
    EXPECT_NEAR(fake_clock::sleeps[0], 500.0, 1.0);
}

TEST_F(BuiltinTest, RenderPlaysMotionsThenRendersAndEndsTheSlice) {
    // The hooks are lambdas without captures and cannot reach a local, so the log is handed to
    // them through a static pointer.
    static std::string* calls;
    std::string log;
    calls = &log;
    SetPlayMotionsHook([] { *calls += "play;"; });
    SetRenderSceneHook([] {
        *calls += "render;";
        fake_clock::AdvanceSeconds(0.25);  // rendering takes a quarter second
    });
    context_ = Start(CodeBuilder().Op(op::Render).Int(1).Op(op::Render));
    fake_clock::AdvanceSeconds(1.0);
    EXPECT_EQ(RunSlice(), SliceResult::Rendered);
    EXPECT_EQ(log, "play;render;");
    // One second before the slice plus 0.25 s in the hook; a time taken before drawing would be
    // 1.0.
    EXPECT_FLOAT_EQ(lastRenderTime, 1.25f) << "taken after the scene was drawn";
    // The one-byte Render is already consumed, so the next slice continues after it instead of
    // rendering the same instruction again.
    EXPECT_EQ(context_->pc, 1u);
    EXPECT_EQ(RunSlice(), SliceResult::Rendered);
    EXPECT_EQ(log, "play;render;play;render;");
    // The value loaded before the second Render is still in the top slot afterwards.
    EXPECT_EQ(TopInt(), 1);
}

// The handler reads its arguments and writes its result into the first slot.
TEST_F(BuiltinTest, RegisteredHandlerFollowsTheCallConvention) {
    static std::string seen;
    seen.clear();
    ASSERT_TRUE(RegisterBuiltin(op::LoadMesh, [](MachineContext& c) {
        seen = std::to_string(ArgumentCount(c)) + ":" + std::to_string(ArgInt(c, 0)) + ":" +
               ArgString(c, 1).value_or("?");
        // The first read hands the string over to the handler, so a handler that needs it twice
        // must keep its own copy.
        EXPECT_FALSE(ArgString(c, 1).has_value()) << "a string is read once";
        ResultInt(c, 77);
    }));
    ASSERT_EQ(Run(CodeBuilder().Int(5).Op(op::PUSH).String("box.x").Op(op::LoadMesh).Op(op::Render)),
              SliceResult::Rendered);
    EXPECT_EQ(seen, "2:5:box.x");
    EXPECT_EQ(TopIndex(), kStackStartCell);
    EXPECT_EQ(TopTag(), 'i');
    EXPECT_EQ(TopInt(), 77);
    // The cell that held the string argument is emptied once the handler returns.
    EXPECT_EQ(Tag(kStackStartCell + 1), 0);
    EXPECT_EQ(StringHeapUsedBlocks(), 0u) << "the string argument was released";

    // Vector arguments take three cells; a vector result takes the first slot.
    static VectorValue moved;
    ASSERT_TRUE(RegisterBuiltin(op::Move, [](MachineContext& c) {
        // Helper indexes count arguments, not cells: the float is argument 2 although the vector
        // before it fills three cells. For the call below, x becomes 10 + 0.5 + 3 = 13.5.
        moved = ArgVector(c, 1);
        moved.x += ArgFloat(c, 2) + static_cast<float>(ArgInt(c, 0));
    }));
    ASSERT_TRUE(RegisterBuiltin(op::GetLocation, [](MachineContext& c) {
        ResultVector(c, VectorValue{1.0f, 2.0f, static_cast<float>(ArgInt(c, 0))});
    }));
    // Registered handlers survive a fresh machine; both calls below rely on those registered
    // before it.
    FreshMachine();
    CodeBuilder c;
    // ClearStack lets the next call begin at the start cell again, where its result is checked.
    c.Int(3).Op(op::PUSH).Vector(10, 20, 30).Op(op::PUSH).Float(0.5f).Op(op::Move).Op(op::ClearStack);
    c.Int(9).Op(op::GetLocation).Op(op::Render);
    ASSERT_EQ(Run(c), SliceResult::Rendered);
    EXPECT_FLOAT_EQ(moved.x, 13.5f);
    EXPECT_FLOAT_EQ(moved.y, 20.0f);
    EXPECT_FLOAT_EQ(moved.z, 30.0f);
    EXPECT_EQ(TopIndex(), kStackStartCell);
    EXPECT_EQ(Tag(kStackStartCell), 'v');
    EXPECT_EQ(Tag(kStackStartCell + 1), 'y');
    EXPECT_EQ(Tag(kStackStartCell + 2), 'z');
    // The third component comes from the integer argument, which shows that it was read before the
    // result overwrote its cell.
    EXPECT_FLOAT_EQ(CellF(kStackStartCell + 2), 9.0f);
    // Move's five argument cells reached offset 4, so leftovers from it would show up here as
    // well.
    for (int i = 3; i < 6; ++i) EXPECT_EQ(Tag(kStackStartCell + i), 0);
}

// Without a handler a built-in consumes its arguments and yields its failure value.
TEST_F(BuiltinTest, UnregisteredBuiltinsYieldTheirFailureValue) {
    struct Case {
        const char* name;
        CodeBuilder call;
        char tag;
        int32_t value;  // raw first cell
    };
    // Calls that create or load something fail with -1, and queries give zero of their own type.
    // Built-ins without a result, such as Move, leave their first argument in the slot, hence 1
    // there and 4 for StopMotion.
    std::vector<Case> cases = {
        {"CreateStage()", CodeBuilder().Op(op::CreateStage), 'i', -1},
        {"CreateCamera(1,2,3,4,5)",
         CodeBuilder()
             .Int(1)
             .Op(op::PUSH)
             .Int(2)
             .Op(op::PUSH)
             .Int(3)
             .Op(op::PUSH)
             .Int(4)
             .Op(op::PUSH)
             .Int(5)
             .Op(op::CreateCamera),
         'i', -1},
        {"LoadMotion(\"walk.mdf\")", CodeBuilder().String("walk.mdf").Op(op::LoadMotion), 'i', -1},
        {"Distance(1, 2)", CodeBuilder().Int(1).Op(op::PUSH).Int(2).Op(op::Distance), 'f', 0},
        {"GetStick(0)", CodeBuilder().Int(0).Op(op::GetStick), 'f', 0},
        {"GetLocation(1)", CodeBuilder().Int(1).Op(op::GetLocation), 'v', 0},
        {"Direction(1, 2)", CodeBuilder().Int(1).Op(op::PUSH).Int(2).Op(op::Direction), 'v', 0},
        {"Move(1, v, 2.0)",
         CodeBuilder().Int(1).Op(op::PUSH).Vector(1, 2, 3).Op(op::PUSH).Float(2).Op(op::Move), 'i', 1},
        {"position(1, v, 2.0)",
         CodeBuilder().Int(1).Op(op::PUSH).Vector(1, 2, 3).Op(op::PUSH).Float(2).Op(op::Position), 'i', 1},
        {"StopMotion(4)", CodeBuilder().Int(4).Op(op::StopMotion), 'i', 4},
        {"IsMoving(4)", CodeBuilder().Int(4).Op(op::IsMoving), 'i', 0},
        {"GetStickButton(1)", CodeBuilder().Int(1).Op(op::GetStickButton), 'i', 0},
        {"Clone(4)", CodeBuilder().Int(4).Op(op::Clone), 'i', -1},
    };
    for (Case& k : cases) {
        SCOPED_TRACE(k.name);
        FreshMachine();
        k.call.Op(op::Render);
        ASSERT_EQ(Run(k.call), SliceResult::Rendered);
        EXPECT_EQ(TopIndex(), kStackStartCell);
        EXPECT_EQ(TopTag(), k.tag);
        // Compares the raw cell; 0 is also the bit pattern of 0.0f, so one integer field serves
        // the float and vector cases.
        EXPECT_EQ(TopInt(), k.value);
        // A vector result keeps three cells, the others one. The eight cells examined cover the
        // longest calls, CreateCamera and Move, with five cells each.
        const int32_t kept = k.tag == 'v' ? 3 : 1;
        for (int32_t i = kStackStartCell + kept; i < kStackStartCell + 8; ++i) EXPECT_EQ(Tag(i), 0) << i;
        // The string passed to LoadMotion has to be released even though no handler read it.
        EXPECT_EQ(StringHeapUsedBlocks(), 0u);
    }
}

TEST_F(BuiltinTest, MachineOwnedOpcodesCannotBeReplaced) {
    // Having no captures, the lambda converts to a plain function pointer, which allows the
    // comparison at the end.
    auto handler = [](MachineContext&) {};
    // Covers operators, stack instructions and the core built-ins alike: registration is refused
    // for each and reports it by returning false.
    for (uint8_t opcode : {op::Sin, op::Atan2, op::Sleep, op::GetTime, op::Render, op::BRK, op::VECTOR,
                           op::Add, op::PUSH, static_cast<uint8_t>(0x30), static_cast<uint8_t>(0x10)}) {
        EXPECT_FALSE(RegisterBuiltin(opcode, handler)) << int(opcode);
    }
    EXPECT_TRUE(RegisterBuiltin(op::Position, handler));
    EXPECT_TRUE(RegisterBuiltin(op::GetStickButton, handler));
    EXPECT_EQ(RegisteredBuiltin(op::GetStickButton), handler);
}

// A handler that stops the program (as a reset of the scene might) leaves
// the machine in a safe state.
TEST_F(BuiltinTest, HandlerMayStopTheProgram) {
    ASSERT_TRUE(RegisterBuiltin(op::CreateStage, [](MachineContext&) { StopActiveProgram(); }));
    // After the handler returns the context is no longer active, so the interpreter must notice
    // this before storing a result or going on to Render. The slice reports Fault, as for other
    // abnormal ends.
    EXPECT_EQ(Run(CodeBuilder().Op(op::CreateStage).Op(op::Render)), SliceResult::Fault);
    EXPECT_EQ(ActiveContext(), nullptr);
    EXPECT_EQ(RunSlice(), SliceResult::Inactive);
}

TEST_F(BuiltinTest, HelpersOutsideAHandlerDoNothing) {
    // A context exists here but no built-in call is in progress, which is what the helpers must
    // detect: reads give 0 or no string, and the write below leaves cell 0 unchanged.
    MachineContext* c = VLInitialize();
    EXPECT_EQ(ArgumentCount(*c), 0);
    EXPECT_EQ(ArgInt(*c, 0), 0);
    EXPECT_FALSE(ArgString(*c, 0).has_value());
    ResultInt(*c, 5);
    EXPECT_EQ(c->valueArea[0], 0);
}

}  // namespace
