// The signing command of `--sign-command`: a program given by the user that
// receives the bytes to sign on its standard input and writes the 64-byte
// signature to its standard output (a key in a hardware module or a signing
// service). It runs without a shell.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fwpack {

// The words of a command: blanks separate them; '...' and "..." keep blanks
// inside a word (no escapes, no variables, no wildcards: nothing a shell would
// expand). Empty for an unclosed quote or no word at all.
std::optional<std::vector<std::string>> SplitCommand(std::string_view command);

// Runs the program of `words` (found on PATH when the first word has no
// folder) with `input` on its standard input; its standard error goes to ours.
// Returns what it wrote on standard output. Throws BuildError when it cannot
// start, ends with a status other than 0, or writes more than `limit` bytes.
// On Windows the command is handed to the system as one command line, which
// the program splits itself (no command interpreter either).
std::vector<uint8_t> RunWithInput(std::string_view command, std::span<const uint8_t> input,
                                  size_t limit);

} // namespace fwpack
