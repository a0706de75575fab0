// Writes the host database of the driver's golden tests: make_hostdb FILE.
#include <cstdio>
#include <exception>

#include "HostDb.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 1;
    }
    try {
        drivertest::WriteHostDatabase(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
