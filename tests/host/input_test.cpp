// Which PNGs the host takes and how it reads them (png_io, called directly), and what the user
// sees for each refused one (the executable: message, exit status, nothing written).
#include <gtest/gtest.h>

#include "../../host/png_io.h"
#include "host_test_support.h"

namespace {

using namespace neocast::testing;
using neocast::host::IndexedImage;
using neocast::host::loadPng;

// Records a non-fatal failure rather than asserting, because googletest's ASSERT macros and FAIL
// only work in functions that return void. The calling test therefore carries on with whatever
// loadPng left in the image.
IndexedImage load(const fs::path& path) {
    IndexedImage image;
    std::string error;
    if (!loadPng(path, image, error)) {
        ADD_FAILURE() << "loadPng: " << error;
    }
    return image;
}

// The opposite of load: a file that loads after all fails the test here, and the returned text is
// what the caller searches for the expected words.
std::string loadError(const fs::path& path) {
    IndexedImage image;
    std::string error;
    EXPECT_FALSE(loadPng(path, image, error));
    return error;
}

// 0xRRGGBB colours c0, c1, ... and pixels that use them by number.
std::vector<std::uint32_t> colourPixels(const std::vector<int>& which,
                                        const std::vector<std::uint32_t>& colours) {
    std::vector<std::uint32_t> out;
    for (int i : which) {
        // The numbers are plain positions in the colour list and are not range-checked, so each
        // must be below its size.
        out.push_back(colours[i]);
    }
    return out;
}

// A valid 16x16 indexed PNG's bytes.
Bytes goodPngBytes(const TempDir& dir) {
    // The file stays in the directory after its bytes are read, so a test that later compares the
    // directory's listing has to remove good.png first.
    writeIndexed(dir / "good.png", 16, 16, randomIndices(16, 16, 3), randomPalette(3));
    return readFile(dir / "good.png");
}

TEST(PngInput, IndexedKeepsIndicesAndPaletteAtEveryBitDepth) {
    TempDir dir;
    for (int depth : {1, 2, 4, 8}) {
        // Depths 1, 2 and 4 give 2, 4 and 16 colours, the full range of the depth. Depth 8 could
        // hold 256 but stays at 16, since indices above 15 are refused.
        const int colours = depth == 8 ? 16 : 1 << depth;
        Bytes pixels = randomPixels(24, 10, static_cast<unsigned>(depth));
        for (auto& p : pixels) {
            p = static_cast<std::uint8_t>(p % colours);
        }
        // Used here as a source of random bytes: a width of `colours` and a height of 3 give three
        // bytes per entry, one RGB triplet each.
        const Bytes palette = randomPixels(colours, 3, 50u + static_cast<unsigned>(depth));
        const fs::path path = dir / ("depth" + std::to_string(depth) + ".png");
        writeIndexed(path, 24, 10, pixels, palette, depth);
        const IndexedImage image = load(path);
        SCOPED_TRACE("bit depth " + std::to_string(depth));
        ASSERT_EQ(image.width, 24);
        ASSERT_EQ(image.height, 10);
        EXPECT_EQ(Bytes(image.pixels.begin(), image.pixels.end()), pixels);
        for (int i = 0; i < 48; ++i) {
            // The loaded palette has 48 bytes whatever the file holds, and entries the PNG lacks
            // must be zero. At depth 1 the file gives 2 entries, so bytes 0-5 are compared with it
            // and bytes 6-47 with 0.
            EXPECT_EQ(image.palette[i], i < 3 * colours ? palette[i] : 0) << "palette byte " << i;
        }
    }
}

// Rows of 1, 2 and 4 bits end mid-byte at most widths; the unpacked row must stop at the last
// pixel, and the next row start at its own first byte.
TEST(PngInput, PackedRowsOfEveryWidthUnpackToTheirIndices) {
    TempDir dir;
    for (int depth : {1, 2, 4}) {
        // Widths 1 to 40 meet each possible row ending several times. At 2 bits, for example,
        // width 5 takes 10 bits, so its second byte carries 6 bits of padding that must not turn
        // into pixels.
        for (int width = 1; width <= 40; ++width) {
            const int colours = 1 << depth;
            const Bytes pixels =
                randomIndices(width, 3, static_cast<unsigned>(100 * depth + width), colours);
            const fs::path path = dir / "packed.png";
            writeIndexed(path, width, 3, pixels, randomPixels(colours, 3, 2), depth);
            const IndexedImage image = load(path);
            ASSERT_EQ(Bytes(image.pixels.begin(), image.pixels.end()), pixels)
                << "bit depth " << depth << ", width " << width;
        }
    }
}

TEST(PngInput, IndexedWithALongPaletteKeepsItsFirst16Entries) {
    TempDir dir;
    const Bytes palette = randomPixels(200, 3, 9);
    // All pixels use 15, the highest index allowed. A palette of 200 entries is no reason to
    // refuse the file as long as no pixel points past the first 16.
    writeIndexed(dir / "a.png", 8, 8, Bytes(64, 15), palette);
    const IndexedImage image = load(dir / "a.png");
    EXPECT_EQ(Bytes(image.palette.begin(), image.palette.end()),
              Bytes(palette.begin(), palette.begin() + 48));
}

TEST(PngInput, InterlacedIsReadLikeAnyOther) {
    TempDir dir;
    PngContent content;
    // Adam7 interlacing works in 8x8 blocks, so 19x13 leaves incomplete blocks at the right and
    // bottom edges, where the passes have uneven row lengths.
    content.width = 19;
    content.height = 13;
    content.bitDepth = 4;
    content.interlaced = true;
    const Bytes pixels = randomPixels(19, 13, 11);
    for (auto p : pixels) {
        // The mask is needed because writePng ORs each sample into its packed byte unmasked; a
        // value above 15 would spill into the neighbouring pixel.
        content.samples.push_back(p & 0x0F);
    }
    content.palette = randomPalette(11);
    writePng(dir / "i.png", content);
    const IndexedImage image = load(dir / "i.png");
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        ASSERT_EQ(image.pixels[i], pixels[i] & 0x0F) << "pixel " << i;
    }
}

