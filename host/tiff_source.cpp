// TIFF input for `epsf save`, read with the TIFF filter's own code
// (filters/tiff/tiff_rows.h) linked into epsf: the same files are taken, and
// their rows come in the same layouts, as through VFTIF11N.DLL. The writer's
// getConvertedRow pulls each row from libtiff as it asks for it, so memory
// stays at one row and libtiff's strip whatever the image size.
//
// libtiff reads the file through a kernel handle, as in the filter: fltSave
// redirects none of this thread's kernel I/O.
#include <cstring>

#include "image_sink.h"
#include "image_source.h"
#include "filters/tiff/tiff_rows.h"
#include "vxkernel.h"
#include "words.h"

namespace {

using namespace tiff_rows;

class TiffSource : public ImageSource {
public:
    ~TiffSource() override { Close(); }

    bool Open(const std::string &path, const std::string &name, const ImageBounds &bounds, std::string &error)
    {
        path_ = path;
        name_ = name;
        if (!Start(error)) return false;
        // Before the first row, when the reader makes its buffers: a row as
        // the widest layout (RGBA) holds it.
        error = bounds.Refusal(name, layout_.width, layout_.height, uint64_t(layout_.width) * 4);
        if (!error.empty()) return false;
        width_ = int32_t(layout_.width);
        height_ = int32_t(layout_.height);
        bits_ = layout_.outBpp;
        // The gray of the delivered rows, from their palette.
        format_.width = width_;
        format_.height = height_;
        format_.bitsPerPixel = bits_;
        if (bits_ <= 8) {
            uint8_t table[256 * 4];
            const int32_t count = MakePalette(tif_.get(), layout_, table);
            for (int32_t i = 0; i < format_.Entries() && i < count; ++i) {
                format_.palette[i][0] = table[4 * i + 2];
                format_.palette[i][1] = table[4 * i + 1];
                format_.palette[i][2] = table[4 * i];
            }
            ClassifyPalette(format_);
        }
        return true;
    }

protected:
    bool ReadRow(int32_t index, uint8_t *gray, std::string &error) override
    {
        if (index < 0 || index >= height_) {
            error = "row " + std::to_string(index) + " is outside the image";
            return false;
        }
        // An earlier row than the next one starts again from the top.
        if (index < nextRow_) {
            Close();
            if (!Start(error)) return false;
        }
        if (!started_) {
            const int32_t result = rows_->Start();
            if (result != RESULT_OK) {
                error = name_ + ": the TIFF filter failed: " + ResultWords(result);
                return false;
            }
            started_ = true;
        }
        for (; nextRow_ <= index; ++nextRow_) {
            const uint8_t *row = rows_->Next(uint32_t(nextRow_));
            if (!row) {
                error = name_ + ": the TIFF filter failed: " + ResultWords(RESULT_READ_FAILED);
                return false;
            }
            if (nextRow_ == index) format_.ToGray(row, gray);
        }
        return true;
    }

private:
    // Opens the file and reads its layout, from the top.
    bool Start(std::string &error)
    {
        client_.handle = kernOpen(path_.c_str(), KERN_O_BINARY, KERN_PERM_READ);
        if (client_.handle < 0) {
            error = "cannot read " + name_;
            return false;
        }
        tif_.reset(OpenTiff(&client_));
        Layout layout;
        if (!tif_ || !Analyze(tif_.get(), layout)) {
            error = name_ + ": the TIFF filter does not read this TIFF (result " +
                    std::to_string(RESULT_NOT_RECOGNIZED) + ")";
            return false;
        }
        layout_ = layout;
        rows_ = std::make_unique<RowReader>(tif_.get(), layout_);
        started_ = false;
        nextRow_ = 0;
        return true;
    }

    // The reader, then libtiff, then the handle.
    void Close()
    {
        rows_.reset();
        tif_.reset();
        if (client_.handle >= 0) kernClose(client_.handle);
        client_.handle = -1;
    }

    std::string path_, name_; // opened, and named in messages
    Client client_{-1};
    std::unique_ptr<TIFF, TiffCloser> tif_;
    Layout layout_;
    std::unique_ptr<RowReader> rows_;
    bool started_ = false;
    int32_t nextRow_ = 0; // the row rows_ delivers next
    RowFormat format_;
};

} // namespace

std::unique_ptr<ImageSource> OpenTiffSource(const std::string &path, const std::string &name,
                                            const ImageBounds &bounds, std::string &error)
{
    auto source = std::make_unique<TiffSource>();
    if (!source->Open(path, name, bounds, error)) return nullptr;
    return source;
}
