/*
 * Loads, creates and saves the server's JSON configuration, which holds the development users, the
 * known client ids and the signing key. Plain passwords exist only in the lists handed back to the
 * caller; what is kept in memory and on disk is their hashes. Creating and resetting both end in
 * save, which writes a temporary file and renames it over the old one. Problems with the file are
 * reported as exceptions that carry its path.
 */
#include "serverconfig.h"

#include "crypto.h"
#include "fileutil.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace {

std::string randomPassword()
{
    // 12 random bytes give 16 base64url characters: easy to paste, far too many to guess.
    return crypto::randomToken(12);
}

// The new content goes to a neighbouring file first, is synced, and then takes the old name in one
// rename. A reader or a crash therefore meets the old content or the new, not a half-written
// mixture. Mode 0600 applies when the temporary file is created.
void writePrivateFile(const std::string &path, const std::string &content)
{
    const std::string tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot write " + tmp);
    std::size_t written = 0;
    // write may accept fewer bytes than offered. If 60 of 100 go out, the next round offers the
    // remaining 40 from offset 60.
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("cannot write " + tmp);
        }
        written += static_cast<std::size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
    if (::rename(tmp.c_str(), path.c_str()) != 0)
        throw std::runtime_error("cannot write " + path);
}

} // namespace

// The pointer leads into the users vector, so it is valid only while that vector is not changed
// and the configuration lives. Null means the name is unknown; the comparison is exact, including
// case.
const DevUser *ServerConfig::findUser(const std::string &username) const
{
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

// ordered_json keeps the keys in the order they are added, so the file stays in a stable layout
// for people who edit it. Keys written here must match those read by loadOrCreate.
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
    writePrivateFile(path, doc.dump(2) + "\n");
}

// Replaces only the hashes, so subjects, and with them rows stored under a subject, still belong
// to the same users. If saving throws, the caller gets no list.
std::vector<std::pair<std::string, std::string>> ServerConfig::resetPasswords(const std::string &path)
{
    std::vector<std::pair<std::string, std::string>> passwords;
    for (auto &user : users) {
        const std::string password = randomPassword();
        user.passwordHash = crypto::hashPassword(password);
        passwords.emplace_back(user.username, password);
    }
    save(path);
    return passwords;
}

ServerConfig ServerConfig::loadOrCreate(const std::string &path,
                                        std::vector<std::pair<std::string, std::string>> &createdPasswords)
{
    // Only a config that is really absent is created: one that exists but cannot be read is refused rather than
    // replaced, which would lose its users and signing key.
    std::error_code ec;
    // exists returns false both for a missing file and for a failed check; only the error code
    // tells them apart. With an error set, control falls through to the read below.
    if (!std::filesystem::exists(path, ec) && !ec) {
        ServerConfig config;
        config.clientIds = {"mirelune-desktop"};
        config.signingKey = crypto::toHex(crypto::randomBytes(32));
        // The bool is the admin flag, so alice starts as an administrator and bob does not. Each
        // gets a random subject and password.
        const std::pair<const char *, bool> seeds[] = {{"alice", true}, {"bob", false}};
        for (const auto &[name, admin] : seeds) {
            const std::string password = randomPassword();
            config.users.push_back({name, crypto::randomUuid(), admin, crypto::hashPassword(password)});
            createdPasswords.emplace_back(name, password);
        }
        config.save(path);
        return config;
    }
    const auto text = readFile(path);
    if (!text)
        throw std::runtime_error("cannot read " + path);
    // With exceptions turned off, malformed text gives a discarded value, which the next test
    // turns into an error naming the file.
    const auto doc = nlohmann::json::parse(*text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        throw std::runtime_error(path + " is not a JSON object");
    ServerConfig config;
    try {
        // at throws when a key is missing, so these fields are required; only "admin" may be
        // absent and then counts as false.
        for (const auto &user : doc.at("users"))
            config.users.push_back({user.at("username").get<std::string>(), user.at("subject").get<std::string>(),
                                    user.value("admin", false), user.at("password_hash").get<std::string>()});
        for (const auto &client : doc.at("clients"))
            config.clientIds.push_back(client.at("client_id").get<std::string>());
        config.signingKey = doc.at("signing_key").get<std::string>();
    } catch (const nlohmann::json::exception &e) {
        throw std::runtime_error(path + ": " + e.what());
    }
    // Measured after decoding: 16 bytes take 32 hex digits. A key made by this code has 32 bytes,
    // or 64 digits.
    if (crypto::fromHex(config.signingKey).size() < 16)
        throw std::runtime_error(path + ": signing_key must be at least 16 bytes of hex");
    return config;
}
