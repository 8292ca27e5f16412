// The compression score's file path: arbitrary path text below a private
// folder that holds regular files of known sizes, an empty file, a folder, a
// named pipe and symbolic links (to a file, to a folder, dangling, to
// themselves). The path may only give the file's size: the score with the path
// must equal the score with that size given directly, or with no size at all
// when the path names no regular file. A pipe or a folder must never be read.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "OMRAFaceQuality.h"

namespace {

std::string g_root;

void WriteFile(const std::string& path, std::size_t bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    for (std::size_t i = 0; i < bytes; ++i) std::fputc(static_cast<int>(i * 7 % 251), f);
    std::fclose(f);
}

float CompressionScore(const std::vector<unsigned char>& pixels, int side, char* path, int fileSize) {
    FaceQuality q;
    q.m_image = const_cast<unsigned char*>(pixels.data());
    q.m_width = side;
    q.m_height = side;
    q.m_channels = 1;
    q.m_imagePath = path;
    q.m_imageFileSize = fileSize;
    q.m_eye1X = side * 0.3f;
    q.m_eye1Y = side * 0.4f;
    q.m_eye2X = side * 0.7f;
    q.m_eye2Y = side * 0.4f;
    q.SetQualityMetrics(0, 0x1, true);
    if (q.CheckQuality() != 0) std::abort();
    return q.GetQualityScore(0, 0x1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/fuzz-compression-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    g_root = pattern;
    std::atexit([] { std::filesystem::remove_all(g_root); });
    WriteFile(g_root + "/empty", 0);
    WriteFile(g_root + "/small", 100);
    WriteFile(g_root + "/photo.jpg", 6000);
    mkdir((g_root + "/folder").c_str(), 0700);
    WriteFile(g_root + "/folder/inner", 2500);
    if (mkfifo((g_root + "/pipe").c_str(), 0600) != 0) std::abort();
    if (symlink("small", (g_root + "/link").c_str()) != 0 || symlink("folder", (g_root + "/dirlink").c_str()) != 0 ||
        symlink("nowhere", (g_root + "/dangling").c_str()) != 0 || symlink("loop", (g_root + "/loop").c_str()) != 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int side = 8 + data[0] % 57;
    std::vector<unsigned char> pixels(static_cast<std::size_t>(side) * side);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(data[1] + i * 13);
    // The path text is the rest of the input, up to its first zero byte,
    // taken below the private folder; going up out of it is not tried.
    std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    text = text.substr(0, text.find('\0'));
    if (text.find("..") != std::string::npos) return 0;
    std::string path = g_root + "/" + text;

    struct stat info;
    int expectedSize = 0;  // no size: the score falls back to blockiness alone
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        if (info.st_size == 0) expectedSize = -1;  // an empty file has a ratio of its own
        else expectedSize = static_cast<int>(info.st_size);
    }
    const float withPath = CompressionScore(pixels, side, &path[0], 0);
    if (!(withPath == -1.0f || (withPath >= 0.0f && withPath <= 10.0f))) std::abort();
    if (expectedSize >= 0 && withPath != CompressionScore(pixels, side, nullptr, expectedSize)) std::abort();
    return 0;
}
