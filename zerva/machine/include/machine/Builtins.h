// The built-in function table shared by the compiler and the machine.
//
// Each record names one built-in, its opcode, its declared result letter
// ('f', 'i', 'v', '0' or NUL; '0' and NUL both mean no result) and its
// argument letters ('i' integer or object handle, 'f' float, 'v' vector,
// 's' string handle), one per argument. Lower-case names are aliases of the
// capitalised ones and share their opcode. The order matters for the search,
// which runs from the last record to the first.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "machine/Opcodes.h"

struct BuiltinRecord {
    const char* name;  // at most 43 characters, compared exactly
    uint8_t opcode;
    char resultType;        // 'f', 'i', 'v', '0' or '\0'
    const char* arguments;  // at most 15 letters
};

inline constexpr int kBuiltinCount = 69;

inline constexpr std::array<BuiltinRecord, kBuiltinCount> builtinTable = {{
    {"sin", op::Sin, 'f', "f"},
    {"cos", op::Cos, 'f', "f"},
    {"tan", op::Tan, 'f', "f"},
    {"atan", op::Atan, 'f', "f"},
    {"atan2", op::Atan2, 'f', "ff"},
    {"asin", op::Asin, 'f', "f"},
    {"acos", op::Acos, 'f', "f"},
    {"sqrt", op::Sqrt, 'f', "f"},
    {"CreateStage", op::CreateStage, 'i', ""},
    {"CreateCamera", op::CreateCamera, 'i', "iiiii"},
    {"CreateLight", op::CreateLight, 'i', "i"},
    {"LoadMesh", op::LoadMesh, 'i', "is"},
    {"LoadAdf", op::LoadAdf, 'i', "is"},
    {"Move", op::Move, '\0', "ivf"},
    {"move", op::Move, '\0', "ivf"},
    {"Locate", op::Locate, '\0', "iv"},
    {"locate", op::Locate, '\0', "iv"},
    {"GetLocation", op::GetLocation, 'v', "i"},
    {"Left", op::Left, '\0', "iff"},
    {"left", op::Left, '\0', "iff"},
    {"Right", op::Right, '\0', "iff"},
    {"right", op::Right, '\0', "iff"},
    {"Yaw", op::Right, '\0', "iff"},
    {"yaw", op::Right, '\0', "iff"},
    {"Vector", op::VECTOR, 'v', "fff"},
    {"vector", op::VECTOR, 'v', "fff"},
    {"Render", op::Render, '\0', ""},
    {"render", op::Render, '\0', ""},
    {"LoadMotion", op::LoadMotion, 'i', "s"},
    {"AppendMotion", op::AppendMotion, '0', "iif"},
    {"AddMotion", op::AddMotion, '0', "iif"},
    {"StopMotion", op::StopMotion, '0', "i"},
    {"FinishMotion", op::FinishMotion, '0', "i"},
    {"Delete", op::Delete, '\0', "i"},
    {"delete", op::Delete, '\0', "i"},
    {"GetTime", op::GetTime, 'f', ""},
    {"Sleep", op::Sleep, '\0', "f"},
    {"sleep", op::Sleep, '\0', "f"},
    {"IsMoving", op::IsMoving, 'i', "i"},
    {"GetStick", op::GetStick, 'f', "i"},
    {"GetStickButton", op::GetStickButton, 'i', "i"},
    {"LookAt", op::LookAt, '\0', "ii"},
    {"Color", op::Color, '\0', "ii"},
    {"color", op::Color, '\0', "ii"},
    {"Distance", op::Distance, 'f', "ii"},
    {"distance", op::Distance, 'f', "ii"},
    {"GetParts", op::GetParts, 'i', "is"},
    {"Clone", op::Clone, 'i', "i"},
    {"clone", op::Clone, 'i', "i"},
    {"Zoom", op::Zoom, '\0', "if"},
    {"zoom", op::Zoom, '\0', "if"},
    {"Up", op::Up, '\0', "iff"},
    {"up", op::Up, '\0', "iff"},
    {"pitch", op::Pitch, '\0', "iff"},
    {"Pitch", op::Pitch, '\0', "iff"},
    {"Roll", op::Roll, '\0', "iff"},
    {"roll", op::Roll, '\0', "iff"},
    {"RollRight", op::RollRight, '\0', "iff"},
    {"rollRight", op::RollRight, '\0', "iff"},
    {"RollLeft", op::Roll, '\0', "iff"},
    {"rollLeft", op::Roll, '\0', "iff"},
    {"YUp", op::YUp, '\0', "i"},
    {"yup", op::YUp, '\0', "i"},
    {"Direction", op::Direction, 'v', "ii"},
    {"direction", op::Direction, 'v', "ii"},
    {"Scale", op::Scale, '\0', "if"},
    {"scale", op::Scale, '\0', "if"},
    {"Exit", op::BRK, '\0', ""},
    {"exit", op::BRK, '\0', ""},
}};

// The record named `name` (exact, case-sensitive), searching from the last
// record to the first; null when no built-in has that name.
constexpr const BuiltinRecord* FindBuiltin(std::string_view name) {
    for (int i = kBuiltinCount - 1; i >= 0; --i) {
        if (name == builtinTable[i].name) return &builtinTable[i];
    }
    return nullptr;
}

// The first record (in table order) whose opcode is `opcode`; null when no
// built-in has it. Records sharing an opcode share their letters.
constexpr const BuiltinRecord* BuiltinForOpcode(uint8_t opcode) {
    for (const BuiltinRecord& record : builtinTable) {
        if (record.opcode == opcode) return &record;
    }
    return nullptr;
}

// True when the declared result letter means the built-in yields a value.
constexpr bool BuiltinHasResult(const BuiltinRecord& record) {
    return record.resultType != '\0' && record.resultType != '0';
}
