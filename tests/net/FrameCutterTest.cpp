/*
 * Tests FrameCutter, which collects appended bytes and, on cut(), passes each complete frame to a
 * callback as a pointer and the whole frame length. A frame starts with a 12-byte header: a
 * little-endian length that includes the header, then the type at offset 4. A length above the
 * limit or below 12 stops the cut at that header with a status, and badLength() keeps the
 * offending value. held() counts bytes still waiting for their frame, and allocated() shows buffer
 * capacity, which grows for large frames and shrinks again afterwards.
 */
#include "net/FrameCutter.h"

#include "net/MsgHeader.h"
#include "tests/support/LoopbackPeer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Cut {
    std::vector<std::pair<int, std::string>> frames; // type, body
    FrameCutter::Status status = FrameCutter::Status::Ok;
};

// One append followed by one cut; the type is read at offset 4, and the body is whatever follows
// the 12-byte header.
Cut feed(FrameCutter &cutter, const std::string &bytes)
{
    cutter.append(bytes.data(), bytes.size());
    Cut out;
    out.status = cutter.cut([&](const char *frame, int length) {
        out.frames.emplace_back(readLe32(frame + 4), std::string(frame + 12, size_t(length - 12)));
    });
    return out;
}

TEST(FrameCutter, TwoFramesInOneRead)
{
    FrameCutter cutter;
    const Cut cut = feed(cutter, frameBytes(10, "ab") + frameBytes(11, "cde"));
    ASSERT_EQ(cut.frames.size(), 2u);
    EXPECT_EQ(cut.frames[0], std::make_pair(10, std::string("ab")));
    EXPECT_EQ(cut.frames[1], std::make_pair(11, std::string("cde")));
    EXPECT_EQ(cutter.held(), 0u);
}

// The frame is 12 + 40 = 52 bytes. 11 bytes are not yet a full header, 31 are not the whole frame,
// and the last 21 complete it, with 5 bytes of the next frame left over and kept.
TEST(FrameCutter, FrameInThreePiecesAndShortHeaderAreHeld)
{
    FrameCutter cutter;
    const std::string f = frameBytes(13, std::string(40, 'x'));
    EXPECT_TRUE(feed(cutter, f.substr(0, 11)).frames.empty());
    EXPECT_EQ(cutter.held(), 11u);
    EXPECT_TRUE(feed(cutter, f.substr(11, 20)).frames.empty());
    EXPECT_EQ(cutter.held(), 31u);
    const Cut last = feed(cutter, f.substr(31) + frameBytes(1, "z").substr(0, 5));
    ASSERT_EQ(last.frames.size(), 1u);
    EXPECT_EQ(last.frames[0].second, std::string(40, 'x'));
    EXPECT_EQ(cutter.held(), 5u); // the next frame's first bytes, moved to the front
}

TEST(FrameCutter, BadLengthsAreRejectedAtTheHeader)
{
    struct Case {
        const char *name;
        int32_t length;
        FrameCutter::Status status;
    };
    const Case cases[] = {
        {"just over the limit", kMaxFrameLength + 1, FrameCutter::Status::FrameTooLarge},
        {"negative", -5, FrameCutter::Status::FrameTooSmall},
        {"zero", 0, FrameCutter::Status::FrameTooSmall},
        {"eleven", 11, FrameCutter::Status::FrameTooSmall},
    };
    // The good frame comes out before the bad header is seen. 11 is one byte short of the header,
    // so it counts as too small, as do zero and negative lengths.
    for (const Case &c : cases) {
        FrameCutter cutter;
        std::string bad(12, '\0');
        writeLe32(bad.data(), c.length);
        writeLe32(bad.data() + 4, 11);
        const Cut cut = feed(cutter, frameBytes(10, "ok") + bad);
        EXPECT_EQ(cut.status, c.status) << c.name;
        ASSERT_EQ(cut.frames.size(), 1u) << c.name; // the good frame before it still counts
        EXPECT_EQ(cutter.badLength(), c.length) << c.name;
    }
}

