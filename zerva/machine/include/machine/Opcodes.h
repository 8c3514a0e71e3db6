// The machine's instruction set: one byte per opcode, operands (if any)
// following directly, little-endian, unaligned.
#pragma once

#include <cstddef>
#include <cstdint>

// Kind of inline operand that follows an opcode in the code image.
enum class OperandKind : uint8_t { None, Int8, Int16, Int32, Float32, Offset32, Text };

// Every instruction, once: X(identifier, byte, listing name, operand kind,
// handler). The list generates the op:: constants, the listing names, the
// operand kinds and the interpreter's dispatch (the handler column names the
// handler that runs the instruction; Builtin runs a registered built-in).
// Bytes not listed are no-ops or invalid (see KindOfOpcode).
// clang-format off
#define ZERVA_OPCODES(X) \
  X(BRK,            0x00, "BRK",             None,     BRK) \
  X(LoadGlobal,     0x01, "LoadGlobal",      None,     LoadGlobal) \
  X(StoreGlobal,    0x02, "StoreGlobal",     None,     StoreGlobal) \
  X(CALL,           0x03, "CALL",            None,     CALL) \
  X(RETURN,         0x04, "RETURN",          None,     RETURN) \
  X(LOAD,           0x05, "LOAD",            Int32,    LOAD) \
  X(PUSH,           0x06, "PUSH",            None,     PUSH) \
  X(POP,            0x07, "POP",             None,     POP) \
  X(IFGOTO,         0x08, "IFGOTO",          Offset32, IFGOTO) \
  X(LOADBYTE,       0x09, "LOADBYTE",        Int8,     LOADBYTE) \
  X(LOADSHORT,      0x0A, "LOADSHORT",       Int16,    LOADSHORT) \
  X(LOADFLOAT,      0x0B, "LOADFLOAT",       Float32,  LOADFLOAT) \
  X(STRING,         0x0C, "STRING",          Text,     STRING) \
  X(ClearStack,     0x0D, "ClearStack",      None,     ClearStack) \
  X(GOTO,           0x0E, "GOTO",            Offset32, GOTO) \
  X(VECTOR,         0x32, "VECTOR",          None,     VECTOR) \
  X(Sin,            0x40, "sin",             None,     Sin) \
  X(Cos,            0x41, "cos",             None,     Cos) \
  X(Tan,            0x42, "tan",             None,     Tan) \
  X(Math43,         0x43, "math(0x43)",      None,     MathUnnamed) \
  X(Asin,           0x44, "asin",            None,     Asin) \
  X(Acos,           0x45, "acos",            None,     Acos) \
  X(Atan,           0x46, "atan",            None,     Atan) \
  X(Math47,         0x47, "math(0x47)",      None,     MathUnnamed) \
  X(Sqrt,           0x48, "sqrt",            None,     Sqrt) \
  X(Math49,         0x49, "math(0x49)",      None,     MathUnnamed) \
  X(Atan2,          0x4A, "atan2",           None,     Atan2) \
  X(Math4B,         0x4B, "math(0x4B)",      None,     MathUnnamed) \
  X(Math4C,         0x4C, "math(0x4C)",      None,     MathUnnamed) \
  X(Math4D,         0x4D, "math(0x4D)",      None,     MathUnnamed) \
  X(Math4E,         0x4E, "math(0x4E)",      None,     MathUnnamed) \
  X(Math4F,         0x4F, "math(0x4F)",      None,     MathUnnamed) \
  X(Position,       0x53, "position",        None,     Builtin) \
  X(Move,           0x54, "Move",            None,     Builtin) \
  X(Locate,         0x5B, "Locate",          None,     Builtin) \
  X(Add,            0x60, "add(+)",          None,     Add) \
  X(Sub,            0x61, "sub(-)",          None,     Sub) \
  X(Mul,            0x62, "mul(*)",          None,     Mul) \
  X(Div,            0x63, "div(/)",          None,     Div) \
  X(Lt,             0x64, "lt(<)",           None,     Lt) \
  X(Gt,             0x65, "gt(>)",           None,     Gt) \
  X(Ne,             0x66, "ne(!=)",          None,     Ne) \
  X(Eq,             0x67, "EQ(==)",          None,     Eq) \
  X(Mod,            0x68, "mod(%)",          None,     Mod) \
  X(Le,             0x69, "le(<=)",          None,     Le) \
  X(Ge,             0x6A, "ge(>=)",          None,     Ge) \
  X(PostInc,        0x6B, "Post++",          None,     PostInc) \
  X(PostDec,        0x6C, "Post--",          None,     PostDec) \
  X(PreInc,         0x6D, "++Pre",           None,     PreInc) \
  X(PreDec,         0x6E, "--Pre",           None,     PreDec) \
  X(Neg,            0x6F, "NEG(~)",          None,     Neg) \
  X(LogicalOr,      0x7A, "or(||)",          None,     LogicalOr) \
  X(LogicalAnd,     0x7B, "and(&&)",         None,     LogicalAnd) \
  X(ShiftLeft,      0x7C, "shl(<<)",         None,     ShiftLeft) \
  X(ShiftRight,     0x7D, "shr(>>)",         None,     ShiftRight) \
  X(BitAnd,         0x7E, "bitand(&)",       None,     BitAnd) \
  X(BitOr,          0x7F, "bitor(|)",        None,     BitOr) \
  X(Left,           0x80, "Left",            None,     Builtin) \
  X(Right,          0x81, "Right",           None,     Builtin) \
  X(Pitch,          0x82, "Pitch",           None,     Builtin) \
  X(Up,             0x83, "Up",              None,     Builtin) \
  X(Roll,           0x84, "Roll",            None,     Builtin) \
  X(RollRight,      0x85, "RollRight",       None,     Builtin) \
  X(Direction,      0x88, "Direction",       None,     Builtin) \
  X(GetLocation,    0x89, "GetLocation",     None,     Builtin) \
  X(CreateStage,    0xA0, "CreateStage",     None,     Builtin) \
  X(CreateCamera,   0xA1, "CreateCamera",    None,     Builtin) \
  X(LoadMesh,       0xA2, "LoadMesh",        None,     Builtin) \
  X(LoadAdf,        0xA5, "LoadAdf",         None,     Builtin) \
  X(Render,         0xA6, "Render",          None,     Render) \
  X(LoadMotion,     0xA7, "LoadMotion",      None,     Builtin) \
  X(AddMotion,      0xA8, "AddMotion",       None,     Builtin) \
  X(CreateLight,    0xA9, "CreateLight",     None,     Builtin) \
  X(GetParts,       0xAA, "GetParts",        None,     Builtin) \
  X(Clone,          0xAB, "Clone",           None,     Builtin) \
  X(AppendMotion,   0xAC, "AppendMotion",    None,     Builtin) \
  X(StopMotion,     0xAD, "StopMotion",      None,     Builtin) \
  X(FinishMotion,   0xAE, "FinishMotion",    None,     Builtin) \
  X(X2f,            0xB0, "x2f",             None,     X2f) \
  X(X2v,            0xB1, "x2v",             None,     X2v) \
  X(X2i,            0xB2, "x2i",             None,     X2i) \
  X(X2m,            0xB3, "x2m",             None,     X2m) \
  X(Delete,         0xBF, "Delete",          None,     Builtin) \
  X(MkStack,        0xC0, "MkStack",         Text,     MkStack) \
  X(MkLocStack,     0xC1, "MkLocStack",      Text,     MkLocStack) \
  X(StoreLocal,     0xC2, "StoreLocal",      None,     StoreLocal) \
  X(LoadLocal,      0xC3, "LoadLocal",       None,     LoadLocal) \
  X(PushInt,        0xC4, "PushInt",         None,     PushInt) \
  X(PushVec,        0xC5, "PushVec",         None,     PushVec) \
  X(PushMesh,       0xC6, "PushMesh",        None,     PushMesh) \
  X(PushFloat,      0xC7, "PushFloat",       None,     PushFloat) \
  X(PushString,     0xC8, "PushString",      None,     PushString) \
  X(MarkFrame,      0xC9, "MarkFrame",       None,     MarkFrame) \
  X(NOT,            0xD0, "NOT",             None,     NOT) \
  X(Sleep,          0xD1, "Sleep",           None,     Sleep) \
  X(GetTime,        0xD2, "GetTime",         None,     GetTime) \
  X(IsMoving,       0xD3, "IsMoving",        None,     Builtin) \
  X(GetStick,       0xD4, "GetStick",        None,     Builtin) \
  X(GetStickButton, 0xD5, "GetStickButton",  None,     Builtin) \
  X(Zoom,           0xD6, "Zoom",            None,     Builtin) \
  X(Scale,          0xD7, "Scale",           None,     Builtin) \
  X(LookAt,         0xE1, "LookAt",          None,     Builtin) \
  X(Color,          0xE2, "Color",           None,     Builtin) \
  X(Distance,       0xE3, "Distance",        None,     Builtin) \
  X(YUp,            0xE5, "YUp",             None,     Builtin)
