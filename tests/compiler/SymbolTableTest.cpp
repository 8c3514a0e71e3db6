// The global and local tables: slot layout, growth, name lengths and the
// duplicate rules.
#include <gtest/gtest.h>

#include <string>

#include "CompilerParts.h"

using namespace compiler;

namespace {

// Checks the compiler's symbol tables by calling the declare and find functions directly on a
// context without text, and at the end through ScanProgram on real source. A new name adds one
// entry per cell, so a slot is an index into the names and letters, and a vector or array is known
// by its first cell. Globals count up from 0 and locals are negative, which lets FindVariable
// answer for both with a single number.
struct Tables {
    std::string text;
    CompilerContext context{reinterpret_cast<const uint8_t*>(""), 0};
    std::string letters() const { return std::string(context.globalLetters.data, context.GlobalCount()); }
};

}  // namespace

TEST(SymbolTables, GlobalSlotsFollowDeclarationOrder) {
    Tables t;
    EXPECT_EQ(DeclareGlobal(t.context, "g", 'v', 0), 0);
    // The vector took slots 0 to 2, lettered v, y and z.
    EXPECT_EQ(DeclareGlobal(t.context, "k", 'i', 0), 3);
    EXPECT_EQ(DeclareGlobalArray(t.context, "ar", 'f', 10, 0), 4);
    // The array's ten elements fill slots 4 to 13.
    EXPECT_EQ(DeclareGlobal(t.context, "next", 'i', 0), 14);
    EXPECT_EQ(t.letters(), "vyzi" + std::string(10, 'f') + "i");
    EXPECT_EQ(FindGlobal(t.context, "g"), 0);
    EXPECT_EQ(FindGlobal(t.context, "ar"), 4);
    EXPECT_EQ(FindGlobal(t.context, "missing"), kNoSlot);
}

TEST(SymbolTables, DuplicateGlobalsKeepTheirFirstSlotAndLetter) {
    Tables t;
    EXPECT_EQ(DeclareGlobal(t.context, "a", 'i', 0), 0);
    // Declaring the name again as a float answers the old slot, and its letter stays i.
    EXPECT_EQ(DeclareGlobal(t.context, "a", 'f', 0), 0);
    EXPECT_EQ(t.letters(), "i");
}

TEST(SymbolTables, EmptyArrayDeclaresNothing) {
    Tables t;
    DeclareGlobal(t.context, "a", 'i', 0);
    DeclareGlobal(t.context, "b", 'i', 0);
    DeclareGlobalArray(t.context, "c", 'i', 0, 0);
    EXPECT_EQ(FindGlobal(t.context, "c"), kNoSlot);
    EXPECT_EQ(DeclareGlobal(t.context, "d", 'i', 0), 2);  // the slot is reused
    // Redeclaring an existing name with no elements leaves every slot alone.
    DeclareGlobalArray(t.context, "a", 'i', 0, 0);
    EXPECT_EQ(FindGlobal(t.context, "d"), 2);
    EXPECT_EQ(t.letters(), "iii");
}

TEST(SymbolTables, TablesGrowInBlocksOf64) {
    Tables t;
    for (int i = 0; i < 59; ++i) DeclareGlobal(t.context, "g" + std::to_string(i), 'i', 0);
    EXPECT_EQ(t.context.globalNames.capacity, 64u);
    // 59 + 200 entries need more than one further block: the capacity goes straight to 320, the
    // next multiple of 64 above 259.
    DeclareGlobalArray(t.context, "big", 'f', 200, 0);
    EXPECT_EQ(t.context.GlobalCount(), 259u);
    EXPECT_EQ(t.context.globalNames.capacity, 320u);
    EXPECT_EQ(DeclareGlobal(t.context, "after", 'i', 0), 259);
    EXPECT_EQ(t.letters().size(), 260u);
    EXPECT_EQ(t.context.globalLetters.data[260], 0);  // NUL-terminated
    EXPECT_EQ(FindGlobal(t.context, "g58"), 58);
}

TEST(SymbolTables, LongNamesAreCutAndNeverFound) {
    Tables t;
    const std::string longName(40, 'n');
    EXPECT_EQ(DeclareGlobal(t.context, longName, 'i', 0), 0);
    // The table keeps 31 characters, so the full 40 never match the stored name, while its first
    // 31 do.
    EXPECT_EQ(FindGlobal(t.context, longName), kNoSlot);
    EXPECT_STREQ(t.context.globalNames[0].text, std::string(31, 'n').c_str());
    EXPECT_EQ(FindGlobal(t.context, std::string(31, 'n')), 0);

    FunctionRecord& f = NewFunctionRecord(t.context);
    DeclareLocal(f, longName, 'i');
    EXPECT_EQ(FindLocal(f, longName), kNoSlot);
    // Though it cannot be found by its full name, the local still takes up a cell.
    EXPECT_EQ(f.LocalCount(), 1u);
}

