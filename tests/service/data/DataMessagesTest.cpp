/*
 * Checks the DataMessages helpers that turn store records into protobuf messages and messages into
 * frames. The fill functions copy each field of an AdRecord, SiteRecord, SiteTimeCount,
 * ForwardRecord or HistoryRecord into its own field of the matching message. Text goes in through
 * utf8 and comes back out through fromUtf8. encodeFrame puts a header of length and type in front
 * of the serialised body, readLe32 reads those two words back, and parseBody recovers the body
 * from the whole frame.
 */
#include "service/data/DataMessages.h"

#include "service/search/AdReader.h"
#include "service/store/AdWriter.h"
#include "service/store/ServiceRecords.h"

#include <QDate>

#include <gtest/gtest.h>

using namespace DataMessages;

namespace {

// Every record field carries a value of its own, so that a field written
// into the wrong place, or not at all, shows.
TEST(DataMessagesTest, RecordFieldsLandInTheirOwnMessageFields)
{
    AdRecord ad;
    ad.site = QStringLiteral("飞鹰发布站");
    ad.adName = QStringLiteral("雷霆复古");
    ad.ip = QStringLiteral("10.0.0.7");
    ad.openDay = QDate(2024, 3, 9);
    ad.openSlot = QStringLiteral("19:30");
    ad.otherInfo = QStringLiteral("其它");
    ad.adCount = 7;
    Proto::OneAdInfo adInfo;
    // The game address comes from the second argument, not from the record, and lands in
    // strgameweb.
    fillAd(&adInfo, QStringLiteral("http://game.example"), ad);
    EXPECT_EQ(fromUtf8(adInfo.strgameweb()), QStringLiteral("http://game.example"));
    EXPECT_EQ(fromUtf8(adInfo.stradvertisingweb()), ad.site);
    EXPECT_EQ(fromUtf8(adInfo.stradname()), ad.adName);
    EXPECT_EQ(fromUtf8(adInfo.strip()), ad.ip);
    // The open time is built from openDay and openSlot: a two-digit month with 月, a two-digit day
    // with 日, a slash, then the slot. The year is not carried.
    EXPECT_EQ(fromUtf8(adInfo.stropentime()), QStringLiteral("03月09日/19:30"));
    EXPECT_EQ(fromUtf8(adInfo.strotherinfo()), ad.otherInfo);
    EXPECT_EQ(adInfo.iadcount(), 7);

    SiteRecord site;
    site.name = QStringLiteral("龙门发布网");
    site.domain = QStringLiteral("longmen.example");
    site.urls = {QStringLiteral("http://a.longmen.example"), QStringLiteral("http://b.longmen.example")};
    site.startType = 2;
    site.updateTime = 1700000000;
    site.sizeReal = 3;
    site.adCount = 41;
    site.extInfo = QStringLiteral("ext");
    Proto::AdvertisingWebInfo siteInfo;
    // urls become the repeated hweburldetai field, one entry each and in the same order.
    fillSite(&siteInfo, site);
    EXPECT_EQ(fromUtf8(siteInfo.strwebmain()), site.name);
    EXPECT_EQ(fromUtf8(siteInfo.strdomain()), site.domain);
    ASSERT_EQ(siteInfo.hweburldetai_size(), 2);
    EXPECT_EQ(fromUtf8(siteInfo.hweburldetai(0)), site.urls[0]);
    EXPECT_EQ(fromUtf8(siteInfo.hweburldetai(1)), site.urls[1]);
    EXPECT_EQ(siteInfo.istarttype(), 2);
    EXPECT_EQ(siteInfo.iupdatetime(), 1700000000);
    EXPECT_EQ(siteInfo.isizereal(), 3);
    EXPECT_EQ(siteInfo.iadcount(), 41);
    EXPECT_EQ(fromUtf8(siteInfo.strextinfo()), site.extInfo);

    // SiteTimeCount is filled by position: site, openTime, count, then two members left empty. Its
    // openTime is already display text and is copied as it stands.
    const SiteTimeCount count{QStringLiteral("飞鹰发布站"), QStringLiteral("03月09日/通宵"), 5, {}, {}};
    Proto::OneAdInfoCount countInfo;
    fillAdCount(&countInfo, count);
    EXPECT_EQ(fromUtf8(countInfo.stradvertisingweb()), count.site);
    EXPECT_EQ(fromUtf8(countInfo.stropentime()), count.openTime);
    EXPECT_EQ(countInfo.icount(), 5);

    // ForwardRecord by position: main address and domain, forward address and domain, then the
    // update time as text.
    const ForwardRecord forward{QStringLiteral("http://main.example/x"), QStringLiteral("main.example"),
                                QStringLiteral("http://fwd.example/y"), QStringLiteral("fwd.example"),
                                QStringLiteral("2024-12-19 08:00:00")};
    Proto::ForwardInfo forwardInfo;
    fillForward(&forwardInfo, forward);
    EXPECT_EQ(fromUtf8(forwardInfo.mainurl()), forward.mainUrl);
    EXPECT_EQ(fromUtf8(forwardInfo.maindomain()), forward.mainDomain);
    EXPECT_EQ(fromUtf8(forwardInfo.forwardurl()), forward.forwardUrl);
    EXPECT_EQ(fromUtf8(forwardInfo.forwarddomain()), forward.forwardDomain);
    EXPECT_EQ(fromUtf8(forwardInfo.updatetime()), forward.updateTime);

    // HistoryRecord by position: game address, its domain, site, open-time text and ad count.
    const HistoryRecord history{QStringLiteral("http://game.example"), QStringLiteral("game.example"),
                                QStringLiteral("龙门发布网"), QStringLiteral("03月01日/20:00"), 4};
    Proto::HisAdInfo historyInfo;
    fillHistory(&historyInfo, history);
    EXPECT_EQ(fromUtf8(historyInfo.strgameweb()), history.gameWeb);
    EXPECT_EQ(fromUtf8(historyInfo.strgamewebdomain()), history.gameDomain);
    EXPECT_EQ(fromUtf8(historyInfo.stradvertisingweb()), history.site);
    EXPECT_EQ(fromUtf8(historyInfo.stropentime()), history.openTime);
    EXPECT_EQ(historyInfo.iadcount(), 4);
}

// A frame starts with a little-endian 32-bit total length, then the 32-bit message type at byte 4,
// then the serialised body.
TEST(DataMessagesTest, EncodedFrameCarriesItsLengthTypeAndBody)
{
    MsgUserLoginAck ack;
    ack.body.set_code(1);
    ack.body.set_info(utf8(QStringLiteral("用户名或密码错误")));
    const QByteArray frame = encodeFrame(ack);
    // The body holds a code and a text, so the frame must be longer than the header alone.
    ASSERT_GT(frame.size(), kFrameHeaderSize);
    // The length counts the whole frame, header included, not just the body.
    EXPECT_EQ(readLe32(frame.constData()), frame.size());
    EXPECT_EQ(readLe32(frame.constData() + 4), kMsgUserLoginAck);
    MsgUserLoginAck back;
    // parseBody is given the whole frame, header and all, and skips to the body itself.
    ASSERT_TRUE(parseBody(back, frame.constData(), int(frame.size())));
    EXPECT_EQ(back.body.code(), 1);
    EXPECT_EQ(fromUtf8(back.body.info()), QStringLiteral("用户名或密码错误"));

    // A message with nothing set serialises to no bytes, so its frame is the header alone and its
    // length field equals kFrameHeaderSize.
    MsgDisconnect bare;
    const QByteArray header = encodeFrame(bare);
    EXPECT_EQ(header.size(), kFrameHeaderSize);
    EXPECT_EQ(readLe32(header.constData()), kFrameHeaderSize);
}

} // namespace
