#pragma once
// The headers of every handle this library hands out, image objects included.
//
// A host holds nothing but a header's address, so a handle that is gone can
// only be told from a live one while no live handle has its address. Headers
// therefore live in chunks the table owns: a released header stays where it
// is, refused, and its address is handed out again only after
// kQuarantine more handles have been released. Whether an address is a live
// handle is looked up here, never read from the address, so a stale pointer
// reads no freed memory. Chunks are never freed, so the table holds the
// most handles that were ever live at once plus kQuarantine released ones
// (rounded up to whole chunks of kChunk headers): a host that makes and
// releases handles all day holds no more for them than at its busiest.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "HvnDactyra6.h"

namespace fingersdk {

enum class HandleState {
    Live,     // a handle this table made and has not released
    Refused,  // a header of this table that is no live handle: released, or never handed out
    Foreign,  // not a header of this table
};

// Safe to use from several threads; one per process.
class HandleTable {
public:
    static constexpr std::size_t kChunk = 2048;
    static constexpr std::uint64_t kQuarantine = 1024;

    static HandleTable& instance();

    // A header holding `header` for a new handle of `family` (a value of the
    // caller's choosing). Throws std::bad_alloc.
    SdkHandleHeader* make(const SdkHandleHeader& header, std::uint32_t family);
    // What h is, found from its address alone; *family receives a live
    // handle's family.
    HandleState state(const SdkHandleHeader* h, std::uint32_t* family) const;
    // Ends h when it is a live handle of `family`: its header is quarantined.
    // False, touching nothing, otherwise. *payload (when given) receives the
    // header's payload as it was at the release.
    bool release(SdkHandleHeader* h, std::uint32_t family, void** payload = nullptr);
    // Takes h out of use when it is a live handle of `family`, in one step
    // with that check, so that of callers racing for one handle exactly one
    // wins: h is refused from then on, as if released, but its header is not
    // yet quarantined. The winner settles it: settle(h, true) releases it,
    // settle(h, false) makes it live again. *payload as for release. False,
    // touching nothing, when h is no live handle of `family`.
    bool claim(SdkHandleHeader* h, std::uint32_t family, void** payload);
    void settle(SdkHandleHeader* h, bool release);

private:
    struct Slot {
        std::uint64_t releasedAt = 0;  // the release count when it was released
        std::uint32_t family = 0;
        bool live = false;
        bool claimed = false;  // taken out of use by claim, not yet settled
    };
    struct Chunk {
        std::unique_ptr<SdkHandleHeader[]> headers;
        std::unique_ptr<Slot[]> slots;
    };
    static constexpr std::size_t kNone = ~std::size_t{0};

    // The slot index of h; kNone when h is not in a chunk, kNone - 1 when it
    // is inside one but not at a header's start.
    std::size_t indexOf(const SdkHandleHeader* h) const;
    Slot& slot(std::size_t index) { return chunks_[index / kChunk].slots[index % kChunk]; }
    const Slot& slot(std::size_t index) const { return chunks_[index / kChunk].slots[index % kChunk]; }
    SdkHandleHeader& header(std::size_t index) { return chunks_[index / kChunk].headers[index % kChunk]; }
    void grow();
    // Under the lock: the slot index of a live handle of `family`, else kNone.
    std::size_t liveIndex(const SdkHandleHeader* h, std::uint32_t family) const;
    void quarantine(std::size_t index);

    mutable std::mutex mutex_;
    std::vector<Chunk> chunks_;
    std::size_t fresh_ = 0;  // headers from here on were never handed out
    // Released slots in the order of their release (a ring as long as the
    // table, so it never overflows).
    std::vector<std::uint32_t> released_;
    std::size_t head_ = 0, count_ = 0;
    std::uint64_t releases_ = 0;
};

}  // namespace fingersdk