TEST(SymbolTables, LocalIndicesCountFromTheFrameEnd) {
    Tables t;
    DeclareGlobal(t.context, "shared", 'i', 0);
    FunctionRecord& f = NewFunctionRecord(t.context);
    DeclareLocal(f, "a", 'i');
    DeclareLocal(f, "v", 'v');
    DeclareLocal(f, "b", 'f');
    DeclareLocal(f, "a", 'f');  // a duplicate changes nothing
    EXPECT_EQ(f.LocalCount(), 5u);
    // An index is the position minus the number of local cells: a is 0 - 5, v is 1 - 5, b is 4 -
    // 5. Each new local therefore shifts the earlier ones, and indices are final only when all are
    // declared.
    EXPECT_EQ(FindLocal(f, "a"), -5);
    EXPECT_EQ(FindLocal(f, "v"), -4);
    EXPECT_EQ(FindLocal(f, "b"), -1);
    EXPECT_EQ(std::string(f.localLetters.data), "ivyzf");
    EXPECT_EQ(FindVariable(f, "shared"), 0);
    EXPECT_EQ(FindVariable(f, "b"), -1);
    EXPECT_EQ(FindVariable(f, "nothing"), kNoSlot);
}

TEST(SymbolTables, FrameTypeStringPutsTheResultFirst) {
    Tables t;
    FunctionRecord& f = NewFunctionRecord(t.context);
    DeclareLocal(f, "a", 'i');
    // Until a result type is set, the frame has no result cell.
    EXPECT_EQ(FrameTypeString(f), "i");
    f.resultType = 'f';
    EXPECT_EQ(FrameTypeString(f), "fi");
    f.resultType = 'v';  // a vector result takes three cells
    EXPECT_EQ(FrameTypeString(f), "vyzi");
}

TEST(SymbolTables, GlobalsBeyondTheValueAreaAreRejected) {
    Tables t;
    EXPECT_EQ(DeclareGlobalArray(t.context, "a", 'i', 65535, 7), 0);
    // The array filled slots 0 to 65534, so this takes the last one, and the next declaration
    // fails.
    EXPECT_EQ(DeclareGlobal(t.context, "b", 'i', 8), 65535);
    EXPECT_FALSE(t.context.HasError());
    EXPECT_EQ(DeclareGlobal(t.context, "c", 'i', 9), kNoSlot);
    EXPECT_STREQ(t.context.errorMessage, "Too many global variables.");
    // The last argument of a declaration is the text position that an error reports.
    EXPECT_EQ(t.context.errorPosition, 9);
    EXPECT_EQ(t.context.GlobalCount(), 65536u);
}

TEST(SymbolTables, PassOneDeclaresParametersSignaturesAndEveryLocal) {
    const std::string text =
        "void f(int a, vector v, float b) { x = late; if (a) { int late; } float c = 1; } int g;\n"
        "void h(vector p, vector q, vector r, vector s, int e, int i, vector t) { }";
    CompilerContext context(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    ScanProgram(context);
    EXPECT_FALSE(context.HasError());
    ASSERT_EQ(context.functions.size(), 2u);
    const FunctionRecord& f = *context.functions[0];
    // Only parameters enter the signature; late and c add two cells to the frame, making 7.
    EXPECT_STREQ(f.signature, "ivyzf");
    EXPECT_EQ(f.LocalCount(), 7u);
    EXPECT_EQ(FindLocal(f, "a"), -7);
    EXPECT_EQ(FindLocal(f, "v"), -6);
    EXPECT_EQ(FindLocal(f, "b"), -3);
    EXPECT_EQ(FindLocal(f, "late"), -2);  // declared in an inner block, visible everywhere
    EXPECT_EQ(FindLocal(f, "c"), -1);
    // Functions take a global slot too, with the letter p: f, then the int g, then h.
    EXPECT_EQ(std::string(context.globalLetters.data), "pip");
    // A parameter that would pass 14 signature letters is a local only.
    const FunctionRecord& h = *context.functions[1];
    // Four vectors and two ints make exactly 14 letters. The three of t would make 17, so they
    // count only in the frame.
    EXPECT_STREQ(h.signature, "vyzvyzvyzvyzii");
    EXPECT_EQ(h.LocalCount(), 17u);
    EXPECT_EQ(FindLocal(h, "t"), -3);
}
