// TIFF input for `epsf save`, read through the toolkit's TIFF filter
// (VFTIF11N.DLL, in the EPS filter module's folder) rather than libtiff
// directly, so that `epsf save` takes every TIFF that filter takes.
//
// The two sides disagree about who drives: the filter's fltLoad pushes the
// rows, top first, through a row callback and returns only when the image is
// done, while the EPS writer pulls them one at a time through
// getConvertedRow. Buffering the whole image would end the host's promise of
// a few rows of memory whatever the image size, so the filter runs on a
// thread of its own and hands over one gray row at a time: its row callback
// converts the row into a one-row slot and waits there until the writer's
// getConvertedRow has taken it. Memory stays at that row and the filter's own
// strip. The filter reaches the file through the kernel on its thread (no
// delegation redirects that thread's open, seek and close), and the writer
// keeps using the kernel on the main thread: the kernel's handle table is
// thread-safe and its I/O hooks are per thread.
//
// A row before the last one handed over (the writer never asks for one, but
// the interface allows it) stops the filter and starts it again from the top.
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "host.h"
#include "image_sink.h"
#include "image_source.h"
#include "vxkernel.h"

namespace {

const char TIFF_FILTER[] = "VFTIF11N.DLL";

// What the row callback returns to make the filter stop; the filter hands it
// back from fltLoad, where it is recognised and not taken for a failure.
const int32_t STOPPED_BY_HOST = 0x5354;

class TiffSource : public ImageSource {
public:
    ~TiffSource() override
    {
        Stop();
        UnloadSiblingFilter(filter_);
    }

    bool Open(const std::string &path, const std::string &name, std::string &error)
    {
        path_ = path;
        name_ = name;
        if (!LoadSiblingFilter(g_module, TIFF_FILTER, filter_, error)) {
            error = name + ": TIFF input is read through the TIFF filter, which is missing: " + error;
            return false;
        }
        int32_t handle = kernOpen(path.c_str(), KERN_O_BINARY, KERN_PERM_READ);
        if (handle < 0) {
            error = "cannot read " + name;
            return false;
        }
        ImageInfo info{};
        InfoRequest request{};
        request.fileHandle = handle;
        request.info = &info;
        int32_t result = filter_.info(&request);
        kernClose(handle);
        if (result != RESULT_OK) {
            error = name + ": the TIFF filter does not read this TIFF (result " + std::to_string(result) + ")";
            return false;
        }
        if (info.width <= 0 || info.height <= 0) {
            error = name + ": the TIFF filter reports an image of " + std::to_string(info.width) + " x " +
                    std::to_string(info.height) + " pixels";
            return false;
        }
        if (uint64_t(info.width) * 4 > MAX_INPUT_ROW_BYTES) {
            error = name + ": rows of " + std::to_string(info.width) + " pixels are too wide";
            return false;
        }
        width_ = info.width;
        height_ = info.height;
        bits_ = info.bitsPerPixel;
        return true;
    }

    bool ReadGrayRow(int32_t index, uint8_t *gray, std::string &error) override
    {
        if (index < 0 || index >= height_) {
            error = "row " + std::to_string(index) + " is outside the image";
            return false;
        }
        if (!running_ || index < nextRow_) {
            Stop();
            try {
                Start();
            } catch (const std::system_error &e) {
                running_ = false;
                error = name_ + ": cannot start the TIFF filter's thread: " + e.what();
                return false;
            }
        }
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return slotFull_ || finished_; });
            if (slotFull_) {
                int32_t row = slotRow_;
                slotFull_ = false;
                nextRow_ = row + 1;
                if (row == index) std::memcpy(gray, slot_.data(), size_t(width_));
                changed_.notify_all();
                if (row == index) return true;
                continue; // a row before the one asked for: skipped
            }
            // The filter ended without delivering the row.
            error = name_ + ": " + (!problem_.empty() ? problem_
                                    : result_ != RESULT_OK
                                        ? "the TIFF filter failed: " + ResultWords(result_)
                                        : "the TIFF filter delivered " + std::to_string(nextRow_) + " of " +
                                              std::to_string(height_) + " rows");
            return false;
        }
    }

