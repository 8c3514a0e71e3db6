// Random code images in the compiler's shapes: statements over scalar,
// vector and array globals and locals (a vector among the locals of both
// frames), the math built-ins, conditions, loops, ++ and --, jumps out of
// the image now and then, and (when asked) calls of a function with two
// parameters and uninitialised locals, recursion included.
#pragma once

#include <random>
#include <string>

#include "CodeBuilder.h"

class RandomProgram {
public:
    // Globals "iifvyzi", an int array at 7..306, and the function's slot at 307.
    static constexpr int32_t kFunctionSlot = 307;

    RandomProgram(uint32_t seed, bool calls, bool renders = true)
        : random_(seed), calls_(calls), renders_(renders) {}

    CodeBuilder Make() {
        CodeBuilder c;
        c.MkStack("iifvyzi" + std::string(300, 'i') + "p");
        uint32_t function = 0;
        if (calls_) {
            c.Short(kFunctionSlot).Op(op::PUSH);
            function = c.LoadPlaceholder();
            c.Ops(op::StoreGlobal, op::ClearStack);
        }
        const uint32_t toMain = c.Jump(op::GOTO);
        if (calls_) {
            c.PatchInt(function, static_cast<int32_t>(c.Here()));
            c.MkLocStack("iivyzifi");
            inFunction_ = true;
            for (int i = 1 + Pick(3); i > 0; --i) Statement(c, 1);
            inFunction_ = false;
            c.Op(op::RETURN);
        }
        c.Patch(toMain, c.Here());
        c.MkLocStack("vyzifi");
        const uint32_t body = c.Here();
        for (int i = 3 + Pick(8); i > 0; --i) Statement(c, 2);
        c.JumpTo(op::GOTO, body);
        return c;
    }

private:
    int Pick(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }

