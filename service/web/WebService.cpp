/*
 * Routes GET requests by lower-cased path to the service's endpoints, and answers each through the
 * Respond callback. Signed endpoints go through authenticateLater. It checks the fields and
 * digest, then the time window and the login throttle, then reads the account and checks the
 * password (on the search pool when one is set), and last consults the replay guard before running
 * the endpoint's work. authenticate adapts an endpoint that returns its reply at once to that
 * path. Replies are "code|message" text. Store failures become a busy or save-failed refusal
 * rather than empty data, and addressesChanged is emitted only after the store confirms an add or
 * delete.
 */
#include "service/web/WebService.h"

#include "base/ThreadHandoff.h"
#include "service/ServiceLog.h"
#include "service/guard/LoginThrottle.h"
#include "service/search/SearchPool.h"
#include "service/store/AccountStore.h"
#include "service/store/PasswordHash.h"
#include "service/store/WebhookStore.h"
#include "service/web/BannerImage.h"
#include "service/web/WebAuth.h"
#include "service/web/WebhookDesk.h"
#include "webproto/ReplyText.h"
#include "webproto/WebProtocol.h"
#include "webproto/WebText.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>

namespace {

const QString kBannerPath = QStringLiteral("/banner.html");
const QByteArray kBannerImagePath = "/banner.png";

// A missing name yields an empty QString, so an absent field reads the same as an empty one.
QString value(const QHash<QString, QString> &args, const char *name)
{
    return args.value(QLatin1String(name));
}

bool onlyOf(const QString &text, const QRegularExpression &pattern)
{
    // The patterns passed in are anchored with ^ and $, so a match means the whole text fits them.
    return pattern.match(text).hasMatch();
}

} // namespace

// The replay guard is built from the entry count and WebAuth's allowed clock skew, and the sign-up
// limit from the per-address count and window. now reads wall-clock seconds until setClock
// replaces it.
WebService::WebService(AccountStore &accounts, LoginThrottle &throttle, const ServiceLimits &limits,
                       QObject *parent)
    : QObject(parent), accounts(accounts), throttle(throttle), maxAddresses(limits.maxAddressesPerAccount),
      replays(limits.replayEntries, WebAuth::kMaxClockSkewSecs),
      signUps(limits.signUpsPerAddress, limits.signUpWindowSecs),
      now([] { return QDateTime::currentSecsSinceEpoch(); }),
      defaultNotice(QStringLiteral("欢迎使用Vorlant，广告变化第一时间提醒。"))
{
}

void WebService::countInto(MetricsRegistry &registry)
{
    // Reassigns logins, so outcomes counted from here on go to registry under the "web" name.
    logins = LoginCounts(registry, QStringLiteral("web"));
}

QHash<QString, QString> WebService::parseQuery(const QByteArray &query)
{
    QHash<QString, QString> args;
    // For example, "a=1&&b&a=2" gives a→"1"; the empty pair is skipped, b has no '=' and maps to
    // an empty string, and the second "a" is ignored because a is already present.
    for (const QByteArray &pair : query.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype equals = pair.indexOf('=');
        const QString name = WebText::percentDecode(equals < 0 ? pair : pair.left(equals));
        const QString val = equals < 0 ? QString() : WebText::percentDecode(pair.mid(equals + 1));
        if (!args.contains(name))
            args.insert(name, val);
    }
    return args;
}

