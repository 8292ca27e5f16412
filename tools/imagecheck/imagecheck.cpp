// imagecheck: the image reader against outside files (imagecheck --help).
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "imagecheck/AttackFiles.h"
#include "imagecheck/PngGifFiles.h"
#include "imagecheck/ShapeFiles.h"
#include "imagecheck/ImageFiles.h"
#include "imageio/imageio.h"
#include "datafolder.h"
#include "numbers.h"

namespace {

namespace fs = std::filesystem;

// Help text for every command: main prints it to standard output for --help or -h and exit 0, and
// usage() prints it to standard error with exit 2, so a misuse is told apart from a refused file
// or failed run, which exit 1.
const char kUsage[] =
    "usage: imagecheck scan FOLDER\n"
    "       imagecheck digest FOLDER\n"
    "       imagecheck claims OUTDIR\n"
    "       imagecheck hosts BUILD_DIR\n"
    "       imagecheck shapes BUILD_DIR [SIDE [MEGABYTES]]\n"
    "       imagecheck read IMAGE [MAXPIXELS]\n"
    "       imagecheck peak COMMAND [ARG...]\n"
    "       imagecheck seeds IMAGE OUTDIR\n"
    "  scan    reads every file below FOLDER that starts as a TIFF, JPEG, PNG, GIF or\n"
    "          PGM/PPM file, prints how many of each read, the most pixels per byte\n"
    "          of file among them, and every file refused; exit 1 when one is refused,\n"
    "          or when FOLDER is missing or holds no such file (scan and digest)\n"
    "  digest  reads every such file below FOLDER and prints, a line each in path\n"
    "          order, its size, channels and a 64-bit FNV-1a hash of its pixels, or\n"
    "          why it is refused: two runs compare with diff\n"
    "  claims  writes into OUTDIR the files that lie about what they hold: small\n"
    "          files claiming huge images, padding counted as image data, JPEGs of\n"
    "          hundreds of scans, blank fax pages, a size past 64 bits, tiles far\n"
    "          larger than their image, JPEGs whose bytes code few blocks\n"
    "  hosts   writes those files and runs on each of them the example hosts of\n"
    "          BUILD_DIR (facequality_host assess, facefinder_host find,\n"
    "          fingerengine_host iso, fingersdk_host demo on a folder of it) and\n"
    "          tools/edgemap, after imagecheck read alone; prints each run's exit\n"
    "          status, peak resident memory, wall time and first line of errors,\n"
    "          then the same for plain files of the sizes read; exit 1 when a run\n"
    "          ends on a signal\n"
    "  shapes  the same runs but edgemap's on one image's pixels as a row, a column\n"
    "          and a square in every format and layout at each depth and colour\n"
    "          type (PNG, TIFF and PGM/PPM of SIDE x SIDE pixels, default 4096; JPEG\n"
    "          and GIF of 255 x 255), and on files whose coded data goes on after\n"
    "          the image by MEGABYTES (default 16) of zeros, beside the same files\n"
    "          without it. SIDE is at most 46,340, for the row of SIDE x SIDE\n"
    "          pixels to fit PNG's 2^31 - 1 a side; MEGABYTES at most 32,767, for\n"
    "          the fax strip of that many 2^20 rows to fit a TIFF's 4 GB\n"
    "  read    reads IMAGE as the hosts do, with at most MAXPIXELS pixels (default\n"
    "          the reader's own limit), and prints its size or why it is refused;\n"
    "          exit 1 when refused\n"
    "  peak    runs COMMAND and prints its exit status, peak resident memory and\n"
    "          wall time\n"
    "  seeds   writes into OUTDIR small files of IMAGE's centre in the layouts the\n"
    "          reader takes, one folder per format, as seeds for the fuzz targets;\n"
    "          writes none (exit 1) when one is longer than its target's -max_len\n"
    "          (fuzz/TARGET.options), which libFuzzer would cut it to\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// Sniffs the first four bytes against the well-known signatures, and returns a string literal or
// nullptr. The buffer starts zeroed, so a file of 2 or 3 bytes can still match a JPEG or PGM/PPM
// start, and a 3-byte one a GIF start, but never a TIFF or PNG start, which need all four.
const char* formatOf(const std::string& path) {
    unsigned char h[4] = {0, 0, 0, 0};
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(h), 4);
    // Fewer than two bytes read can match no signature, so such files are never listed.
    if (in.gcount() < 2) return nullptr;
    if ((h[0] == 'I' && h[1] == 'I' && h[2] == 42 && h[3] == 0) || (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && h[3] == 42))
        return "TIFF";
    if (h[0] == 0xFF && h[1] == 0xD8) return "JPEG";
    if (h[0] == 0x89 && h[1] == 'P' && h[2] == 'N' && h[3] == 'G') return "PNG";
    if (h[0] == 'G' && h[1] == 'I' && h[2] == 'F') return "GIF";
    // Only P2, P3, P5 and P6 count. These are the text and binary grey and colour forms; any other
    // P-digit file is not listed.
    if (h[0] == 'P' && (h[1] == '2' || h[1] == '3' || h[1] == '5' || h[1] == '6')) return "PGM/PPM";
    return nullptr;
}

