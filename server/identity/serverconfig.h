#pragma once

#include <string>
#include <utility>
#include <vector>

struct DevUser {
    std::string username;
    std::string subject; // stable identity-provider subject
    bool admin = false;
    std::string passwordHash;
};

// The server's own configuration file (server.json in the data directory).
struct ServerConfig {
    std::vector<DevUser> users;
    std::vector<std::string> clientIds;
    std::string signingKey; // hex, signs the id tokens

    const DevUser *findUser(const std::string &username) const;
    const DevUser *findSubject(const std::string &subject) const;
    bool knowsClient(const std::string &clientId) const;

    // Reads `path`, or creates it with development users and random passwords. The passwords of a created file are
    // returned once in `createdPasswords` (user, password); the file keeps only their hashes.
    static ServerConfig loadOrCreate(const std::string &path,
                                     std::vector<std::pair<std::string, std::string>> &createdPasswords);
    // Gives every development user a new random password (identities stay) and saves the file; the new passwords
    // are returned once, as at creation.
    std::vector<std::pair<std::string, std::string>> resetPasswords(const std::string &path);
    void save(const std::string &path) const;
};
