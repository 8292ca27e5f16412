#pragma once
// The keyed gallery of up to 100 reference templates and its match
// bookkeeping, shared by the finger classes' two kinds of entry (the base
// entry and the minutiae object's entry with its own engine instance).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fingersdk {

constexpr int kGalleryCapacity = 100;

template <class Entry>
class FingerGallery {
public:
    FingerGallery() { entries.reserve(kGalleryCapacity); }

    std::vector<Entry> entries;
    int best = -1;  // index of the best entry of the last match, -1 before

    int count() const { return static_cast<int>(entries.size()); }
    bool full() const { return count() >= kGalleryCapacity; }

    int find(int key, int key2) const {
        for (int i = 0; i < count(); ++i)
            if (entries[i].key == key && entries[i].key2 == key2) return i;
        return -1;
    }

    int countKeys() const {
        int n = 0;
        for (int i = 0; i < count(); ++i) {
            bool seen = false;
            for (int j = 0; j < i && !seen; ++j) seen = entries[j].key == entries[i].key;
            n += !seen;
        }
        return n;
    }

    // Best score among the key's entries after a match, -1 before.
    float bestScoreOfKey(int key) const {
        if (best < 0) return -1.0f;
        float score = -1.0f;
        for (const Entry& e : entries)
            if (e.key == key && e.score > score) score = e.score;
        return score;
    }

    float scoreOfEntry(int key, int key2) const {
        const int i = find(key, key2);
        return best < 0 || i < 0 ? -1.0f : entries[i].score;
    }

    float isBestOfKey(int key, int key2) const {
        const float s = scoreOfEntry(key, key2), b = bestScoreOfKey(key);
        return s != -1.0f && b != -1.0f && s == b ? 1.0f : 0.0f;
    }

    int bestKey() const { return best < 0 || best >= count() ? 0 : entries[best].key; }

    int bestKey2OfKey(int key) const {
        int at = -1;
        for (int i = 0; i < count(); ++i)
            if (entries[i].key == key && (at < 0 || entries[i].score > entries[at].score)) at = i;
        return at < 0 ? 0 : entries[at].key2;
    }

    // Keeps the best index while the scores of a match come in, in entry
    // order: the first of equal scores stays the best.
    void offer(int i) {
        if (best < 0 || entries[i].score > entries[best].score) best = i;
    }

    // Releases every entry through `release` and empties the gallery.
    template <class Release>
    void clear(Release release) {
        for (Entry& e : entries) release(e);
        entries.clear();
        best = -1;
    }

    // Releases and removes the entry (key, key2); false when absent.
    template <class Release>
    bool removeEntry(int key, int key2, Release release) {
        const int i = find(key, key2);
        if (i < 0) return false;
        release(entries[i]);
        erase(i);
        return true;
    }

    // Removes every entry of the key, last first, through `remove`(key,
    // key2); false when one removal fails.
    template <class Remove>
    bool removeKey(int key, Remove remove) {
        for (int i = count() - 1; i >= 0; --i) {
            if (i >= count()) continue;
            if (entries[i].key == key && !remove(entries[i].key, entries[i].key2)) return false;
        }
        return true;
    }

    // Removes entry i (the caller has released what it owns) and keeps the
    // best index on the same entry.
    void erase(int i) {
        entries.erase(entries.begin() + i);
        if (best == i)
            best = -1;
        else if (best > i)
            --best;
    }
};

}  // namespace fingersdk
