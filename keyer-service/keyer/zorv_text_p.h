#pragma once

// Reading and writing the keyer's text forms (settings files, shapes): numbers in the C locale
// whatever the process locale, lines of at most 255 characters, every number checked.

#include <clocale>
#include <cstdio>
#include <locale.h>

namespace zorv_detail {

// Numbers are printed and parsed in the C locale on this thread while it lives.
class CLocaleScope {
public:
    CLocaleScope();
    ~CLocaleScope();
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t m_previous = nullptr;
};

// Lines of a stream into a buffer of 256 bytes: a longer line comes in pieces of 255 characters.
class LineReader {
public:
    // budget: bytes the reader takes from the stream at most; the stream then counts as ended.
    explicit LineReader(FILE* stream, long long budget = kUnlimited) : m_stream(stream), m_budget(budget) {}
    // The next line with its line feed, or null at the end.
    const char* next();

    static constexpr long long kUnlimited = -1;

private:
    FILE* m_stream;
    long long m_budget;
    char m_line[256];
};

// The numbers of one line, in order, each as its conversion reads it ("%d", "%i", "%f").
class LineFields {
public:
    explicit LineFields(const char* line) : m_position(line) {}
    bool readDecimal(int* value);   // "%d"
    bool readInteger(int* value);   // "%i": decimal, 0 octal, 0x hexadecimal
    bool readFloat(float* value);   // "%f"
    // True when nothing but white space is left.
    bool atEnd() const;

private:
    bool readLong(int* value, int base);
    const char* m_position;
};

// True when the line starts with the given characters.
bool startsWith(const char* line, const char* prefix);

} // namespace zorv_detail
