#pragma once

class BodyLimits;
class HttpServer;

// The server's common behaviour: its worker pool, connection limits, request log (paths only, never a query that
// may carry a session), the body limits before routing, and JSON answers for errors and exceptions.
void configureHttpServer(HttpServer &server, int threads, const BodyLimits &bodies);
