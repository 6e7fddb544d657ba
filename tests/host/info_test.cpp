// epsf info, run as a whole on small files made here.
#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host_util.h"
#include "test_images.h"
#include "vxresult.h"

#if defined(EPSF_HAVE_PNG)
#include <png.h>
#endif
#if defined(EPSF_HAVE_TIFF)
#include <tiffio.h>
#endif

namespace {

// ---- info --------------------------------------------------------------

TEST_F(HostTest, InfoDescribesEachFileOnItsOwnLine)
{
    std::string pgm = Make("in.pgm", Pgm(5, 3, Bytes(15, 9)));
    ASSERT_EQ(Epsf({"save", pgm, Path("a.eps")}).status, 0);
    Outcome o = Epsf({"info", "--module", "eps", Path("a.eps"), pgm, Path("absent.eps")});
    EXPECT_EQ(o.status, 1); // not every file was recognised
    // Results on standard output, failures on standard error.
    EXPECT_EQ(o.out, Path("a.eps") + ": EPS file with a PostScript raster (format 16), 5 x 3, "
                                     "8 bits per pixel, image size 24 bytes, compression None\n");
    EXPECT_EQ(o.err, pgm + ": not an EPS file (result 0)\n" + Path("absent.eps") +
                         ": file could not be opened for reading: No such file or directory (result -10)\n");

    Outcome one = Epsf({"info", Path("a.eps")});
    EXPECT_EQ(one.status, 0);
}

#ifndef _WIN32 // Windows file names hold no control characters
// Names that would forge a line or reach the terminal as controls are shown
// quoted, as ls quotes them for a shell, on standard output and in messages;
// a plain name (UTF-8 too) as it stands.
TEST_F(HostTest, InfoQuotesNamesWithControlBytes)
{
    const std::string pgm = Make("in.pgm", Pgm(5, 3, Bytes(15, 9)));
    const std::string words = ": EPS file with a PostScript raster (format 16), 5 x 3, 8 bits per pixel, image size "
                              "24 bytes, compression None\n";
    const struct {
        std::string name, shown;
    } cases[] = {
        {"plain name.eps", dir + "/plain name.eps"},
        {"caf\xc3\xa9.eps", dir + "/caf\xc3\xa9.eps"},
        {"new\nline.eps", "'" + dir + "/new'$'\\n''line.eps'"},
        {"esc\x1b[2J\t.eps", "'" + dir + "/esc'$'\\033''[2J'$'\\t''.eps'"},
        {"it's.eps", "'" + dir + "/it'\\''s.eps'"},
        {"\xff\xc2\x9b.eps", "'" + dir + "/'$'\\377\\302\\233''.eps'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        ASSERT_EQ(Epsf({"save", pgm, Path(c.name)}).status, 0);
        const Outcome o = Epsf({"info", "--module", "eps", Path(c.name)});
        EXPECT_EQ(o.out, c.shown + words);
    }
    Make("bad\nfile.eps", "GIF89a" + std::string(40, '\0'));
    const Outcome bad = Epsf({"info", Path("bad\nfile.eps")});
    EXPECT_EQ(bad.err.rfind("'" + dir + "/bad'$'\\n''file.eps': not an EPS file", 0), 0u) << bad.err;
    const Outcome load = Epsf({"load", Path("bad\nfile.eps"), Path("out.pgm")});
    EXPECT_EQ(load.err.rfind("epsf load: '" + dir + "/bad'$'\\n''file.eps': not an EPS file", 0), 0u) << load.err;
}
#endif

TEST_F(HostTest, InfoJsonHasTheFieldsAndEscapesNames)
{
    std::string pgm = Make("in.pgm", Pgm(5, 3, Bytes(15, 9)));
#ifdef _WIN32
    // Quotes, backslashes and control characters are not allowed in a
    // Windows file name; the folder's name is escaped all the same.
    std::string odd = Path("q b.eps"), escapedOdd = "q b.eps";
#else
    std::string odd = Path("q\"b\\s\tn\x01\xff\xc3\xa9.eps"), escapedOdd = "q\\\"b\\\\s\\tn\\u0001\\udcff\xc3\xa9.eps";
#endif
    ASSERT_EQ(Epsf({"save", pgm, odd}).status, 0);
    Make("short.eps", "%!PS\r\n");
    Outcome o = Epsf({"info", "--module", "eps", "--json", odd, pgm, Path("short.eps")});
    std::string escapedDir = dir; // TempDir makes names of plain characters
    EXPECT_EQ(o.out, "{\"file\": \"" + escapedDir + "/" + escapedOdd +
                         "\", \"result\": 1, \"format\": 16, "
                         "\"width\": 5, \"height\": 3, \"bitsPerPixel\": 8, \"imageSize\": 24, \"trueImageSize\": 24, "
                         "\"compression\": \"None\", \"boundingBox\": [0, 0, 6, 3], \"hiResBoundingBox\": null, "
                         "\"place\": null, \"xResolution\": null, \"yResolution\": null, "
                         "\"message\": \"EPS file with a PostScript raster (format 16), "
                         "5 x 3, 8 bits per pixel, image size 24 bytes, compression None\"}\n"
                         "{\"file\": \"" +
                         pgm +
                         "\", \"result\": 0, \"message\": \"not an EPS file (result 0)\"}\n"
                         "{\"file\": \"" +
                         Path("short.eps") +
                         "\", \"result\": 0, \"message\": \"not an EPS file: "
                         "6 bytes, too short for one (result 0)\"}\n");
    // The failures are told on standard error too.
    EXPECT_EQ(o.err, pgm + ": not an EPS file (result 0)\n" + Path("short.eps") +
                         ": not an EPS file: 6 bytes, too short for one (result 0)\n");
    EXPECT_EQ(o.status, 1);
}

TEST_F(HostTest, InfoPrintsImageSizeUnsigned)
{
    // 50000 x 50000 at 8 bits is 2,500,000,000 bytes: above 2^31, below 2^32.
    Make("big.eps", "%!PS\r\n50000 50000 8 [50000 0 0 -50000 0 50000] {currentfile s readhexstring pop} image\r\n");
    Outcome o = Epsf({"info", "--json", Path("big.eps")});
    EXPECT_NE(o.out.find("\"imageSize\": 2500000000,"), std::string::npos) << o.out;
}

} // namespace
