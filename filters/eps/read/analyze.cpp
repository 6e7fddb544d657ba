// AnalyzeImageStatement, the PostScript branch of fltInfo: reads the file as
// statements, keeps every /name ... def, finds the statement that paints the
// raster with `image` or `colorimage` (written out or reached through a stored
// procedure), and settles its width, height and bits operands through the
// stored definitions. The file is left just behind that statement.
#include "filters/eps/read/analyze.h"

#include "filters/eps/read/statement.h"
#include "vxkernel.h"

namespace {

static_assert(int(INFO_BUFFER_SIZE) >= int(STATEMENT_BUFFER_SIZE), "fltInfo's buffer is the statement buffer");

enum {
    TABLE_SIZE = 500,
    WORD_CAPACITY = 99, // characters a word buffer holds besides its terminator
    BOUND_NAME_CAPACITY = 11
};

// A word under examination. length is the word's real length; a word longer
// than WORD_CAPACITY is not copied (text stays empty) and counts as a word
// that names nothing and is no number.
struct Word {
    char text[WORD_CAPACITY + 1];
    int32_t length;
};

bool IsLong(const Word &word) { return word.length > WORD_CAPACITY; }

struct Analysis {
    int32_t file;
    char *statement;
    char *table[TABLE_SIZE]; // DefinitionTable: blocks from kernAlloc, in reading order
    int32_t definitionCount;
    char boundProcName[BOUND_NAME_CAPACITY + 1];
    Word currentWord;
    int32_t operandBase;
    int32_t componentCount;
};

int32_t TextLength(const char *text)
{
    int32_t n = 0;
    while (text[n]) ++n;
    return n;
}

bool SameBytes(const char *a, const char *b, int32_t length)
{
    for (int32_t i = 0; i < length; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

bool WordIs(const Word &word, const char *text)
{
    int32_t n = TextLength(text);
    return word.length == n && SameBytes(word.text, text, n);
}

// currentWord = word number of source, by GetWord's rule: when there is no
// such word the word keeps what it held. Returns GetWord's result.
int32_t FetchWord(const char *source, int32_t number, Word *word)
{
    const char *start;
    int32_t length;
    int32_t found = FindWord(source, number, &start, &length);
    if (found == 0) return 1;
    if (found < 0) return -1;
    word->length = length;
    if (length > WORD_CAPACITY)
        word->text[0] = 0; // too long to hold: see Word
    else
        GetWord(source, word->text, number);
    return 1;
}

// Index of the earliest entry whose first word equals word, or -1. An empty
// entry has no first word; a word over WORD_CAPACITY characters matches
// nothing, and neither does an entry whose name is that long.
int32_t LookUp(const Analysis &a, const Word &word)
{
    if (IsLong(word)) return -1;
    for (int32_t i = 0; i < a.definitionCount; ++i) {
        const char *start;
        int32_t length;
        if (FindWord(a.table[i], 1, &start, &length) == 1 && length == word.length &&
            SameBytes(start, word.text, length))
            return i;
    }
    return -1;
}

void FreeTable(Analysis &a)
{
    for (int32_t i = 0; i < a.definitionCount; ++i) kernFree(a.table[i]);
    a.definitionCount = 0;
}

// Number value of a word: decimal digits, '[' and ']' skipped, anything else
// makes it -1. A value that passes the signed 32-bit range is -1 as well (no
// width or height can be that large), and so is a word too long to hold.
int32_t NumberValue(const Word &word)
{
    if (IsLong(word)) return -1;
    int32_t value = 0;
    for (int32_t i = 0; i < word.length; ++i) {
        uint8_t c = uint8_t(word.text[i]);
        if (c == '[' || c == ']') continue;
        if (c < '0' || c > '9') return -1;
        int32_t digit = c - '0';
        if (value > (INT32_MAX - digit) / 10) return -1;
        value = value * 10 + digit;
    }
    return value;
}

enum StoreResult { STORED, TABLE_FULL, NO_MEMORY };

// Stores the definition statement of length length (it begins with '/' and
// ends in "def").
StoreResult StoreDefinition(Analysis &a, int32_t length)
{
    // Only the first TABLE_SIZE definitions fit. A later one could be the one
    // that an operand or a procedure call needs, so a file with more is not
    // recognised rather than read with a definition missing.
    if (a.definitionCount == TABLE_SIZE) return TABLE_FULL;

    char *statement = a.statement;
    int32_t cut = length - 4; // the space and "def", normally
    statement[cut] = 0;
    // "/def" is cut down to nothing and gets an empty entry of one byte.
    char *block = static_cast<char *>(kernAlloc(uint32_t(cut > 0 ? cut : 1)));
    if (!block) return NO_MEMORY;
    if (cut > 0) {
        for (int32_t i = 1; i <= cut; ++i) block[i - 1] = statement[i]; // terminator included
    } else {
        block[0] = 0;
    }

    // An abbreviation of def: "bind def" or "load def" inside the cut
    // statement, with at least two characters behind it.
    if (cut > 9) {
        for (int32_t j = 1; j < cut - 9; ++j) {
            if (!SameBytes(statement + j, "bind def", 8) && !SameBytes(statement + j, "load def", 8)) continue;
            const char *name;
            int32_t nameLength;
            FindWord(block, 1, &name, &nameLength); // block is not empty: it holds the match
            // " def" and the terminator fit: the match starts no later than
            // block index j - 1 and holds a space within its first five bytes.
            char *tail = block + nameLength;
            tail[0] = ' ';
            tail[1] = 'd';
            tail[2] = 'e';
            tail[3] = 'f';
            tail[4] = 0;
            // The reader can be handed a name of BOUND_NAME_CAPACITY
            // characters at most. A longer one leaves no abbreviation in
            // force: keeping the previous one would close statements at a
            // word that no longer stands for def.
            if (nameLength <= BOUND_NAME_CAPACITY) {
                for (int32_t i = 0; i < nameLength; ++i) a.boundProcName[i] = block[i];
                a.boundProcName[nameLength] = 0;
            } else {
                a.boundProcName[0] = 0;
            }
            break;
        }
    }

    a.table[a.definitionCount++] = block;
    return STORED;
}

enum ResolveResult { USED_UP, IMAGE_FOUND, UNRESOLVABLE };

// Resolves the statement by its last word until it reaches image or
// colorimage or is used up.
ResolveResult Resolve(Analysis &a)
{
    char *statement = a.statement;
    Word &currentWord = a.currentWord;
    // After a replacement by an entry, what follows depends only on that
    // entry and on operandBase (0 or 1): a resolution that replaces more
    // often than twice the number of entries has met the same state again
    // and would repeat forever (definitions that call each other or
    // themselves). Such a procedure could never paint an image.
    int32_t replacements = 0;
    for (;;) {
        FetchWord(statement, -1, &currentWord); // an empty statement keeps the word
        if (WordIs(currentWord, "image")) {
            a.componentCount = 1;
            return IMAGE_FOUND;
        }
        if (WordIs(currentWord, "colorimage")) {
            int32_t length = TextLength(statement);
            // The component count is the digit twelve characters from the end
            // ("3 colorimage"). A shorter statement holds no count, so the
            // depth of the image is unknown. Any other character there is
            // taken as it stands: it matters only at 8 bits (SettleOperands).
            if (length < 12) return UNRESOLVABLE;
            a.componentCount = int32_t(uint8_t(statement[length - 12])) - '0';
            return IMAGE_FOUND;
        }

        int32_t entry = LookUp(a, currentWord);
        if (entry >= 0) {
            const char *text = a.table[entry];
            const char *name;
            int32_t nameLength;
            FindWord(text, 1, &name, &nameLength);
            // An entry of its name alone (/x def, /x{1}def) or with an empty
            // body defines the name as nothing: the call does nothing, and
            // the statement is used up.
            if (text[nameLength] == 0 || text[nameLength + 1] == 0) return USED_UP;
            if (++replacements > 2 * a.definitionCount) return UNRESOLVABLE;

            const char *body = text + nameLength + 1;
            int32_t i = 0;
            for (; body[i]; ++i) statement[i] = body[i];
            statement[i] = 0;

            const char *word;
            int32_t wordLength;
            if (FindWord(statement, 3, &word, &wordLength) == 1) {
                FetchWord(statement, 3, &currentWord);
            } else if (FindWord(statement, 2, &word, &wordLength) == 1) {
                FetchWord(statement, 2, &currentWord);
                for (int32_t k = 0; k < wordLength; ++k) statement[k] = word[k]; // moves down
                statement[wordLength] = 0;
            }
            // Otherwise currentWord keeps the name that matched, which it holds.
            if (WordIs(currentWord, "image")) a.operandBase = 1;
            continue;
        }

        int32_t length = TextLength(statement);
        if (length <= currentWord.length) return USED_UP;
        statement[length - currentWord.length - 1] = 0; // drops the word and the space before it
    }
}

// Settles an operand from word number of the statement, with the fallback word
// (0 for none). Returns the value (above 0) or -1 when it cannot be settled.
int32_t Evaluate(Analysis &a, int32_t number, int32_t fallback)
{
    Word &currentWord = a.currentWord;
    FetchWord(a.statement, number, &currentWord); // a missing word keeps the word held
    bool fallbackTaken = false;
    // After a lookup of an entry, what follows depends only on that entry and
    // on whether the fallback was taken: more than twice as many lookups as
    // entries means names that stand for each other in a circle.
    int32_t lookups = 0;
    for (;;) {
        int32_t value = NumberValue(currentWord);
        if (value > 0) return value;
        if (value == 0 && fallback > 0) {
            // The fallback word is taken once. If it gives 0 again, taking it
            // again would give the same forever: the operand is 0, which no
            // image has.
            if (fallbackTaken) return -1;
            fallbackTaken = true;
            FetchWord(a.statement, fallback, &currentWord);
            continue;
        }
        int32_t entry = LookUp(a, currentWord);
        if (entry < 0) return -1;
        const char *word;
        int32_t wordLength;
        // An entry without a second word gives the name no value: looking it
        // up again would find the same entry forever.
        if (FindWord(a.table[entry], 2, &word, &wordLength) != 1) return -1;
        if (++lookups > 2 * a.definitionCount) return -1;
        FetchWord(a.table[entry], 2, &currentWord);
    }
}

bool StartsWith(const char *text, const char *head)
{
    for (int32_t i = 0; head[i]; ++i)
        if (text[i] != head[i]) return false;
    return true;
}

// The operand phase on the statement as it stands.
int32_t SettleOperands(Analysis &a, ImageInfo *info)
{
    if (StartsWith(a.statement, "gsave")) ++a.operandBase;
    const int32_t base = a.operandBase;

    int32_t width = Evaluate(a, base + 1, base + 4);
    if (width < 0) return RESULT_NOT_RECOGNIZED;
    info->width = width;
    int32_t height = Evaluate(a, base + 2, base + 9);
    if (height < 0) return RESULT_NOT_RECOGNIZED;
    info->height = height;
    int32_t bits = Evaluate(a, base + 3, 0);
    if (bits < 0) return RESULT_NOT_RECOGNIZED;
    // At 8 bits the depth is 8 bits per component. A count other than 1 to 4
    // (a name such as ncomp, a 0, a 5) would make that a depth of no image,
    // down to 0 or below, so the bits are not settled. Below or above 8 bits
    // the count is not used and nothing is refused.
    if (bits == 8 && (a.componentCount < 1 || a.componentCount > 4)) return RESULT_NOT_RECOGNIZED;
    int32_t bitsPerPixel = bits == 8 ? 8 * a.componentCount : bits;
    info->bitsPerPixel = bitsPerPixel;
    info->format = FORMAT_PS_IMAGE;
    // Rows padded to 4 bytes, modulo 2^32.
    uint32_t rowBytes = ((uint32_t(width) * uint32_t(bitsPerPixel) + 31u) >> 3) & ~3u;
    info->imageSize = rowBytes * uint32_t(height);
    const char none[] = "None";
    for (int32_t i = 0; i < 5; ++i) info->compression[i] = none[i];
    return RESULT_OK;
}

} // namespace

int32_t AnalyzeImageStatement(InfoRequest *request, char *buffer, int32_t *place)
{
    if (place) *place = PLACE_IN_TEXT;
    Analysis a;
    a.file = request->fileHandle;
    a.statement = buffer;
    a.definitionCount = 0;
    a.boundProcName[0] = 0;
    a.currentWord.text[0] = 0;
    a.currentWord.length = 0;
    a.operandBase = 0;
    a.componentCount = 1;

    kernSeek(a.file, 0, KERN_SEEK_SET);
    // The buffer holds the file's first 30 bytes without a terminator. If
    // the first statement stores no byte (a read failure at the start), they
    // are all that later steps may see: terminate them here.
    buffer[HEADER_SIZE] = 0;
    ReadStatement(a.file, a.statement, a.boundProcName); // the "%!PS" line, discarded

    int32_t result = RESULT_OK;
    bool imageRead = false; // the image operator was met in a statement read whole
    int32_t dataEnded = 0;  // the last statement was cut by the end of the data
    for (;;) {
        if (ReadStatement(a.file, a.statement, a.boundProcName, &dataEnded) != 1) break;
        char *statement = a.statement;
        if (statement[0] == '%') continue; // comment
        int32_t length = TextLength(statement);
        if (statement[0] == '/' && length >= 3 && StartsWith(statement + length - 3, "def")) {
            StoreResult stored = StoreDefinition(a, length);
            if (stored == NO_MEMORY) {
                FreeTable(a);
                return RESULT_NO_MEMORY;
            }
            if (stored == TABLE_FULL) {
                result = RESULT_NOT_RECOGNIZED;
                break;
            }
            continue;
        }
        ResolveResult resolved = Resolve(a);
        if (resolved == USED_UP) continue;
        if (resolved == UNRESOLVABLE) result = RESULT_NOT_RECOGNIZED;
        imageRead = resolved == IMAGE_FOUND;
        break;
    }
    if (result == RESULT_OK) result = SettleOperands(a, request->info);
    if (place && result == RESULT_OK) *place = imageRead ? PLACE_AT_SAMPLES : dataEnded ? PLACE_AT_END : PLACE_IN_TEXT;
    FreeTable(a);
    return result;
}
