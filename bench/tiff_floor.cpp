// tiff_floor IN.tif OUT.pnm: libtiff alone decoding the strips of IN (CCITT
// Group 4, LZW or any compression libtiff has) and writing their samples to
// OUT as a PBM, PGM or PPM file, and nothing else: the floor that a
// PostScript file carrying the same compressed stream (tiff2ps's) is loaded
// against (bench/psraster_bench.sh). A 1-bit image comes min-is-black, 1
// white, as the stream holds it; PBM's 1 is black, so its bytes are
// inverted on the way out, as a writer of PBM must.
#include <cstdio>
#include <vector>

#include <tiffio.h>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: tiff_floor IN.tif OUT.pnm\n");
        return 2;
    }
    TIFF *tif = TIFFOpen(argv[1], "r");
    FILE *out = std::fopen(argv[2], "wb");
    if (!tif || !out) {
        std::fprintf(stderr, "tiff_floor: cannot open %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    if (bits == 1)
        std::fprintf(out, "P4\n%u %u\n", width, height);
    else
        std::fprintf(out, "P%c\n%u %u\n255\n", samples == 3 ? '6' : '5', width, height);
    // PBM's 1 is black: a min-is-white stream's bytes stand as they are.
    const bool invert = bits == 1 && photometric != PHOTOMETRIC_MINISWHITE;
    std::vector<unsigned char> strip(size_t(TIFFStripSize(tif)));
    for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
        tmsize_t n = TIFFReadEncodedStrip(tif, s, strip.data(), tmsize_t(strip.size()));
        if (n < 0) {
            std::fprintf(stderr, "tiff_floor: strip %u could not be decoded\n", unsigned(s));
            return 1;
        }
        if (invert)
            for (tmsize_t i = 0; i < n; ++i) strip[size_t(i)] = static_cast<unsigned char>(~strip[size_t(i)]);
        std::fwrite(strip.data(), 1, size_t(n), out);
    }
    TIFFClose(tif);
    if (std::fclose(out) != 0) {
        std::fprintf(stderr, "tiff_floor: %s was not written\n", argv[2]);
        return 1;
    }
    return 0;
}
