/*
 * Creates the whole folder path, reporting the system's message on failure, then asks for mode
 * 0700 on the last folder.
 */
#include "server/core/datafolder.h"

#include <filesystem>

std::string prepareDataFolder(const std::string &path)
{
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec)
        return "cannot create " + path + ": " + ec.message();
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
    return {};
}
