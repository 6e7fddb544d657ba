/*
 * vxfilter.h - the filter interface between the imaging toolkit's host and
 * its file filter modules (the EPS filter VFEPS11N.DLL and its TIFF and WMF
 * siblings, and the PostScript raster filter VFPSR11N.DLL, whose fltSave
 * takes the depths the EPS filter refuses: vxpsraster.h).
 *
 * The records cross module boundaries in binary form. With 32-bit pointers
 * (the toolkit's native 32-bit Windows target) every offset below is the
 * toolkit's and is checked by static_assert in tests/layout/. With 64-bit
 * pointers the fields, their order and the widths of the integer fields stay
 * the same and the host's gaps keep their byte counts; only pointers widen.
 * The resulting 64-bit offsets are given in the second offset column.
 *
 * Every function that crosses a module boundary uses VX_CALL and returns a
 * signed 32-bit code; none lets an exception out.
 */
#ifndef VXFILTER_H
#define VXFILTER_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define VX_CALL __stdcall
#else
#define VX_CALL
#endif

#if defined(_WIN32)
#define VX_EXPORT __declspec(dllexport)
#else
#define VX_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. A host or sibling function that stops an operation may also
 * hand back a value of its own, which the entry returns unchanged. */
enum {
    RESULT_OK = 1,
    RESULT_NOT_RECOGNIZED = 0,
    RESULT_NO_MEMORY = -1,
    RESULT_WRITE_FAILED = -5,
    RESULT_READ_FAILED = -7,
    RESULT_BAD_FORMAT = -9,
    RESULT_OPEN_FAILED = -10,
    RESULT_CREATE_FAILED = -14,
    RESULT_BAD_BITS = -27
};

/* A result of the WMF sibling filter's own, which fltLoad passes on: the
 * filter's player process could not play the metafile (it crashed, was
 * ended at a bound on its time or memory, or answered too little). */
enum { RESULT_WMF_NOT_PLAYED = -64 };

/* A result of the PostScript raster filter's own: the raster's data is
 * DCT-compressed, and this build of the filter has no DCT decoder (the
 * 32-bit Windows build, which has no libjpeg). fltInfo describes the raster,
 * its compression naming the chain ("ASCII85+DCT"); fltLoad ends with this
 * before it delivers a row. DCT is the one filter a build may lack. */
enum { RESULT_FILTER_UNAVAILABLE = -65 };

/* More results of the PostScript raster filter's own, for a program that
 * ends before its raster is complete: it used up the interpreter's budget
 * of operations, or its budget of memory, or it stopped at a PostScript
 * error that no `stopped` caught. A program that runs to its end without
 * painting a raster is RESULT_NOT_RECOGNIZED. On RESULT_PS_ERROR, fltInfo
 * leaves the error's name and what was being run in ImageInfo.compression
 * ("undefined in clipsave"), cut to fit; fltLoad, whose host holds no
 * ImageInfo, returns the code alone. */
enum { RESULT_PS_OPERATIONS = -66, RESULT_PS_MEMORY = -67, RESULT_PS_ERROR = -68 };

/* Format codes, as they stand in ImageInfo.format. */
enum {
    FORMAT_PS_IMAGE = 16,      /* PostScript text painting an image with hex samples */
    FORMAT_EPS_WITH_TIFF = 63, /* DOS EPS binary file with a TIFF preview */
    FORMAT_EPS_WITH_WMF = 64,  /* DOS EPS binary file with a WMF preview */
    FORMAT_PS_PROGRAM = 65     /* PostScript program painting a raster, read by running it
                                  (the PostScript raster filter VFPSR11N.DLL) */
};

/* Row flags handed to a RowCallback. */
enum { ROW_FLAGS_ALWAYS = 3, ROW_FLAG_FIRST = 4, ROW_FLAG_LAST = 8 };

/* BitmapRecord.flags bit 0: the host has prepared the bitmap already. */
enum { BITMAP_FLAG_PREPARED = 1 };

/* SaveRequest.flags: the writer sets this bit before the conversion. */
enum { SAVE_FLAG_CONVERTING = 0x800 };

/* Capacity of ImageInfo.compression, terminator included. A filter cuts a
 * longer name to fit. */
enum { IMAGE_INFO_COMPRESSION_SIZE = 32 };

/* Bytes a host provides for an ImageInfo. */
enum { IMAGE_INFO_SIZE = 1128 };

/* The records' offsets stand in one column, as in a table: */
/* clang-format off */
/*                                                 off32  off64 */
typedef struct ImageInfo {
    int32_t format;                                /* 0x00  0x00 */
    uint8_t hostGap04[16];                         /* 0x04  0x04 */
    int32_t width;                                 /* 0x14  0x14 */
    int32_t height;                                /* 0x18  0x18 */
    int32_t bitsPerPixel;                          /* 0x1C  0x1C */
    uint8_t hostGap20[4];                          /* 0x20  0x20 */
    uint32_t imageSize;                            /* 0x24  0x24 */
    char compression[IMAGE_INFO_COMPRESSION_SIZE]; /* 0x28  0x28 */
    uint8_t hostRest[IMAGE_INFO_SIZE - 0x48];      /* 0x48  0x48  (size 1128 on both) */
} ImageInfo;