TEST(PngInput, RgbColoursTakeIndicesInTheOrderTheyFirstAppear) {
    TempDir dir;
    const std::vector<std::uint32_t> c = {0x102030, 0xFFFFFF, 0x000000, 0xAB0000};
    // Row 0: c2 c2 c0 c3, row 1: c1 c0 c2 c3.
    writeRgb(dir / "rgb.png", 4, 2, colourPixels({2, 2, 0, 3, 1, 0, 2, 3}, c));
    const IndexedImage image = load(dir / "rgb.png");
    // c2 comes first and gets 0, then c0 gets 1, c3 gets 2 and, in row 1, c1 gets 3. The palette
    // below follows that same order, not the order of the list c.
    EXPECT_EQ(Bytes(image.pixels.begin(), image.pixels.end()), (Bytes{0, 0, 1, 2, 3, 1, 0, 2}));
    const Bytes expectedPalette = {0x00, 0x00, 0x00, 0x10, 0x20, 0x30,
                                   0xAB, 0x00, 0x00, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(Bytes(image.palette.begin(), image.palette.begin() + 12), expectedPalette);
    EXPECT_EQ(image.palette[12], 0);
}

TEST(PngInput, TransparentPixelsTakeIndex0) {
    TempDir dir;
    // Opaque red, transparent white, half-transparent green; transparent black, red, green.
    writePng(dir / "rgba.png", pngOf(3, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8,
                                     {255, 0, 0, 255, 255, 255, 255, 0,   0, 255, 0, 128,
                                      0,   0, 0, 0,   255, 0,   0,   255, 0, 255, 0, 255}));
    const IndexedImage image = load(dir / "rgba.png");
    // Both pixels with alpha 0 become 0 although one is white and one black. Opaque colours then
    // count from 1: red is 1 and green is 2. Alpha 128 counts as opaque, so the half-transparent
    // green shares index 2 with the solid one.
    EXPECT_EQ(Bytes(image.pixels.begin(), image.pixels.end()), (Bytes{1, 0, 2, 0, 1, 2}));
    EXPECT_EQ(image.palette[0], 0);
    EXPECT_EQ(image.palette[3], 255);
    EXPECT_EQ(image.palette[7], 255);
}

TEST(PngInput, GreyWithATransparentLevelAndSixteenBitRgbAreTaken) {
    TempDir dir;
    PngContent grey = pngOf(4, 1, PNG_COLOR_TYPE_GRAY, 2, {3, 1, 2, 1});
    grey.trns = {2}; // level 2 is transparent
    writePng(dir / "grey.png", grey);
    IndexedImage image = load(dir / "grey.png");
    // Level 2 is the transparent one and takes index 0, so the first visible level, 3, gets 1 and
    // level 1 gets 2.
    EXPECT_EQ(Bytes(image.pixels.begin(), image.pixels.end()), (Bytes{1, 2, 0, 2}));
    EXPECT_EQ(image.palette[3], 255); // level 3 of 2 bits is white
    // Two-bit levels widen to 8 bits in steps of 85, so level 1 is 85. Byte 6 is the red of entry
    // 2.
    EXPECT_EQ(image.palette[6], 85);

    writePng(dir / "deep.png",
             pngOf(2, 2, PNG_COLOR_TYPE_RGB, 16,
                   {0xFFFF, 0, 0, 0x8080, 0x8080, 0x8080, 0xFFFF, 0, 0, 0, 0, 0}));
    image = load(dir / "deep.png");
    // Nothing is transparent here, so index 0 goes to the first colour, red, instead of being kept
    // free. 0xFFFF comes back as 255 and 0x8080 as 0x80.
    EXPECT_EQ(Bytes(image.pixels.begin(), image.pixels.end()), (Bytes{0, 1, 0, 2}));
    EXPECT_EQ(image.palette[0], 255);
    EXPECT_EQ(image.palette[3], 0x80);
}

TEST(PngInput, RgbWithSixteenColoursIsTaken) {
    TempDir dir;
    std::vector<std::uint32_t> pixels;
    for (int i = 0; i < 256; ++i) {
        // Multiplying by 0x111111 gives sixteen greys from black to 0xFFFFFF, exactly the limit.
        // Column 15 introduces the last, whose red is palette byte 45 (3 * 15).
        pixels.push_back(0x111111u * static_cast<std::uint32_t>(i % 16));
    }
    writeRgb(dir / "sixteen.png", 16, 16, pixels);
    const IndexedImage image = load(dir / "sixteen.png");
    EXPECT_EQ(image.pixels[15], 15);
    EXPECT_EQ(image.palette[45], 0xFF);
}

TEST(PngInput, SeventeenColoursNameThePixelItsColourAndTheRule) {
    TempDir dir;
    // The black fill is also colour 0 of row 0, so the rest of row 1 adds no colour and the only
    // pixel over the limit is the one set below.
    std::vector<std::uint32_t> pixels(32, 0x000000);
    for (int i = 0; i < 16; ++i) {
        pixels[i] = 0x010101u * static_cast<std::uint32_t>(i); // 16 colours in row 0
    }
    pixels[16 + 5] = 0xFF8000; // the 17th, at (5, 1)
    writeRgb(dir / "seventeen.png", 16, 2, pixels);
    const std::string error = loadError(dir / "seventeen.png");
    EXPECT_NE(error.find("(5, 1)"), std::string::npos) << error;
    EXPECT_NE(error.find("#FF8000"), std::string::npos) << error;
    EXPECT_NE(error.find("17th"), std::string::npos) << error;
    EXPECT_NE(error.find("at most 16 colours"), std::string::npos) << error;
}

TEST(PngInput, IndexAbove15NamesThePixelAndTheRule) {
    TempDir dir;
    Bytes pixels(64, 3);
    pixels[2 * 8 + 6] = 17; // (6, 2)
    // A second bad pixel, at (0, 7), shows that the message names the first one in row order.
    pixels[7 * 8 + 0] = 200;
    // All 256 palette entries are present, so 17 and 200 are valid indices in the PNG itself and
    // only the limit of 16 colours can refuse them.
    writeIndexed(dir / "index17.png", 8, 8, pixels, randomPixels(256, 3, 1));
    const std::string error = loadError(dir / "index17.png");
    EXPECT_NE(error.find("(6, 2) has index 17"), std::string::npos) << error;
    EXPECT_NE(error.find("above 15"), std::string::npos) << error;
}

// The PNG writer takes what libpng writes and its readers read back, 1 to 1000000 pixels a side
// (libpng's default limits), and refuses the rest in neocast's words, not libpng's.
TEST(PngOutput, SidesPastLibpngsLimitAreRefusedInNeocastsWords) {
    TempDir dir;
    struct Size {
        int width;
        int height;
        bool written;
    };
    // Each limit is tried on both axes, at the last size accepted and one past it, and a zero side
    // checks the lower end. Keeping the other side at 1 holds the largest buffer to about a
    // million bytes.
    for (const Size size : {Size{1000000, 1, true}, Size{1, 1000000, true}, Size{1000001, 1, false},
                            Size{1, 1000001, false}, Size{0, 16, false}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        IndexedImage image;
        image.width = size.width;
        image.height = size.height;
        image.pixels.assign(
            static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height), 0);
        std::string error;
        EXPECT_EQ(neocast::host::savePng(dir / "out.png", image, error), size.written) << error;
        if (!size.written) {
            // The whole message is compared, not a part of it, so any added libpng text would fail
            // the test.
            EXPECT_EQ(error, "the image is " + std::to_string(size.width) + "x" +
                                 std::to_string(size.height) +
                                 " pixels, past libpng's limit of 1 to 1000000 pixels a side");
        }
    }
}

TEST(PngInput, DamagedFilesGiveLibpngsReason) {
    TempDir dir;
    const Bytes good = goodPngBytes(dir);

    writeFile(dir / "truncated.png", Bytes(good.begin(), good.begin() + good.size() / 2));
    EXPECT_NE(loadError(dir / "truncated.png").find("truncated"), std::string::npos);

    Bytes crc = good;
    // The CRC follows 8 signature bytes, 4 of length, 4 of chunk type and 13 of header data, which
    // puts its first byte at 29.
    crc[29] ^= 0xFF; // the IHDR chunk's CRC
    writeFile(dir / "crc.png", crc);
    EXPECT_NE(loadError(dir / "crc.png").find("CRC"), std::string::npos)
        << loadError(dir / "crc.png");

    writeFile(dir / "text.png", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
    EXPECT_NE(loadError(dir / "text.png").find("not a PNG file: it does not start"),
              std::string::npos)
        << loadError(dir / "text.png");

    // An empty file lacks the signature, so it must be reported as not a PNG and not as truncated.
    writeFile(dir / "empty.png", Bytes{});
    EXPECT_NE(loadError(dir / "empty.png").find("not a PNG file: it does not start"),
              std::string::npos);

    // The signature alone.
    writeFile(dir / "signature.png", Bytes(good.begin(), good.begin() + 8));
    // Eight correct bytes get past the signature check, so here the reason is the early end of the
    // file.
    EXPECT_NE(loadError(dir / "signature.png").find("truncated"), std::string::npos);

    EXPECT_NE(loadError(dir / "missing.png").find("No such file"), std::string::npos);

    // Damaged image data: the zlib stream inside IDAT.
    Bytes data = good;
    for (std::size_t i = 0; i + 8 < data.size(); ++i) {
        if (std::memcmp(&data[i], "IDAT", 4) == 0) {
            // The chunk's data starts at i + 4. Starting two bytes later leaves the zlib header
            // intact, so the damage falls on the compressed data behind it.
            for (std::size_t k = i + 6; k < i + 40 && k < data.size(); ++k) {
                data[k] ^= 0x5A;
            }
            break;
        }
    }
    writeFile(dir / "idat.png", data);
    // Only the host's own prefix is checked, as the damage upsets both the chunk's CRC and the
    // compressed data, and either may be the reason given.
    EXPECT_NE(loadError(dir / "idat.png").find("cannot be read as a PNG file: "),
              std::string::npos);
}

// ---- the same cases through the executable

class InputCli : public ::testing::Test {
protected:
    // googletest builds a new fixture object for each test, so each has its own TempDir.
    TempDir dir;

    void expectNothingWrittenBut(const std::vector<std::string>& names) {
        // The full listing is compared, input included, so a leftover temporary file fails the
        // test just as a finished output would.
        EXPECT_EQ(listing(dir.path()), names);
    }
};

TEST_F(InputCli, RgbWithSixteenColoursConverts) {
    std::vector<std::uint32_t> pixels;
    for (int i = 0; i < 256; ++i) {
        pixels.push_back(0x0F0F0Fu * static_cast<std::uint32_t>(i % 16));
    }
    writeRgb(dir / "art.png", 16, 16, pixels);
    const RunResult run = runNeocast({"sprite", (dir / "art.png").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // One 16x16 tile is 256 pixels of 4 bits, 128 bytes; the palette is 16 words of 2 bytes.
    EXPECT_EQ(readFile(dir / "art.spr").size(), 128u);
    EXPECT_EQ(readFile(dir / "art.pal").size(), 32u);
}

TEST_F(InputCli, SeventeenColoursFailWithNothingWritten) {
    std::vector<std::uint32_t> pixels(17 * 8);
    for (int i = 0; i < 17 * 8; ++i) {
        // Each column has its own colour, so the 17th first shows at (16, 0), and 16 * 0x0A0B0C is
        // 0xA0B0C0. The 136 pixels are a multiple of 8, which keeps the pixel-count rule out of
        // this case.
        pixels[i] = 0x0A0B0Cu * static_cast<std::uint32_t>(i % 17);
    }
    writeRgb(dir / "art.png", 17, 8, pixels);
    const RunResult run = runNeocast({"fix", (dir / "art.png").string()});
    EXPECT_EQ(run.status, 1);
    const std::string path = quoted(dir / "art.png");
    // rfind with position 0 can only match at the very start, so the error must be the first thing
    // on stderr.
    EXPECT_EQ(run.err.rfind("error: " + path + ": pixel (16, 0) has colour #A0B0C0", 0), 0u)
        << run.err;
    expectNothingWrittenBut({"art.png"});
}

TEST_F(InputCli, IndexSeventeenFailsWithNothingWritten) {
    Bytes pixels(16 * 16, 1);
    pixels[16 * 9 + 4] = 17;
    // With 32 palette entries, index 17 has a colour of its own and is refused only for being
    // above 15.
    writeIndexed(dir / "art.png", 16, 16, pixels, randomPixels(32, 3, 5));
    const RunResult run = runNeocast({"sprite", (dir / "art.png").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("pixel (4, 9) has index 17; indices above 15"), std::string::npos)
        << run.err;
    expectNothingWrittenBut({"art.png"});
}

TEST_F(InputCli, CorruptPngFailsWithTheReasonAndNothingWritten) {
    const Bytes good = goodPngBytes(dir);
    fs::remove(dir / "good.png");
    // The closing IEND chunk takes 12 bytes, so cutting 30 also reaches into the chunk before it.
    writeFile(dir / "art.png", Bytes(good.begin(), good.end() - 30));
    const RunResult run = runNeocast({"sprite", (dir / "art.png").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot be read as a PNG file: the file ends too early (truncated)"),
              std::string::npos)
        << run.err;
    expectNothingWrittenBut({"art.png"});
}

TEST_F(InputCli, PartialTilesWarnNamingWhatIsDropped) {
    Bytes pixels = randomPixels(48, 40, 8);
    // The PNG is written at 4 bits a pixel, so the samples must fit in 0-15.
    for (auto& p : pixels) {
        p &= 0x0F;
    }
    writeIndexed(dir / "art.png", 48, 40, pixels, randomPalette(8), 4);
    RunResult run = runNeocast({"sprite", (dir / "art.png").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("warning: " + quoted(dir / "art.png") +
                           ": the image is 48x40, not whole 16x16 tiles; the format drops "
                           "rows 32-39"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("--pad"), std::string::npos);
    // 40 rows hold two whole tiles of 16, rows 0-31, so three columns of two tiles remain.
    EXPECT_EQ(readFile(dir / "art.spr").size(), 3u * 2u * 128u);

    run = runNeocast({"fix", (dir / "art.png").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, ""); // 48x40 is whole 8x8 tiles

    run = runNeocast({"sprite", "--pad", (dir / "art.png").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const Bytes padded = readFile(dir / "art.spr");
    ASSERT_EQ(padded.size(), 3u * 3u * 128u);
    // Tile 2 (the bottom of the left column) holds rows 32-47: rows 40-47 are index 0.
    for (int r = 8; r < 16; ++r) {
        // A tile row takes 4 bytes in each of two 64-byte halves, one for each 8-pixel side. Tile
        // rows 8-15 are image rows 40-47, and all four bytes at zero in both halves means index 0
        // across the row.
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(padded[2 * 128 + 4 * r + k], 0);
            EXPECT_EQ(padded[2 * 128 + 64 + 4 * r + k], 0);
        }
    }
}

TEST_F(InputCli, ColumnsDroppedToo) {
    // 20 columns hold two whole 8-pixel tiles and leave 4 over. The 160 pixels are a multiple of
    // 8, so this is a warning with status 0 and not a refusal.
    writeIndexed(dir / "art.png", 20, 8, Bytes(160, 1), randomPalette(1));
    const RunResult run = runNeocast({"fix", (dir / "art.png").string()});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("not whole 8x8 tiles; the format drops columns 16-19"),
              std::string::npos)
        << run.err;
}

TEST_F(InputCli, SizesThePluginRefusesNeedPad) {
    // 17 * 17 is 289, one more than 36 * 8, so the pixel count itself is refused and no
    // partial-tile warning would do.
    writeIndexed(dir / "art.png", 17, 17, Bytes(17 * 17, 2), randomPalette(2));
    RunResult run = runNeocast({"sprite", (dir / "art.png").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("the image is 17x17, 289 pixels; the plug-ins take only a pixel "
                           "count that is a multiple of 8"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("(Use --pad"), std::string::npos) << run.err;
    expectNothingWrittenBut({"art.png"});

    run = runNeocast({"sprite", "--pad", "--verify", (dir / "art.png").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    // Padding takes 17 up to 32 on both sides, which makes 2x2 tiles.
    EXPECT_EQ(readFile(dir / "art.spr").size(), 4u * 128u);
}

} // namespace
