// zepril-pack: writes an application tree as the launcher's attached data.
#include <iostream>

#include "cli.hpp"

int main(int argc, char** argv) {
    return zepril::packer::run_cli(argc, argv, std::cout, std::cerr);
}
