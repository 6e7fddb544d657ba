// inflate_floor IN OUT: zlib's inflate of the zlib stream IN into OUT, in
// blocks of 64 KiB, and nothing else: the floor that a PostScript file whose
// samples are one Flate stream is loaded against (bench/psraster_bench.sh).
#include <cstdio>

#include <zlib.h>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: inflate_floor IN OUT\n");
        return 2;
    }
    FILE *in = std::fopen(argv[1], "rb"), *out = std::fopen(argv[2], "wb");
    if (!in || !out) {
        std::fprintf(stderr, "inflate_floor: cannot open %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    static unsigned char inBuf[65536], outBuf[65536];
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return 1;
    int r = Z_OK;
    while (r != Z_STREAM_END) {
        z.avail_in = unsigned(std::fread(inBuf, 1, sizeof inBuf, in));
        z.next_in = inBuf;
        if (z.avail_in == 0) break;
        do {
            z.avail_out = sizeof outBuf;
            z.next_out = outBuf;
            r = inflate(&z, Z_NO_FLUSH);
            if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) {
                std::fprintf(stderr, "inflate_floor: %s\n", z.msg ? z.msg : "inflate failed");
                return 1;
            }
            std::fwrite(outBuf, 1, sizeof outBuf - z.avail_out, out);
        } while (z.avail_out == 0 && r != Z_STREAM_END);
    }
    inflateEnd(&z);
    if (r != Z_STREAM_END || std::fclose(out) != 0) {
        std::fprintf(stderr, "inflate_floor: the stream did not end, or %s was not written\n", argv[2]);
        return 1;
    }
    std::fclose(in);
    return 0;
}
