/*
 * Loads the operator's sites file. load reads at most 4 MiB and hands it to parse, which checks
 * the JSON shape and runs one SiteReader per entry. SiteReader checks keys in a fixed order and
 * stops at the first problem, leaving its reason in the error string, and it compiles each XPath
 * once through XPath::compile. Any refused site refuses the whole file with "FILE: site NAME:
 * reason", and names must be unique.
 */
#include "service/collector/SiteDefinition.h"

#include "service/collector/LibXml.h"
#include "service/collector/PageDecoder.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>

XPath XPath::compile(const QString &text, QString *error)
{
    XPath path;
    // An expression of spaces only is refused before libxml2 sees it.
    if (text.trimmed().isEmpty()) {
        *error = QStringLiteral("is empty");
        return path;
    }
    // The catcher gathers libxml2's messages during compilation, so the first of them can become
    // the reason.
    const LibXml::ErrorCatcher catcher;
    const QByteArray utf8 = text.toUtf8();
    xmlXPathCompExpr *compiled = xmlXPathCompile(reinterpret_cast<const xmlChar *>(utf8.constData()));
    if (!compiled) {
        *error = QStringLiteral("\"%1\" does not compile: %2")
                     .arg(text, catcher.firstMessage().isEmpty() ? QStringLiteral("invalid expression")
                                                                 : catcher.firstMessage());
        return path;
    }
    path.source = text;
    // Copies share this pointer, which releases the expression through LibXml's deleter. After a
    // failed compile it stays null, so isNull is true.
    path.compiled.reset(compiled, LibXml::FreeXPathExpression());
    return path;
}

const SiteDefinition *SiteDefinitions::find(const QString &name) const
{
    // Returns the first site with the name; parse refuses duplicates, so there is at most one.
    for (const SiteDefinition &site : sites)
        if (site.name == name)
            return &site;
    return nullptr;
}

namespace {

constexpr qint64 kMaxFileBytes = 4 << 20;

const QStringList kSiteKeys = {QStringLiteral("name"),   QStringLiteral("domain"),   QStringLiteral("pages"),
                               QStringLiteral("every"),  QStringLiteral("encoding"), QStringLiteral("rows"),
                               QStringLiteral("fields"), QStringLiteral("follow")};

// Reads one site; the reason it is refused in *error.
class SiteReader {
public:
    SiteReader(const QJsonObject &object, QString *error) : object(object), error(error) {}

    SiteDefinition read()
    {
        SiteDefinition site;
        // Unknown keys are refused first, so a misspelt "evry" is reported rather than the default
        // taking its place quietly.
        for (auto it = object.begin(); it != object.end(); ++it)
            if (!kSiteKeys.contains(it.key()))
                return fail(QStringLiteral("unknown key \"%1\"").arg(it.key()));
        // The short-circuit chain reads keys in this order and stops at the first refusal, whose
        // reason is the one reported.
        if (!requiredText(QStringLiteral("name"), &site.name) || !readPages(&site) ||
            !optionalText(QStringLiteral("domain"), &site.domain) || !readEvery(&site) ||
            !readEncoding(&site) || !readPath(object, QStringLiteral("rows"), true, &site.rows) ||
            !readFields(&site) || !readFollow(&site))
            return SiteDefinition();
        // readPages refused an empty list, so first() always has a page here.
        if (site.domain.isEmpty())
            site.domain = site.pages.first().host();
        return site;
    }

private:
    SiteDefinition fail(const QString &reason)
    {
        *error = reason;
        return SiteDefinition();
    }
    bool refuse(const QString &reason)
    {
        *error = reason;
        return false;
    }

