// A small assembler for hand-made code images (tests and benchmarks).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "KelUtils.h"
#include "machine/Machine.h"
#include "machine/Opcodes.h"

class CodeBuilder {
public:
    CodeBuilder& Op(uint8_t opcode) {
        bytes_.push_back(opcode);
        return *this;
    }
    template <typename... Rest>
    CodeBuilder& Ops(uint8_t first, Rest... rest) {
        Op(first);
        (Op(rest), ...);
        return *this;
    }
    CodeBuilder& Byte(int8_t value) { return Op(op::LOADBYTE).Raw8(static_cast<uint8_t>(value)); }
    CodeBuilder& Short(int16_t value) { return Op(op::LOADSHORT).Raw16(static_cast<uint16_t>(value)); }
    CodeBuilder& Load(int32_t value) { return Op(op::LOAD).Raw32(static_cast<uint32_t>(value)); }
    CodeBuilder& Float(float value) {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        return Op(op::LOADFLOAT).Raw32(bits);
    }
    // The smallest integer constant form, as the compiler emits indices.
    CodeBuilder& Int(int32_t value) {
        if (value >= -128 && value <= 127) return Byte(static_cast<int8_t>(value));
        if (value >= -32768 && value <= 32767) return Short(static_cast<int16_t>(value));
        return Load(value);
    }
    CodeBuilder& Text(uint8_t opcode, const std::string& text) {
        Op(opcode);
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        bytes_.push_back(0);
        return *this;
    }
    CodeBuilder& String(const std::string& text) { return Text(op::STRING, text); }
    CodeBuilder& MkStack(const std::string& letters) { return Text(op::MkStack, letters); }
    CodeBuilder& MkLocStack(const std::string& letters) { return Text(op::MkLocStack, letters); }
    // A vector constant from three floats.
    CodeBuilder& Vector(float x, float y, float z) {
        return Float(x).Op(op::PUSH).Float(y).Op(op::PUSH).Float(z).Op(op::VECTOR);
    }

    CodeBuilder& Raw8(uint8_t value) { return Op(value); }
    CodeBuilder& Raw16(uint16_t value) {
        Op(static_cast<uint8_t>(value));
        return Op(static_cast<uint8_t>(value >> 8));
    }
    CodeBuilder& Raw32(uint32_t value) {
        for (int i = 0; i < 4; ++i) Op(static_cast<uint8_t>(value >> (8 * i)));
        return *this;
    }

    uint32_t Here() const { return static_cast<uint32_t>(bytes_.size()); }
    // A GOTO or IFGOTO with a placeholder; answers the offset field's position.
    uint32_t Jump(uint8_t opcode) {
        Op(opcode);
        uint32_t field = Here();
        Raw32(0);
        return field;
    }
    CodeBuilder& JumpTo(uint8_t opcode, uint32_t target) {
        Patch(Jump(opcode), target);
        return *this;
    }
    void Patch(uint32_t field, uint32_t target) { PatchInt(field, static_cast<int32_t>(target - field)); }
    void PatchInt(uint32_t at, int32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes_[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
    }
    // A LOAD with a placeholder operand; answers the operand's position.
    uint32_t LoadPlaceholder() {
        Op(op::LOAD);
        uint32_t at = Here();
        Raw32(0);
        return at;
    }

    // «global = function;» as a program's start makes it (the global's cell,
    // then the function's code offset as a placeholder); answers the
    // placeholder's position, to patch with the function's start.
    uint32_t StoreFunctionGlobal(int8_t cell) {
        Byte(cell).Op(op::PUSH);
        const uint32_t at = LoadPlaceholder();
        Ops(op::StoreGlobal, op::ClearStack);
        return at;
    }

    const std::vector<uint8_t>& Bytes() const { return bytes_; }

    // A copy of the bytes in a KelMalloc block, ready for RunCodeImage.
    CodeImage Image() const {
        CodeImage image;
        image.size = static_cast<uint32_t>(bytes_.size());
        image.code = static_cast<uint8_t*>(KelMalloc(image.size > 0 ? image.size : 1));
        if (!bytes_.empty()) std::memcpy(image.code, bytes_.data(), bytes_.size());
        return image;
    }

private:
    std::vector<uint8_t> bytes_;
};
