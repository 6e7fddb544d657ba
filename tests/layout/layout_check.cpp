// The records' byte layouts, checked at compile time. This file is compiled
// twice: into the native test build (64-bit pointers on x86-64) and, with
// -m32, on its own (the toolkit's 32-bit layout).
#include <cstddef>

#include "vxfilter.h"

#define AT(type, field, off32, off64)                                                                                  \
    static_assert(offsetof(type, field) == (sizeof(void *) == 4 ? (off32) : (off64)),                                  \
                  #type "." #field " is not at its offset")

AT(InfoRequest, fileHandle, 0x04, 0x04);
AT(InfoRequest, info, 0x08, 0x08);

AT(ImageInfo, format, 0x00, 0x00);
AT(ImageInfo, width, 0x14, 0x14);
AT(ImageInfo, height, 0x18, 0x18);
AT(ImageInfo, bitsPerPixel, 0x1C, 0x1C);
AT(ImageInfo, imageSize, 0x24, 0x24);
AT(ImageInfo, compression, 0x28, 0x28);
static_assert(sizeof(ImageInfo) == 1128);
static_assert(sizeof(ImageInfo::compression) == 32);

AT(LoadRequest, fileName, 0x00, 0x00);
AT(LoadRequest, bitmap, 0x04, 0x08);
AT(LoadRequest, rowCallback, 0x08, 0x10);
AT(LoadRequest, rowCallbackArg, 0x0C, 0x18);
AT(LoadRequest, identify, 0x2C, 0x38);
AT(LoadRequest, readBufferSize, 0x34, 0x44);
AT(LoadRequest, userData, 0x58, 0x68);

AT(SaveRequest, fileName, 0x000, 0x000);
AT(SaveRequest, bitmap, 0x004, 0x008);
AT(SaveRequest, bitsPerPixel, 0x008, 0x010);
AT(SaveRequest, flags, 0x010, 0x018);
AT(SaveRequest, convertArg1, 0x014, 0x01C);
AT(SaveRequest, convertArg2, 0x018, 0x020);
AT(SaveRequest, startConvert, 0x58F, 0x597);
AT(SaveRequest, endConvert, 0x593, 0x59F);
AT(SaveRequest, getConvertedRow, 0x597, 0x5A7);
static_assert(sizeof(SaveRequest) == (sizeof(void *) == 4 ? 0x59B : 0x5AF));

AT(BitmapRecord, width, 0x08, 0x08);
AT(BitmapRecord, height, 0x0C, 0x0C);
AT(BitmapRecord, flags, 0x20, 0x20);
AT(BitmapRecord, colorCount, 0x24, 0x24);
AT(BitmapRecord, palette, 0x28, 0x28);
AT(BitmapRecord, rowOrder, 0x2C, 0x2C);
AT(BitmapRecord, orderMode, 0x30, 0x30);

AT(ConvertedImage, width, 0x08, 0x08);
AT(ConvertedImage, height, 0x0C, 0x0C);

// Integers keep their widths whatever the pointer size.
static_assert(sizeof(InfoRequest::fileHandle) == 4 && sizeof(LoadRequest::readBufferSize) == 4 &&
              sizeof(LoadRequest::userData) == 4 && sizeof(BitmapRecord::palette) == 4 &&
              sizeof(SaveRequest::flags) == 4);

#ifdef LAYOUT_CHECK_MAIN
int main() { return 0; }
#endif
