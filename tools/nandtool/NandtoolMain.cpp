// nandtool: creates, inspects and checks raw NAND images of the device.
#include <iostream>
#include <string>
#include <vector>

#include "tools/nandtool/NandtoolCli.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return nandtool::RunNandtool(args, std::cout, std::cerr);
}
