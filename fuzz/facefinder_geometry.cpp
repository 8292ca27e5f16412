// Arbitrary fits, poses, anchors and rectangles for the software renderer, the
// patch samplers and the rectangle measures: whatever the numbers, nothing may
// read or write outside the images or overflow.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "facefinder/CandideX.h"
#include "facefinder/FaceRecords.h"
#include "facefinder/FixedMath.h"
#include "facefinder/SoftwareRenderer.h"
#include "fuzz/FuzzReader.h"

using fuzzinput::Reader;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    // The samplers and rectangles read first: the render takes about 2 KB of
    // input, which short inputs would never get past.
    const int sw = in.small(48), sh = in.small(48), w = in.small(48), h = in.small(48);
    std::vector<std::uint8_t> source(static_cast<std::size_t>(sw) * sh, 77), out(static_cast<std::size_t>(w) * h);

    Halvern::PatchSampler s{};
    s.x0 = in.next(); s.y0 = in.next(); s.x1 = in.next(); s.y1 = in.next();
    s.a = in.next(); s.b = in.next(); s.c = in.next(); s.d = in.next();
    s.source = source.data();
    s.width = sw;
    s.height = sh;
    std::vector<std::uint8_t> patch(400);
    s.output = patch.data();
    s.outWidth = 20;
    s.outHeight = 20;
    Halvern::SamplePatchRotated(s);
    s.d = s.b;
    Halvern::SamplePatchLevel(s);

    const HvnVemloRectangle a{in.next(), in.next(), in.next(), in.next()};
    const HvnVemloRectangle b{in.next(), in.next(), in.next(), in.next()};
    volatile unsigned sink = static_cast<unsigned>(Halvern::CornerRatio(a, b)) + static_cast<unsigned>(Halvern::RectOverlap(a, b)) +
                             static_cast<unsigned>(Halvern::AngleDegrees(in.next(), in.next())) +
                             static_cast<unsigned>(Halvern::ScaledSqrt(in.next())) + Halvern::IntSqrt(static_cast<unsigned>(in.next()));
    (void)sink;

    Halvern::RenderRecord record;
    record.width = w;
    record.height = h;
    record.pitch = in.next() % 400;
    record.yaw = in.next() % 400;
    record.roll = in.next() % 400;
    record.eyeDistance = in.next();
    record.mirroring = static_cast<std::uint8_t>(in.next() & 1);
    record.faceYaw = in.next();
    record.maxYawBeforeMirroring = in.next();
    int parameters[Halvern::kMeshParameterCount];
    for (int& p : parameters) p = in.next();
    Halvern::CandideX mesh;
    mesh.Deform(parameters);
    std::int32_t vertices[Halvern::kMeshVertexCount][3];
    for (auto& v : vertices)
        for (auto& c : v) c = in.next();
    Halvern::FaceGeometry geometry;
    Halvern::renderSoftware(record, geometry, source.data(), sw, sh, mesh, vertices, out.data());
    return 0;
}
