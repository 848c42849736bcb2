#pragma once

namespace mirelune {

// Process entry: crash reporter first, then the bootstrap of the user interface and the registry.
int runMain(int argc, char **argv);

} // namespace mirelune
