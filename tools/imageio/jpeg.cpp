#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <jerror.h>

#include "imageio/jpeg_scans.h"
#include "imageio/reader_common.h"

namespace imageio {
namespace detail {
namespace {

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = "";
    int code = 0;
};

void jpegFail(j_common_ptr info) {
    auto* err = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, err->message);
    err->code = info->err->msg_code;
    std::longjmp(err->jump, 1);
}

// libjpeg warns about data it cannot decode (a file cut short, a bad code, a
// marker inside a scan, a progression out of order) and fills what it lost
// with grey: such a file is refused. Warnings that lose nothing are let be:
// labels it does not know, stray bytes it skipped between segments or after a
// scan's data (it found the marker after them and every block was decoded
// whole), and a sequential scan whose unused progression fields are not 0.
void jpegMessage(j_common_ptr info, int level) {
    if (level >= 0) return;
    switch (info->err->msg_code) {
        case JWRN_JFIF_MAJOR:
        case JWRN_ADOBE_XFORM:
        case JWRN_BOGUS_ICC:
        case JWRN_EXTRANEOUS_DATA:
        case JWRN_NOT_SEQUENTIAL: return;
        default: jpegFail(info);
    }
}

// Decompresses `bytes`; `what` names the input in errors.
}  // namespace

Image readJpeg(const std::string& what, const std::uint8_t* bytes, std::size_t size, std::uint64_t maxPixels) {
    jpeg_decompress_struct info;
    JpegError err;
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegFail;
    err.mgr.emit_message = jpegMessage;
    volatile bool created = false;
    Image img;
    if (setjmp(err.jump)) {
        // Features libjpeg does not have (a colour space it cannot convert,
        // lossless or hierarchical coding, samples of other than 8 bits, a
        // height given by a DNL marker after the scan, sampling factors
        // that are no multiples of each other, sides past 65,500, more than
        // 10 components) are not damage.
        const bool unsupported = err.code == JERR_CONVERSION_NOTIMPL || err.code == JERR_NOTIMPL ||
                                 err.code == JERR_SOF_UNSUPPORTED || err.code == JERR_BAD_PRECISION ||
                                 err.code == JERR_FRACT_SAMPLE_NOTIMPL || err.code == JERR_IMAGE_TOO_BIG ||
                                 err.code == JERR_COMPONENT_COUNT || err.code == JERR_WIDTH_OVERFLOW ||
                                 err.code == JERR_ARITH_NOTIMPL || err.code == JERR_NOT_COMPILED ||
                                 (err.code == JERR_EMPTY_IMAGE && info.image_height == 0 && info.image_width > 0);
        if (created) jpeg_destroy_decompress(&info);
        throw Error(what + (unsupported ? ": unsupported JPEG" : ": corrupt JPEG") +
                    (err.message[0] ? std::string(" (") + err.message + ")" : ""));
    }
    jpeg_create_decompress(&info);
    created = true;
    jpeg_mem_src(&info, bytes, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    // The whole claim is checked before libjpeg sets up for it: a file in
    // several scans has all its coefficients held at once. Only the scans'
    // own bytes count: comments and other segments hold no pixels. Huffman
    // coding takes at least a bit for every 8 x 8 block; arithmetic coding
    // has no such floor and is held to the limit of any coding.
    try {
        checkSize(info.image_width, info.image_height, what, maxPixels);
        if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK)
            throw Error(what + ": unsupported JPEG (CMYK colour)");
        const JpegScans scans = jpegScans(bytes, size);
        if (scans.count > kMostJpegScans)
            throw Error(what + ": JPEG of " + std::to_string(scans.count) + " scans: more than the limit of " +
                        std::to_string(kMostJpegScans));
        // Arithmetic coding has no floor of its own: every byte of its scans
        // counts, as for any coding. Huffman coding is held to the bytes
        // that code its blocks.
        if (scans.arithmetic)
            checkClaim(what, maxPixels, info.image_width, info.image_height, static_cast<std::size_t>(scans.bytes));
        else
            checkClaim(what, maxPixels, info.image_width, info.image_height, static_cast<std::size_t>(scans.coded),
                       kJpegPixelsPerByte);
    } catch (const Error&) {
        jpeg_destroy_decompress(&info);
        throw;
    }
    info.out_color_space = info.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&info);
    if (info.output_width == 0 || info.output_height == 0 ||
        static_cast<std::uint64_t>(info.output_width) * info.output_height > kMostPixels)
        longjmp(err.jump, 1);
    img.width = static_cast<int>(info.output_width);
    img.height = static_cast<int>(info.output_height);
    img.channels = info.output_components;
    // The rows grow as libjpeg gives them: a scan that breaks off early stops
    // the read with what was decoded allocated.
    const std::size_t rowBytes = static_cast<std::size_t>(img.width) * img.channels;
    while (info.output_scanline < info.output_height) {
        growTo(img.pixels, rowBytes * (info.output_scanline + 1), rowBytes * img.height);
        JSAMPROW row = img.row(static_cast<int>(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return img;
}

}  // namespace detail

using detail::JpegError;
using detail::jpegFail;

Image decodeJpeg(const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty()) throw Error("JPEG bytes: empty");
    return detail::readJpeg("JPEG bytes", bytes.data(), bytes.size());
}

std::vector<std::uint8_t> encodeJpeg(const Image& image, int quality, JpegCoding coding) {
    if ((image.channels != 1 && image.channels != 3) || image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * image.channels)
        throw Error("JPEG encoding: unsupported image");
    jpeg_compress_struct info;
    JpegError err;
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegFail;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        throw Error("JPEG encoding failed");
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = image.channels;
    info.in_color_space = image.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, std::clamp(quality, 1, 100), TRUE);
    if (coding == JpegCoding::Progressive) jpeg_simple_progression(&info);
    if (coding == JpegCoding::Arithmetic) info.arith_code = TRUE;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.row(static_cast<int>(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<std::uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

}  // namespace imageio
