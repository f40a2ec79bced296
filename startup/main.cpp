// The door program.
#include "startup/caller.h"

int main(int argc, char** argv) { return twk::DoorMain(argc, argv); }
