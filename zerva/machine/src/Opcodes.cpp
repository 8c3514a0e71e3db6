#include "machine/Opcodes.h"

#include <array>

namespace {

struct OpcodeInfo {
  const char* name = nullptr;
  OpcodeKind kind = OpcodeKind::Invalid;
  OperandKind operand = OperandKind::None;
};

constexpr std::array<OpcodeInfo, 256> BuildOpcodeTable() {
  std::array<OpcodeInfo, 256> t{};
  auto nop = [&](int from, int to) {
    for (int i = from; i <= to; ++i) t[i].kind = OpcodeKind::NoOp;
  };
  nop(0x30, 0x31);
  nop(0x33, 0x3F);
  nop(0x86, 0x87);
  nop(0x8A, 0x9F);
  nop(0xA3, 0xA4);
  nop(0xAF, 0xAF);
  nop(0xCA, 0xCF);
  auto set = [&](uint8_t code, const char* name, OperandKind operand = OperandKind::None) {
    t[code] = OpcodeInfo{name, OpcodeKind::Instruction, operand};
  };
  set(op::BRK, "BRK");
  set(op::LoadGlobal, "LoadGlobal");
  set(op::StoreGlobal, "StoreGlobal");
  set(op::CALL, "CALL");
  set(op::RETURN, "RETURN");
  set(op::LOAD, "LOAD", OperandKind::Int32);
  set(op::PUSH, "PUSH");
  set(op::POP, "POP");
  set(op::IFGOTO, "IFGOTO", OperandKind::Offset32);
  set(op::LOADBYTE, "LOADBYTE", OperandKind::Int8);
  set(op::LOADSHORT, "LOADSHORT", OperandKind::Int16);
  set(op::LOADFLOAT, "LOADFLOAT", OperandKind::Float32);
  set(op::STRING, "STRING", OperandKind::Text);
  set(op::ClearStack, "ClearStack");
  set(op::GOTO, "GOTO", OperandKind::Offset32);
  set(op::VECTOR, "VECTOR");
  set(op::Sin, "sin");
  set(op::Cos, "cos");
  set(op::Tan, "tan");
  set(0x43, "math(0x43)");
  set(op::Asin, "asin");
  set(op::Acos, "acos");
  set(op::Atan, "atan");
  set(0x47, "math(0x47)");
  set(op::Sqrt, "sqrt");
  set(0x49, "math(0x49)");
  set(op::Atan2, "atan2");
  set(0x4B, "math(0x4B)");
  set(0x4C, "math(0x4C)");
  set(0x4D, "math(0x4D)");
  set(0x4E, "math(0x4E)");
  set(0x4F, "math(0x4F)");
  set(op::Position, "position");
  set(op::Move, "Move");
  set(op::Locate, "Locate");
  set(op::Add, "add(+)");
  set(op::Sub, "sub(-)");
  set(op::Mul, "mul(*)");
  set(op::Div, "div(/)");
  set(op::Lt, "lt(<)");
  set(op::Gt, "gt(>)");
  set(op::Ne, "ne(!=)");
  set(op::Eq, "EQ(==)");
  set(op::Mod, "mod(%)");
  set(op::Le, "le(<=)");
  set(op::Ge, "ge(>=)");
  set(op::PostInc, "Post++");
  set(op::PostDec, "Post--");
  set(op::PreInc, "++Pre");
  set(op::PreDec, "--Pre");
  set(op::Neg, "NEG(~)");
  set(op::LogicalOr, "or(||)");
  set(op::LogicalAnd, "and(&&)");
  set(op::ShiftLeft, "shl(<<)");
  set(op::ShiftRight, "shr(>>)");
  set(op::BitAnd, "bitand(&)");
  set(op::BitOr, "bitor(|)");
  set(op::Left, "Left");
  set(op::Right, "Right");
  set(op::Pitch, "Pitch");
  set(op::Up, "Up");
  set(op::Roll, "Roll");
  set(op::RollRight, "RollRight");
  set(op::Direction, "Direction");
  set(op::GetLocation, "GetLocation");
  set(op::CreateStage, "CreateStage");
  set(op::CreateCamera, "CreateCamera");
  set(op::LoadMesh, "LoadMesh");
  set(op::LoadAdf, "LoadAdf");
  set(op::Render, "Render");
  set(op::LoadMotion, "LoadMotion");
  set(op::AddMotion, "AddMotion");
  set(op::CreateLight, "CreateLight");
  set(op::GetParts, "GetParts");
  set(op::Clone, "Clone");
  set(op::AppendMotion, "AppendMotion");
  set(op::StopMotion, "StopMotion");
  set(op::FinishMotion, "FinishMotion");
  set(op::X2f, "x2f");
  set(op::X2v, "x2v");
  set(op::X2i, "x2i");
  set(op::X2m, "x2m");
  set(op::Delete, "Delete");
  set(op::MkStack, "MkStack", OperandKind::Text);
  set(op::MkLocStack, "MkLocStack", OperandKind::Text);
  set(op::StoreLocal, "StoreLocal");
  set(op::LoadLocal, "LoadLocal");
  set(op::PushInt, "PushInt");
  set(op::PushVec, "PushVec");
  set(op::PushMesh, "PushMesh");
  set(op::PushFloat, "PushFloat");
  set(op::PushString, "PushString");
  set(op::MarkFrame, "MarkFrame");
  set(op::NOT, "NOT");
  set(op::Sleep, "Sleep");
  set(op::GetTime, "GetTime");
  set(op::IsMoving, "IsMoving");
  set(op::GetStick, "GetStick");
  set(op::GetStickButton, "GetStickButton");
  set(op::Zoom, "Zoom");
  set(op::Scale, "Scale");
  set(op::LookAt, "LookAt");
  set(op::Color, "Color");
  set(op::Distance, "Distance");
  set(op::YUp, "YUp");
  return t;
}

constexpr std::array<OpcodeInfo, 256> kOpcodes = BuildOpcodeTable();

}  // namespace

OpcodeKind KindOfOpcode(uint8_t opcode) { return kOpcodes[opcode].kind; }
const char* OpcodeListingName(uint8_t opcode) { return kOpcodes[opcode].name; }
OperandKind OperandOfOpcode(uint8_t opcode) { return kOpcodes[opcode].operand; }
