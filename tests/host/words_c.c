/* vxresult.h compiled as C: a host in C gets the same words. */
#include "vxresult.h"

const char *WordsFromC(int32_t code, char *buffer, size_t size);

const char *WordsFromC(int32_t code, char *buffer, size_t size) { return vxResultMessage(code, buffer, size); }
