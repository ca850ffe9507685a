/*
 * Splits text streams into bounded lines and takes checked numbers from them by C-locale rules. A
 * line from the reader is walked by a cursor that moves on only after a number was read, so a
 * failed read can be retried as another kind.
 */
#include "zorv_text_p.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace zorv_detail {

namespace {

// Made once and kept for the life of the process; threads switch to it with uselocale.
locale_t cLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return c;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

CLocaleScope::CLocaleScope()
{
    // If the locale could not be made, m_previous stays null and the destructor restores nothing.
    if (locale_t c = cLocale())
        m_previous = uselocale(c);
}

CLocaleScope::~CLocaleScope()
{
    if (m_previous)
        uselocale(m_previous);
}

const char* LineReader::next()
{
    if (m_budget == 0)
        return nullptr;
    int room = int(sizeof m_line);
    // fgets stores one byte less than room, so a remaining budget of 10 needs room 11.
    if (m_budget > 0 && m_budget < room - 1)
        room = int(m_budget) + 1;
    if (!std::fgets(m_line, room, m_stream))
        return nullptr;
    if (m_budget > 0) {
        const long long taken = (long long)std::strlen(m_line);
        m_budget = taken >= m_budget ? 0 : m_budget - taken;
    }
    return m_line;
}

bool LineFields::readLong(int* value, int base)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(m_position, &end, base);
    // No digits, overflow of long and values outside int all fail, leaving position and output
    // untouched.
    if (end == m_position || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    m_position = end;
    *value = int(v);
    return true;
}

bool LineFields::readDecimal(int* value)
{
    return readLong(value, 10);
}

bool LineFields::readInteger(int* value)
{
    return readLong(value, 0);
}

bool LineFields::readFloat(float* value)
{
    char* end = nullptr;
    const locale_t c = cLocale();
    // Without a C locale the thread's current one decides the decimal point.
    const float v = c ? strtof_l(m_position, &end, c) : std::strtof(m_position, &end);
    if (end == m_position)
        return false;
    m_position = end;
    *value = v;
    return true;
}

bool LineFields::atEnd() const
{
    for (const char* p = m_position; *p; ++p)
        if (!isBlank(*p))
            return false;
    return true;
}

bool startsWith(const char* line, const char* prefix)
{
    return std::strncmp(line, prefix, std::strlen(prefix)) == 0;
}

} // namespace zorv_detail
