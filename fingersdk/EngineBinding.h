#pragma once
// The engine exports this layer calls, bound by name in libDactyra6T.so.
//
// Bound weakly until the engine library exports them: a missing export reads
// as a null function and the layer reports that the engine cannot start
// (engineBound() says whether they are there).
#include <stdint.h>

extern "C" {
typedef struct EngineHandle EngineHandle;
typedef struct SearchParams {
    int16_t angle;
    int16_t displacement;
    int32_t speed;
} SearchParams;

#define SDK_ENGINE_WEAK __attribute__((weak))
int DY6T_LITEinitSDK(EngineHandle** out) SDK_ENGINE_WEAK;
void DY6T_LITEcloseSDK(EngineHandle** h) SDK_ENGINE_WEAK;
int DY6T_LITEallocateTemplateFmt(EngineHandle* h, void** buf, unsigned int type) SDK_ENGINE_WEAK;
int DY6T_LITEfreeTemplate(EngineHandle* h, void** buf) SDK_ENGINE_WEAK;
int DY6T_LITEsetSearchParams(EngineHandle* h, const SearchParams* p) SDK_ENGINE_WEAK;
int DY6T_LITEgetSearchParams(EngineHandle* h, SearchParams* out) SDK_ENGINE_WEAK;
int DY6T_LITEprocess(EngineHandle* h, const unsigned char* pixels, int width, int height, int dpi, int fingerPos,
                     int impression, unsigned int type, void* out, int* outSize, unsigned char* quality) SDK_ENGINE_WEAK;
int DY6T_LITEconvertTemplate(const void* src, unsigned int srcType, int* fingerPos, int* impression, int* width,
                             int* height, unsigned int dstType, int a, int b, int* outWidth, int* outHeight, void* dst,
                             int* dstSize) SDK_ENGINE_WEAK;
int DY6T_LITEmatch(EngineHandle* h, const void* t1, unsigned int type1, const void* t2, unsigned int type2,
                   int* contextScore, int* matcherScore, float* score) SDK_ENGINE_WEAK;
int DY6T_LITEloadTemplate(EngineHandle* h, unsigned int type, const void* gallery) SDK_ENGINE_WEAK;
int DY6T_LITEmatchEx(EngineHandle* h, const void* probe, unsigned int type, int* contextScore, int* matcherScore,
                     float* score) SDK_ENGINE_WEAK;
#undef SDK_ENGINE_WEAK
}

namespace fingersdk {
// True when every engine export the layer calls is there.
bool engineBound();
}  // namespace fingersdk
