// The command that starts a program of this build: natively the program
// itself; in a build for another CPU, the emulator the tests run under, then
// the program (an explicit prefix: the machine needs no binfmt_misc entry).
#pragma once

#include <string>
#include <vector>

#ifndef QX_PROGRAM_PREFIX
#define QX_PROGRAM_PREFIX "" // the emulator's words, separated by '|'
#endif

namespace qxtest {

enum class Emulation {
    Device, // the device's CPU class (ARMv5TE)
    // A window through SDL: Debian's armel SDL2 uses an ARMv6 barrier
    // instruction, so such a run gets an ARMv6 CPU.
    Window,
};

inline std::vector<std::string> ProgramPrefix(Emulation emulation = Emulation::Device) {
    std::vector<std::string> words;
    std::string word;
    for (const char* c = QX_PROGRAM_PREFIX; *c != '\0'; ++c) {
        if (*c == '|') {
            words.push_back(word);
            word.clear();
        } else {
            word += *c;
        }
    }
    if (!word.empty()) {
        words.push_back(word);
    }
    for (size_t i = 0; emulation == Emulation::Window && i + 1 < words.size(); ++i) {
        if (words[i] == "-cpu") {
            words[i + 1] = "arm1136";
        }
    }
    return words;
}

// The prefix as words of a shell command line, each quoted.
inline std::string ShellProgramPrefix() {
    std::string line;
    for (const std::string& word : ProgramPrefix()) {
        line += "'" + word + "' ";
    }
    return line;
}

} // namespace qxtest
