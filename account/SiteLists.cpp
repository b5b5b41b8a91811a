/*
 * Loads and saves the site-list configurations kept in weblist.txt, and converts between a
 * site-list value and the contents of the two site list boxes. LoadSiteLists always leaves at
 * least one configuration and a selected index inside the list; SaveSiteLists writes the same
 * state back in the layout LoadSiteLists reads. siteBoxContents and ComputeSiteListValue work in
 * opposite directions, and both judge presence with isListed's prefix rule.
 */
#include "account/SiteLists.h"

#include "account/FileStream.h"
#include "account/ServiceBase.h"

QString siteListFilePath(const AccountState &state)
{
    return state.baseDir + QStringLiteral("weblist.txt");
}

void LoadSiteLists(AccountState &state)
{
    // Cleared first so that loading again replaces the list rather than appending to it.
    state.siteLists.clear();
    bool indexRead = false;
    int index = 0;
    FileStream file(siteListFilePath(state),
                    FileStream::modeCreate | FileStream::modeNoTruncate | FileStream::modeRead);
    QString line;
    // A file that cannot be opened reads as an empty one and falls through to the defaults below.
    while (file.isOpen() && file.ReadLine(line, kMaxSiteListLine)) {
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        if (!indexRead) {
            index = parseLeadingInt(line);
            indexRead = true;
            continue;
        }
        // Split at the first '=' only, so a value may itself hold '=': "常用=站A~站B" gives the name
        // "常用" and the value "站A~站B".
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals >= 0)
            state.siteLists.emplace_back(line.left(equals), line.mid(equals + 1));
    }
    if (state.siteLists.empty())
        state.siteLists.emplace_back(kAllSitesConfigName, kAllSites);
    // -1 (nothing selected) and any index past either end select the first.
    if (index < 0 || size_t(index) >= state.siteLists.size())
        index = 0;
    state.siteListIndex = index;
    // With two configurations and a stored index of 3, the index becomes 0 and the first
    // configuration's value is taken.
    state.siteListValue = state.siteLists[size_t(index)].second;
}

bool SaveSiteLists(const AccountState &state)
{
    return replaceFileSafely(siteListFilePath(state), [&state](FileStream &file) {
        // The && stops writing at the first failed line, and the lambda then returns false.
        bool written = file.WriteLine(QString::number(state.siteListIndex));
        for (const auto &[name, value] : state.siteLists)
            written = written && file.WriteLine(name + QLatin1Char('=') + value);
        return written;
    });
}

QStringList siteNamesOf(const QString &value)
{
    if (value == kAllSites)
        return {};
    return SplitText(value, QLatin1Char('~'));
}

// An empty text counts as present whenever the list holds any item, since every item starts with
// it.
bool isListed(const QStringList &items, const QString &text)
{
    for (const QString &item : items)
        if (item.startsWith(text, Qt::CaseInsensitive))
            return true;
    return false;
}

SiteBoxContents siteBoxContents(const QString &value, const std::vector<AdvertisingWebData> &sites)
{
    SiteBoxContents boxes;
    const QStringList names = siteNamesOf(value);
    // Order matters under the prefix rule: "站AB~站A" puts only 站AB on the right, while "站A~站AB"
    // puts both there.
    for (const QString &name : names)
        if (!isListed(boxes.right, name))
            boxes.right.append(name);
    for (const AdvertisingWebData &site : sites) {
        boxes.left.append(site.strWebMain);
        if (names.isEmpty())
            boxes.right.append(site.strWebMain);
    }
    return boxes;
}

QString ComputeSiteListValue(const QStringList &left, const QStringList &right)
{
    // Left [站A, 站B] with right [站A] gives "站A". Left [站A] with right [站AB] gives "1", because 站AB
    // begins with 站A.
    for (const QString &item : left)
        if (!isListed(right, item))
            return right.join(QLatin1Char('~'));
    return kAllSites;
}
