// TIFF files through the image reader (fuzz/ImageRead.h): seeds in strips
// and tiles, contiguous and separate planes, little- and big-endian, stored,
// PackBits, LZW, deflate, G3, G4 and JPEG (RGB and YCbCr) data, grey,
// bilevel, colour, palette and 16-bit, grey with alpha (at 1, 2, 4 and 16
// bits too), colour with alpha (associated or not, with further extra
// samples, in tiled planes), an Orientation tag, a
// blank fax page, a size whose pixel count passes 64 bits, tiles far larger
// than their image (grey and CMYK), old-style LZW, signed samples, a
// progressive JPEG strip of 64 scans, a JPEG tile whose Huffman tables,
// only in JPEGTables, code what no standard table holds, single rows (16-bit
// grey, G4) and a column (CMYK), and deflate and PackBits strips whose data
// goes on after the last row.
#include "ImageRead.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4 || !((data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0) ||
                      (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42)))
        return 0;
    fuzzinput::CheckImageRead(data, size);
    return 0;
}
