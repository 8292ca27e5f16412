// A native template written by the extraction engine decodes, through the
// engine template's own unpacker, into the minutiae the engine wrote.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/EngineTemplate.h"
#include "fingerengine/templates/DY5CTemplate.h"
#include "fingerengine/templates/NativeTemplate.h"

using namespace dy6t;

TEST(EngineNativeTemplate, EngineMinutiaeDecodeIntoTheInternalRecord) {
    auto e = std::make_unique<Codex>();
    e->setPlaneLimits(CBase::kRunLimits);
    e->layoutLevels(280, 360);
    ASSERT_TRUE(e->allocatePlaneBlock(true));
    // Two singular points are set beside the minutiae; only the minutiae are checked after
    // decoding.
    e->scanLetter = 'F';
    e->singularCount = 2;
    e->singularPoints[0] = EngineRecord{140, 150, 2, 0, 40, 45, {0, 0}};
    e->singularPoints[1] = EngineRecord{0, 0, 16, 0, 30, 0, {45, 0}};
    // The minutia list is a plane buffer from getOrCreatePlane viewed as EngineRecords, and
    // e->minutiae points into it, so it must stay alive through the writes below.
    auto* list = reinterpret_cast<EngineRecord*>(e->getOrCreatePlane(176, 1));
    const int n = 30;
    // x steps by 8 and y by -9, so every minutia is distinct, and quality 40 + i identifies each
    // one after decoding.
    for (int i = 0; i < n; ++i)
        list[i] = EngineRecord{20 + 8 * i, 300 - 9 * i, static_cast<std::uint8_t>(i % 2), 3,
                               static_cast<std::uint8_t>(40 + i), static_cast<std::uint8_t>(6 * i), {0, 0}};
    e->minutiae = list;
    e->minutiaCount = n;

    // The payload: the 21-byte finger head, then the engine template.
    int size = 0;
    ASSERT_GT(e->measureTemplate(&size), 0);
    // Eight spare bytes beyond the 21-byte head and the engine template leave room for
    // wrapNativeTemplate, whose result must be the full buffer length.
    std::vector<std::uint8_t> t(8 + 21 + static_cast<std::size_t>(size));
    std::uint8_t* payload = t.data();
    ASSERT_EQ(e->writeTemplate(payload + 21), size);
    const std::uint32_t payloadSize = 21 + static_cast<std::uint32_t>(size);
    // The head is written after the engine template because it takes that template's size and its
    // byte at offset 10.
    writeNativeFingerHead(payload, size, list, n, payload[21 + 10]);
    NativeFingerHead head;
    std::memcpy(&head, payload, sizeof head);
    // Unary plus turns each head field into a plain value, since EXPECT_EQ takes its arguments by
    // reference.
    EXPECT_EQ(+head.payloadSize, payloadSize);
    EXPECT_EQ(head.one, 1);
    EXPECT_EQ(+head.minutiaCount, n);
    EXPECT_EQ(head.reliableMinutiae, n);
    ASSERT_EQ(wrapNativeTemplate(t.data(), static_cast<int>(payloadSize)), static_cast<int>(t.size()));

    const std::uint8_t* back = unwrapNativeTemplate(t.data(), t.size());
    ASSERT_NE(back, nullptr);
    std::unique_ptr<DY5CTemplate> record;
    int recordSize = 0;
    // nativeToDY5C creates the record itself through the unique_ptr out-parameter.
    ASSERT_EQ(nativeToDY5C(back, payloadSize, &record, &recordSize, true), 0);
    ASSERT_EQ(record->count, n);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(+record->minutiae[i].x, 20 + 8 * i);
        EXPECT_EQ(+record->minutiae[i].y, 300 - 9 * i);
        EXPECT_EQ(+record->minutiae[i].quality, 40 + i);
    }
}
