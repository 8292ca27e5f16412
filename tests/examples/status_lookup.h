#pragma once
// Each host test compiles one example host's own source, so that these checks
// read the very tables the host prints from (their entries copy the library
// header's names and meanings).
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "host_common.h"

namespace hoststatus {

// Every entry of `table`, looked up by its value through `text` (the host's
// own way of printing a status), reads as that entry: its number, its name
// and its meaning, and no other entry's. A value the table lacks reads as
// unlisted.
template <std::size_t N>
void expectEveryEntryReadsAsItself(const host::Status (&table)[N], const std::function<std::string(long long)>& text,
                                   bool hex, long long unlisted) {
    for (const host::Status& s : table) {
        char number[32];
        if (hex)
            std::snprintf(number, sizeof number, "0x%08llX", static_cast<unsigned long long>(s.value) & 0xFFFFFFFFull);
        else
            std::snprintf(number, sizeof number, "%lld", s.value);
        const std::string expected =
            std::string(number) + (s.name ? std::string(" ") + s.name : std::string()) + " (" + s.meaning + ")";
        EXPECT_EQ(text(s.value), expected) << "status " << number;
    }
    for (const host::Status& s : table) ASSERT_NE(s.value, unlisted);
    EXPECT_NE(text(unlisted).find("(a code the header does not list)"), std::string::npos) << text(unlisted);
}

}  // namespace hoststatus
