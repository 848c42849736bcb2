#pragma once

struct ServerOptions;

// Builds the whole server from its options and runs it until SIGINT or SIGTERM. Returns the exit status.
int runServer(const ServerOptions &options);