// clang-format on

namespace op {
#define ZERVA_OPCODE_CONSTANT(identifier, byte, name, operand, handler) \
    inline constexpr uint8_t identifier = byte;
ZERVA_OPCODES(ZERVA_OPCODE_CONSTANT)
#undef ZERVA_OPCODE_CONSTANT
}  // namespace op

// How the machine treats a byte value.
enum class OpcodeKind : uint8_t {
    Instruction,  // a listed instruction (operators and built-ins included)
    NoOp,         // does nothing; execution goes on with the next byte
    Invalid,      // stops the slice with result 1; the next slice goes on after it
};

OpcodeKind KindOfOpcode(uint8_t opcode);

// The listing name of an opcode ("PushInt", "LoadLocal", "IFGOTO", "add(+)",
// "sin", "Move", ...); null for byte values that are no instruction.
const char* OpcodeListingName(uint8_t opcode);

OperandKind OperandOfOpcode(uint8_t opcode);

// One instruction of a code image as the machine reads it, decoded once for
// the translator and the disassembler (the byte interpreter reads the same
// operands in its handlers).
struct DecodedInstruction {
    uint8_t opcode = 0;
    OperandKind operand = OperandKind::None;
    // Bytes of opcode and operand; 0 when the operand runs past the image.
    uint32_t length = 0;
    // Int8, Int16, Int32 (sign-extended), the bits of a Float32, or the
    // offset of an Offset32 (relative to the operand's first byte).
    int32_t value = 0;
    // Text: the letters before the NUL (when cut off: up to the image's end).
    uint32_t textLength = 0;
};
DecodedInstruction DecodeInstruction(const uint8_t* code, size_t size, size_t pc);
