/*
 * A small host built against the installed files only (install_test.sh):
 * it links the kernel, loads the EPS filter module at run time from the
 * module folder that the build names in VX_MODULE_DIR (pkg-config's
 * moduledir or CMake's VXFilter_MODULE_DIR), opens the file given through the
 * kernel and prints what fltInfo makes of it. It checks too that the kernel
 * it runs with is the one in the module folder, which the module uses.
 *
 *   host FILE  ->  "format F, W x H, B bits per pixel (WORDS)"; exit 0 if
 *                  recognised (WORDS: the format in the words of vxresult.h)
 */
#define _GNU_SOURCE
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vxfilter.h"
#include "vxkernel.h"
#include "vxresult.h"

#ifndef VX_MODULE_DIR
#error "VX_MODULE_DIR: the module folder, from the installed package"
#endif

#ifdef _WIN32
/* The few calls of dlfcn.h this host makes, over the Windows loader. */
typedef struct {
    const char *dli_fname;
} Dl_info;
static char kernel_path[MAX_PATH];
static int dladdr(void *address, Dl_info *info)
{
    HMODULE m = NULL;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            (LPCSTR)address, &m) ||
        !GetModuleFileNameA(m, kernel_path, sizeof kernel_path))
        return 0;
    info->dli_fname = kernel_path;
    return 1;
}
#define RTLD_NOW 0
#define RTLD_LOCAL 0
static void *dlopen(const char *path, int flags)
{
    (void)flags;
    return (void *)LoadLibraryA(path);
}
static void *dlsym(void *module, const char *name) { return (void *)GetProcAddress((HMODULE)module, name); }
static int dlclose(void *module) { return FreeLibrary((HMODULE)module) ? 0 : -1; }
static const char *dlerror(void) { return "the module could not be loaded"; }

static int same_file(const char *a, const char *b)
{
    char ra[MAX_PATH], rb[MAX_PATH];
    return GetFullPathNameA(a, MAX_PATH, ra, NULL) && GetFullPathNameA(b, MAX_PATH, rb, NULL) && _stricmp(ra, rb) == 0;
}
#else
static int same_file(const char *a, const char *b)
{
    char ra[PATH_MAX], rb[PATH_MAX];
    return realpath(a, ra) && realpath(b, rb) && strcmp(ra, rb) == 0;
}
#endif

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: host FILE\n");
        return 2;
    }
    Dl_info where;
    if (!dladdr((void *)kernOpen, &where) || !where.dli_fname ||
        !same_file(where.dli_fname, VX_MODULE_DIR "/VXKRN11n.dll")) {
        fprintf(stderr, "host: the kernel comes from %s, not from %s\n", where.dli_fname ? where.dli_fname : "?",
                VX_MODULE_DIR);
        return 1;
    }
    void *module = dlopen(VX_MODULE_DIR "/VFEPS11N.DLL", RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        fprintf(stderr, "host: %s\n", dlerror());
        return 1;
    }
    FilterInfoFn info = (FilterInfoFn)dlsym(module, "fltInfo");
    if (!info) {
        fprintf(stderr, "host: the module has no fltInfo\n");
        return 1;
    }
    int32_t handle = kernOpen(argv[1], KERN_O_BINARY, 0);
    if (handle < 0) {
        fprintf(stderr, "host: cannot open %s\n", argv[1]);
        return 1;
    }
    ImageInfo image;
    memset(&image, 0, sizeof image);
    InfoRequest request;
    memset(&request, 0, sizeof request);
    request.fileHandle = handle;
    request.info = &image;
    int32_t result = info(&request);
    kernClose(handle);
    dlclose(module);
    if (result != RESULT_OK) {
        char words[VX_RESULT_MESSAGE_SIZE];
        fprintf(stderr, "host: %s: %s (result %d)\n", argv[1], vxResultMessage(result, words, sizeof words),
                (int)result);
        return 1;
    }
    const char *format = vxFormatText(image.format);
    printf("format %d, %d x %d, %d bits per pixel (%s)\n", (int)image.format, (int)image.width, (int)image.height,
           (int)image.bitsPerPixel, format ? format : "?");
    return 0;
}
