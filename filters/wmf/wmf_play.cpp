// Playback of a metafile held in memory (wmf_play.h).
#include "filters/wmf/wmf_play.h"

#include <libwmf/api.h>
#include <libwmf/gd.h>
#include <png.h>

#include <glob.h>
#include <sys/stat.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filters/wmf/wmf_walk.h"
#include "vxfilter.h"

namespace wmf {

namespace {

// The bytes as the walk and libwmf read them: the walk takes the file for
// `length` bytes long, libwmf reads all of them.
class MemorySource : public ByteSource {
public:
    MemorySource(const uint8_t *data, size_t size, uint32_t length) : data_(data), size_(size), length_(length) {}
    int64_t Length() override { return int64_t(length_); }
    bool Seek(uint32_t pos) override
    {
        if (pos > 0x7FFFFFFFu) return false;
        at_ = pos;
        return true;
    }
    bool Read(void *out, uint32_t n) override
    {
        if (at_ > size_ || n > size_ - at_) return false;
        if (n == 0) return true; // `out` may be null then
        std::memcpy(out, data_ + at_, n);
        at_ += n;
        return true;
    }
    int Byte() { return at_ < size_ ? data_[at_++] : -1; } // a byte, or -1 at the end
    uint32_t Tell() const { return uint32_t(at_); }

private:
    const uint8_t *data_;
    size_t size_, at_ = 0;
    uint32_t length_;
};

int ReadProc(void *context) { return static_cast<MemorySource *>(context)->Byte(); }
int SeekProc(void *context, long pos)
{
    return pos >= 0 && pos <= 0x7FFFFFFF && static_cast<MemorySource *>(context)->Seek(uint32_t(pos)) ? 0 : -1;
}
long TellProc(void *context) { return long(static_cast<MemorySource *>(context)->Tell()); }

// ---- libwmf -------------------------------------------------------------------

struct Fonts {
    std::vector<std::string> dirs;
    std::string gsFontmap;
    Fonts()
    {
        struct stat st;
        for (const char *d : {"/usr/share/fonts/type1/urw-base35", "/usr/share/fonts/type1/gsfonts",
                              "/usr/share/fonts/urw-base35", "/usr/share/fonts/truetype"})
            if (stat(d, &st) == 0 && S_ISDIR(st.st_mode)) dirs.emplace_back(d);
        for (const char *pattern :
             {"/var/lib/ghostscript/fonts/Fontmap", "/usr/share/ghostscript/Resource/Init/Fontmap.GS",
              "/usr/share/ghostscript/*/Resource/Init/Fontmap.GS"}) {
            glob_t g{};
            if (glob(pattern, 0, nullptr, &g) == 0 && g.gl_pathc > 0) gsFontmap = g.gl_pathv[0];
            globfree(&g);
            if (!gsFontmap.empty()) break;
        }
    }
};

const Fonts &FontLocations()
{
    static const Fonts fonts;
    return fonts;
}

class Api {
public:
    Api() = default;
    Api(const Api &) = delete;
    Api &operator=(const Api &) = delete;
    ~Api()
    {
        if (api_) wmf_api_destroy(api_);
    }

    bool Create(MemorySource &in)
    {
        const Fonts &fonts = FontLocations();
        std::vector<char *> dirs;
        for (const std::string &d : fonts.dirs) dirs.push_back(const_cast<char *>(d.c_str()));
        dirs.push_back(nullptr);
        wmfAPI_Options options{};
        options.function = wmf_gd_function;
        unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
        if (!fonts.dirs.empty()) {
            options.fontdirs = dirs.data();
            flags |= WMF_OPT_FONTDIRS;
        }
        if (!fonts.gsFontmap.empty()) {
            options.gs_fontmap_file = const_cast<char *>(fonts.gsFontmap.c_str());
            flags |= WMF_OPT_GS_FONTMAP;
        }
        if (wmf_api_create(&api_, flags, &options) != wmf_E_None) return false;
        if (!in.Seek(0)) return false;
        return wmf_bbuf_input(api_, ReadProc, SeekProc, TellProc, &in) == wmf_E_None;
    }