// A frame of exactly kMaxFrameLength is accepted, with a body of length − 12 bytes. Before it, a
// tiny frame leaves the buffer under 1 MiB, so capacity is not reserved in advance.
TEST(FrameCutter, LargestFrameFitsAndBufferGrowsOnlyOnDemand)
{
    FrameCutter cutter;
    feed(cutter, frameBytes(3, ""));
    EXPECT_LT(cutter.allocated(), 1u << 20);
    std::string big(size_t(kMaxFrameLength), 'q');
    writeLe32(big.data(), kMaxFrameLength);
    writeLe32(big.data() + 4, 11);
    writeLe32(big.data() + 8, 0);
    const Cut cut = feed(cutter, big);
    ASSERT_EQ(cut.status, FrameCutter::Status::Ok);
    ASSERT_EQ(cut.frames.size(), 1u);
    EXPECT_EQ(cut.frames[0].second.size(), size_t(kMaxFrameLength - 12));
    cutter.clear();
    EXPECT_EQ(cutter.held(), 0u);
}

// Trace: the 3 MiB frame is cut, and the 12-byte header of the 2 MiB frame keeps room for all of
// that frame. Once it and a 12-byte frame are cut and nothing is held, capacity falls to at most
// 128 KiB. A large frame still fits afterwards.
TEST(FrameCutter, BufferGrownForALargeFrameIsGivenBackAfterIt)
{
    FrameCutter cutter;
    const std::string large = frameBytes(11, std::string(3 << 20, 'q'));
    // The large frame with the header of a second large one: that one is
    // still to come, so the room stays.
    std::string next = frameBytes(11, std::string(2 << 20, 'r'));
    Cut cut = feed(cutter, large + next.substr(0, 12));
    ASSERT_EQ(cut.frames.size(), 1u);
    EXPECT_GE(cutter.allocated(), next.size());
    cut = feed(cutter, next.substr(12) + frameBytes(3, ""));
    ASSERT_EQ(cut.frames.size(), 2u);
    EXPECT_EQ(cut.frames[0].second.size(), next.size() - 12);
    EXPECT_EQ(cutter.held(), 0u);
    EXPECT_LE(cutter.allocated(), 1u << 17);
    // And it still takes frames of every size afterwards.
    cut = feed(cutter, frameBytes(12, "after") + large);
    ASSERT_EQ(cut.frames.size(), 2u);
    EXPECT_EQ(cut.frames[0].second, "after");
}

// The limit is inclusive: 100 passes and 101 is rejected. A limit raised inside the callback
// already applies to the next header in the same cut call, so both frames come out.
TEST(FrameCutter, LowerLengthLimitAppliesFromTheNextHeader)
{
    FrameCutter cutter;
    cutter.setMaxFrameLength(100);
    const std::string atLimit = frameBytes(9, std::string(100 - 12, 'a'));
    const std::string overLimit = frameBytes(12, std::string(101 - 12, 'b'));
    Cut cut = feed(cutter, atLimit + overLimit);
    EXPECT_EQ(cut.status, FrameCutter::Status::FrameTooLarge);
    EXPECT_EQ(cut.frames.size(), 1u);
    EXPECT_EQ(cutter.badLength(), 101);

    // Raised by the handler of a frame, the limit already covers the frame after it.
    FrameCutter raised;
    raised.setMaxFrameLength(100);
    raised.append(atLimit.data(), atLimit.size());
    raised.append(overLimit.data(), overLimit.size());
    std::vector<int> lengths;
    const FrameCutter::Status status = raised.cut([&](const char *, int length) {
        lengths.push_back(length);
        raised.setMaxFrameLength(kMaxFrameLength);
    });
    EXPECT_EQ(status, FrameCutter::Status::Ok);
    EXPECT_EQ(lengths, (std::vector<int>{100, 101}));
}

// The second argument caps frames per cut. Five queued frames with a cap of 2 give 2, 2, 1, then
// 0, in the order they arrived.
TEST(FrameCutter, AtMostTheAskedNumberOfFramesPerCut)
{
    FrameCutter cutter;
    std::string bytes;
    for (int i = 0; i < 5; ++i)
        bytes += frameBytes(20, std::string(1, char('0' + i)));
    cutter.append(bytes.data(), bytes.size());
    std::string order;
    std::vector<size_t> perCut;
    for (int round = 0; round < 4; ++round) {
        size_t n = 0;
        EXPECT_EQ(cutter.cut([&](const char *frame, int) { order += frame[12], ++n; }, 2),
                  FrameCutter::Status::Ok);
        perCut.push_back(n);
    }
    EXPECT_EQ(perCut, (std::vector<size_t>{2, 2, 1, 0}));
    EXPECT_EQ(order, "01234");
    EXPECT_EQ(cutter.held(), 0u);
}

} // namespace
