// PGM/PPM files from outside through the image reader: whatever the header
// claims, the reader reads only the file, allocates no more pixels than the
// file's bytes can fill, and either gives an image of the size it states or
// refuses with its error. Inputs that do not start as a PGM/PPM would go to
// the other formats' libraries, which are not ours: they are left out.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <unistd.h>

#include "imageio/imageio.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || data[0] != 'P' || (data[1] != '2' && data[1] != '3' && data[1] != '5' && data[1] != '6'))
        return 0;
    static const std::string path = [] {
        char name[] = "/tmp/fuzz-pnm-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        return std::string(name);
    }();
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    try {
        const imageio::Image image = imageio::read(path);
        const std::size_t samples = static_cast<std::size_t>(image.width) * image.height * image.channels;
        const bool plain = data[1] == '2' || data[1] == '3';
        // A plain sample takes at least one byte, a binary one at least one.
        if (image.width < 1 || image.height < 1 || (image.channels != 1 && image.channels != 3) ||
            image.pixels.size() != samples || samples > size || (plain && 2 * samples > size + 1))
            __builtin_trap();
    } catch (const imageio::Error&) {
    }
    return 0;
}
