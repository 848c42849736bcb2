#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

using OrderedJson = nlohmann::ordered_json;

void sendJson(httplib::Response &res, int status, const OrderedJson &body);
// Every failure answers a JSON object with an "error" text meant for a person.
void sendError(httplib::Response &res, int status, const std::string &message);
// A JSON document already stored as text.
void sendJsonText(httplib::Response &res, int status, const std::string &document);

// The record that was found, or a 404 naming what is missing.
template <class T> void sendFoundOr404(httplib::Response &res, const std::optional<T> &found, const char *missing)
{
    if (found)
        sendJson(res, 200, *found);
    else
        sendError(res, 404, missing);
}
