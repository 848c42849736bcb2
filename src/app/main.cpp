/*
 * Enters the program and returns runMain's result as the exit code.
 */
#include "app/bootstrap.h"

int main(int argc, char **argv)
{
    return mirelune::runMain(argc, argv);
}
