/*
 * Tests MsgHeader::Encode, which writes a 12-byte little-endian header of length, type and
 * reserved followed by the protobuf body, and returns 0 when the frame does not fit. Also tests
 * Decode, which reads only the length it is given and keeps the reserved field, and MsgFactory,
 * which builds an empty message for each registered type id and none for any other id.
 */
#include "net/MsgFactory.h"
#include "net/MsgHeader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<unsigned char> encode(MsgHeader &msg, int capacity = 1024)
{
    // The buffer is pre-filled with 0x55 so that bytes Encode never wrote would stand out. Only
    // the n bytes it reports are returned, and n = 0 gives an empty vector.
    std::vector<char> buffer(size_t(capacity), '\x55');
    const int n = msg.Encode(buffer.data(), capacity);
    return {buffer.begin(), buffer.begin() + n};
}

using Bytes = std::vector<unsigned char>;

TEST(MessageEncoding, HeaderOnlyAndEmptyBodiesAreTwelveBytes)
{
    MsgGetAdvertisingWebInfoReq req;
    EXPECT_EQ(encode(req), (Bytes{0x0C, 0, 0, 0, 0x0E, 0, 0, 0, 0, 0, 0, 0}));
    MsgAllHeartBeatNtf beat;
    EXPECT_EQ(encode(beat), (Bytes{0x0C, 0, 0, 0, 0x03, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(beat.length, 12);
}

TEST(MessageEncoding, HistorySearchRequestIsNineteenBytes)
{
    MsgUserSearchHisReq req;
    req.body.set_key("abc");
    req.body.set_index(1);
    // 19 = 12-byte header + 7-byte body: 0x0A is field 1 length-delimited, followed by length 3
    // and "abc"; 0x10 is field 2 varint with value 1.
    EXPECT_EQ(encode(req),
              (Bytes{0x13, 0, 0, 0, 0x14, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0x03, 'a', 'b', 'c', 0x10, 0x01}));
    EXPECT_EQ(req.length, 19);
}

TEST(MessageEncoding, UnsetRequiredFieldsAreAbsent)
{
    MsgUserSearchAdsReq req;
    req.body.set_key("k");
    req.body.set_index(1);
    req.body.set_adweb("1");
    const Bytes frame = encode(req);
    // Fields 1, 4 and 5 only, in that order: tags 0x0A, 0x20, 0x2A.
    EXPECT_EQ(Bytes(frame.begin() + 12, frame.end()), (Bytes{0x0A, 1, 'k', 0x20, 1, 0x2A, 1, '1'}));
}

TEST(MessageEncoding, FrameThatDoesNotFitIsRefused)
{
    MsgUserSearchHisReq req;
    req.body.set_key(std::string(100, 'x'));
    std::vector<char> buffer(64, '\0');
    // The frame needs 12 + 1 + 1 + 100 = 114 bytes, more than 64, so Encode returns 0. A capacity
    // of 11 cannot even hold a header, while 12 fits a bare message exactly.
    EXPECT_EQ(req.Encode(buffer.data(), 64), 0);
    EXPECT_EQ(req.Encode(buffer.data(), 11), 0);
    MsgDisconnect bare;
    EXPECT_EQ(bare.Encode(buffer.data(), 12), 12);
}

TEST(MessageDecoding, ReadsOnlyItsOwnFrameAndKeepsReserved)
{
    std::vector<char> stream = {0x13, 0, 0,    0,    0x14, 0,   0,   0,    7,   0,
                                0,    0, 0x0A, 0x03, 'a',  'b', 'c', 0x10, 0x01};
    // A second frame right behind; its bytes must not leak into the first.
    const std::vector<char> tail = {0x0A, 0x01, 'z', 0x10, 0x05};
    stream.insert(stream.end(), tail.begin(), tail.end());
    MsgUserSearchHisReq msg;
    // Only 19 bytes are decoded. Otherwise the tail's field 1 and field 2 would be parsed as well,
    // and the later values would replace "abc" and 1.
    msg.Decode(stream.data(), 19);
    EXPECT_EQ(msg.length, 19);
    EXPECT_EQ(msg.type, 20);
    EXPECT_EQ(msg.reserved, 7);
    EXPECT_EQ(msg.body.key(), "abc");
    EXPECT_EQ(msg.body.index(), 1);
}

TEST(MessageDecoding, MissingAndMalformedFieldsDecodePartially)
{
    // A login answer with Code 0 and no Info.
    const std::vector<char> ack = {14, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x00};
    MsgUserLoginAck login;
    // 0x08 0x00 is field 1 as varint 0, so code counts as present even though it is zero.
    login.Decode(ack.data(), int(ack.size()));
    EXPECT_TRUE(login.body.has_code());
    EXPECT_EQ(login.body.code(), 0);
    EXPECT_FALSE(login.body.has_info());

    // Ext is read, then a string claims more bytes than there are.
    const std::vector<char> broken = {19, 0, 0,    0,    11,  0,    0,    0,   0,  0,
                                      0,  0, 0x12, 0x01, 'x', 0x0A, 0x7F, 'a', 'b'};
    MsgUserAdsChangeNtf ntf;
    // 0x12 0x01 'x' sets field 2, ext, to "x". Then 0x0A claims 0x7F bytes when only 2 remain, and
    // decoding stops there, keeping what it has already read.
    ntf.Decode(broken.data(), int(broken.size()));
    EXPECT_EQ(ntf.body.ext(), "x");
}

TEST(MessageFactory, CreatesEveryRegisteredTypeInOrder)
{
    const std::vector<int> expected = {1, 2, 9, 10, 11, 12, 13, 14, 15, 16, 3, 18, 19, 20, 21};
    // Id 3 is registered after 16, not in numeric order. Ids 2 and 14 are the only ones with no
    // body; every new message starts at length 12 with reserved 0.
    EXPECT_EQ(MsgFactory::registrationOrder(), expected);
    for (int type : expected) {
        auto msg = MsgFactory::createOwned(type);
        ASSERT_TRUE(msg) << type;
        EXPECT_EQ(msg->type, type);
        EXPECT_EQ(msg->length, 12);
        EXPECT_EQ(msg->reserved, 0);
        EXPECT_EQ(msg->GetBody() == nullptr, type == 2 || type == 14) << type;
    }
    for (int type : {0, -1, 4, 8, 17, 22, 1000})
        EXPECT_EQ(MsgFactory::createOwned(type), nullptr) << type;
}

} // namespace