private:
    void Start()
    {
        slotFull_ = finished_ = stop_ = false;
        problem_.clear();
        result_ = RESULT_OK;
        nextRow_ = 0;
        begun_ = false;
        slot_.assign(size_t(width_), 0);
        running_ = true;
        worker_ = std::thread([this] { Run(); });
    }

    void Stop()
    {
        if (!running_) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        worker_.join();
        running_ = false;
    }

    // The filter's thread.
    void Run()
    {
        BitmapHolder<TiffSource> holder;
        holder.owner = this;
        LoadRequest request{};
        request.fileName = path_.c_str();
        request.bitmap = &holder.bitmap;
        request.rowCallback = RowCallback;
        request.readBufferSize = 65536;
        int32_t result = filter_.load(&request);
        if (holder.bitmap.palette) kernFreePalette(holder.bitmap.palette);
        std::lock_guard<std::mutex> lock(mutex_);
        result_ = result == STOPPED_BY_HOST ? RESULT_OK : result;
        finished_ = true;
        changed_.notify_all();
    }

    // The gray conversion of the filter's rows, from its bitmap and palette.
    bool Begin(BitmapRecord *bitmap)
    {
        format_ = RowFormat{};
        format_.width = bitmap->width;
        format_.height = bitmap->height;
        format_.bitsPerPixel = bitmap->bitsPerPixel;
        const int bpp = format_.bitsPerPixel;
        if (format_.width != width_ || format_.height != height_) {
            problem_ = "the TIFF filter delivered " + std::to_string(format_.width) + " x " +
                       std::to_string(format_.height) + " pixels where it reported " +
                       std::to_string(width_) + " x " + std::to_string(height_);
            return false;
        }
        if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24) {
            problem_ = "the TIFF filter delivered rows of " + std::to_string(bpp) + " bits per pixel";
            return false;
        }
        TakePalette(format_, bitmap->palette);
        begun_ = true;
        return true;
    }

    static int32_t VX_CALL RowCallback(int32_t, BitmapRecord *bitmap, const uint8_t *row, int32_t,
                                       int32_t rowIndex, int32_t rowCount, int32_t)
    {
        TiffSource *self = BitmapHolder<TiffSource>::OwnerOf(bitmap);
        std::unique_lock<std::mutex> lock(self->mutex_);
        if (self->stop_) return STOPPED_BY_HOST;
        if (!self->begun_ && !self->Begin(bitmap)) return RESULT_BAD_FORMAT;
        // Rows are handed over in order; the slot is empty here.
        if (rowIndex != self->nextRow_ || rowCount != 1) {
            self->problem_ = "the TIFF filter delivered row " + std::to_string(rowIndex) + " where row " +
                             std::to_string(self->nextRow_) + " was due";
            return RESULT_BAD_FORMAT;
        }
        self->format_.ToGray(row, self->slot_.data());
        self->slotRow_ = rowIndex;
        self->slotFull_ = true;
        self->changed_.notify_all();
        self->changed_.wait(lock, [&] { return !self->slotFull_ || self->stop_; });
        return self->stop_ ? STOPPED_BY_HOST : RESULT_OK;
    }

    std::string path_, name_; // opened, and named in messages
    SiblingFilter filter_;
    std::thread worker_;
    bool running_ = false;

    // Shared with the filter's thread, under mutex_.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<uint8_t> slot_; // one gray row
    int32_t slotRow_ = 0;
    bool slotFull_ = false, finished_ = false, stop_ = false;
    int32_t nextRow_ = 0; // the row the filter delivers next
    int32_t result_ = RESULT_OK;
    std::string problem_; // the host's own reason for stopping the filter
    RowFormat format_;    // written by the filter's thread before its first row
    bool begun_ = false;
};

} // namespace

std::unique_ptr<ImageSource> OpenTiffSource(const std::string &path, const std::string &name, std::string &error)
{
    auto source = std::make_unique<TiffSource>();
    if (!source->Open(path, name, error)) return nullptr;
    return source;
}
