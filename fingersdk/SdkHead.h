#pragma once
// The check of the 12-byte heads in front of the SDK's stored templates: which
// internal formats carry one and which format owner each must name.
#include <cstddef>
#include <cstdint>

// The head length of the template at `data` for its internal format code, 0
// for formats stored without a head, -1 when the head is wrong or does not fit
// in `size` bytes (the template's size, or its format's capacity). The head's
// field byte goes to *fieldByte when asked for.
int checkSdkHead(const std::uint8_t* data, std::size_t size, int internalFormat, std::uint8_t* fieldByte);
