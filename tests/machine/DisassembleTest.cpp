// The listing of code images, and the compiled form of a small program run
// byte for byte.
#include <string>

#include "MachineFixture.h"
#include "machine/Disassemble.h"

namespace {

// An empty vector may give a null data pointer, so List can hand Disassemble a null pointer with
// size 0; the truncation test relies on that giving an empty listing.
std::string List(const std::vector<uint8_t>& bytes) { return Disassemble(bytes.data(), bytes.size()); }

TEST(DisassembleTest, AssignmentExample) {
    const std::vector<uint8_t> bytes = {0x09, 0x03, 0x06, 0x09, 0x04, 0x01,
                                        0x06, 0x09, 0x02, 0x60, 0x02, 0x0D};
    // The number before each colon is the byte offset of the opcode, not a count of instructions.
    // LOADBYTE takes two bytes, so PUSH follows at 2. The same byte value can be operand or
    // opcode: 0x02 at offset 8 is LOADBYTE's operand, while at offset 10 it is StoreGlobal.
    EXPECT_EQ(List(bytes),
              "0: LOADBYTE 3\n"
              "2: PUSH\n"
              "3: LOADBYTE 4\n"
              "5: LoadGlobal\n"
              "6: PUSH\n"
              "7: LOADBYTE 2\n"
              "9: add(+)\n"
              "10: StoreGlobal\n"
              "11: ClearStack\n");
}

TEST(DisassembleTest, OperandsOfEveryKind) {
    CodeBuilder c;
    // The operand sizes set the offsets expected below: one byte for LOADBYTE, two for LOADSHORT,
    // four for LOAD and LOADFLOAT. The string has seven characters and a closing zero, so with its
    // opcode it fills 15 to 23 and MkStack starts at 24.
    c.Op(op::LOADBYTE).Raw8(0xFF).Short(-32768).Load(4210768).Float(2.5f).String("a\"b\\c\n\x01");
    // A branch target counts from the offset field, which is one byte after the opcode. IFGOTO
    // sits at 32 and its field at 33, so -1 leads back to 32, the instruction itself.
    c.MkStack("ivyz").MkLocStack("").Op(op::IFGOTO).Raw32(static_cast<uint32_t>(-1));
    c.Ops(op::PushInt, op::Sin, 0x43, op::Position, op::LogicalAnd, op::X2m, 0x30, 0x10);
    EXPECT_EQ(List(c.Bytes()),
              "0: LOADBYTE -1\n"
              "2: LOADSHORT -32768\n"
              "5: LOAD 4210768\n"
              "10: LOADFLOAT 2.5\n"
              "15: STRING \"a\\\"b\\\\c\\n\\x01\"\n"
              "24: MkStack \"ivyz\"\n"
              "30: MkLocStack \"\"\n"
              "32: IFGOTO -1 -> 32\n"
              "37: PushInt\n"
              "38: sin\n"
              "39: math(0x43)\n"
              "40: position\n"
              "41: and(&&)\n"
              "42: x2m\n"
              "43: nop 0x30\n"
              "44: invalid 0x10\n");
}

TEST(DisassembleTest, TruncatedOperandsEndTheListing) {
    // LOAD needs four operand bytes and finds two, so its line ends in the marker and the leftover
    // bytes are not listed as opcodes.
    EXPECT_EQ(List({op::PUSH, op::LOAD, 1, 2}), "0: PUSH\n1: LOAD <truncated>\n");
    // An unterminated string still shows the characters that were there before the marker.
    EXPECT_EQ(List({op::STRING, 'a', 'b'}), "0: STRING \"ab\" <truncated>\n");
    EXPECT_EQ(List({}), "");
    EXPECT_EQ(Disassemble(nullptr, 10), "");
}

TEST(DisassembleTest, EveryListedOpcodeHasItsName) {
    struct Case {
        uint8_t opcode;
        const char* name;
    };
    const std::vector<Case> cases = {
        {0x00, "BRK"},          {0x03, "CALL"},       {0x04, "RETURN"},      {0x07, "POP"},
        {0x0E, "GOTO"},         {0x32, "VECTOR"},     {0x4A, "atan2"},       {0x54, "Move"},
        {0x5B, "Locate"},       {0x61, "sub(-)"},     {0x62, "mul(*)"},      {0x63, "div(/)"},
        {0x64, "lt(<)"},        {0x65, "gt(>)"},      {0x66, "ne(!=)"},      {0x67, "EQ(==)"},
        {0x68, "mod(%)"},       {0x69, "le(<=)"},     {0x6A, "ge(>=)"},      {0x6B, "Post++"},
        {0x6C, "Post--"},       {0x6D, "++Pre"},      {0x6E, "--Pre"},       {0x6F, "NEG(~)"},
        {0x81, "Right"},        {0x84, "Roll"},       {0x89, "GetLocation"}, {0xA6, "Render"},
        {0xAE, "FinishMotion"}, {0xB0, "x2f"},        {0xB1, "x2v"},         {0xB2, "x2i"},
        {0xBF, "Delete"},       {0xC2, "StoreLocal"}, {0xC3, "LoadLocal"},   {0xC5, "PushVec"},
        {0xC6, "PushMesh"},     {0xC7, "PushFloat"},  {0xC8, "PushString"},  {0xC9, "MarkFrame"},
        {0xD0, "NOT"},          {0xD1, "Sleep"},      {0xD2, "GetTime"},     {0xD5, "GetStickButton"},
        {0xE1, "LookAt"},       {0xE5, "YUp"},
    };
    // The opcode is cast to int in the message because a uint8_t would print as a character.
    for (const Case& k : cases) EXPECT_STREQ(OpcodeListingName(k.opcode), k.name) << int(k.opcode);
}

class CompiledImageTest : public MachineTest {};

// The image of «int c=0; void main() { }»: 54 bytes.
TEST_F(CompiledImageTest, SmallProgramListsAndRuns) {
    // MkStack "ip" makes cell 0 for c and cell 1 for the offset of main. The two assignments store
    // 0 and 47 there. GOTO stands at 21 with its field at 22, and 22 + 25 = 47 is where main
    // begins.
    std::vector<uint8_t> bytes = {0xC0, 'i',  'p',  0x00,                                   // 0
                                  0x09, 0x00, 0x06, 0x09, 0x00, 0x02, 0x0D,                 // 4
                                  0x09, 0x01, 0x06, 0x05, 47,   0,    0,    0, 0x02, 0x0D,  // 11
                                  0x0E, 25,   0,    0,    0,                                // 21
                                  0x00};                                                    // 26
    bytes.resize(47, 0);                                                                    // 27..46
    // These seven bytes are main: MkLocStack with an empty list at 47, RETURN at 49, then four
    // zero bytes, which brings the 47 bytes so far to 54.
    for (uint8_t b : {0xC1, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00}) bytes.push_back(b);
    ASSERT_EQ(bytes.size(), 54u);
    const std::string listing = List(bytes);
    // The exact comparison stops before offset 26, since the zero bytes from 26 to 46 would each
    // add a BRK line.
    EXPECT_EQ(listing.substr(0, listing.find("26: ")),
              "0: MkStack \"ip\"\n"
              "4: LOADBYTE 0\n"
              "6: PUSH\n"
              "7: LOADBYTE 0\n"
              "9: StoreGlobal\n"
              "10: ClearStack\n"
              "11: LOADBYTE 1\n"
              "13: PUSH\n"
              "14: LOAD 47\n"
              "19: StoreGlobal\n"
              "20: ClearStack\n"
              "21: GOTO +25 -> 47\n");
    EXPECT_NE(listing.find("47: MkLocStack \"\"\n49: RETURN\n50: BRK\n"), std::string::npos) << listing;

    CodeBuilder code;
    // Op serves here to append raw bytes, operands included, so the image runs exactly as written
    // above.
    for (uint8_t b : bytes) code.Op(b);
    EXPECT_EQ(Run(code), SliceResult::Ended) << "main's RETURN ends the program";
    EXPECT_EQ(ActiveContext(), nullptr);
    // Cells and tags can still be read because a RETURN at the outermost level keeps the context's
    // memory; a BRK would have reset it.
    EXPECT_EQ(Cell(0), 0);
    EXPECT_EQ(Tag(0), 'i');
    EXPECT_EQ(Cell(1), 47);
    EXPECT_EQ(Tag(1), 'p');
}

// The image of an empty text: GOTO 0, 0x00, ten zero bytes, four zero bytes.
TEST_F(CompiledImageTest, EmptyProgramEndsAtOnce) {
    // GOTO's field starts at offset 1, so an offset of 0 lands on the field's own first zero byte,
    // which runs as BRK. The bytes after it are never reached.
    std::vector<uint8_t> bytes = {0x0E, 0, 0, 0, 0, 0x00};
    bytes.resize(20, 0);
    CodeBuilder code;
    for (uint8_t b : bytes) code.Op(b);
    EXPECT_EQ(Run(code), SliceResult::Ended);
    EXPECT_EQ(ActiveContext(), nullptr);
}

}  // namespace