void WebService::handle(const HttpRequest &request, HttpServer::Respond respond)
{
    // Lowering the path makes routing case-insensitive; the query is parsed once and shared by
    // every endpoint.
    const QByteArray path = request.path.toLower();
    const QHash<QString, QString> args = parseQuery(request.query);
    if (path == WebProtocol::Path::Login) {
        // Login accepts type "1" or "2"; the other signed endpoints accept only "2". The lambdas
        // capture request and args by value because they may run after handle returns, once the
        // password check ends.
        authenticate(request, args, {QStringLiteral("1"), QStringLiteral("2")}, std::move(respond),
                     [this, request](const AccountRecord &a) { return login(request, a); });
        return;
    }
    if (path == WebProtocol::Path::GetUserDomainInfo) {
        authenticate(request, args, {QStringLiteral("2")}, std::move(respond),
                     [this](const AccountRecord &a) { return domainInfo(a); });
        return;
    }
    if (path == WebProtocol::Path::AddDomain) {
        authenticate(request, args, {QStringLiteral("2")}, std::move(respond),
                     [this, args](const AccountRecord &a) { return addDomain(a, args); });
        return;
    }
    if (path == WebProtocol::Path::DelDomain) {
        authenticate(request, args, {QStringLiteral("2")}, std::move(respond),
                     [this, args](const AccountRecord &a) { return delDomain(a, args); });
        return;
    }
    if (path == WebProtocol::Path::Webhook) {
        // The webhook endpoint uses the Later form because a test send answers only when delivery
        // is reported.
        authenticateLater(request, args, {QStringLiteral("2")}, std::move(respond),
                          [this, args](const AccountRecord &a, HttpServer::Respond later) {
                              webhook(a, args, std::move(later));
                          });
        return;
    }
    if (path == WebProtocol::Path::AccountAdd) {
        // Account creation has no stored password to check, so it answers at once.
        respond(accountAdd(request, args));
        return;
    }
    if (path == "/" || path == "/index.html") {
        respond(page(request, false));
        return;
    }
    // kBannerPath is compared as Latin-1 bytes against the lowered path.
    if (path == kBannerPath.toLatin1()) {
        respond(page(request, true));
        return;
    }
    // A default HttpReply has status 200, so the banner image is served as OK; every other path is
    // 404.
    HttpReply reply;
    if (path == kBannerImagePath) {
        reply.contentType = "image/png";
        reply.body = BannerImage::png();
    } else {
        reply.status = 404;
        reply.body = "not found";
    }
    respond(reply);
}

HttpReply WebService::text(const QString &body)
{
    HttpReply reply;
    // Status stays 200 even for failures: the outcome lives only in the leading code of the body.
    reply.body = ReplyText::encode(body);
    return reply;
}

HttpReply WebService::failure(int code, const QString &message)
{
    // For example, failure(Refused, message) gives "5|" followed by the message after
    // ReplyText::field.
    return text(QString::number(code) + QLatin1Char('|') + ReplyText::field(message));
}

HttpReply WebService::busy()
{
    return failure(Failed, QStringLiteral("服务器繁忙，请稍后再试！"));
}

void WebService::authenticate(const HttpRequest &request, const QHash<QString, QString> &args,
                              const QStringList &types, HttpServer::Respond respond, WithAccount withAccount)
{
    // Runs the synchronous endpoint and hands its reply straight to the respond passed along.
    authenticateLater(request, args, types, std::move(respond),
                      [withAccount = std::move(withAccount)](
                          const AccountRecord &a, HttpServer::Respond now) { now(withAccount(a)); });
}