typedef struct InfoRequest {                       /* off32  off64 */
    uint8_t hostGap00[4];                          /* 0x00  0x00 */
    int32_t fileHandle;                            /* 0x04  0x04  kernel handle, already open */
    ImageInfo *info;                               /* 0x08  0x08  (size 0x0C / 0x10) */
} InfoRequest;

/* The host's bitmap descriptor. bitsPerPixel lies in the host's part of the
 * record: kernInitBitmap writes it, the module never touches it. */
typedef struct BitmapRecord {                      /* off32  off64 (no pointers) */
    uint8_t hostGap00[8];                          /* 0x00 */
    int32_t width;                                 /* 0x08 */
    int32_t height;                                /* 0x0C */
    int32_t bitsPerPixel;                          /* 0x10  host's: set by kernInitBitmap */
    uint8_t hostGap14[12];                         /* 0x14 */
    int32_t flags;                                 /* 0x20  bit 0: prepared by the host */
    int32_t colorCount;                            /* 0x24 */
    uint32_t palette;                              /* 0x28  handle from kernCreatePalette */
    int32_t rowOrder;                              /* 0x2C  2: writer fetches bottom row first */
    int32_t orderMode;                             /* 0x30 */
    uint8_t hostRest[12];                          /* 0x34  (size 0x40) */
} BitmapRecord;

typedef struct ConvertedImage {                    /* no pointers */
    uint8_t hostGap00[8];                          /* 0x00 */
    int32_t width;                                 /* 0x08  also the bytes of a converted row */
    int32_t height;                                /* 0x0C  (size 0x10) */
} ConvertedImage;

/* Host functions carried by the records. */
typedef int32_t(VX_CALL *IdentifyFn)(const char *fileName, ImageInfo *info, int32_t zero1,
                                     int32_t zero2);
typedef int32_t(VX_CALL *RowCallbackFn)(int32_t userData, BitmapRecord *bitmap,
                                        const uint8_t *row, int32_t rowFlags, int32_t rowIndex,
                                        int32_t rowCount, int32_t rowCallbackArg);
typedef int32_t(VX_CALL *StartConvertFn)(BitmapRecord *bitmap, ConvertedImage **convertedImage,
                                         int32_t bitsPerPixel, uint32_t *flags,
                                         uint8_t **convertedRow, int32_t one,
                                         int32_t convertArg1, int32_t convertArg2,
                                         int32_t *convertContext);
typedef int32_t(VX_CALL *GetConvertedRowFn)(BitmapRecord *bitmap, ConvertedImage *convertedImage,
                                            uint8_t *convertedRow, int32_t rowIndex,
                                            int32_t rowCount, uint32_t flags,
                                            int32_t convertArg1, int32_t convertArg2,
                                            int32_t convertContext);
typedef int32_t(VX_CALL *EndConvertFn)(BitmapRecord *bitmap, ConvertedImage **convertedImage,
                                       uint32_t *flags, uint8_t **convertedRow,
                                       int32_t *convertContext);

typedef struct LoadRequest {                       /* off32  off64 */
    const char *fileName;                          /* 0x00  0x00 */
    BitmapRecord *bitmap;                          /* 0x04  0x08 */
    RowCallbackFn rowCallback;                     /* 0x08  0x10 */
    int32_t rowCallbackArg;                        /* 0x0C  0x18 */
    uint8_t hostGap10[28];                         /* 0x10  0x1C */
    IdentifyFn identify;                           /* 0x2C  0x38 */
    uint8_t hostGap30[4];                          /* 0x30  0x40 */
    uint32_t readBufferSize;                       /* 0x34  0x44 */
    uint8_t hostGap38[32];                         /* 0x38  0x48 */
    int32_t userData;                              /* 0x58  0x68  (size 0x5C / 0x70) */
} LoadRequest;

/* Byte-packed: the host functions stand at odd offsets. */
#pragma pack(push, 1)
typedef struct SaveRequest {                       /* off32  off64 */
    const char *fileName;                          /* 0x000 0x000 */
    BitmapRecord *bitmap;                          /* 0x004 0x008 */
    int32_t bitsPerPixel;                          /* 0x008 0x010  EPS filter: only 8 */
    uint8_t hostGap0C[4];                          /* 0x00C 0x014 */
    uint32_t flags;                                /* 0x010 0x018 */
    int32_t convertArg1;                           /* 0x014 0x01C */
    int32_t convertArg2;                           /* 0x018 0x020 */
    uint8_t hostGap1C[0x58F - 0x1C];               /* 0x01C 0x024 */
    StartConvertFn startConvert;                   /* 0x58F 0x597 */
    EndConvertFn endConvert;                       /* 0x593 0x59F */
    GetConvertedRowFn getConvertedRow;             /* 0x597 0x5A7  (size 0x59B / 0x5AF) */
} SaveRequest;
/* clang-format on */
#pragma pack(pop)

/* The filter entries, exported by name (ordinals 100, 101, 102 on Windows). */
typedef int32_t(VX_CALL *FilterInfoFn)(InfoRequest *request);
typedef int32_t(VX_CALL *FilterLoadFn)(LoadRequest *request);
typedef int32_t(VX_CALL *FilterSaveFn)(SaveRequest *request);

VX_EXPORT int32_t VX_CALL fltInfo(InfoRequest *request);
VX_EXPORT int32_t VX_CALL fltLoad(LoadRequest *request);
VX_EXPORT int32_t VX_CALL fltSave(SaveRequest *request);

#ifdef __cplusplus
}
#endif

#endif /* VXFILTER_H */