    // Scans the metafile and gives its size in pixels at 72 dots per inch.
    bool Measure(wmfD_Rect &box, uint32_t &width, uint32_t &height)
    {
        if (wmf_scan(api_, 0, &box) != wmf_E_None) return false;
        unsigned int w = 0, h = 0;
        if (wmf_display_size(api_, &w, &h, 72, 72) != wmf_E_None) return false;
        if (!SizeFits(w, h)) return false;
        width = w;
        height = h;
        return true;
    }

    wmfAPI *get() const { return api_; }

private:
    wmfAPI *api_ = nullptr;
};

// ---- delivery -------------------------------------------------------------------

bool DeliverDirect(MemorySource &in, const Scan &scan, uint32_t width, uint32_t height, PlayOutput &out)
{
    std::vector<uint8_t> row(size_t(width) * 3), line;
    // The walk made sure that every band's rows lie inside the file.
    if (!out.Reply(RESULT_OK, true, width, height)) return false;
    for (uint32_t y = 0; y < height; ++y) {
        std::fill(row.begin(), row.end(), 0xFF);
        // Later bands paint over earlier ones, as a player would.
        for (const Band &b : scan.bands) {
            int64_t top = int64_t(b.y) - scan.windowY, left = int64_t(b.x) - scan.windowX;
            if (int64_t(y) < top || int64_t(y) >= top + b.height) continue;
            int64_t inBand = int64_t(y) - top;
            int64_t stored = b.bottomUp ? b.height - 1 - inBand : inBand;
            line.resize(size_t(b.width) * 3);
            if (!in.Seek(uint32_t(b.bits + uint64_t(stored) * b.stride)) ||
                !in.Read(line.data(), uint32_t(line.size())))
                return false;
            for (int64_t i = 0; i < b.width; ++i) {
                int64_t x = left + i;
                if (x < 0 || x >= int64_t(width)) continue;
                row[size_t(x) * 3] = line[size_t(i) * 3 + 2];
                row[size_t(x) * 3 + 1] = line[size_t(i) * 3 + 1];
                row[size_t(x) * 3 + 2] = line[size_t(i) * 3];
            }
        }
        if (!out.Row(row.data(), row.size())) return false;
    }
    return true;
}

int PngSink(void *context, char *buffer, int length)
{
    auto *out = static_cast<std::vector<uint8_t> *>(context);
    if (length > 0) {
        try {
            out->insert(out->end(), buffer, buffer + length);
        } catch (...) {
            return 0;
        }
    }
    return length;
}

struct PngInput {
    const uint8_t *data;
    size_t size, at;
};

void PngRead(png_structp png, png_bytep out, png_size_t n)
{
    auto *in = static_cast<PngInput *>(png_get_io_ptr(png));
    if (n > in->size - in->at) png_error(png, "truncated");
    std::memcpy(out, in->data + in->at, n);
    in->at += n;
}
[[noreturn]] void PngError(png_structp png, png_const_charp) { std::longjmp(png_jmpbuf(png), 1); }
void PngWarning(png_structp, png_const_charp) {}

// Decodes the PNG row by row into `row` (width * 3 bytes and more) and hands
// each row on; a failure before the first row is the Reply's result. No
// object with a destructor lives in this function, since libpng leaves it by
// longjmp on an error.
bool DeliverPng(const uint8_t *data, size_t size, uint32_t width, uint32_t height, uint8_t *row, PlayOutput &out)
{
    PngInput input{data, size, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!png) return out.Reply(RESULT_NO_MEMORY, true, width, height);
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return out.Reply(RESULT_NO_MEMORY, true, width, height);
    }
    volatile bool replied = false, complete = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &input, PngRead);
        png_read_info(png, info);
        if (png_get_image_width(png, info) != width || png_get_image_height(png, info) != height ||
            png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
            replied = true;
            complete = out.Reply(RESULT_BAD_FORMAT, true, width, height);
        } else {
            png_set_expand(png);
            png_set_strip_16(png);
            png_set_strip_alpha(png);
            png_set_gray_to_rgb(png);
            png_read_update_info(png, info);
            if (png_get_rowbytes(png, info) != size_t(width) * 3) {
                replied = true;
                complete = out.Reply(RESULT_BAD_FORMAT, true, width, height);
            } else {
                replied = true;
                bool ok = out.Reply(RESULT_OK, true, width, height);
                for (uint32_t y = 0; ok && y < height; ++y) {
                    png_read_row(png, row, nullptr);
                    ok = out.Row(row, size_t(width) * 3);
                }
                complete = ok;
            }
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    // A PNG that fails before its first row is a file that ends too soon.
    if (!replied) return out.Reply(RESULT_READ_FAILED, true, width, height);
    return complete;
}

bool PlayWithGd(Api &api, const wmfD_Rect &box, uint32_t width, uint32_t height, PlayOutput &out)
{
    wmf_gd_t *device = WMF_GD_GetData(api.get());
    if (!(device->flags & WMF_GD_SUPPORTS_PNG)) return out.Reply(RESULT_BAD_FORMAT, true, width, height);
    std::vector<uint8_t> png;
    device->type = wmf_gd_png;
    device->flags |= WMF_GD_OUTPUT_MEMORY | WMF_GD_OWN_BUFFER;
    device->sink.context = &png;
    device->sink.function = PngSink;
    device->bbox = box;
    device->width = width;
    device->height = height;
    wmfD_Rect playBox = box;
    if (wmf_play(api.get(), 0, &playBox) != wmf_E_None || png.empty())
        return out.Reply(RESULT_READ_FAILED, true, width, height);
    std::vector<uint8_t> row(size_t(width) * 3 + 16);
    return DeliverPng(png.data(), png.size(), width, height, row.data(), out);
}

} // namespace

