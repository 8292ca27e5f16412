#pragma once
// The lock each finder and fitter holds for the whole of every public call.
#include "platform/critical_section.h"

namespace Halvern {

class CriticalSectionBase {
public:
    virtual ~CriticalSectionBase() = default;
    virtual bool IsOk() const = 0;
    virtual void Enter() = 0;
    virtual void Leave() = 0;
};

// When the platform lock cannot be allocated the object still works: IsOk is
// false and Enter and Leave do nothing, so its owner runs unlocked.
class CriticalSection : public CriticalSectionBase {
public:
    CriticalSection();
    ~CriticalSection() override;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    bool IsOk() const override { return section_ != nullptr; }
    void Enter() override;
    void Leave() override;

private:
    platform::CriticalSection* section_;
};

// Enters on construction, leaves on destruction.
class CriticalSectionLock {
public:
    explicit CriticalSectionLock(CriticalSectionBase& lock) : lock_(lock) { lock_.Enter(); }
    ~CriticalSectionLock() { lock_.Leave(); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

private:
    CriticalSectionBase& lock_;
};

}  // namespace Halvern
