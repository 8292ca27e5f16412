#pragma once
// The exported classes are created by their own New, which reports an
// out-of-memory condition as a code instead of throwing across the library
// boundary: storage comes from malloc (the classes' operator delete frees
// it), and an object whose constructor could not build its inner part is
// torn down again. `make` places the object in the storage (the classes'
// constructors are private, so the caller's New supplies it).
#include <cstdlib>
#include <new>

#include "HvnVEMLO.h"

namespace Halvern {

template <class T, class Make, class Built>
T* NewExported(HvnVemloCode& code, Make make, Built built) {
    void* memory = std::malloc(sizeof(T));
    if (!memory) {
        code = HvnVemloNoMemory;
        return nullptr;
    }
    T* object = make(memory);
    if (!built(*object)) {
        object->~T();
        std::free(memory);
        code = HvnVemloNoMemory;
        return nullptr;
    }
    code = HvnVemloOk;
    return object;
}

}  // namespace Halvern
