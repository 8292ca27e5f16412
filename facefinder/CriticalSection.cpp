/*
 * Wraps a platform lock allocated without throwing; if allocation fails the pointer stays null and
 * Enter and Leave do nothing.
 */
#include "facefinder/CriticalSection.h"

#include <new>

namespace Halvern {

CriticalSection::CriticalSection() : section_(new (std::nothrow) platform::CriticalSection) {}

CriticalSection::~CriticalSection() { delete section_; }

void CriticalSection::Enter() {
    if (section_) section_->enter();
}

void CriticalSection::Leave() {
    if (section_) section_->leave();
}

}  // namespace Halvern
