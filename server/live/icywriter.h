#pragma once

#include <cstddef>
#include <string>

// Interleaves ICY metadata blocks into an audio byte stream: after every `metaint` audio bytes one length byte
// (block size / 16) and the block. The title goes out in the first block and whenever it changes; the other blocks
// are empty (length 0).
class IcyWriter {
public:
    explicit IcyWriter(std::size_t metaint) : m_metaint(metaint) {}

    bool enabled() const { return m_metaint > 0; }
    // Appends `size` audio bytes to `out`, inserting blocks where due; `title` is the title in force now.
    void write(std::string &out, const char *data, std::size_t size, const std::string &title);

    static std::string block(const std::string &title);

private:
    std::size_t m_metaint;
    std::size_t m_sinceBlock = 0;
    bool m_sentAny = false;
    // The title most recently sent in a block, so that an unchanged title goes out as empty blocks.
    std::string m_announced;
};
