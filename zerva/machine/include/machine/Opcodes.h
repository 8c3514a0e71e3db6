// The machine's instruction set: one byte per opcode, operands (if any)
// following directly, little-endian, unaligned.
#pragma once

#include <cstdint>

namespace op {

// Control, constants and the operand stack.
inline constexpr uint8_t BRK = 0x00;         // end of program
inline constexpr uint8_t LoadGlobal = 0x01;  // top: global index -> its value
inline constexpr uint8_t StoreGlobal = 0x02; // below: index, top: value
inline constexpr uint8_t CALL = 0x03;        // top: code offset of a function
inline constexpr uint8_t RETURN = 0x04;
inline constexpr uint8_t LOAD = 0x05;        // int32 operand
inline constexpr uint8_t PUSH = 0x06;
inline constexpr uint8_t POP = 0x07;
inline constexpr uint8_t IFGOTO = 0x08;      // int32 offset from the operand field
inline constexpr uint8_t LOADBYTE = 0x09;    // int8 operand
inline constexpr uint8_t LOADSHORT = 0x0A;   // int16 operand
inline constexpr uint8_t LOADFLOAT = 0x0B;   // float32 operand
inline constexpr uint8_t STRING = 0x0C;      // NUL-terminated text operand
inline constexpr uint8_t ClearStack = 0x0D;
inline constexpr uint8_t GOTO = 0x0E;        // int32 offset from the operand field
inline constexpr uint8_t VECTOR = 0x32;      // three scalar slots -> one vector

// Math group 0x40..0x4F (0x43, 0x47, 0x49, 0x4B..0x4F have no built-in name).
inline constexpr uint8_t Sin = 0x40;
inline constexpr uint8_t Cos = 0x41;
inline constexpr uint8_t Tan = 0x42;
inline constexpr uint8_t Asin = 0x44;
inline constexpr uint8_t Acos = 0x45;
inline constexpr uint8_t Atan = 0x46;
inline constexpr uint8_t Sqrt = 0x48;
inline constexpr uint8_t Atan2 = 0x4A;

// Transform built-ins.
inline constexpr uint8_t Position = 0x53;    // no built-in name produces it
inline constexpr uint8_t Move = 0x54;
inline constexpr uint8_t Locate = 0x5B;

// Binary operators and comparisons.
inline constexpr uint8_t Add = 0x60;
inline constexpr uint8_t Sub = 0x61;
inline constexpr uint8_t Mul = 0x62;
inline constexpr uint8_t Div = 0x63;
inline constexpr uint8_t Lt = 0x64;
inline constexpr uint8_t Gt = 0x65;
inline constexpr uint8_t Ne = 0x66;
inline constexpr uint8_t Eq = 0x67;
inline constexpr uint8_t Mod = 0x68;
inline constexpr uint8_t Le = 0x69;
inline constexpr uint8_t Ge = 0x6A;
inline constexpr uint8_t PostInc = 0x6B;
inline constexpr uint8_t PostDec = 0x6C;
inline constexpr uint8_t PreInc = 0x6D;
inline constexpr uint8_t PreDec = 0x6E;
inline constexpr uint8_t Neg = 0x6F;

// Codes the compiler emits for "||", "&&", "<<", ">>", "&" and "|" (also in
// their compound assignments); 32-bit integer operators, result tagged 'i'.
inline constexpr uint8_t LogicalOr = 0x7A;
inline constexpr uint8_t LogicalAnd = 0x7B;
inline constexpr uint8_t ShiftLeft = 0x7C;
inline constexpr uint8_t ShiftRight = 0x7D;
inline constexpr uint8_t BitAnd = 0x7E;
inline constexpr uint8_t BitOr = 0x7F;

// Turning built-ins.
inline constexpr uint8_t Left = 0x80;
inline constexpr uint8_t Right = 0x81;       // also Yaw
inline constexpr uint8_t Pitch = 0x82;
inline constexpr uint8_t Up = 0x83;
inline constexpr uint8_t Roll = 0x84;        // also RollLeft
inline constexpr uint8_t RollRight = 0x85;
inline constexpr uint8_t Direction = 0x88;
inline constexpr uint8_t GetLocation = 0x89;

// Scene built-ins.
inline constexpr uint8_t CreateStage = 0xA0;
inline constexpr uint8_t CreateCamera = 0xA1;
inline constexpr uint8_t LoadMesh = 0xA2;
inline constexpr uint8_t LoadAdf = 0xA5;
inline constexpr uint8_t Render = 0xA6;
inline constexpr uint8_t LoadMotion = 0xA7;
inline constexpr uint8_t AddMotion = 0xA8;
inline constexpr uint8_t CreateLight = 0xA9;
inline constexpr uint8_t GetParts = 0xAA;
inline constexpr uint8_t Clone = 0xAB;
inline constexpr uint8_t AppendMotion = 0xAC;
inline constexpr uint8_t StopMotion = 0xAD;
inline constexpr uint8_t FinishMotion = 0xAE;

// Conversions.
inline constexpr uint8_t X2f = 0xB0;
inline constexpr uint8_t X2v = 0xB1;
inline constexpr uint8_t X2i = 0xB2;
inline constexpr uint8_t X2m = 0xB3;
inline constexpr uint8_t Delete = 0xBF;

// Frames.
inline constexpr uint8_t MkStack = 0xC0;     // NUL-terminated type string
inline constexpr uint8_t MkLocStack = 0xC1;  // NUL-terminated type string
inline constexpr uint8_t StoreLocal = 0xC2;
inline constexpr uint8_t LoadLocal = 0xC3;
inline constexpr uint8_t PushInt = 0xC4;
inline constexpr uint8_t PushVec = 0xC5;
inline constexpr uint8_t PushMesh = 0xC6;
inline constexpr uint8_t PushFloat = 0xC7;
inline constexpr uint8_t PushString = 0xC8;
inline constexpr uint8_t MarkFrame = 0xC9;

inline constexpr uint8_t NOT = 0xD0;
inline constexpr uint8_t Sleep = 0xD1;
inline constexpr uint8_t GetTime = 0xD2;
inline constexpr uint8_t IsMoving = 0xD3;
inline constexpr uint8_t GetStick = 0xD4;
inline constexpr uint8_t GetStickButton = 0xD5;
inline constexpr uint8_t Zoom = 0xD6;
inline constexpr uint8_t Scale = 0xD7;
inline constexpr uint8_t LookAt = 0xE1;
inline constexpr uint8_t Color = 0xE2;
inline constexpr uint8_t Distance = 0xE3;
inline constexpr uint8_t YUp = 0xE5;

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

// Kind of inline operand that follows an opcode in the code image.
enum class OperandKind : uint8_t { None, Int8, Int16, Int32, Float32, Offset32, Text };

OperandKind OperandOfOpcode(uint8_t opcode);
