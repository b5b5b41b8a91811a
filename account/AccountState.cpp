/*
 * Sets up the account with its activity log under the same folder, and converts reminder codes to
 * texts and back through one table, whose order is also the order of remindTypeTexts().
 */
#include "account/AccountState.h"

AccountState::AccountState(const QString &baseDir) : baseDir(baseDir), activityLog(baseDir)
{
}

namespace {

const std::pair<const char16_t *, const char16_t *> kRemindTypes[] = {
    {u"1", u"本地提醒"},
    {u"2", u"QQ提醒"},
    {u"3", u"都提醒"},
    {u"4", u"不提醒"},
};

} // namespace

QString remindTypeText(const QString &code)
{
    for (const auto &[c, text] : kRemindTypes) {
        if (code == QStringView(c))
            return QString::fromUtf16(text);
    }
    // No match, such as "01" or "5", gives an empty QString.
    return {};
}

QString remindTypeCode(const QString &text)
{
    for (const auto &[code, t] : kRemindTypes) {
        if (text == QStringView(t))
            return QString::fromUtf16(code);
    }
    return {};
}

QStringList remindTypeTexts()
{
    QStringList texts;
    for (const auto &entry : kRemindTypes)
        texts.append(QString::fromUtf16(entry.second));
    return texts;
}

bool remindTypeWantsPopup(const QString &code)
{
    return code == u"1" || code == u"3";
}