void WebService::authenticateLater(const HttpRequest &request, const QHash<QString, QString> &args,
                                   const QStringList &types, HttpServer::Respond respond,
                                   WithAccountLater withAccount)
{
    const QString user = value(args, "user");
    const QString pass = value(args, "pass");
    const QString type = value(args, "type");
    const QString rand = value(args, "rand");
    const QString time = value(args, "time");
    const QString check = value(args, "check");
    // A missing user or password, a type this endpoint does not allow, and a wrong digest all get
    // the same BadCheck reply.
    if (user.isEmpty() || pass.isEmpty() || !types.contains(type) ||
        !WebAuth::sameDigest(WebProtocol::checkDigest(user, pass, type, rand, time), check)) {
        respond(failure(BadCheck, QStringLiteral("请求校验失败，请使用正版客户端。")));
        return;
    }
    // Freshness is tested only after the digest, which covers time, has matched.
    if (!WebAuth::isFresh(time, now())) {
        respond(failure(StaleTime, QStringLiteral("电脑时间不正确，请校准时间后再登录。")));
        return;
    }
    const QString address = request.peer.toString();
    // The throttle is keyed by user and peer address and is consulted before any store read or
    // password hash, so a throttled request costs neither.
    if (!throttle.allows(user, address)) {
        logins.count(LoginCounts::Outcome::Throttled);
        respond(failure(BadLogin, QStringLiteral("登录失败次数过多，请稍后再试。")));
        return;
    }
    // The digest proves only that the sender knew the password it carries;
    // that password is then checked against the stored hash.
    const StoreResult<AccountRecord> account = accounts.account(user);
    if (account.isFailed()) {
        // Not the user's failure: nothing is counted against the name.
        logins.count(LoginCounts::Outcome::Busy);
        respond(busy());
        return;
    }
    // An unknown user still goes through checkPassword with an empty stored value, so a missing
    // account and a wrong password take the same path and get the same reply.
    const QString stored = account.isFound() ? account->password : QString();
    checkPassword(stored, pass,
                  [this, account, user, address, time, rand, check, respond = std::move(respond),
                   withAccount = std::move(withAccount)](bool matches) {
                      if (!matches) {
                          logins.count(LoginCounts::Outcome::Wrong);
                          throttle.failed(user, address);
                          respond(failure(BadLogin, QStringLiteral("用户名或密码错误！")));
                          return;
                      }
                      logins.count(LoginCounts::Outcome::Ok);
                      throttle.succeeded(user);
                      // The replay check comes only after the password matches, so failed logins
                      // never fill the replay record. time has already passed the freshness check
                      // before toLongLong reads it.
                      switch (replays.admit(user, time.toLongLong(), rand, check, now())) {
                      case ReplayGuard::Result::Fresh:
                          withAccount(account.value(), respond);
                          return;
                      case ReplayGuard::Result::Replayed:
                          respond(failure(BadCheck, QStringLiteral("请求已使用过，请重新登录。")));
                          return;
                      case ReplayGuard::Result::Full:
                          ServiceLog::line(
                              QStringLiteral("web: replay record full, request of %1 refused").arg(user));
                          respond(busy());
                          return;
                      }
                  });
}

void WebService::checkPassword(const QString &stored, const QString &password, std::function<void(bool)> done)
{
    // The hash settings are read on the calling thread and captured, so the worker only calls the
    // static passwordMatches.
    const PasswordHash hash = accounts.passwordHash();
    if (!pool) {
        done(AccountStore::passwordMatches(stored, password, hash));
        return;
    }
    // The check costs tens of milliseconds: a crowd logging in at once
    // would hold every other request on the event loop.
    pool->run([this, stored, password, hash, done = std::move(done)](AdReader &) {
        const bool matches = AccountStore::passwordMatches(stored, password, hash);
        // postQueued brings the result back to this object's thread, where done's captures (the
        // throttle, the replay guard, respond) are used.
        base::postQueued(this, [done, matches] { done(matches); });
    });
}

QString WebService::selfAddress(const HttpRequest &request, const QString &value) const
{
    // Full addresses pass unchanged; only a value starting with '/' is made absolute.
    if (!value.startsWith(QLatin1Char('/')))
        return value;
    if (!publicUrl.isEmpty())
        return publicUrl + value;
    // Never the Host header: that is the client's to write, and the address
    // ends up in pages and in the links the client opens.
    const QString address = request.localAddress.protocol() == QAbstractSocket::IPv6Protocol
                                ? QLatin1Char('[') + request.localAddress.toString() + QLatin1Char(']')
                                : request.localAddress.toString();
    return QStringLiteral("%1://%2:%3%4")
        .arg(request.encrypted ? QLatin1String("https") : QLatin1String("http"), address)
        .arg(request.localPort)
        .arg(value);
}

HttpReply WebService::login(const HttpRequest &request, const AccountRecord &a)
{
    const StoreResult<QList<MonitoredAddress>> monitored = accounts.addresses(a.id);
    // A missing or failed read answers busy, so the count field is never reported from a list that
    // could not be read.
    if (!monitored.isFound())
        return busy();
    // created is seconds since the epoch, shown as a date in the server's local time.
    const QString created = QDateTime::fromSecsSinceEpoch(a.created).toString(QStringLiteral("yyyy-MM-dd"));
    // 0 | user | QQ | member since | mailbox | notice | link | monitored count | banner page
    const QStringList fields = {QStringLiteral("0"),
                                a.user,
                                a.qq,
                                created,
                                a.mailbox,
                                a.notice.isEmpty() ? defaultNotice : a.notice,
                                selfAddress(request, a.linkUrl.isEmpty() ? QStringLiteral("/") : a.linkUrl),
                                QString::number(monitored->size()),
                                selfAddress(request, a.pageUrl.isEmpty() ? kBannerPath : a.pageUrl)};
    return text(ReplyText::join(fields, QLatin1Char('|')));
}

