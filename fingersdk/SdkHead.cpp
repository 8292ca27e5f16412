/*
 * Checks the head in front of a stored template: formats without one pass with 0, and the others
 * need a readable head naming their format's owner.
 */
#include "fingersdk/SdkHead.h"

#include "fingersdk/PatronAReader.h"

int checkSdkHead(const std::uint8_t* data, std::size_t size, int internalFormat, std::uint8_t* fieldByte) {
    switch (internalFormat) {
    // These internal codes are stored without a head, so nothing is read.
    case 0: case 1: case 7: case 8: case 9: case 13:
        return 0;
    default:
        break;
    }
    std::uint16_t owner = 0;
    std::uint16_t type = 0;
    std::uint8_t field = 0;
    const int length = readSdkHead(data, size, &owner, &type, &field);
    if (length < 0) return -1;
    switch (internalFormat) {
    case 2: case 3:
        if (owner != 0x001B) return -1;
        break;
    case 4: case 5: case 6:
        if (owner != 0x0101) return -1;
        break;
    // Container heads must also be exactly 12 bytes; unlisted codes are refused.
    case 10: case 11: case 12:
        if (owner != 0x000C || length != 12) return -1;
        break;
    default:
        return -1;
    }
    if (fieldByte) *fieldByte = field;
    return length;
}