// A file kept by listFiles, with the format it was sniffed as. `format` points at one of
// formatOf's literals, so it lives as long as the program.
struct Listed {
    std::string path;
    const char* format;  // as formatOf found it while listing
};

// Every file below `folder` that starts as an image file, in path order;
// false, after naming the folder, when it is missing, cannot be listed or
// holds none. A file is sniffed once: one that changes after listing keeps
// the format it was listed as.
bool listFiles(const std::string& folder, std::vector<Listed>& files) {
    // Filled by the filter below while SetFiles walks the folder, so each file is sniffed once.
    // The loop after it looks the format up by the path SetFiles returns.
    std::map<fs::path, const char*> formats;
    const std::vector<fs::path> found = datafolder::SetFiles(
        "imagecheck", folder, "image files (TIFF, JPEG, PNG, GIF, PGM/PPM)",
        [&](const fs::path& p) {
            const char* format = formatOf(p.string());
            if (format) formats[p] = format;
            return format != nullptr;
        },
        true);
    for (const fs::path& p : found) files.push_back({p.string(), formats.at(p)});
    // An empty list means false, which makes scan and digest exit 1.
    return !files.empty();
}

// Runs `work(i)` for every index below `count` on all cores.
template <typename Work>
void onAllCores(std::size_t count, const Work& work) {
    // A shared counter hands out indices: each thread takes the next free one until it passes
    // `count`, so every index runs once. `work` must bear being called at the same time from
    // several threads for different i.
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    // hardware_concurrency() may return 0, so at least one thread always runs.
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
        threads.emplace_back([&] {
            for (std::size_t i; (i = next++) < count;) work(i);
        });
    for (auto& t : threads) t.join();
}

// Prints one line a file, with its size, channels and hash, or why it was refused. This output
// lets two runs be compared with diff.
int digest(const std::string& folder) {
    std::vector<Listed> files;
    if (!listFiles(folder, files)) return 1;
    // One slot per file, filled by index, so the printout keeps path order whichever thread ends
    // first. No lock is needed because each thread writes only its own slot.
    std::vector<std::string> lines(files.size());
    onAllCores(files.size(), [&](std::size_t i) {
        const std::string& path = files[i].path;
        try {
            const imageio::Image image = imageio::read(path);
            // 64-bit FNV-1a over the decoded pixel bytes in order: start at the offset basis, then
            // for each byte xor it in and multiply by the prime, wrapping mod 2^64.
            std::uint64_t hash = 14695981039346656037ull;
            for (const std::uint8_t p : image.pixels) hash = (hash ^ p) * 1099511628211ull;
            char text[96];
            std::snprintf(text, sizeof text, "%d x %d x %d %016llx", image.width, image.height, image.channels,
                          static_cast<unsigned long long>(hash));
            lines[i] = path + " " + text;
        } catch (const std::exception& e) {
            lines[i] = path + " refused: " + e.what();
        }
    });
    for (const std::string& line : lines)
        if (!line.empty()) std::printf("%s\n", line.c_str());
    return 0;
}

// Reads every listed file and tallies reads per format and the highest pixels-per-byte of file. It
// exits 1 when any file is refused.
int scan(const std::string& folder) {
    std::vector<Listed> files;
    if (!listFiles(folder, files)) return 1;
    struct Tally {
        int read = 0;
        double most = 0;
        std::string mostFile;
    };
    // Keyed by format name; std::map prints the formats in alphabetical order.
    std::map<std::string, Tally> tally;
    std::vector<std::string> refused;
    std::mutex lock;
    onAllCores(files.size(), [&](std::size_t i) {
        const auto& [path, format] = files[i];
        try {
            const imageio::Image image = imageio::read(path);
            // Decoded pixels per byte of file. For example, a 4096 x 4096 image in a 16,384-byte
            // file gives 1024. The file is sized again here, after it was read.
            const double perByte = double(image.width) * image.height / double(fs::file_size(path));
            // The lock guards tally and refused, which every thread shares. The decode above runs
            // outside it, so reads stay parallel.
            std::lock_guard<std::mutex> hold(lock);
            Tally& t = tally[format];
            ++t.read;
            // Only a strictly higher ratio replaces the current one, so on a tie the first file to
            // finish keeps the place.
            if (perByte > t.most) t.most = perByte, t.mostFile = path;
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> hold(lock);
            refused.push_back(std::string(format) + " " + e.what());
        }
    });
    int total = 0;
    for (const auto& [format, t] : tally) {
        std::printf("%-8s %6d read, at most %.1f pixels per byte (%s)\n", format.c_str(), t.read, t.most,
                    t.mostFile.c_str());
        total += t.read;
    }
    // Threads finish in any order, so the refusals are sorted to keep the output the same from run
    // to run.
    std::sort(refused.begin(), refused.end());
    for (const std::string& r : refused) std::printf("refused: %s\n", r.c_str());
    std::printf("%d image files read, %zu refused\n", total, refused.size());
    return refused.empty() ? 0 : 1;
}