HttpReply WebService::domainInfo(const AccountRecord &account)
{
    // A list that cannot be read is refused, never sent as an empty one.
    const StoreResult<QList<MonitoredAddress>> monitored = accounts.addresses(account.id);
    if (!monitored.isFound())
        return busy();
    QStringList records;
    int number = 0;
    // Records are numbered from 1 in stored order, with fields joined by ';' and records by '|':
    // two addresses give "1;…|2;…". An account with no addresses gets an empty body with status
    // 200.
    for (const MonitoredAddress &a : *monitored) {
        records.append(ReplyText::join({QString::number(++number), a.url, a.remindType, a.remark,
                                        a.publishing, QString::number(a.jinminhou)},
                                       QLatin1Char(';')));
    }
    return text(records.join(QLatin1Char('|')));
}

HttpReply WebService::addDomain(const AccountRecord &account, const QHash<QString, QString> &args)
{
    MonitoredAddress address;
    address.url = value(args, "monitor_url");
    address.remindType = value(args, "monitor_type");
    address.remark = value(args, "monitor_remark");
    address.publishing = value(args, "monitor_publishing");
    // Only "1" after trimming stores 1; any other value, including an absent one, stores 0.
    address.jinminhou = value(args, "jinminhou").trimmed() == QLatin1String("1") ? 1 : 0;
    // Emptiness is tested on the trimmed url, but the url is stored and compared untrimmed.
    if (address.url.trimmed().isEmpty())
        return failure(BadRequest, QStringLiteral("监控的网址为空！"));
    if (address.url.size() > WebProtocol::kMaxAddressChars)
        return failure(Refused,
                       QStringLiteral("监控的网址不能超过%1个字符！").arg(WebProtocol::kMaxAddressChars));
    if (address.remark.size() > WebProtocol::kMaxRemarkChars)
        return failure(Refused, QStringLiteral("备注不能超过%1个字符！").arg(WebProtocol::kMaxRemarkChars));
    // An address already in the list is changed in place; only a new one
    // counts against the limit, so lists stored above it keep working.
    const StoreResult<QList<MonitoredAddress>> held = accounts.addresses(account.id);
    if (!held.isFound())
        return failure(Failed, QStringLiteral("保存失败，请稍后再试！"));
    const QList<MonitoredAddress> &stored = *held;
    const bool isNew = std::none_of(stored.cbegin(), stored.cend(),
                                    [&](const MonitoredAddress &a) { return a.url == address.url; });
    // For example, with maxAddresses 10 and ten stored, sending a stored URL again updates it,
    // while an eleventh distinct URL is refused.
    if (isNew && stored.size() >= maxAddresses)
        return failure(
            Refused, QStringLiteral("监控的网址已达上限（%1个），请先删除不需要的网址。").arg(maxAddresses));
    // An empty selection means every site; stored as such so that it never
    // travels as an empty field.
    if (WebText::SplitText(address.publishing, QLatin1Char('~')).isEmpty())
        address.publishing = QStringLiteral("1");
    if (!accounts.putAddress(account.id, address).isFound())
        return failure(Failed, QStringLiteral("保存失败，请稍后再试！"));
    // The signal carries the single changed URL and is sent only after putAddress confirmed the
    // write.
    emit addressesChanged(account.user, {address.url});
    return text(QStringLiteral("0|保存成功"));
}

HttpReply WebService::delDomain(const AccountRecord &account, const QHash<QString, QString> &args)
{
    const QString url = value(args, "monitor_url");
    // Missing means the URL is not in this account's list; the signal is emitted only on Found.
    switch (accounts.removeAddress(account.id, url).status()) {
    case StoreResult<>::Status::Found:
        break;
    case StoreResult<>::Status::Missing:
        return failure(Refused, QStringLiteral("该网址不在监控列表中。"));
    case StoreResult<>::Status::Failed:
        return failure(Failed, QStringLiteral("保存失败，请稍后再试！"));
    }
    emit addressesChanged(account.user, {url});
    return text(QStringLiteral("0|删除成功"));
}

