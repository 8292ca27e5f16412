/*
 * Implements the process-wide handle table. Headers and their slot records sit in chunks that are
 * never freed, and a flat index picks the chunk by division and the place in it by remainder. make
 * reuses the oldest released index once more than kQuarantine releases have followed it; otherwise
 * it takes a never-used index, adding a chunk when none is left. Release and a claim settled with
 * true both go through quarantine, which appends the index to the release ring; a claim alone only
 * marks the slot dead. Public methods take the mutex, and the private helpers expect it held.
 */
#include "fingersdk/HandleTable.h"

namespace fingersdk {

HandleTable& HandleTable::instance() {
    // Never destroyed: a host may release its handles from its own static
    // destructors, after this library's would have run.
    static HandleTable* const table = new HandleTable;
    return *table;
}

std::size_t HandleTable::indexOf(const SdkHandleHeader* h) const {
    const auto at = reinterpret_cast<std::uintptr_t>(h);
    for (std::size_t c = 0; c < chunks_.size(); ++c) {
        const auto base = reinterpret_cast<std::uintptr_t>(chunks_[c].headers.get());
        // Subtracting only after at >= base avoids wrap-around. With S the header size, base + 3S
        // gives index c * 2048 + 3, and base + 3S + 1 gives kNone - 1.
        if (at < base || at - base >= kChunk * sizeof(SdkHandleHeader)) continue;
        const std::uintptr_t offset = at - base;
        if (offset % sizeof(SdkHandleHeader) != 0) return kNone - 1;
        return c * kChunk + offset / sizeof(SdkHandleHeader);
    }
    return kNone;
}

void HandleTable::grow() {
    // Everything is allocated before anything changes, so a failure leaves
    // the table as it was.
    Chunk chunk{std::make_unique<SdkHandleHeader[]>(kChunk), std::make_unique<Slot[]>(kChunk)};
    std::vector<std::uint32_t> released((chunks_.size() + 1) * kChunk);
    chunks_.reserve(chunks_.size() + 1);
    // The ring is copied in order, so head_ can restart at 0. With 2048 slots, head_ 2000 and
    // count_ 100, the entries at 2000..2047 and then 0..51 land at 0..99.
    for (std::size_t i = 0; i < count_; ++i) released[i] = released_[(head_ + i) % released_.size()];
    chunks_.push_back(std::move(chunk));
    released_.swap(released);
    head_ = 0;
}

SdkHandleHeader* HandleTable::make(const SdkHandleHeader& value, std::uint32_t family) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::size_t index = 0;
    // Only the head is tested because it is the oldest release. An index released with releasedAt
    // 5 is reused once releases_ reaches 1030, which is 1024 releases after its own.
    if (count_ > 0 && releases_ - slot(released_[head_]).releasedAt > kQuarantine) {
        index = released_[head_];
        head_ = (head_ + 1) % released_.size();
        --count_;
    } else {
        if (fresh_ == chunks_.size() * kChunk) grow();
        index = fresh_++;
    }
    Slot& s = slot(index);
    s.live = true;
    s.family = family;
    SdkHandleHeader& h = header(index);
    h = value;
    return &h;
}

HandleState HandleTable::state(const SdkHandleHeader* h, std::uint32_t* family) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t index = indexOf(h);
    if (index == kNone) return HandleState::Foreign;
    // A claimed slot is not live, so a handle that another destroy is taking already reads as
    // Refused.
    if (index == kNone - 1 || !slot(index).live) return HandleState::Refused;
    if (family) *family = slot(index).family;
    return HandleState::Live;
}

std::size_t HandleTable::liveIndex(const SdkHandleHeader* h, std::uint32_t family) const {
    const std::size_t index = indexOf(h);
    if (index >= kNone - 1) return kNone;
    const Slot& s = slot(index);
    return s.live && s.family == family ? index : kNone;
}

void HandleTable::quarantine(std::size_t index) {
    Slot& s = slot(index);
    s.live = false;
    s.claimed = false;
    s.releasedAt = releases_++;
    // The ring's length equals the slot count, and an index enters it only from a live or claimed
    // state that it leaves here, so the write never overwrites an entry.
    released_[(head_ + count_) % released_.size()] = static_cast<std::uint32_t>(index);
    ++count_;
}

bool HandleTable::release(SdkHandleHeader* h, std::uint32_t family, void** payload) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t index = liveIndex(h, family);
    if (index == kNone) return false;
    if (payload) *payload = h->payload;
    quarantine(index);
    return true;
}

bool HandleTable::claim(SdkHandleHeader* h, std::uint32_t family, void** payload) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t index = liveIndex(h, family);
    if (index == kNone) return false;
    if (payload) *payload = h->payload;
    Slot& s = slot(index);
    s.live = false;
    // The index stays out of the ring, so it cannot be reused before settle.
    s.claimed = true;
    return true;
}

void HandleTable::settle(SdkHandleHeader* h, bool release) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t index = indexOf(h);
    // Anything not claimed is ignored, so a repeated settle changes nothing.
    if (index >= kNone - 1 || !slot(index).claimed) return;
    if (release) {
        quarantine(index);
    } else {
        slot(index).claimed = false;
        slot(index).live = true;
    }
}

}  // namespace fingersdk
