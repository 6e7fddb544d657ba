// The statement reader: PostScript text read one byte at a time through the
// kernel and normalised into one-line statements, and word access on them.
#include "filters/eps/read/statement.h"

#include "vxkernel.h"

namespace {

const uint8_t CR = 13, LF = 10, SPACE = 32, TAB = 9;

// Without a branch: letters and digits alternate at random in sample lines,
// where a branch here would be mispredicted again and again.
bool IsLetter(uint8_t byte) { return uint8_t((byte | 0x20) - 'a') < 26; }

int32_t TextLength(const char *text)
{
    int32_t n = 0;
    while (text[n]) ++n;
    return n;
}

// Whether the length bytes before end equal tail.
bool EndsWith(const char *end, const char *tail, int32_t length)
{
    const char *start = end - length;
    for (int32_t i = 0; i < length; ++i)
        if (start[i] != tail[i]) return false;
    return true;
}

// The -1 of ReadStatement, with why it stopped where the caller asks.
int32_t Stopped(int32_t *dataEnded, int32_t ended)
{
    if (dataEnded) *dataEnded = ended;
    return -1;
}

} // namespace

int32_t ReadStatement(int32_t file, char *statement, const char *boundProcName, int32_t *dataEnded)
{
    int32_t statementLength = 0;
    int32_t pendingNames = 0;
    bool afterSlash = false;
    int32_t braceDepth = 0;
    bool hasLetter = false;
    bool pendingSpace = false;
    int32_t spacesWritten = 0;
    int32_t lastSlashAt = 0;
    const int32_t boundLength = TextLength(boundProcName);

    for (;;) {
        uint8_t byte;
        if (kernRead(file, &byte, 1) != 1) return Stopped(dataEnded, 1);
        if (statementLength > STATEMENT_LIMIT) return Stopped(dataEnded, 0);
        hasLetter |= IsLetter(byte);

        if (byte == '/') {
            ++pendingNames;
            lastSlashAt = statementLength;
            afterSlash = true;
            continue;
        }
        if (byte == '{') {
            ++braceDepth;
            continue;
        }
        if (byte == '}') {
            --braceDepth;
            continue;
        }
        if ((byte == SPACE || byte == TAB) && statementLength > 0) {
            pendingSpace = true;
            continue;
        }
        if (byte == CR) {
            // Only CR LF is a line end; a lone CR ends the reading.
            uint8_t next;
            if (kernRead(file, &next, 1) != 1) return Stopped(dataEnded, 1);
            if (next != LF) return Stopped(dataEnded, 0);
            if (pendingNames > 0) {
                pendingSpace = true;
                continue;
            }
            if (statementLength > 0 && hasLetter) return 1;
            continue;
        }
        if (byte == LF) {
            if (pendingNames > 0) {
                pendingSpace = true;
                continue;
            }
            if (statementLength > 0 && hasLetter) return 1;
            continue;
        }

        // Every other byte is stored, behind the space and the '/' held back.
        if (pendingSpace && statementLength > 0) {
            statement[statementLength++] = ' ';
            pendingSpace = false;
            ++spacesWritten;
        }
        if (afterSlash && pendingNames > 0) {
            statement[statementLength++] = '/';
            // A '/' in front of a digit is written but opens no definition.
            if (byte >= '0' && byte <= '9') --pendingNames;
        }
        statement[statementLength++] = char(byte);
        afterSlash = false;
        statement[statementLength] = 0;

        // A closing word: "def" anywhere at the end, or the bound procedure
        // name outside braces.
        char *end = statement + statementLength;
        // (pendingNames is tested first: outside a definition, as in the
        // sample lines, no byte needs the comparisons.)
        if (pendingNames == 0) continue;
        if ((braceDepth == 0 || lastSlashAt > 0) && statementLength >= 3 && EndsWith(end, "def", 3)) {
            --pendingNames;
        } else if (braceDepth == 0 && boundLength > 0 && boundLength < statementLength &&
                   EndsWith(end, boundProcName, boundLength)) {
            pendingNames = spacesWritten == 2 ? 0 : pendingNames - 1;
        } else {
            continue;
        }
        if (pendingNames != 0) continue;

        // Every definition is closed: a printable byte behind it starts the
        // next statement and is left for the next call.
        int8_t peeked;
        if (kernRead(file, &peeked, 1) != 1) return Stopped(dataEnded, 1);
        kernSeek(file, -1, KERN_SEEK_CUR);
        if (peeked < 32) continue;
        return 1;
    }
}

int32_t FindWord(const char *source, int32_t number, const char **start, int32_t *length)
{
    if (number == -1) {
        int32_t sourceLength = TextLength(source);
        if (sourceLength == 0) return 0;
        // Backwards from the last byte down to the second: the first byte is
        // never taken as a separator.
        int32_t from = 0;
        for (int32_t i = sourceLength - 1; i >= 1; --i) {
            if (source[i] == ' ') {
                from = i + 1;
                break;
            }
        }
        *start = source + from;
        *length = sourceLength - from;
        return 1;
    }
    if (number < 1 || source[0] == 0) return -1;
    const char *word = source;
    for (int32_t spaces = 0; spaces < number - 1; ++spaces) {
        while (*word && *word != ' ') ++word;
        if (*word == 0) return -1; // fewer than number - 1 spaces
        ++word;
        if (*word == 0) return -1; // the space is the last byte
    }
    int32_t n = 0;
    while (word[n] && word[n] != ' ') ++n;
    *start = word;
    *length = n;
    return 1;
}

int32_t GetWord(const char *source, char *destination, int32_t number)
{
    const char *start;
    int32_t length;
    int32_t found = FindWord(source, number, &start, &length);
    if (found == 0) return 1;
    if (found < 0) return -1;
    for (int32_t i = 0; i < length; ++i) destination[i] = start[i];
    destination[length] = 0;
    return 1;
}
