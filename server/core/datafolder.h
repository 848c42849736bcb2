#pragma once

#include <string>

// Makes the data folder (and its parents) when missing and keeps it private to its owner. Empty on success,
// otherwise why not.
std::string prepareDataFolder(const std::string &path);