    int32_t Variable() {
        // 3 and -6: vectors; -7 is a parameter of the function and outside main's frame
        static const int32_t kVariables[] = {0, 1, 2, 3, 6, 7, 150, 306, -3, -2, -1, -6, -6, -7, 400};
        return kVariables[Pick(static_cast<int>(std::size(kVariables)))];
    }
    void Index(CodeBuilder& c, int32_t v) {
        if (v >= -128 && v <= 127 && Pick(4) != 0) {
            c.Byte(static_cast<int8_t>(v));
        } else if (Pick(8) != 0) {
            c.Short(static_cast<int16_t>(v));
        } else {
            c.Load(v);
        }
    }
    void Operand(CodeBuilder& c) {
        switch (Pick(11)) {
            case 0:
            case 1:
            case 2: {
                const int32_t v = Variable();
                Index(c, v);
                c.Op(v < 0 ? op::LoadLocal : op::LoadGlobal);
                break;
            }
            case 3: c.Float(static_cast<float>(Pick(9)) - 3.5f); break;
            case 4: c.Byte(static_cast<int8_t>(Pick(11) - 2)); break;
            case 5: c.Short(static_cast<int16_t>(Pick(3000) - 1000)); break;
            case 6: c.Load(static_cast<int32_t>(random_())); break;
            case 7:
                Index(c, Variable());
                c.Op(Pick(2) ? op::PostInc : op::PreDec);
                break;
            case 8: {  // an element of the array: a[expression]
                c.Byte(7).Op(op::PUSH);
                if (Pick(2)) {
                    c.Byte(static_cast<int8_t>(Pick(120) - 10));
                } else {
                    Index(c, Variable());
                    c.Op(op::LoadGlobal);
                }
                c.Ops(op::Add, op::LoadGlobal);
                break;
            }
            case 9:
                if (calls_ && Pick(3) == 0) {
                    Call(c);
                    break;
                }
                [[fallthrough]];
            default: c.Vector(1.5f, -2.0f, static_cast<float>(Pick(5))); break;
        }
        if (Pick(8) == 0) c.Op(Pick(2) ? op::X2f : op::X2i);
        if (Pick(10) == 0) {
            static const uint8_t kMath[] = {op::Sin, op::Cos, op::Sqrt, op::Atan, op::Asin};
            c.Op(kMath[Pick(static_cast<int>(std::size(kMath)))]);
        }
    }
    // f(a, b): MarkFrame, the arguments with PUSH after each, the function's
    // offset, CALL.
    void Call(CodeBuilder& c) {
        c.Op(op::MarkFrame);
        for (int k = 0; k < 2; ++k) {
            Operand(c);
            c.Op(op::PUSH);
        }
        c.Short(kFunctionSlot).Ops(op::LoadGlobal, op::CALL);
    }
    void Expression(CodeBuilder& c, int depth) {
        Operand(c);
        static const uint8_t kOperators[] = {op::Add, op::Sub, op::Mul, op::Div, op::Mod, op::Lt,
                                             op::Gt,  op::Ne,  op::Eq,  op::Le,  op::Ge,  op::BitAnd};
        for (int terms = Pick(4); terms > 0; --terms) {
            c.Op(op::PUSH);
            if (depth > 0 && Pick(3) == 0) {
                Expression(c, depth - 1);
            } else {
                Operand(c);
            }
            c.Op(kOperators[Pick(static_cast<int>(std::size(kOperators)))]);
        }
    }
    void Statement(CodeBuilder& c, int depth) {
        const int kind = depth > 0 ? Pick(7) : Pick(2) * 6;
        if (kind <= 2) {  // target = expression;  (or an element of the array)
            const int32_t target = Variable();
            if (target >= 7 && Pick(2) == 0) {
                Index(c, target);
                c.Op(op::PUSH);
                Operand(c);
                c.Ops(op::Add, op::PUSH);
            } else {
                Index(c, target);
                c.Op(op::PUSH);
            }
            Expression(c, 2);
            c.Op(target < 0 ? op::StoreLocal : op::StoreGlobal);
            if (Pick(6) != 0) c.Op(op::ClearStack);
        } else if (kind <= 4) {  // if (condition) { ... } else { ... }
            Expression(c, 1);
            const uint32_t toElse = c.Jump(op::IFGOTO);
            Statement(c, depth - 1);
            const uint32_t toEnd = c.Jump(op::GOTO);
            c.Patch(toElse, Pick(40) == 0 ? 0x7FFFFF : c.Here());  // now and then a jump out of the image
            if (Pick(2)) Statement(c, depth - 1);
            c.Patch(toEnd, c.Here());
        } else if (kind == 5) {  // for (g = 0; g < k; g++) statement
            const int8_t counter = static_cast<int8_t>(Pick(2) ? 6 : -1);
            c.Byte(counter).Op(op::PUSH).Byte(0).Op(counter < 0 ? op::StoreLocal : op::StoreGlobal);
            const uint32_t loop = c.Here();
            c.Byte(counter)
                .Op(counter < 0 ? op::LoadLocal : op::LoadGlobal)
                .Op(op::PUSH)
                .Byte(static_cast<int8_t>(Pick(5)));
            c.Op(Pick(2) ? op::Lt : op::Le);
            const uint32_t exit = c.Jump(op::IFGOTO);
            const uint32_t toBody = c.Jump(op::GOTO);
            const uint32_t update = c.Here();
            c.Byte(counter).Op(op::PostInc);
            c.JumpTo(op::GOTO, update == 0 ? 0 : loop);
            c.Patch(toBody, c.Here());
            Statement(c, depth - 1);
            c.JumpTo(op::GOTO, update);
            c.Patch(exit, c.Here());
        } else {  // a call as a statement, or a frame drawn
            if (calls_ && Pick(2)) {
                Call(c);
                c.Op(op::ClearStack);
            } else if (Pick(4) == 0 && !inFunction_ && renders_) {
                c.Op(op::Render);
            } else {
                Index(c, Variable());
                c.Ops(op::PostInc, op::ClearStack);
            }
        }
    }

    std::mt19937 random_;
    bool calls_;
    bool renders_;
    bool inFunction_ = false;
};