void WebService::webhook(const AccountRecord &account, const QHash<QString, QString> &args,
                         HttpServer::Respond respond)
{
    // Without a desk, every action is refused before the action name is even read.
    if (!webhooks) {
        respond(failure(Refused, QStringLiteral("本服务未开启Webhook提醒。")));
        return;
    }
    const QString action = value(args, "webhook_action");
    if (action == QLatin1String(WebProtocol::WebhookAction::Set)) {
        respond(setWebhook(account, args));
        return;
    }
    if (action == QLatin1String(WebProtocol::WebhookAction::Off)) {
        respond(webhooks->settings().clearWebhook(account.id).isFound()
                    ? text(QStringLiteral("0|已关闭Webhook提醒"))
                    : failure(Failed, QStringLiteral("保存失败，请稍后再试！")));
        return;
    }
    // Only Set, Off and Test are known; Test continues below.
    if (action != QLatin1String(WebProtocol::WebhookAction::Test)) {
        respond(failure(BadRequest, QStringLiteral("未知的Webhook操作！")));
        return;
    }
    const StoreResult<WebhookSetting> hook = webhooks->settings().webhook(account.id);
    if (hook.isMissing()) {
        respond(failure(Refused, QStringLiteral("尚未设置Webhook地址！")));
        return;
    }
    if (hook.isFailed()) {
        respond(busy());
        return;
    }
    // respond is captured by value so the reply goes out whenever sendTest reports; an empty
    // reason means the test was delivered.
    webhooks->sendTest(account.user, *hook, [respond](const QString &why) {
        respond(why.isEmpty() ? text(QStringLiteral("0|测试消息已送达"))
                              : failure(Failed, QStringLiteral("测试消息未送达：%1").arg(why)));
    });
}

HttpReply WebService::setWebhook(const AccountRecord &account, const QHash<QString, QString> &args)
{
    const QString url = value(args, "webhook_url").trimmed();
    QString format = value(args, "webhook_format").trimmed().toLower();
    // An empty format defaults to JSON; lower-casing lets "JSON" or "Text" pass the check below.
    if (format.isEmpty())
        format = QLatin1String(WebProtocol::kWebhookJson);
    if (url.isEmpty())
        return failure(BadRequest, QStringLiteral("Webhook地址为空！"));
    if (url.size() > WebProtocol::kMaxWebhookChars)
        return failure(Refused,
                       QStringLiteral("Webhook地址不能超过%1个字符！").arg(WebProtocol::kMaxWebhookChars));
    if (format != QLatin1String(WebProtocol::kWebhookJson) &&
        format != QLatin1String(WebProtocol::kWebhookText))
        return failure(BadRequest, QStringLiteral("消息格式只能是json或text！"));
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        parsed.host().isEmpty())
        return failure(Refused, QStringLiteral("Webhook地址必须是以http://或https://开头的完整网址！"));
    // Any non-empty reason from the desk refuses the address, but the client gets a fixed message,
    // not that reason.
    if (!webhooks->refusalOf(parsed).isEmpty())
        return failure(Refused, QStringLiteral("Webhook地址不能指向本机、内网或链路本地地址！"));
    if (!webhooks->settings().setWebhook(account.id, {url, format}).isFound())
        return failure(Failed, QStringLiteral("保存失败，请稍后再试！"));
    // Only the host is logged, not the whole URL, and both values pass through ServiceLog::value.
    ServiceLog::line(QStringLiteral("web: webhook of %1 set (%2, to %3)")
                         .arg(ServiceLog::value(account.user), format, ServiceLog::value(parsed.host())));
    return text(QStringLiteral("0|保存成功"));
}

