// A NAND port that forwards every access to another, calling an observer first
// (to see the caller's state at each access, or count them).
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "platform/NandPort.h"

namespace qxtest {

// Forwards every access to another port, calling `observe` first.
class ObservedPort : public platform::NandPort {
public:
    ObservedPort(platform::NandPort& target, std::function<void()> observe)
        : target_(target), observe_(std::move(observe)) {}
    void WriteCommand(uint8_t command) override {
        observe_();
        target_.WriteCommand(command);
    }
    void WriteAddress(uint8_t address) override {
        observe_();
        target_.WriteAddress(address);
    }
    uint8_t ReadData8() override {
        observe_();
        return target_.ReadData8();
    }
    uint32_t ReadData32() override {
        observe_();
        return target_.ReadData32();
    }
    void WriteData8(uint8_t value) override {
        observe_();
        target_.WriteData8(value);
    }
    void WriteData32(uint32_t value) override {
        observe_();
        target_.WriteData32(value);
    }

private:
    platform::NandPort& target_;
    std::function<void()> observe_;
};

} // namespace qxtest
