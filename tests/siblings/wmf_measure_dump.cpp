// wmf_measure_dump COUNT: the Windows WMF player's own measure
// (wmf_bounds.h) of the first COUNT random drawings of wmf_drawings.h, one
// line each: whether it measures, the size, and the box to the bit. Built
// on every system; tests/windows/cross-check compares the Windows build's
// lines with the Linux build's (whose measure wmf_measure_test holds to
// libwmf's), so that the 32-bit build's arithmetic is shown to be the same.
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "filters/wmf/wmf_bounds.h"
#include "wmf_drawings.h"

// A float's bits, which print alike everywhere.
unsigned Bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return unsigned(u);
}

int main(int argc, char **argv)
{
    const long count = argc == 2 ? std::strtol(argv[1], nullptr, 10) : 0;
    if (count <= 0) {
        std::fputs("usage: wmf_measure_dump COUNT\n", stderr);
        return 2;
    }
    wmf_drawings::RandomDrawings drawings(20270103);
    for (long i = 0; i < count; ++i) {
        const std::string wmf = drawings.Next();
        wmf::Measure m;
        const bool measured = wmf::MeasureLikeLibwmf(reinterpret_cast<const uint8_t *>(wmf.data()), wmf.size(), m);
        std::printf("%ld %d %u %u %08x %08x %08x %08x\n", i, measured ? 1 : 0, unsigned(m.width), unsigned(m.height),
                    Bits(m.left), Bits(m.top), Bits(m.right), Bits(m.bottom));
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
