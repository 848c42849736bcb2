#pragma once

#include <httplib.h>

#include <string>

// Media replies, the one place where Range requests are answered: httplib cuts the part asked for out of what is
// set here (206 with Content-Range). Both announce "Accept-Ranges: bytes".

// A file, read as it is sent. The open descriptor keeps serving this file even when it is replaced meanwhile.
// False, with nothing set, when it is not a regular file that can be opened.
bool sendFile(httplib::Response &res, const std::string &path, const std::string &contentType);

// Bytes held in memory.
void sendBytes(httplib::Response &res, std::string bytes, const std::string &contentType);
