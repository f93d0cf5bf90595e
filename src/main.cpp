/*
 * Reads the parameters from the one file named, echoes them to standard output and trains.
 */
#include <iostream>

#include "args.h"
#include "misc.h"
#include "train.h"

int main(int argc, char** argv) {
    installOutOfMemoryHandler();
    if (argc != 2)
        DIE("parameter file not specified");
    Args args(argv[1]);
    std::cout << args << std::endl;
    train(args, std::cout);
    return 0;
}
