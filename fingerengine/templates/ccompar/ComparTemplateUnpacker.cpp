#include "fingerengine/templates/ccompar/ComparTemplateUnpacker.h"

namespace dy6t {

int ComparTemplateUnpacker::Unpack(std::uint8_t* maskOut, const std::uint8_t* engineTemplate) {
    (void)maskOut;
    (void)engineTemplate;
    return kUnpackHeadBad;
}

}  // namespace dy6t
