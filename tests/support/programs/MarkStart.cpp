// A device program for the tests of starting programs (Windows build): writes
// the number of its arguments and a line end to its own path with ".ran"
// added, then ends.
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    std::ofstream(std::string(argv[0]) + ".ran", std::ios::binary) << argc - 1 << '\n';
    return 0;
}
