/*
 * Keeps the development users, the known client ids and the signing key in memory and in one JSON
 * file. A load either creates the file with fresh secrets or reads all of it, and throws instead
 * of returning a partly filled configuration. Plain passwords leave through the returned or
 * passed-in list, while the users hold just the hashes. Lookups are linear searches over the
 * loaded lists and do not read the file again.
 */
#include "server/identity/serverconfig.h"

#include "server/core/crypto.h"
#include "server/core/encoding.h"
#include "server/core/files.h"
#include "server/core/random.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <stdexcept>

namespace {

std::string randomPassword()
{
    // 12 random bytes give 16 base64url characters: easy to paste, far too many to guess.
    return randomToken(12);
}

} // namespace

const DevUser *ServerConfig::findUser(const std::string &username) const
{
    // The match is exact, including case. The pointer refers to an element of `users`, so it is
    // valid until that vector changes or the configuration is destroyed; null means no such user.
    for (const auto &user : users)
        if (user.username == username)
            return &user;
    return nullptr;
}

const DevUser *ServerConfig::findSubject(const std::string &subject) const
{
    for (const auto &user : users)
        if (user.subject == subject)
            return &user;
    return nullptr;
}

bool ServerConfig::knowsClient(const std::string &clientId) const
{
    for (const auto &id : clientIds)
        if (id == clientId)
            return true;
    return false;
}

void ServerConfig::save(const std::string &path) const
{
    nlohmann::ordered_json doc;
    doc["users"] = nlohmann::ordered_json::array();
    for (const auto &user : users)
        doc["users"].push_back({{"username", user.username},
                                {"subject", user.subject},
                                {"admin", user.admin},
                                {"password_hash", user.passwordHash}});
    doc["clients"] = nlohmann::ordered_json::array();
    for (const auto &id : clientIds)
        doc["clients"].push_back({{"client_id", id}});
    doc["signing_key"] = signingKey;
    // Private to its owner: it holds the password hashes and the signing key.
    if (!writeFileAtomically(path, doc.dump(2) + "\n"))
        throw std::runtime_error("cannot write " + path);
}

std::vector<std::pair<std::string, std::string>> ServerConfig::resetPasswords(const std::string &path)
{
    std::vector<std::pair<std::string, std::string>> passwords;
    for (auto &user : users) {
        const std::string password = randomPassword();
        user.passwordHash = crypto::hashPassword(password);
        passwords.emplace_back(user.username, password);
    }
    // The hashes in memory have changed by now. If saving throws, the new passwords are not
    // returned and the file has not been confirmed as updated.
    save(path);
    return passwords;
}

ServerConfig ServerConfig::loadOrCreate(const std::string &path,
                                        std::vector<std::pair<std::string, std::string>> &createdPasswords)
{
    // Only a config that is really absent is created: one that exists but cannot be read is refused rather than
    // replaced, which would lose its users and signing key.
    std::error_code ec;
    // exists() also returns false when the lookup itself fails, and then sets `ec`. Testing both
    // sends that case on to the read below instead of creating a new file.
    if (!std::filesystem::exists(path, ec) && !ec) {
        ServerConfig config;
        config.clientIds = {"mirelune-desktop"};
        config.signingKey = toHex(randomBytes(32));
        const std::pair<const char *, bool> seeds[] = {{"alice", true}, {"bob", false}};
        for (const auto &[name, admin] : seeds) {
            const std::string password = randomPassword();
            config.users.push_back({name, randomUuid(), admin, crypto::hashPassword(password)});
            createdPasswords.emplace_back(name, password);
        }
        config.save(path);
        return config;
    }
    const auto text = readFile(path);
    if (!text)
        throw std::runtime_error("cannot read " + path);
    // With exceptions turned off, a syntax error gives a discarded value, which is reported below
    // together with JSON that is not an object.
    const auto doc = nlohmann::json::parse(*text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        throw std::runtime_error(path + " is not a JSON object");
    ServerConfig config;
    // at() throws on a missing member and get() on a wrong type; both end up as one error that
    // names the file. Only "admin" may be missing, and then counts as false.
    try {
        for (const auto &user : doc.at("users"))
            config.users.push_back({user.at("username").get<std::string>(), user.at("subject").get<std::string>(),
                                    user.value("admin", false), user.at("password_hash").get<std::string>()});
        for (const auto &client : doc.at("clients"))
            config.clientIds.push_back(client.at("client_id").get<std::string>());
        config.signingKey = doc.at("signing_key").get<std::string>();
    } catch (const nlohmann::json::exception &e) {
        throw std::runtime_error(path + ": " + e.what());
    }
    // Sixteen bytes are 32 hex digits. A key made by this method has 32 bytes, or 64 digits.
    if (fromHex(config.signingKey).size() < 16)
        throw std::runtime_error(path + ": signing_key must be at least 16 bytes of hex");
    return config;
}
