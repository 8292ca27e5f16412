// Placeholder comparison passes: until the passes exist every comparison
// scores 0.
#include "fingerengine/templates/ccompar/CCompar.h"

namespace dy6t {

int CCompar::MatchPass() {
    score = 0;
    return 0;
}

void CCompar::Refine() {}

}  // namespace dy6t
