/*
 * Keeps HTTP headers as a flat list searched from the front, with every name comparison going
 * through one case-insensitive helper. Construction and merging both go through set(), so a later
 * value replaces an earlier one, while add() lets a name repeat.
 */
#include "net/httpclient.h"

namespace mirelune {

namespace {

bool sameName(const QString &a, QStringView b)
{
    return QStringView(a).compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

HttpHeaders::HttpHeaders(std::initializer_list<Entry> entries)
{
    for (const Entry &e : entries)
        set(e.first, e.second);
}

std::optional<QString> HttpHeaders::value(QStringView name) const
{
    for (const Entry &e : m_entries) {
        if (sameName(e.first, name))
            return e.second;
    }
    return std::nullopt;
}

void HttpHeaders::set(const QString &name, const QString &value)
{
    bool replaced = false;
    // The index moves only when nothing was removed, since removeAt shifts the next entry into
    // slot i. Setting A on the list A, B, a rewrites slot 0 and drops slot 2.
    for (qsizetype i = 0; i < m_entries.size();) {
        if (sameName(m_entries[i].first, name)) {
            if (!replaced) {
                m_entries[i] = {name, value};
                replaced = true;
                ++i;
            } else {
                m_entries.removeAt(i);
            }
        } else {
            ++i;
        }
    }
    if (!replaced)
        m_entries.append({name, value});
}

void HttpHeaders::add(const QString &name, const QString &value)
{
    m_entries.append({name, value});
}

void HttpHeaders::remove(QStringView name)
{
    m_entries.removeIf([name](const Entry &e) { return sameName(e.first, name); });
}

void HttpHeaders::merge(const HttpHeaders &other)
{
    for (const Entry &e : other.m_entries)
        set(e.first, e.second);
}

} // namespace mirelune