std::vector<std::string> FindFonts()
{
    const Fonts &fonts = FontLocations();
    std::vector<std::string> paths;
    auto add = [&](const std::string &path) {
        char *real = realpath(path.c_str(), nullptr);
        if (!real) return;
        if (std::find(paths.begin(), paths.end(), real) == paths.end()) paths.emplace_back(real);
        std::free(real);
    };
    for (const std::string &d : fonts.dirs) add(d);
    if (fonts.gsFontmap.empty()) return paths;
    add(fonts.gsFontmap);
    // The map names its fonts by absolute path, "/Name (/folder/file.t1) ;",
    // perhaps through links to other folders. A map is a few kilobytes: past
    // kMapBytes and kMapFolders the rest stays unreadable, and libwmf draws
    // with the fonts of the folders above.
    constexpr size_t kMapBytes = 1 << 20, kMapFolders = 64;
    std::FILE *map = std::fopen(fonts.gsFontmap.c_str(), "r");
    if (!map) return paths;
    std::string text(kMapBytes, '\0');
    text.resize(std::fread(&text[0], 1, kMapBytes, map));
    std::fclose(map);
    std::vector<std::string> folders;
    for (size_t open = text.find("(/"); open != std::string::npos && folders.size() < kMapFolders;
         open = text.find("(/", open + 1)) {
        size_t close = text.find(')', open);
        if (close == std::string::npos) break;
        char *real = realpath(text.substr(open + 1, close - open - 1).c_str(), nullptr);
        if (!real) continue;
        std::string file = real;
        std::free(real);
        std::string folder = file.substr(0, file.rfind('/'));
        if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    }
    for (const std::string &f : folders) add(f);
    return paths;
}

bool MeasureWithLibwmf(const uint8_t *data, size_t size, uint32_t &width, uint32_t &height, float box[4])
{
    MemorySource in(data, size, uint32_t(size));
    Api api;
    wmfD_Rect scanned;
    if (!api.Create(in) || !api.Measure(scanned, width, height)) return false;
    box[0] = scanned.TL.x, box[1] = scanned.TL.y, box[2] = scanned.BR.x, box[3] = scanned.BR.y;
    return true;
}

bool Play(const uint8_t *data, size_t size, uint32_t length, Mode mode, PlayOutput &out)
{
    MemorySource in(data, size, length);
    Scan scan;
    if (!WalkRecords(in, scan)) return out.Reply(RESULT_BAD_FORMAT, false, 0, 0);
    Api api;
    wmfD_Rect box;
    uint32_t width, height;
    if (!api.Create(in) || !api.Measure(box, width, height) || !PensFit(scan, width, height))
        return out.Reply(RESULT_BAD_FORMAT, false, 0, 0);
    if (mode == Mode::Info) return out.Reply(RESULT_OK, true, width, height);
    if (!out.Playing(width, height)) return false;
    if (DirectApplies(scan, width, height)) return DeliverDirect(in, scan, width, height, out);
    return PlayWithGd(api, box, width, height, out);
}

} // namespace wmf
