/*
 * Cuts an audio stream at fixed byte intervals and puts a title block at each cut; the count of
 * bytes since the last cut is kept between calls, so chunk sizes need not match the interval.
 */
#include "server/live/icywriter.h"

#include <algorithm>

std::string IcyWriter::block(const std::string &title)
{
    // Quotes would end the value early for readers; the longest block is 255 * 16 bytes.
    std::string clean;
    for (char c : title)
        clean += c == '\'' ? '\x60' : c;
    std::string text = "StreamTitle='" + clean + "';";
    if (text.size() > 255 * 16)
        text.resize(255 * 16);
    // Rounds up to whole 16-byte units: the title "Abc" gives 18 bytes of text, (18 + 15) / 16 = 2
    // units, padded with zeros to 32.
    const std::size_t blocks = (text.size() + 15) / 16;
    text.resize(blocks * 16, '\0');
    return static_cast<char>(blocks) + text;
}

void IcyWriter::write(std::string &out, const char *data, std::size_t size, const std::string &title)
{
    if (m_metaint == 0) {
        out.append(data, size);
        return;
    }
    while (size > 0) {
        const std::size_t take = std::min(size, m_metaint - m_sinceBlock);
        out.append(data, take);
        data += take;
        size -= take;
        m_sinceBlock += take;
        if (m_sinceBlock == m_metaint) {
            if (!m_sentAny || title != m_announced) {
                out += block(title);
                m_announced = title;
                m_sentAny = true;
            } else {
                out += '\0';
            }
            m_sinceBlock = 0;
        }
    }
}