// Truncates or creates `path` and writes all of `bytes`. On failure it names the path on standard
// error and returns false.
bool writeFile(const std::string& path, const imagefiles::Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) std::fprintf(stderr, "imagecheck: cannot write %s\n", path.c_str());
    return static_cast<bool>(out);
}

// Writes each of AttackFiles' files into outDir and prints its size. It stops with 1 at the first
// file that cannot be written, leaving the ones before it in place.
int claims(const std::string& outDir) {
    fs::create_directories(outDir);
    for (const auto& file : imagefiles::AttackFiles()) {
        if (!writeFile(outDir + "/" + file.name, file.bytes)) return 1;
        std::printf("%s/%s: %zu bytes\n", outDir.c_str(), file.name.c_str(), file.bytes.size());
    }
    return 0;
}

// Holds the result of one measured child. A status of -1 means fork or wait4 failed, and then
// peakKb and seconds stay 0.
struct Run {
    int status = -1;  // the exit status, or 128 + the signal
    long peakKb = 0;
    double seconds = 0;  // wall time
};

// Runs `args`, its standard output dropped and its errors into `errors`
// (when given), and measures the child's peak resident set.
Run runMeasured(const std::vector<std::string>& args, const std::string& errors) {
    // Child side: the program must be a path, since execv does not search PATH. Its standard
    // output and errors are redirected only when `errors` names a file; otherwise the child shares
    // this process's streams, as peak wants.
    Run run;
    const pid_t pid = fork();
    if (pid < 0) return run;
    if (pid == 0) {
        if (!errors.empty()) {
            const int null = open("/dev/null", O_WRONLY);
            const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (null >= 0) dup2(null, 1);
            if (err >= 0) dup2(err, 2);
        }
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // execv returns only on failure. 127 is the status a shell gives for a command it cannot
        // run.
        execv(argv[0], argv.data());
        std::fprintf(stderr, "imagecheck: cannot run %s: %s\n", argv[0], std::strerror(errno));
        // _exit skips atexit handlers and stdio flushing, so output fork copied from the parent's
        // buffers is not written a second time.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    const auto start = std::chrono::steady_clock::now();
    // wait4 returns that child's own resource use, so its peak is not mixed with other children's.
    // The clock starts after fork, so the time includes exec and the program's startup.
    if (wait4(pid, &status, 0, &usage) != pid) return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Follows the shell convention. For example, a child killed by SIGSEGV (11) gives 139, and by
    // SIGKILL (9) gives 137. Callers test for >= 128 to spot a signal.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // ru_maxrss is in kilobytes on Linux, so callers divide by 1024 to show MB.
    run.peakKb = usage.ru_maxrss;
    return run;
}

// argv here starts at COMMAND, as main passes argv + 2, so args[0] is the program to run and the
// rest are its arguments.
int peak(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    if (args[0].find('/') == std::string::npos) {
        // execv does not search PATH: look the program up as a shell would.
        const char* path = std::getenv("PATH");
        std::string dirs = path ? path : "/usr/bin:/bin";
        // Tries each colon-separated PATH entry in order. For example, with PATH "/usr/bin:/bin"
        // and "ls", it tries "/usr/bin/ls" and then "/bin/ls", and keeps the first that can be
        // executed. If none can, args[0] stays as given and the child exits 127.
        for (std::size_t at = 0; at <= dirs.size();) {
            const std::size_t end = std::min(dirs.find(':', at), dirs.size());
            const std::string candidate = dirs.substr(at, end - at) + "/" + args[0];
            if (access(candidate.c_str(), X_OK) == 0) {
                args[0] = candidate;
                break;
            }
            at = end + 1;
        }
    }
    const Run run = runMeasured(args, "");
    std::printf("exit %d, peak resident memory %.1f MB, %.2f s\n", run.status, run.peakKb / 1024.0, run.seconds);
    // Passes on the child's status, 128 + the signal after a signal, or 1 when it could not be run
    // or waited for.
    return run.status < 0 ? 1 : run.status;
}

// Reads one file with an optional pixel limit. Exit 0 means it was read, 1 means refused, and 2
// means a limit that is not a whole number from 0 to LLONG_MAX.
int readOne(const std::string& path, const char* limit) {
    std::uint64_t maxPixels = imageio::kMostPixels;
    if (limit) {
        if (!numbers::Whole(limit, 0, LLONG_MAX, maxPixels)) return usage();
    }
    try {
        const imageio::Image image = imageio::read(path, 0, maxPixels);
        std::printf("%s: %d x %d, %d channel%s\n", path.c_str(), image.width, image.height, image.channels,
                    image.channels == 1 ? "" : "s");
        return 0;
    } catch (const imageio::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

// Runs imagecheck read, the example hosts and (`edgemap` true) edgemap on
// each of `files`, written into a new folder, and prints a line a run; 1 when
// a run ends on a signal.
int runPrograms(std::vector<imagefiles::Named> files, const std::string& build, const std::string& self,
                bool edgemap) {
    // mkdtemp replaces the Xs in place, creating a folder only this process owns.
    char pattern[] = "/tmp/imagecheck-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string dir = pattern;
    int status = 0;
    std::printf("%-34s %-18s %5s %8s %7s  %s\n", "file", "program", "exit", "peak MB", "seconds",
                "first line of errors");
    std::vector<std::string> names;
    for (const auto& file : files) {
        // Every file is written before any run. The in-memory copies can then all be released
        // before the first fork.
        if (!writeFile(dir + "/" + file.name, file.bytes)) return 1;
        names.push_back(file.name);
    }
    // Linux keeps a child's peak across exec, and a forked child starts with
    // this process's pages: hand back what the files took first.
    files.clear();
    // clear() alone keeps the vector's storage, and malloc_trim(0) hands freed heap pages back to
    // the system. Without these, each child's measured peak could include this process's pages.
    files.shrink_to_fit();
    malloc_trim(0);
    // Each file goes through every command in turn. The file is removed after its commands, so the
    // folder shrinks as the runs go on.
    for (const std::string& name : names) {
        const std::string path = dir + "/" + name;
        // The SDK's host reads its three prints from a folder by name.
        const std::string set = dir + "/set";
        fs::create_directories(set);
        // The same image is copied under all three names, overwriting the previous file's copies.
        for (const char* print : {"101_1.tif", "101_2.tif", "102_1.tif"})
            fs::copy_file(path, set + "/" + print, fs::copy_options::overwrite_existing);
        std::vector<std::vector<std::string>> commands = {
            {self, "read", path},
            {build + "/examples/facequality_host", "assess", path, "100", "100", "140", "100"},
            {build + "/examples/facefinder_host", "find", path, dir + "/faces.png"},
            {build + "/examples/fingerengine_host", "iso", path},
            {build + "/examples/fingersdk_host", "demo", set},
        };
        // edgemap runs only for hosts; shapes passes false.
        if (edgemap) commands.push_back({build + "/tools/edgemap/edgemap", path, dir + "/edges"});
        for (const auto& command : commands) {
            // errors.txt is truncated for each command, so the first line read is always that
            // command's own.
            const Run run = runMeasured(command, dir + "/errors.txt");
            std::string first;
            std::ifstream errors(dir + "/errors.txt");
            std::getline(errors, first);
            // The file's own path says nothing the table does not.
            for (std::size_t at; (at = first.find(path)) != std::string::npos;) first.replace(at, path.size(), "FILE");
            // Removes the set folder's prefix, so the fingersdk host's errors name just the print
            // file, such as 101_1.tif.
            for (std::size_t at; (at = first.find(set + "/")) != std::string::npos;) first.replace(at, set.size() + 1, "");
            std::printf("%-34s %-18s %5d %8.1f %7.2f  %s\n", name.c_str(), fs::path(command[0]).filename().c_str(),
                        run.status, run.peakKb / 1024.0, run.seconds, first.c_str());
            std::fflush(stdout);
            // A signal, or a child that could not be forked or waited for, fails the whole run. An
            // ordinary non-zero exit, such as a refusal, does not.
            if (run.status >= 128 || run.status < 0) status = 1;
        }
        fs::remove(path);
    }
    fs::remove_all(dir);
    return status;
}

int hosts(const std::string& build, const std::string& self) {
    // Plain files of the sizes the valid attack files decode to, for their
    // time and memory to be set against.
    std::vector<imagefiles::Named> files = imagefiles::AttackFiles();
    // The flat grey images are 4096 x 4096 (16,777,216 pixels) as a baseline JPEG at quality 75,
    // and 16384 x 16384 (268,435,456 one-byte pixels) as a TIFF.
    for (const int side : {4096, 16384}) {
        imageio::Image flat;
        flat.width = flat.height = side;
        flat.channels = 1;
        // A single value of 128 everywhere, so the file's timing shows decode cost rather than
        // image content.
        flat.pixels.assign(static_cast<std::size_t>(side) * side, 128);
        if (side == 4096)
            files.push_back({"plain-baseline-4096.jpg", imagefiles::Jpeg(flat, imagefiles::JpegCoding::Baseline, 75)});
        else
            files.push_back({"plain-deflate-16384.tif", imagefiles::Tiff(flat, {8, 256, 0, false, 8, false})});
    }
    // What the tile files hold, and a colour progressive file of the size
    // the luma-only JPEGs claim.
    files.push_back({"plain-deflate-16x16.tif", imagefiles::Tiff(imagefiles::Gradient16(), {8, 0, 0, false, 8, false})});
    files.push_back({"plain-progressive-8192.jpg",
                     imagefiles::Jpeg(imagefiles::Noise(8192, 8192, 3), imagefiles::JpegCoding::Progressive, 75)});
    // Files are moved in so runPrograms can free them before forking.
    return runPrograms(std::move(files), build, self, true);
}

// A row of SIDE x SIDE pixels stays within PNG's 2^31 - 1 pixels a side
// (46,341^2 is past it), and the G4 strip of MEGABYTES x 2^20 rows after its
// image (an eighth of a byte a row) within a TIFF's 32-bit byte count.
constexpr long long kMostSide = 46340, kMostMegabytes = 32767;

// Side defaults to 4096 and megabytes to 16. Each may be given in order, and each is checked
// against its bound below before any file is made.
int shapes(const std::string& build, const std::string& self, const char* sideText, const char* megabytesText) {
    std::uint32_t side = 4096;
    int megabytes = 16;
    if ((sideText && !numbers::WholeOption("imagecheck", "SIDE", sideText, 1, kMostSide, side)) ||
        (megabytesText && !numbers::WholeOption("imagecheck", "MEGABYTES", megabytesText, 1, kMostMegabytes, megabytes)))
        return usage();
    // The 255 is the smallSide that ShapeFiles uses for JPEG and GIF. The images are pixel rows,
    // columns and squares; TrailingDataFiles adds its files, each next to its untrailed twin.
    std::vector<imagefiles::Named> files = imagefiles::ShapeFiles(side, 255);
    for (auto& f : imagefiles::TrailingDataFiles(megabytes)) files.push_back(std::move(f));
    // false: edgemap is left out of these runs.
    return runPrograms(std::move(files), build, self, false);
}

// The -max_len a fuzz target's options file (as scripts/fuzz reads it: every
// line not starting with #) gives libFuzzer; 0 when it gives none or there is
// no such file.
std::size_t fuzzMaxLen(const std::string& optionsFile) {
    // A missing or unreadable file gives an empty stream, so the loop never runs and 0 is
    // returned.
    std::ifstream in(optionsFile);
    std::size_t most = 0;
    for (std::string line; std::getline(in, line);) {
        // Empty lines and lines starting with # are skipped; every other line's words are scanned.
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        // rfind at 0 is a prefix test, and the 9 skips the nine characters of "-max_len=". A later
        // -max_len overrides an earlier one. A value that is not a whole number of at least 1,
        // including 0, throws, and main turns that into exit 1.
        for (std::string word; words >> word;)
            if (word.rfind("-max_len=", 0) == 0 && !numbers::Whole(word.c_str() + 9, 1, LLONG_MAX, most))
                throw std::runtime_error(optionsFile + ": not a length: " + word);
    }
    return most;
}

int seeds(const std::string& imagePath, const std::string& outDir) {
    using namespace imagefiles;
    // The copies below step three bytes a pixel through photo.row(), so the photo is read with 3
    // as the second argument.
    const imageio::Image photo = imageio::read(imagePath, 3);
    // The centre, 23 x 19: odd sides leave partial tiles, strips and
    // interlace passes.
    imageio::Image colour;
    colour.width = std::min(23, photo.width);
    colour.height = std::min(19, photo.height);
    colour.channels = 3;
    // Centres the crop. For example, in a 100 x 80 photo, x0 = (100 - 23) / 2 = 38 and y0 = (80 -
    // 19) / 2 = 30. A photo narrower or shorter than the crop gives 0 and the whole side.
    const int x0 = (photo.width - colour.width) / 2, y0 = (photo.height - colour.height) / 2;
    for (int y = 0; y < colour.height; ++y)
        colour.pixels.insert(colour.pixels.end(), photo.row(y0 + y) + 3 * x0, photo.row(y0 + y) + 3 * (x0 + colour.width));
    const imageio::Image grey = imageio::toGrey(colour);
    // The centre's top 13 rows, for files whose every row is dear: six 16-bit
    // planes of all 19 pass the TIFF target's 4 KB. Tiles of 16 still end
    // partly outside it across and down.
    imageio::Image band = colour;
    band.height = std::min(13, colour.height);
    // Since the pixels are row-major, cutting the vector to 23 x 13 x 3 = 897 bytes keeps exactly
    // the top 13 rows.
    band.pixels.resize(static_cast<std::size_t>(band.width) * band.height * band.channels);
    // Palettes need at most 256 colours: the colour centre on a 6 x 6 x 6 cube.
    imageio::Image cube = colour;
    // Rounds each sample to one of six levels, then spreads them as 0, 51, ..., 255. For example,
    // p = 200 gives (1000 + 127) / 255 = 4, then 204. That makes at most 6^3 = 216 colours.
    for (auto& p : cube.pixels) p = static_cast<std::uint8_t>((p * 5 + 127) / 255 * 51);
    // JPEG scans at their room's limit with restart markers, stray, fill
    // and stuffed bytes; a small component's DC scan 4 times over; sampling
    // libjpeg does not take; a scan a component and a restart interval a
    // row of each; a TIFF's YCbCr strip scanning chroma only.
    ScannedJpegForm restartsAtLimit;
    restartsAtLimit.width = 128;
    restartsAtLimit.height = 256;
    restartsAtLimit.sampling = {0x44, 0x11, 0x11};
    restartsAtLimit.scanned = {1, 2};
    restartsAtLimit.restartInterval = 3;
    restartsAtLimit.codedBytes = 64;
    restartsAtLimit.stuffed = true;
    restartsAtLimit.fills = 5;
    restartsAtLimit.stray = 3;
    ScannedJpegForm repeatedScans;
    repeatedScans.width = repeatedScans.height = 256;
    repeatedScans.repeats = 4;
    ScannedJpegForm fractional;
    fractional.width = fractional.height = 64;
    fractional.sampling = {0x31, 0x21, 0x11};
    fractional.scanned = {0, 1, 2};
    JpegForm componentScans;
    componentScans.sampling = {0x21, 0x12, 0x11};
    componentScans.restartRows = 1;
    componentScans.script = JpegScript::ComponentScans;
    ScannedJpegForm chromaOnly;
    chromaOnly.width = chromaOnly.height = 256;
    chromaOnly.sampling = {0x22, 0x11, 0x11};
    chromaOnly.scanned = {1, 2};
    chromaOnly.padding = 64;
    // The grey centre at 1, 2 or 4 bits with `extra` samples after each
    // pixel's (an alpha first), in strips or tiles, contiguous or in planes.
    const auto greyAtDepth = [&](int depth, int extra, int tile, bool separate) {
        std::vector<std::uint16_t> samples(grey.pixels.size());
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<std::uint16_t>(grey.pixels[i] >> (8 - depth));
        SampleTiffForm form;
        form.depth = depth;
        form.tile = tile;
        form.extra = extra;
        form.separate = separate;
        return SampleTiff(samples, grey.width, grey.height, form);
    };
    // A YCbCr JPEG tile of the colour centre on flat grey, its Huffman
    // tables only in JPEGTables and beyond libjpeg's standard ones (its first
    // block's code none of theirs), a restart every MCU row.
    JpegForm beyondForm;
    beyondForm.huffman = HuffmanTables::BeyondStandard;
    beyondForm.restartRows = 1;
    imageio::Image tileImage = colour;
    tileImage.width = tileImage.height = 48;
    // A 48 x 48 x 3 = 6,912-byte field of 128. The colour centre, at most 23 x 19, is then pasted
    // at (16, 16), so it ends at column 39 and row 35, inside the image.
    tileImage.pixels.assign(48 * 48 * 3, 128);
    for (int y = 0; y < colour.height; ++y)
        std::copy(colour.row(y), colour.row(y) + 3 * colour.width, tileImage.row(16 + y) + 3 * 16);
    // Encodes the tile with these Huffman tables, then splits the result into the tables and the
    // stream. TiffAround below takes both for the tile.
    const JpegTablesApart beyondStandard = SplitJpegTables(LibjpegFile(tileImage, beyondForm));
    // Each name's text before '/' picks the fuzz target, imageio_<that>, and its folder. For
    // example, "tiff/grey" is written as OUTDIR/imageio_tiff/grey.
    std::vector<std::pair<std::string, Bytes>> files = {
        {"jpeg/grey", Jpeg(grey, JpegCoding::Baseline)},
        {"jpeg/colour", Jpeg(colour, JpegCoding::Baseline)},
        {"jpeg/progressive", Jpeg(colour, JpegCoding::Progressive)},
        {"jpeg/progressive-grey", Jpeg(grey, JpegCoding::Progressive)},
        {"jpeg/arithmetic", Jpeg(grey, JpegCoding::Arithmetic)},
        {"jpeg/arithmetic-colour", Jpeg(colour, JpegCoding::Arithmetic)},
        {"jpeg/restarts", RestartJpeg(colour, 1)},
        {"jpeg/cmyk", CmykJpeg(colour.width, colour.height)},
        {"jpeg/stray-bytes", WithStrayBytes(Jpeg(grey, JpegCoding::Baseline), 0xDA, {0x12, 0x34})},
        {"jpeg/comments", WithComments(Jpeg(grey, JpegCoding::Baseline), 200)},
        {"jpeg/flat-64-scans", FlatProgressiveJpeg(32, 0)},
        {"jpeg/flat-127-scans", FlatProgressiveJpeg(16, 1)},
        {"tiff/grey", Tiff(grey, {})},
        {"tiff/lzw-strips", Tiff(colour, {5, 4, 0, false, 8, false})},
        {"tiff/deflate-tiles", Tiff(grey, {8, 0, 16, false, 8, false})},
        {"tiff/packbits-planes", Tiff(colour, {32773, 8, 0, true, 8, false})},
        {"tiff/palette", Tiff(cube, {1, 0, 0, false, 8, true})},
        {"tiff/grey16", Tiff(grey, {1, 5, 0, false, 16, false})},
        {"tiff/jpeg", Tiff(colour, {7, 16, 0, false, 8, false})},
        {"tiff/jpeg-ycbcr", Tiff(colour, {7, 16, 0, false, 8, false, false, 0, true})},
        {"tiff/jpeg-tiles", Tiff(grey, {7, 0, 16, false, 8, false})},
        {"tiff/grey-tiles", Tiff(grey, {1, 0, 16, false, 8, false})},
        {"tiff/grey16-tiles-big-endian", Tiff(grey, {5, 0, 16, false, 16, false, true})},
        {"tiff/colour16-planes-big-endian", Tiff(colour, {8, 7, 0, true, 16, false, true})},
        {"tiff/colour-tiled-planes", Tiff(colour, {32773, 0, 16, true, 8, false})},
        {"tiff/palette-tiles", Tiff(cube, {8, 0, 16, false, 8, true})},
        {"tiff/bilevel", Tiff(grey, {1, 0, 0, false, 1, false})},
        {"tiff/bilevel-packbits", Tiff(grey, {32773, 5, 0, false, 1, false})},
        {"tiff/bilevel-g3", Tiff(grey, {3, 8, 0, false, 1, false})},
        {"tiff/bilevel-g4", Tiff(grey, {4, 0, 0, false, 1, false})},
        {"tiff/bilevel-g4-big-endian", Tiff(grey, {4, 0, 0, false, 1, false, true})},
        {"tiff/orientation6-tiles", Tiff(colour, {5, 0, 16, false, 8, false, false, 6})},
        {"tiff/blank-fax-page", BlankFax4(64, 2048)},
        {"tiff/tile-beyond-image", TileBeyondImage(Gradient16(), 1024)},
        {"tiff/cmyk-tile-beyond-image", TileBeyondImage(Gradient16(), 512, 4)},
        {"tiff/grey-alpha", Tiff(grey, {8, 0, 0, false, 8, false, false, 0, false, 1, 0})},
        {"tiff/grey16-alpha-planes", Tiff(grey, {32773, 7, 0, true, 16, false, false, 0, false, 1, 0})},
        {"tiff/grey1-alpha-and-more", greyAtDepth(1, 3, 0, false)},
        {"tiff/grey2-alpha-tiles", greyAtDepth(2, 1, 16, false)},
        {"tiff/grey4-alpha-planes", greyAtDepth(4, 1, 0, true)},
        {"tiff/colour-alpha", Tiff(colour, {8, 7, 0, false, 8, false, false, 0, false, 1, 0, 4})},
        {"tiff/colour16-associated-alpha-and-more-tiled-planes",
         Tiff(band, {5, 0, 16, true, 16, false, false, 0, false, 1, 0, 4, true, 2})},
        {"tiff/old-style-lzw", OldStyleLzwTiff(grey)},
        {"tiff/signed", Tiff(grey, {1, 0, 0, false, 8, false, false, 0, false, 2})},
        {"tiff/jpeg-progressive-64-scans", TiffAround(64, 64, 8, 1, 7, 1, FlatProgressiveJpeg(64, 1, 64))},
        {"jpeg/luma-only-padded", LumaOnlyJpeg(256, true, 600)},
        {"jpeg/sequential-luma-only", LumaOnlyJpeg(256, false, 0)},
        {"jpeg/restarts-at-limit", ScannedJpeg(restartsAtLimit)},
        {"jpeg/repeated-scans", ScannedJpeg(repeatedScans)},
        {"jpeg/fractional-sampling", ScannedJpeg(fractional)},
        {"jpeg/component-scans-restart-rows", LibjpegFile(colour, componentScans)},
        {"tiff/jpeg-ycbcr-chroma-only", TiffAround(256, 256, 8, 3, 7, 6, ScannedJpeg(chromaOnly))},
        {"tiff/jpeg-tables-restart", TiffAround(64, 64, 8, 1, 7, 1, FlatProgressiveJpeg(64, 0, 1), 0, 0,
                                                {0xFF, 0xD8, 0xFF, 0xDD, 0, 4, 0, 1, 0xFF, 0xD9})},
        {"tiff/jpeg-ycbcr-tile-huffman-beyond-standard",
         TiffAround(48, 48, 8, 3, 7, 6, beyondStandard.stream, 0, 48, beyondStandard.tables)},
        {"gif/grey", Gif(grey, {})},
        {"gif/interlaced-frames", Gif(cube, {true, 2})},
    };
    // PNG and GIF seeds made from the same colour centre are added under their own names.
    for (auto& seed : PngGifSeeds(colour)) files.emplace_back(std::move(seed.name), std::move(seed.bytes));
    // Rows and columns whose decoders' row buffers dwarf their image, and
    // image data that goes on after the last row.
    files.emplace_back("png/row-rgba16", ShapePng(120, 1, 6, 16));
    files.emplace_back("png/row-palette1-interlaced", ShapePng(3000, 1, 3, 1, true));
    files.emplace_back("png/column-grey8", ShapePng(1, 1500, 0, 8));
    files.emplace_back("png/column-rgba16-interlaced", ShapePng(1, 200, 6, 16, true));
    files.emplace_back("png/trailing-zeros", PngWithTrailingZeros(1 << 20));
    files.emplace_back("png/trailing-zeros-interlaced", PngWithTrailingZeros(1 << 20, true));
    files.emplace_back("tiff/row-grey16", ShapeTiff(1000, 1, {8, 16, 1, 1}));
    files.emplace_back("tiff/row-g4", ShapeTiff(4000, 1, {4, 1, 1, 0}));
    files.emplace_back("tiff/column-cmyk", ShapeTiff(1, 300, {8, 8, 4, 5}));
    // Each trailing-data file kept as a seed, and its seed's name.
    const std::map<std::string, std::string> trailingSeeds = {
        {"trail-tiff-deflate-trailing.tif", "tiff/deflate-trailing"},
        {"trail-tiff-packbits-trailing.tif", "tiff/packbits-trailing"},
    };
    std::size_t kept = 0;
    // TrailingDataFiles(1) makes every trailing-data file with one megabyte of zeros, but only the
    // files named in trailingSeeds are kept.
    for (auto& file : TrailingDataFiles(1))
        if (const auto seed = trailingSeeds.find(file.name); seed != trailingSeeds.end()) {
            files.emplace_back(seed->second, std::move(file.bytes));
            ++kept;
        }
    // A file renamed or dropped in TrailingDataFiles would otherwise pass without a word. The
    // throw becomes exit 1 in main, before anything is written.
    if (kept != trailingSeeds.size()) throw std::logic_error("a trailing-data seed's file is gone");
    // A seed longer than its target's -max_len is cut by libFuzzer and never
    // reaches what it was made for: none is written while one is.
    const std::string fuzzDir = std::string(SDK_SOURCE_DIR) + "/fuzz";
    // Without the folder, every fuzzMaxLen call returns 0, so no seed is checked; the warning
    // makes that visible.
    if (!fs::is_directory(fuzzDir))
        std::fprintf(stderr, "imagecheck: WARNING: no %s: seeds not checked against their targets' -max_len\n",
                     fuzzDir.c_str());
    std::map<std::string, std::size_t> maxLen;
    int tooLong = 0;
    for (const auto& [name, bytes] : files) {
        const std::string target = "imageio_" + name.substr(0, name.find('/'));
        // Each target's options file is read once and cached. A value of 0 means no limit is
        // known.
        if (!maxLen.count(target)) maxLen[target] = fuzzMaxLen(fuzzDir + "/" + target + ".options");
        if (maxLen[target] && bytes.size() > maxLen[target]) {
            std::fprintf(stderr, "imagecheck: seed %s is %zu bytes, past -max_len=%zu of fuzz/%s.options\n",
                         name.c_str(), bytes.size(), maxLen[target], target.c_str());
            ++tooLong;
        }
    }
    // All seeds were checked before this point, so every one too long was reported. Nothing has
    // been written yet, so a failure leaves OUTDIR as it was.
    if (tooLong) {
        std::fprintf(stderr, "imagecheck: %d seed%s too long for %s target: none written\n", tooLong,
                     tooLong == 1 ? "" : "s", tooLong == 1 ? "its" : "their");
        return 1;
    }
    for (const auto& [name, bytes] : files) {
        const std::string path = outDir + "/imageio_" + name;
        // Creates the target's folder, such as imageio_png, on first use.
        fs::create_directories(fs::path(path).parent_path());
        if (!writeFile(path, bytes)) return 1;
        std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Help goes to standard output with exit 0. usage() sends the same text to standard error with
    // exit 2.
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc < 2) return usage();
    const std::string command = argv[1];
    try {
        if (command == "scan" && argc == 3) return scan(argv[2]);
        if (command == "digest" && argc == 3) return digest(argv[2]);
        if (command == "claims" && argc == 3) return claims(argv[2]);
        // The running binary's own path, read from /proc, so the runs call this same build's read
        // command.
        if (command == "hosts" && argc == 3) return hosts(argv[2], fs::read_symlink("/proc/self/exe").string());
        if (command == "shapes" && argc >= 3 && argc <= 5)
            return shapes(argv[2], fs::read_symlink("/proc/self/exe").string(), argc > 3 ? argv[3] : nullptr,
                          argc > 4 ? argv[4] : nullptr);
        if (command == "read" && (argc == 3 || argc == 4)) return readOne(argv[2], argc == 4 ? argv[3] : nullptr);
        // Any number of arguments can follow COMMAND; peak gets them from COMMAND on.
        if (command == "peak" && argc >= 3) return peak(argc - 2, argv + 2);
        if (command == "seeds" && argc == 4) return seeds(argv[2], argv[3]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "imagecheck: %s\n", e.what());
        return 1;
    }
    // An unknown command, or the wrong number of arguments for a known one, ends here with exit 2.
    return usage();
}
