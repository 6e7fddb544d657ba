// Identifying a named file through a filter's fltInfo, as a host does it:
// the file opened through the kernel (binary, read-only), asked, closed.
// Header-only, for epsf, the benchmarks and the tests' hosts alike.
#ifndef EPSF_HOST_IDENTIFY_H
#define EPSF_HOST_IDENTIFY_H

#include "vxfilter.h"
#include "vxkernel.h"

// `info` is a filter's fltInfo, or anything called as one.
template <class InfoFn>
inline int32_t IdentifyByName(InfoFn info, const char *fileName, ImageInfo *out)
{
    int32_t handle = kernOpen(fileName, KERN_O_BINARY, KERN_PERM_READ);
    if (handle < 0) return RESULT_OPEN_FAILED;
    InfoRequest request{};
    request.fileHandle = handle;
    request.info = out;
    int32_t result = info(&request);
    kernClose(handle);
    return result;
}

#endif