HttpReply WebService::accountAdd(const HttpRequest &request, const QHash<QString, QString> &args)
{
    const QString time = value(args, "time");
    const QString user = value(args, "user");
    const QString pass = value(args, "pass");
    const QString qq = value(args, "qq");
    // The key over user, password and time is checked before freshness and before any field rule.
    if (!WebAuth::sameDigest(WebProtocol::accountKey(user, pass, time), value(args, "key")))
        return failure(BadCheck, QStringLiteral("请求校验失败，请使用正版客户端。"));
    if (!WebAuth::isFresh(time, now()))
        return failure(StaleTime, QStringLiteral("电脑时间不正确，请校准时间后再试。"));
    // The patterns are static so they are compiled once: a name of 1 to 10 ASCII letters or
    // digits, and a number of 5 to 20 digits.
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9]{1,10}$"));
    static const QRegularExpression qqNumber(QStringLiteral("^[0-9]{5,20}$"));
    if (!onlyOf(user, name))
        return failure(Refused, QStringLiteral("账号必须由不超过10位的英文字母和数字组成！"));
    // Length counts UTF-16 units, so 1 to 10 characters for ordinary text.
    if (pass.isEmpty() || pass.size() > 10)
        return failure(Refused, QStringLiteral("密码长度必须为1到10位！"));
    if (pass == user)
        return failure(Refused, QStringLiteral("账号密码不能一样！"));
    if (!onlyOf(qq, qqNumber))
        return failure(Refused, QStringLiteral("QQ号码必须为至少5位的数字！"));
    // Counted only here, where a request could create an account or tell
    // that a name is taken.
    if (!signUps.admit(request.peer.toString(), now()))
        return failure(Refused, QStringLiteral("申请过于频繁，请稍后再试！"));
    // Missing from create means the name is taken; Failed falls through to the generic failure
    // after the switch.
    switch (accounts.create(user, pass, qq, now()).status()) {
    case StoreResult<>::Status::Found:
        ServiceLog::line(QStringLiteral("web account %1 created").arg(user));
        return text(QStringLiteral("0"));
    case StoreResult<>::Status::Missing:
        return failure(Refused, QStringLiteral("账号已存在！"));
    case StoreResult<>::Status::Failed:
        break;
    }
    return failure(Failed, QStringLiteral("创建失败，请稍后再试！"));
}

HttpReply WebService::page(const HttpRequest &request, bool banner) const
{
    // A configured address may hold anything: written as text, never as markup.
    const QString self = selfAddress(request, QStringLiteral("/")).toHtmlEscaped();
    // The banner is a strip of about 480 × 60 pixels: a table of one row, as simple pages
    // were written, with the badge, the line and a link to the service's own page.
    const QString body =
        banner
            ? QStringLiteral(
                  "<!DOCTYPE html><html><head><meta charset=\"GBK\"><title>Vorlant</title></head>"
                  "<body bgcolor=\"#12355b\" style=\"margin:0\">"
                  "<table width=\"100%\" cellspacing=\"0\" cellpadding=\"4\" bgcolor=\"#12355b\"><tr>"
                  "<td width=\"44\"><img src=\"banner.png\" width=\"%2\" height=\"%2\" alt=\"Vorlant\"></td>"
                  "<td><font color=\"#ffd34e\"><b>Vorlant</b></font> <font color=\"#ffffff\">"
                  "发布站广告监控 &mdash; 新服开区、广告变化第一时间提醒。</font></td>"
                  "<td align=\"right\"><a href=\"%1\"><font color=\"#ffd34e\">了解详情</font></a></td>"
                  "</tr></table></body></html>")
                  .arg(self, QString::number(BannerImage::kSide))
            : QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"GBK\"><title>Vorlant</title></head>"
                             "<body><h1>Vorlant 参考服务</h1><p>登录、监控网址与账号申请由本服务提供。</p>"
                             "<p><a href=\"%1banner.html\">广告横幅</a></p></body></html>")
                  .arg(self);
    // The banner fills %2 with BannerImage::kSide for both width and height. self ends in "/", so
    // the front page's "%1banner.html" link becomes ".../banner.html" whether or not publicUrl is
    // set.
    HttpReply reply;
    reply.contentType = "text/html; charset=GBK";
    reply.body = ReplyText::encode(body);
    return reply;
}