    bool requiredText(const QString &key, QString *out)
    {
        const QJsonValue value = object.value(key);
        if (value.isUndefined())
            return refuse(QStringLiteral("\"%1\" is missing").arg(key));
        if (!value.isString() || value.toString().trimmed().isEmpty())
            return refuse(QStringLiteral("\"%1\" must be a text that is not empty").arg(key));
        *out = value.toString().trimmed();
        return true;
    }
    bool optionalText(const QString &key, QString *out)
    {
        // An absent key passes and leaves the field at its default; a present key must meet the
        // rules of a required one.
        return !object.contains(key) || requiredText(key, out);
    }

    bool readPages(SiteDefinition *site)
    {
        const QJsonValue value = object.value(QStringLiteral("pages"));
        if (value.isUndefined())
            return refuse(QStringLiteral("\"pages\" is missing"));
        if (!value.isArray() || value.toArray().isEmpty())
            return refuse(QStringLiteral("\"pages\" must be a list of one or more addresses"));
        for (const QJsonValue &page : value.toArray()) {
            // StrictMode refuses malformed input rather than correcting it. A value that is not a
            // string reads as empty and is reported as "(not a text)".
            const QUrl url(page.toString(), QUrl::StrictMode);
            const QString scheme = url.scheme();
            if (!page.isString() || !url.isValid() || url.host().isEmpty() ||
                (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
                return refuse(QStringLiteral("page \"%1\" is not an http(s) address")
                                  .arg(page.isString() ? page.toString() : QStringLiteral("(not a text)")));
            site->pages.append(url);
        }
        return true;
    }

    bool readEvery(SiteDefinition *site)
    {
        const QJsonValue value = object.value(QStringLiteral("every"));
        if (value.isUndefined())
            return true;
        const double seconds = value.toDouble(-1);
        // JSON numbers arrive as doubles: 90.5 fails the round trip through qint64, and anything
        // above 604800 seconds (a week) is refused too.
        if (!value.isDouble() || seconds != double(qint64(seconds)) || seconds > 7 * 24 * 3600)
            return refuse(QStringLiteral("\"every\" must be a whole number of seconds"));
        // For example "every": 5 is refused, being under the least of 10 seconds.
        if (seconds < SiteDefinition::kLeastEverySecs)
            return refuse(QStringLiteral("\"every\" is %1 s; a site is collected at most every %2 s")
                              .arg(qint64(seconds))
                              .arg(SiteDefinition::kLeastEverySecs));
        site->everySecs = int(seconds);
        return true;
    }

    bool readEncoding(SiteDefinition *site)
    {
        if (!optionalText(QStringLiteral("encoding"), &site->encoding))
            return false;
        // "auto" is accepted as is; any other name must be one PageDecoder knows.
        if (site->encoding != QLatin1String("auto") && !PageDecoder::knowsEncoding(site->encoding))
            return refuse(QStringLiteral("encoding \"%1\" is unknown").arg(site->encoding));
        return true;
    }

    // Serves both "rows" in the site object and each field in the "fields" object; an absent
    // optional key leaves *out a null XPath.
    bool readPath(const QJsonObject &from, const QString &key, bool required, XPath *out)
    {
        const QJsonValue value = from.value(key);
        if (value.isUndefined()) {
            if (required)
                return refuse(QStringLiteral("\"%1\" is missing").arg(key));
            return true;
        }
        if (!value.isString())
            return refuse(QStringLiteral("\"%1\" must be an XPath expression").arg(key));
        QString why;
        *out = XPath::compile(value.toString(), &why);
        if (out->isNull())
            return refuse(QStringLiteral("\"%1\" %2").arg(key, why));
        return true;
    }

    bool readFields(SiteDefinition *site)
    {
        const QJsonValue value = object.value(QStringLiteral("fields"));
        if (value.isUndefined())
            return refuse(QStringLiteral("\"fields\" is missing"));
        if (!value.isObject())
            return refuse(QStringLiteral("\"fields\" must be an object"));
        const QJsonObject fields = value.toObject();
        const struct {
            QString key;
            bool required;
            XPath *path;
        } known[] = {{QStringLiteral("adName"), false, &site->fields.adName},
                     {QStringLiteral("gameWeb"), true, &site->fields.gameWeb},
                     {QStringLiteral("ip"), false, &site->fields.ip},
                     {QStringLiteral("openTime"), true, &site->fields.openTime},
                     {QStringLiteral("otherInfo"), false, &site->fields.otherInfo}};
        // Unknown field keys are refused before any expression is compiled.
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            if (std::none_of(std::begin(known), std::end(known),
                             [&](const auto &k) { return k.key == it.key(); }))
                return refuse(QStringLiteral("unknown field \"%1\"").arg(it.key()));
        }
        // gameWeb and openTime are required; the other fields may stay null.
        for (const auto &field : known) {
            if (!readPath(fields, field.key, field.required, field.path))
                return false;
        }
        return true;
    }

    bool readFollow(SiteDefinition *site)
    {
        const QJsonValue value = object.value(QStringLiteral("follow"));
        if (value.isUndefined())
            return true;
        if (!value.isBool())
            return refuse(QStringLiteral("\"follow\" must be true or false"));
        site->follow = value.toBool();
        return true;
    }

    const QJsonObject object;
    QString *error;
};

// "line L, column C" of a byte offset.
QString positionOf(const QByteArray &text, int offset)
{
    const QByteArray before = text.left(offset);
    const int line = int(before.count('\n')) + 1;
    const int column = int(offset - (before.lastIndexOf('\n') + 1)) + 1;
    return QStringLiteral("line %1, column %2").arg(line).arg(column);
}

} // namespace

SiteDefinitions SiteDefinitions::parse(const QByteArray &json, const QString &fileName)
{
    SiteDefinitions result;
    const auto refuse = [&](const QString &reason) {
        SiteDefinitions refused;
        refused.error = fileName + QStringLiteral(": ") + reason;
        return refused;
    };
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return refuse(QStringLiteral("not JSON (%1 at %2)")
                          .arg(parseError.errorString(), positionOf(json, parseError.offset)));
    const QJsonValue list = document.object().value(QStringLiteral("sites"));
    if (!document.isObject() || !list.isArray())
        return refuse(QStringLiteral("the file must be an object with a \"sites\" list"));
    if (list.toArray().isEmpty())
        return refuse(QStringLiteral("the \"sites\" list is empty"));

    QSet<QString> names;
    int index = 0;
    for (const QJsonValue &entry : list.toArray()) {
        ++index;
        // The label is the entry's name when it is a string, otherwise "#N" counted from 1, so
        // even an entry that is not an object can be named in the error.
        const QString label = entry.toObject().value(QStringLiteral("name")).isString()
                                  ? entry.toObject().value(QStringLiteral("name")).toString()
                                  : QStringLiteral("#%1").arg(index);
        if (!entry.isObject())
            return refuse(QStringLiteral("site %1: must be an object").arg(label));
        QString why;
        SiteDefinition site = SiteReader(entry.toObject(), &why).read();
        // read returns a default site both on success and on refusal, so only a non-empty reason
        // marks a refusal.
        if (!why.isEmpty())
            return refuse(QStringLiteral("site %1: %2").arg(label, why));
        // The first duplicate name refuses the whole file, not just the later site.
        if (names.contains(site.name))
            return refuse(QStringLiteral("site %1: the name is used twice").arg(label));
        names.insert(site.name);
        result.sites.append(std::move(site));
    }
    return result;
}

SiteDefinitions SiteDefinitions::load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        SiteDefinitions refused;
        refused.error = path + QStringLiteral(": ") + file.errorString();
        return refused;
    }
    if (file.size() > kMaxFileBytes) {
        SiteDefinitions refused;
        // 4 << 20 shifted back by 20 is 4, so the message says "larger than 4 MiB".
        refused.error = path + QStringLiteral(": larger than %1 MiB").arg(kMaxFileBytes >> 20);
        return refused;
    }
    // Reads at most the limit, even if the file grew after the size check.
    return parse(file.read(kMaxFileBytes), path);
}
